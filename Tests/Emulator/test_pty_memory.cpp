// The emulated board served on its pseudo-terminal through many captures:
// memory stays where it was after the first ones. The exchange is the one
// quarnel-emu --pty makes, with the test as the host on the pty's far end;
// the board runs as fast as it can instead of in step with the wall clock,
// and the host's pause of 3.3 s is counted in device time.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <malloc.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "emulator/emulator.h"
#include "emulator/pty_link.h"

namespace {

constexpr const char* kFirmware = QUARNEL_FIRMWARE_ELF;
constexpr std::size_t kDump = 65536;

// Under AddressSanitizer freed memory waits in its quarantine and the
// allocator's figures are not glibc's: there the exchange runs a few times
// for the sanitizer to watch, and memory is not measured.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kCaptures = 2;
constexpr bool kMeasured = false;
#else
constexpr int kCaptures = 50;
constexpr bool kMeasured = true;
#endif

// The host's end: opened raw at the recorder's 921600 baud, read without waiting.
class Host {
public:
    explicit Host(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        cfsetspeed(&t, B921600);
        tcsetattr(fd_, TCSANOW, &t);
    }
    ~Host() { ::close(fd_); }
    bool ok() const { return fd_ >= 0; }
    void send(char c) { ASSERT_EQ(::write(fd_, &c, 1), 1); }
    std::size_t drain() {
        std::size_t n = 0;
        char buffer[4096];
        for (ssize_t r; (r = ::read(fd_, buffer, sizeof buffer)) > 0;) n += static_cast<std::size_t>(r);
        return n;
    }

private:
    int fd_;
};

struct Memory {
    std::size_t heap;   // bytes the allocator has handed out
    std::size_t rss;    // resident set, bytes
};

Memory now() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return {mallinfo2().uordblks, static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE))};
}

TEST(PtyLinkMemory, FiftyCapturesLeaveMemoryWhereTwoLeftIt) {
    if (!std::filesystem::exists(kFirmware)) GTEST_FAIL() << "no firmware image at " << kFirmware;
    emulator::Emulator emu(kFirmware);
    emulator::PtyLink link(emu.board());
    Host host(link.path());
    ASSERT_TRUE(host.ok());
    // Device time in slices of a millisecond, the link's exchange after each,
    // as the paced run does.
    auto run = [&](double seconds, std::size_t& received) {
        const double until = emu.board().seconds() + seconds;
        while (emu.board().seconds() < until) {
            emu.run_for_seconds(1e-3);
            link.exchange();
            received += host.drain();
        }
    };
    std::size_t ignored = 0;
    run(3.4, ignored);   // past the power-up recording

    Memory after_two{}, after_fifty{};
    for (int capture = 1; capture <= kCaptures; ++capture) {
        std::size_t received = 0;
        host.send('a');
        run(3.3, received);
        host.send('b');
        run(0.75, received);
        ASSERT_EQ(received, kDump) << "capture " << capture;
        if (capture == 2) after_two = now();
    }
    after_fifty = now();
    if (kMeasured) {
        EXPECT_LT(after_fifty.heap, after_two.heap + 64 * 1024)
            << "heap in use, bytes: " << after_two.heap << " then " << after_fifty.heap;
        EXPECT_LT(after_fifty.rss, after_two.rss + 1024 * 1024)
            << "resident, bytes: " << after_two.rss << " then " << after_fifty.rss;
    }
    EXPECT_EQ(link.counts().lost_full, 0u);
    EXPECT_EQ(link.counts().to_host, static_cast<std::size_t>(kCaptures) * kDump);
}

}  // namespace
