// The host side of a serial line for the capture tests: a pseudo-terminal
// pair, a stand-in recorder on its far end that answers "b" with bytes the
// test chooses, and programs started with their output kept.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace capture_test {

// Adds a failure when the test runs under ctest without the wall-clock
// properties (Tests/CMakeLists.txt): a line between programs is timed by
// the wall clock, and such tests must not compete with one another.
void expect_wall_clock_properties();

// A pseudo-terminal: the test holds the master; programs open path().
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    int master() const { return master_; }
    const std::string& path() const { return path_; }

private:
    int master_ = -1;
    std::string path_;
};

// Serves the master of a Pty: keeps every byte the host sends and answers
// each "b" with `dump` (none at all when it is empty).
class StandInRecorder {
public:
    StandInRecorder(const Pty& pty, std::vector<std::uint8_t> dump);
    ~StandInRecorder();
    std::string received() const;

private:
    void serve();
    int fd_;
    std::vector<std::uint8_t> dump_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

// Something else on the line: from `after` seconds on, for `seconds`, a
// byte every 100 us or so written on the master of a Pty (bytes the far
// end has not opened for are lost, as on a real port).
class Chatter {
public:
    Chatter(const Pty& pty, double after, double seconds);
    ~Chatter();
    Chatter(const Chatter&) = delete;
    Chatter& operator=(const Chatter&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Outcome {
    int status = -1;       // exit status as a shell gives it (128 + N for signal N)
    std::string out, err;
};

// Runs a program to its end and keeps what it printed.
Outcome run(const std::vector<std::string>& argv);

// A program left running, its stdout on a pipe.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::filesystem::path& stderr_file);
    ~Child();              // SIGTERM, then SIGKILL if it lingers
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // The next line of its stdout, or "" when none comes within `seconds`.
    std::string read_line(double seconds);
    // Sends `signal` and waits; the exit status as a shell gives it.
    int stop(int signal = SIGTERM);

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

}  // namespace capture_test
