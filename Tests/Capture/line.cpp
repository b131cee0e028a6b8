/*
 * Gives the capture tests a raw pseudo-terminal and a thread that plays the recorder on its master
 * side. What a program writes to the path is collected under a mutex, and each "b" in it is
 * answered with the chosen dump. The recorder only borrows the descriptor, so the Pty must outlive
 * it.
 */
#include "line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace capture_test {

void expect_wall_clock_properties() {
    const char* set = std::getenv("QUARNEL_WALL_CLOCK");
    // Only the exact value "0" fails; with the variable unset, as in a run by hand, the test goes
    // on.
    if (set && std::string(set) == "0")
        ADD_FAILURE() << "this test's line is paced to the wall clock: name it among the WALL_CLOCK tests of its "
                         "quarnel_discover_tests (Tests/CMakeLists.txt)";
}

Pty::Pty() {
    // Not inherited by the programs a test starts: the far end closes when the test closes it.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pseudo-terminal");
    termios t{};
    tcgetattr(master_, &t);
    cfmakeraw(&t);
    tcsetattr(master_, TCSANOW, &t);
    // Without O_NONBLOCK a read or write in serve() could block for good, and the destructor's
    // join would hang.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    path_ = ptsname(master_);
}

Pty::~Pty() { ::close(master_); }

// thread_ is the last member, so the rest is built before serve() touches it.
StandInRecorder::StandInRecorder(const Pty& pty, std::vector<std::uint8_t> dump)
    : fd_(pty.master()), dump_(std::move(dump)), thread_([this] { serve(); }) {
    expect_wall_clock_properties();
}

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
        // Counted per chunk: "ab" asks for one dump, "bb" for two in a row.
        dumps = static_cast<int>(std::count(buffer, buffer + n, 'b'));
        for (int d = 0; d < dumps; ++d)
            for (std::size_t done = 0; done < dump_.size() && !stop_;) {
                // A write may take only part, so `done` moves on by what was taken.
                const ssize_t w = ::write(fd_, dump_.data() + done, std::min<std::size_t>(4096, dump_.size() - done));
                if (w > 0) done += static_cast<std::size_t>(w);
                else {
                    pollfd out{fd_, POLLOUT, 0};
                    ::poll(&out, 1, 20);
                }
            }
    }
}

Outcome capture(const std::vector<std::string>& args) {
    std::vector<std::string> argv{QUARNEL_CAPTURE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

}  // namespace capture_test
