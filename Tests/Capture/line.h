// The host side of a serial line for the capture tests: a pseudo-terminal
// pair, and a stand-in recorder on its far end that answers "b" with bytes
// the test chooses.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "programs.h"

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

// Programs run to their end or left running (Tests/Support/programs.h).
using test_programs::Child;
using test_programs::Outcome;
using test_programs::run;

// quarnel-capture with `args`, run to its end.
Outcome capture(const std::vector<std::string>& args);

}  // namespace capture_test
