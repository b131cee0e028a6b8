// host_bench: how fast the host runner runs the application (device seconds
// per host second) through boot, the power-up recording, a recording after
// "a" and a dump after "b", and how many register accesses it makes per
// device second. Not a test: the figures depend on the machine.
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>

#include "bench/logs.h"
#include "bench/serial_adapter.h"
#include "board/board.h"
#include "host/runner.h"

namespace {

constexpr std::uint32_t kTim5Cr1 = 0x40000C00;
// 32768 records of two bytes each.
constexpr std::size_t kDumpBytes = 65536;

// Running totals; report() works only with the difference of two.
struct Snapshot {
    double device, host;
    std::uint64_t accesses;
};

}  // namespace

int main() {
    try {
        using clock = std::chrono::steady_clock;
        const auto t0 = clock::now();
        board::Board b;
        // A square wave on PA2 that changes every millisecond: at 0.5 ms the truncated count is 0,
        // even, giving 0.45 V; at 1.5 ms it is 1, odd, giving 2.85 V.
        bench::connect(b, {.pa2 = [](double t) { return 1.65 + 1.2 * ((static_cast<long>(t * 1000) & 1) ? 1 : -1); }});
        host::Runner runner(b);
        bench::SerialAdapter host(b);
        auto snap = [&] {
            return Snapshot{b.seconds(), std::chrono::duration<double>(clock::now() - t0).count(),
                            runner.accesses()};
        };
        // The last column is register accesses per device second in millions: 6.6 million accesses
        // in 3.3 s print 2.00.
        auto report = [](const char* phase, const Snapshot& a, const Snapshot& z) {
            const double device = z.device - a.device, host = z.host - a.host;
            std::printf("%-26s %9.4f %8.3f %9.2f %10.2f\n", phase, device, host, device / host,
                        static_cast<double>(z.accesses - a.accesses) / device / 1e6);
        };
        auto sampling = [&] { return (b.read(kTim5Cr1, 4).value & 1u) != 0; };

        std::printf("%-26s %9s %8s %9s %10s\n", "phase", "device s", "host s", "dev/host", "M acc/dev s");
        // Taken before boot(), so start-up work belongs to the first phase.
        const Snapshot s0 = snap();
        runner.boot();
        // A firmware that has not enabled TIM5 within 16,800,000 ticks ends the benchmark with an
        // error.
        if (!runner.run_until(sampling, b.now() + 168000000 / 10))
            throw std::runtime_error("main never started the sampling clock");
        const Snapshot s1 = snap();
        report("boot to sampling start", s0, s1);
        runner.run_until_seconds(3.4);
        const Snapshot s2 = snap();
        report("power-up recording", s1, s2);
        host.send('a');
        runner.run_for_seconds(3.3);
        const Snapshot s3 = snap();
        report("recording after \"a\"", s2, s3);
        // The log has to exist before "b" goes out, since the wait below measures the dump by the
        // length of this log.
        const bench::LineLog line(b);
        host.send('b');
        if (!runner.run_until([&] { return line.bytes().size() >= kDumpBytes; },
                              b.now() + 168000000ull * 10))
            throw std::runtime_error("the dump did not finish");
        const Snapshot s4 = snap();
        report("dump after \"b\"", s3, s4);
        // From before boot to the end of the dump; the phases between share their snapshots, so
        // they add up to this span.
        report("whole run", s0, s4);
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "host_bench: %s\n", ex.what());
        return 1;
    }
    return 0;
}
