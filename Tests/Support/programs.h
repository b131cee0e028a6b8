// The programs the tests run: our own tools, and those users have (numpy
// under Debian's Python, sigrok-cli, poppler's PDF tools, gdb-multiarch,
// make), run to their end or left running, with what they printed kept.
// Each starts with an empty standard input; a name without a '/' is looked
// up on PATH.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_programs {

// Exit statuses are given as a shell gives them: 128 + N for a program that
// signal N ended, -1 for one that could not be started.

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs a program to its end; its stdout and its stderr apart.
Outcome run(const std::vector<std::string>& argv);

struct Printed {
    int status = -1;
    std::string out;   // stdout and stderr, in the order written
};

// Runs a program to its end; its stdout and stderr as one.
Printed run_program(const std::vector<std::string>& argv);

// `word` quoted for sh.
std::string quoted(const std::string& word);

// `argv` run out of any outer make's job server, so that make's output is
// its own.
std::vector<std::string> without_make_server(std::vector<std::string> argv);

// A program left running, its stdout read as it comes.
class Child {
public:
    // Its stderr to `stderr_file`, or with its stdout when that is empty.
    // On a terminal of its own when `terminal` is set, as a person runs it:
    // output comes line by line, and Ctrl-C is a signal.
    explicit Child(const std::vector<std::string>& argv, const std::filesystem::path& stderr_file = {},
                   bool terminal = false);
    ~Child();   // SIGTERM, then SIGKILL if it lingers
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // The next line of its stdout, or "" when none comes within `seconds`.
    std::string read_line(double seconds);
    // Reads until `pattern` appears in what it printed (true), its output
    // ends or nothing comes for `seconds`.
    bool read_until(const std::string& pattern, double seconds);
    // Everything it printed up to its end.
    const std::string& read_all();
    // What it has printed so far.
    const std::string& text() const { return text_; }
    // Its output has ended.
    bool ended() const { return ended_; }
    // Waits for it to end.
    int wait();
    // Waits up to `seconds` for it to end: its status, or nothing.
    std::optional<int> wait_for(double seconds);
    // On a terminal of its own: `text` typed at it (Ctrl-C is "\x03").
    void type(const std::string& text);
    // On a terminal of its own: the terminal closed, as when its window is;
    // the shell that ran the program then hangs up the program's job (its
    // process group).
    void hang_up();
    // Sends `signal` and waits.
    int stop(int signal = SIGTERM);

private:
    // Reads what comes within `milliseconds`; false when nothing came.
    bool read_more(int milliseconds);

    pid_t pid_ = -1;
    int out_ = -1;
    std::string text_;
    std::size_t lines_read_ = 0;   // of text_, the part read_line has given
    bool ended_ = false;
};

}  // namespace test_programs
