#include "emulator/pty_link.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "board/board.h"
#include "emulator/emulator.h"

namespace emulator {
namespace {

// A host that stops reading gets this much held for it, about 1.1 s of
// line time; older bytes go first, as an overrun of a real adapter would.
constexpr std::size_t kHeldForHost = 1 << 20;

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("cannot open a pseudo-terminal: ") + what + ": " + std::strerror(errno));
}

double wall_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void sleep_until_wall(double seconds) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>((seconds - static_cast<double>(t.tv_sec)) * 1e9);
    // A signal ends the wait early; the caller looks at its stop flag.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
}

}  // namespace

PtyLink::PtyLink(board::Board& board) : adapter_(board) {
    adapter_.on_receive([this](const bench::HostByte& b) { to_host_queue_.push_back(b.value); });
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) fail("posix_openpt");
    if (grantpt(master_) != 0) fail("grantpt");
    if (unlockpt(master_) != 0) fail("unlockpt");
    termios t{};
    if (tcgetattr(master_, &t) != 0) fail("tcgetattr");
    cfmakeraw(&t);                   // no echo, no line editing, 8 bits through
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B921600);
    cfsetospeed(&t, B921600);
    if (tcsetattr(master_, TCSANOW, &t) != 0) fail("tcsetattr");
    if (fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) fail("fcntl");
    const char* name = ptsname(master_);
    if (!name) fail("ptsname");
    path_ = name;
}

PtyLink::~PtyLink() {
    if (master_ >= 0) ::close(master_);
}

void PtyLink::exchange(board::Board& board) {
    (void)board;
    flush_to_host();

    std::uint8_t buffer[256];
    for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) break;   // nothing waiting, or nobody has the port open (EIO)
        for (ssize_t k = 0; k < n; ++k) adapter_.send(buffer[k]);
        from_host_ += static_cast<std::uint64_t>(n);
    }
}

void PtyLink::flush_to_host() {
    while (!to_host_queue_.empty()) {
        std::uint8_t chunk[4096];
        const std::size_t n = std::min(sizeof chunk, to_host_queue_.size());
        std::copy_n(to_host_queue_.begin(), n, chunk);
        const ssize_t w = ::write(master_, chunk, n);
        if (w <= 0) break;
        to_host_queue_.erase(to_host_queue_.begin(), to_host_queue_.begin() + w);
        to_host_ += static_cast<std::uint64_t>(w);
    }
    if (to_host_queue_.empty()) return;
    pollfd p{master_, POLLOUT, 0};
    ::poll(&p, 1, 0);
    // Nobody has the far end open: the bytes go nowhere, as on a line with
    // nothing attached.
    std::size_t drop = (p.revents & POLLHUP) ? to_host_queue_.size() : 0;
    if (to_host_queue_.size() > kHeldForHost) drop = std::max(drop, to_host_queue_.size() - kHeldForHost);
    to_host_queue_.erase(to_host_queue_.begin(), to_host_queue_.begin() + static_cast<std::ptrdiff_t>(drop));
    dropped_ += drop;
}

PacedRun run_paced(Emulator& emulator, PtyLink& link, const volatile std::sig_atomic_t& stop, double until_device_seconds,
                   double slice_seconds, std::FILE* notes, double lag_notice_seconds) {
    board::Board& b = emulator.board();
    const double wall0 = wall_seconds(), device0 = b.seconds();
    PacedRun r;
    bool told = false;
    while (!stop && (until_device_seconds <= 0 || b.seconds() < until_device_seconds)) {
        double slice = slice_seconds;
        if (until_device_seconds > 0) slice = std::min(slice, until_device_seconds - b.seconds());
        emulator.run_for_seconds(slice);
        const double due = wall0 + (b.seconds() - device0);
        const double lag = wall_seconds() - due;
        if (lag < 0) sleep_until_wall(due);
        r.worst_lag = std::max(r.worst_lag, lag);
        if (lag > lag_notice_seconds && !told && notes) {
            std::fprintf(notes,
                         "quarnel-emu: the emulated board runs behind the wall clock (%.2f s behind at %.2f device "
                         "seconds); a host will see it slower than a real board\n",
                         lag, b.seconds());
            std::fflush(notes);
            told = true;
        }
        link.exchange(b);
    }
    r.device_seconds = b.seconds() - device0;
    r.wall_seconds = wall_seconds() - wall0;
    return r;
}

namespace {
volatile std::sig_atomic_t g_stop = 0;
extern "C" void on_stop(int) { g_stop = 1; }
}  // namespace

void serve_on_pty(Emulator& emulator, double device_seconds) {
    PtyLink link(emulator.board());
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::printf("serial port: %s\n", link.path().c_str());
    std::fflush(stdout);
    const PacedRun r = run_paced(emulator, link, g_stop, device_seconds);
    std::string dropped;
    if (link.bytes_dropped()) dropped = ", " + std::to_string(link.bytes_dropped()) + " sent while nobody listened";
    std::fprintf(stderr,
                 "quarnel-emu: stopped after %.3f device seconds in %.3f s of wall time (at most %.3f s behind); "
                 "%llu bytes from the host, %llu to it%s\n",
                 r.device_seconds, r.wall_seconds, std::max(r.worst_lag, 0.0),
                 static_cast<unsigned long long>(link.bytes_from_host()),
                 static_cast<unsigned long long>(link.bytes_to_host()), dropped.c_str());
}

}  // namespace emulator
