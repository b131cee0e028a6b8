#include "pty_front.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <csignal>
#include <string>

#include "emulator/emulator.h"
#include "emulator/pty_link.h"
#include "wall_clock.h"

namespace emu {
namespace {

void sleep_until_wall(double seconds) {
    timespec t{};
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>((seconds - static_cast<double>(t.tv_sec)) * 1e9);
    // A signal ends the wait early; the run looks at its stop flag.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr);
}

// Device time onto the monotonic clock, from the run's start.
class WallClockPacer final : public emulator::Pacer {
public:
    explicit WallClockPacer(std::function<double()> halted) : halted_(std::move(halted)), held0_(held()) {}

    double keep_up(double device_seconds) override {
        // Time a debugger held the core stood still on the board too: the
        // host sees a pause, not a burst after it.
        const double due = wall0_ + (held() - held0_) + device_seconds;
        const double lag = wall_seconds() - due;
        if (lag < 0) sleep_until_wall(due);
        return lag;
    }
    double elapsed() const { return wall_seconds() - wall0_; }

private:
    double held() const { return halted_ ? halted_() : 0.0; }

    std::function<double()> halted_;
    double wall0_ = wall_seconds();
    double held0_;
};

volatile std::sig_atomic_t g_stop = 0;
extern "C" void on_stop(int) { g_stop = 1; }

}  // namespace

void serve_on_pty(emulator::Emulator& emulator, double device_seconds, FILE* report,
                  const std::function<double()>& halted_seconds) {
    emulator::PtyLink link(emulator.board());
    link.set_notes(stderr);
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::fprintf(report, "serial port: %s\n", link.path().c_str());
    std::fflush(report);
    WallClockPacer pacer(halted_seconds);
    const emulator::PacedRun r = emulator::run_paced(emulator, link, &pacer, g_stop, device_seconds);
    const double wall = pacer.elapsed();
    const emulator::PtyLink::Counts& c = link.counts();
    std::string lost;
    auto add = [&](std::uint64_t n, const char* what) {
        if (n) lost += "; " + std::to_string(n) + " " + what;
    };
    add(c.lost_full, "lost: the host's input buffers were full");
    add(c.lost_closed, "sent while nobody had the port open");
    add(c.flushed, "dropped by the host's flush");
    add(c.errors, "to it with framing or parity errors at the host's settings");
    add(c.garbled_to_board, "from it garbled on the way to the recorder (noise, framing or parity errors)");
    std::fprintf(stderr,
                 "quarnel-emu: stopped after %.3f device seconds in %.3f s of wall time (at most %.3f s behind); "
                 "%llu bytes from the host, %llu to it%s\n",
                 r.device_seconds, wall, std::max(r.worst_lag, 0.0),
                 static_cast<unsigned long long>(c.from_host), static_cast<unsigned long long>(c.to_host),
                 lost.c_str());
}

}  // namespace emu
