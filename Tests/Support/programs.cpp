/*
 * Starts programs without a shell between and collects what they print. run and run_program send
 * output to scratch files and read them once the program has ended. Child keeps a pipe or terminal
 * open instead: read_more appends what arrives to text_, and the reading methods search that text.
 * Once wait or wait_for has collected the child, pid_ is -1, so later calls cannot signal or wait
 * for a reused process id.
 */
#include "programs.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "test_files.h"

extern char** environ;

namespace test_programs {
namespace fs = std::filesystem;

namespace {

// The pointers borrow the strings in `args`, which must outlive the result. The closing null marks
// the end of the list for exec.
std::vector<char*> argv_of(const std::vector<std::string>& args) {
    std::vector<char*> v;
    for (const std::string& a : args) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    return v;
}

int exit_status(pid_t pid) {
    int s = 0;
    while (waitpid(pid, &s, 0) < 0 && errno == EINTR) {
    }
    // Exit code 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
    return WIFEXITED(s) ? WEXITSTATUS(s) : WIFSIGNALED(s) ? 128 + WTERMSIG(s) : -1;
}

// An empty file of its own for one stream of a program.
fs::path scratch_file(const char* what) {
    std::string pattern = (fs::temp_directory_path() / (std::string("quarnel-test-") + what + ".XXXXXX")).string();
    // mkstemp fills in the X's in place, so `pattern` is the real file name from here on.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("no scratch file");
    ::close(fd);
    return pattern;
}

// Runs `argv` to its end, its stdout to `out` and its stderr to `err`, or
// to `out` as well when `err` is empty. Files rather than pipes: a program
// that fills one stream while we wait on the other never blocks.
int run_to_files(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_TRUNC, 0);
    // Actions run in the order added, so stdout is already the file when stderr becomes a copy of
    // it. Sharing one file offset keeps the two streams in the order written.
    if (err.empty()) posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_TRUNC, 0);
    pid_t pid = -1;
    auto args = argv_of(argv);
    int status = -1;
    // When the spawn fails there is no process to wait for and the status stays -1.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) status = exit_status(pid);
    posix_spawn_file_actions_destroy(&actions);
    return status;
}

}  // namespace

Outcome run(const std::vector<std::string>& argv) {
    const fs::path out = scratch_file("out"), err = scratch_file("err");
    Outcome o;
    o.status = run_to_files(argv, out, err);
    o.out = test_files::content(out);
    o.err = test_files::content(err);
    fs::remove(out);
    fs::remove(err);
    return o;
}

Printed run_program(const std::vector<std::string>& argv) {
    const fs::path out = scratch_file("printed");
    Printed p;
    p.status = run_to_files(argv, out, {});
    p.out = test_files::content(out);
    fs::remove(out);
    return p;
}

// Within single quotes sh takes everything literally except the quote itself, which is closed,
// escaped and reopened: it's becomes 'it'\''s'.
std::string quoted(const std::string& word) {
    std::string q = "'";
    for (const char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::vector<std::string> without_make_server(std::vector<std::string> argv) {
    // env drops the variables and then runs the rest of the list, so the program's own name moves
    // from the front to behind these words.
    argv.insert(argv.begin(), {"env", "-u", "MAKEFLAGS", "-u", "MFLAGS", "-u", "MAKELEVEL"});
    return argv;
}

Child::Child(const std::vector<std::string>& argv, const fs::path& stderr_file, bool terminal) {
    auto args = argv_of(argv);
    if (terminal) {
        pid_ = forkpty(&out_, nullptr, nullptr, nullptr);
        // Only the child gets 0. execvp returns just on failure, and _exit then leaves without
        // flushing the stdio buffers copied from the parent; such a failure shows as status 127,
        // not as an exception.
        if (pid_ == 0) {
            execvp(args[0], args.data());
            _exit(127);
        }
        if (pid_ < 0) throw std::runtime_error("cannot start " + argv[0] + " on a terminal");
        return;
    }
    int pipe_fds[2];
    // O_CLOEXEC keeps both ends out of other children, which would otherwise hold the pipe open
    // and delay its end. The copies made by adddup2 do not carry the flag.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    if (stderr_file.empty())
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int r = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    // Our copy of the write end is closed by now; otherwise reading would never meet the end of
    // the pipe.
    out_ = pipe_fds[0];
    if (r != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

Child::~Child() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Gives SIGTERM about two seconds (100 times 20 ms). If the child is collected here, the
        // next waitpid returns -1, not 0, and SIGKILL is skipped.
        for (int k = 0; k < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (waitpid(pid_, nullptr, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (out_ >= 0) ::close(out_);
}

// False covers a timeout as well as the end of output; ended_ tells them apart.
bool Child::read_more(int milliseconds) {
    if (ended_) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, milliseconds) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) {
        ended_ = true;   // a pipe's end, or EIO from a terminal nobody holds
        return false;
    }
    text_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

std::string Child::read_line(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // With "ab\ncd" in text_, the first call gives "ab" and moves lines_read_ to 3; "cd" is
        // held back until its newline comes.
        if (const std::size_t nl = text_.find('\n', lines_read_); nl != std::string::npos) {
            std::string line = text_.substr(lines_read_, nl - lines_read_);
            lines_read_ = nl + 1;
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ended_) return "";
        read_more(static_cast<int>(left.count()));
    }
}

bool Child::read_until(const std::string& pattern, double seconds) {
    const int wait_ms = static_cast<int>(seconds * 1000);
    // The search covers all text so far, so a pattern printed earlier matches at once. The time
    // limit starts anew with each chunk read.
    while (text_.find(pattern) == std::string::npos)
        if (!read_more(wait_ms)) return false;
    return true;
}

const std::string& Child::read_all() {
    // Also gives up after 60 seconds without output.
    while (read_more(60000)) {
    }
    return text_;
}

// Reads nothing meanwhile, so drain a talkative child with read_all first: one blocked on a full
// pipe does not end.
int Child::wait() {
    if (pid_ <= 0) return -1;
    const int status = exit_status(pid_);
    pid_ = -1;
    return status;
}

std::optional<int> Child::wait_for(double seconds) {
    if (pid_ <= 0) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int s = 0;
        const pid_t r = waitpid(pid_, &s, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(s) ? WEXITSTATUS(s) : WIFSIGNALED(s) ? 128 + WTERMSIG(s) : -1;
        }
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        read_more(20);   // keeps a terminal's output flowing meanwhile
        // After the end of output read_more returns at once, and this sleep keeps the loop from
        // spinning.
        if (ended_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Child::type(const std::string& text) {
    if (out_ >= 0 && ::write(out_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot type at the terminal");
}

void Child::hang_up() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    ended_ = true;
    // The negative id addresses the whole process group, which the child leads because forkpty
    // gave it a session of its own. pid_ is kept, so the status can still be collected.
    if (pid_ > 0) ::kill(-pid_, SIGHUP);
}

int Child::stop(int signal) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    return wait();
}

}  // namespace test_programs
