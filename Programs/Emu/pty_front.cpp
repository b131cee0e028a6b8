#include "pty_front.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <csignal>
#include <string>

#include "emulator/emulator.h"
#include "emulator/pty_link.h"
#include "gdb/board_target.h"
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
        worst_lag_ = std::max(worst_lag_, lag);
        return lag;
    }
    double elapsed() const { return wall_seconds() - wall0_; }
    double worst_lag() const { return worst_lag_; }

private:
    double held() const { return halted_ ? halted_() : 0.0; }

    std::function<double()> halted_;
    double wall0_ = wall_seconds();
    double held0_;
    double worst_lag_ = 0;
};

volatile std::sig_atomic_t g_stop = 0;   // the signal that asked the run to stop
extern "C" void on_stop(int signal) { g_stop = signal; }

std::string signal_name(int signal) {
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "signal " + std::to_string(signal);
}

}  // namespace

const volatile std::sig_atomic_t* stop_signal() { return &g_stop; }

void catch_stop_signals() {
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void serve_on_pty(emulator::Emulator& emulator, double device_seconds, FILE* report,
                  const std::function<double()>& halted_seconds, const std::function<bool()>& debugger_attached) {
    emulator::PtyLink link(emulator.board());
    link.set_notes(stderr);
    catch_stop_signals();
    std::fprintf(report, "serial port: %s\n", link.path().c_str());
    std::fflush(report);
    WallClockPacer pacer(halted_seconds);
    const double device0 = emulator.board().seconds();
    emulator::PacedRun r;
    std::string ended;   // what ended the run before its seconds were up
    try {
        r = emulator::run_paced(emulator, link, &pacer, g_stop, device_seconds);
        // A debugger that let the core run loses its connection all the same.
        if (g_stop)
            ended = signal_name(g_stop) + " ended the run" +
                    (debugger_attached && debugger_attached() ? "; the attached debugger was cut off" : "");
    } catch (const gdb::Killed& k) {
        // The core was halted under the GDB server: its own end, said as any other.
        ended = k.by == gdb::Killed::By::signal ? signal_name(g_stop) + " ended the run; " + k.what() : k.what();
        r.device_seconds = emulator.board().seconds() - device0;
        r.worst_lag = pacer.worst_lag();
    }
    const double wall = pacer.elapsed();
    if (!ended.empty()) std::fprintf(stderr, "quarnel-emu: %s\n", ended.c_str());
    const emulator::PtyLink::Counts& c = link.counts();
    std::string lost;
    auto add = [&](std::uint64_t n, const char* what) {
        if (n) lost += "; " + std::to_string(n) + " " + what;
    };
    add(c.lost_full, "lost: the host's input buffers were full");
    add(c.lost_closed, "sent while nobody had the port open");
    add(c.flushed, "dropped by the host's flush");
    add(c.errors, "to it with framing or parity errors at the host's settings");
    add(c.garbled_to_board, "characters garbled on the way to the recorder (received with noise, framing or parity errors)");
    std::fprintf(stderr,
                 "quarnel-emu: stopped after %.3f device seconds in %.3f s of wall time (at most %.3f s behind); "
                 "%llu bytes from the host, %llu to it%s\n",
                 r.device_seconds, wall, std::max(r.worst_lag, 0.0),
                 static_cast<unsigned long long>(c.from_host), static_cast<unsigned long long>(c.to_host),
                 lost.c_str());
}

}  // namespace emu
