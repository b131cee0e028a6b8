#include "line.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "test_files.h"

extern char** environ;

namespace capture_test {
namespace fs = std::filesystem;

void expect_wall_clock_properties() {
    const char* set = std::getenv("QUARNEL_WALL_CLOCK");
    if (set && std::string(set) == "0")
        ADD_FAILURE() << "this test's line is paced to the wall clock: name it among the WALL_CLOCK tests of its "
                         "quarnel_discover_tests (Tests/CMakeLists.txt)";
}

Pty::Pty() {
    expect_wall_clock_properties();
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pseudo-terminal");
    termios t{};
    tcgetattr(master_, &t);
    cfmakeraw(&t);
    tcsetattr(master_, TCSANOW, &t);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    path_ = ptsname(master_);
}

Pty::~Pty() { ::close(master_); }

StandInRecorder::StandInRecorder(const Pty& pty, std::vector<std::uint8_t> dump)
    : fd_(pty.master()), dump_(std::move(dump)), thread_([this] { serve(); }) {}

StandInRecorder::~StandInRecorder() {
    stop_ = true;
    thread_.join();
}

std::string StandInRecorder::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void StandInRecorder::serve() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, 20);
        char buffer[64];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) {
            // Nobody has the other end open yet (or any more).
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        int dumps = 0;
        {
            std::lock_guard lock(mutex_);
            received_.append(buffer, static_cast<std::size_t>(n));
        }
        dumps = static_cast<int>(std::count(buffer, buffer + n, 'b'));
        for (int d = 0; d < dumps; ++d)
            for (std::size_t done = 0; done < dump_.size() && !stop_;) {
                const ssize_t w = ::write(fd_, dump_.data() + done, std::min<std::size_t>(4096, dump_.size() - done));
                if (w > 0) done += static_cast<std::size_t>(w);
                else {
                    pollfd out{fd_, POLLOUT, 0};
                    ::poll(&out, 1, 20);
                }
            }
    }
}

Chatter::Chatter(const Pty& pty, double after, double seconds)
    : thread_([this, fd = pty.master(), after, seconds] {
          using Clock = std::chrono::steady_clock;
          const auto start = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(after));
          const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
          while (!stop_ && Clock::now() < start) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          const std::uint8_t burst[10] = {0x55, 0xAA, 0x00, 0xFF, 0x61, 0x13, 0x37, 0x62, 0x0F, 0xF0};
          while (!stop_ && Clock::now() < end) {
              [[maybe_unused]] const ssize_t n = ::write(fd, burst, sizeof burst);
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
      }) {}

Chatter::~Chatter() {
    stop_ = true;
    thread_.join();
}

namespace {

fs::path scratch_file(const char* what) {
    std::string pattern = (fs::temp_directory_path() / (std::string("capture-test-") + what + ".XXXXXX")).string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("no scratch file");
    ::close(fd);
    return pattern;
}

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
    // As a shell reports it: 128 and the signal's number for a program a signal ended.
    return WIFEXITED(s) ? WEXITSTATUS(s) : WIFSIGNALED(s) ? 128 + WTERMSIG(s) : -1;
}

}  // namespace

Outcome run(const std::vector<std::string>& argv) {
    const fs::path out = scratch_file("out"), err = scratch_file("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_TRUNC, 0);
    pid_t pid = -1;
    auto args = argv_of(argv);
    Outcome o;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) o.status = exit_status(pid);
    posix_spawn_file_actions_destroy(&actions);
    o.out = test_files::content(out);
    o.err = test_files::content(err);
    fs::remove(out);
    fs::remove(err);
    return o;
}

Child::Child(const std::vector<std::string>& argv, const fs::path& stderr_file) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto args = argv_of(argv);
    const int r = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    out_ = pipe_fds[0];
    if (r != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

Child::~Child() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        for (int k = 0; k < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (waitpid(pid_, nullptr, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ::close(out_);
}

std::string Child::read_line(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (const std::size_t nl = pending_.find('\n'); nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return "";
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) return "";
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

int Child::stop(int signal) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    const int status = exit_status(pid_);
    pid_ = -1;
    return status;
}

}  // namespace capture_test
