// emulator_bench [--elf PATH] [--every-pass]: how fast the emulated board
// runs the firmware (device seconds per host second) through boot, the
// power-up recording, a recording after "a" and a dump, and the whole run;
// and how many instructions the core runs per sample and per byte sent.
// --every-pass runs countdown loops pass by pass, for comparison; --trace
// FILE.vcd writes the run's trace meanwhile, to see what that costs.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/vectors.h"
#include "emulator/emulator.h"
#include "exchange/bench_line.h"
#include "exchange/line.h"
#include "signals/signal_shape.h"
#include "tools/dump_format.h"
#include "trace_session.h"

#ifndef QUARNEL_DEFAULT_ELF
#define QUARNEL_DEFAULT_ELF "Quarnel.elf"
#endif

namespace {

// These exception numbers index Emulator::stats, which keeps separate entry and instruction counts
// for each handler.
constexpr int kAdcException = board::vector::ADC_IRQHandler, kUsart3Exception = board::vector::USART3_IRQHandler;
// TIM5's control register 1. Bit 0 is the counter enable bit, which the sampling test in main
// looks at.
constexpr std::uint32_t kTim5Cr1 = 0x40000C00;

// The figures are running totals since t0 or power-up, so one snapshot means little alone: report
// takes the difference of two.
struct Snapshot {
    double device, host;
    std::uint64_t instructions, adc_entries, adc_instructions, usart_entries, usart_instructions;
};

// The counters are copied into the result as plain numbers, so a snapshot keeps its values while
// the emulator runs on. The host time is counted from the caller's t0, which must be the same for
// two snapshots that are compared.
Snapshot snapshot(emulator::Emulator& e, std::chrono::steady_clock::time_point t0) {
    const auto& adc = e.stats(kAdcException);
    const auto& usart = e.stats(kUsart3Exception);
    return {e.board().seconds(), std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
            e.instructions(), adc.entries, adc.instructions, usart.entries, usart.instructions};
}

// Prints one row for the stretch from a to b, with a the earlier snapshot. For example, 3.3 device
// seconds done in 0.5 host seconds give 6.60 under dev/host. The columns here and in the next
// printf must match the header printed in main.
void report(const char* phase, const Snapshot& a, const Snapshot& b) {
    const double device = b.device - a.device, host = b.host - a.host;
    const double adc = static_cast<double>(b.adc_entries - a.adc_entries);
    const double usart = static_cast<double>(b.usart_entries - a.usart_entries);
    std::printf("%-26s %9.4f %8.3f %9.2f %8.1f", phase, device, host, device / host,
                static_cast<double>(b.instructions - a.instructions) / host / 1e6);
    // A phase without a single handler entry, such as no bytes sent, prints 0.0 for the average
    // instead of dividing by zero.
    std::printf(" %8.0f %7.1f %8.0f %7.1f\n", adc,
                adc ? static_cast<double>(b.adc_instructions - a.adc_instructions) / adc : 0.0, usart,
                usart ? static_cast<double>(b.usart_instructions - a.usart_instructions) / usart : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    std::string elf = QUARNEL_DEFAULT_ELF;
    bool every_pass = false;
    emu::TraceRequest trace_request;
    for (int k = 1; k < argc; ++k) {
        // An option that needs a value matches only if another word follows, so a trailing --elf
        // falls through to the usage text and exit status 2.
        if (std::strcmp(argv[k], "--elf") == 0 && k + 1 < argc) elf = argv[++k];
        else if (std::strcmp(argv[k], "--every-pass") == 0) every_pass = true;
        else if (std::strcmp(argv[k], "--trace") == 0 && k + 1 < argc) trace_request.file = argv[++k];
        else {
            std::fprintf(stderr, "usage: emulator_bench [--elf PATH] [--every-pass] [--trace FILE.vcd]\n");
            return 2;
        }
    }
    try {
        // The clock starts before the image is loaded, but s0 is taken after that, so loading time
        // drops out of the differences.
        const auto t0 = std::chrono::steady_clock::now();
        emulator::EmulatorConfig config;
        config.board.pa2 = signals::make_signal(signals::SignalShape{});
        // The three shortcuts go on or off together, so --every-pass compares the emulator with
        // none of them against the emulator with them all.
        config.skip_countdowns = !every_pass;
        config.skip_steady_passes = !every_pass;
        config.run_through_events = !every_pass;
        emulator::Emulator e(elf, config);
        // Declared after the emulator it is given, so it is destroyed first.
        std::optional<emu::TraceSession> trace;
        if (!trace_request.file.empty()) trace.emplace(e, trace_request);
        board::Board& b = e.board();
        // The line gets a way to advance the emulator to a given tick. Waiting for bytes on it
        // therefore moves device time along rather than blocking the host.
        exchange::BenchLine host(b, [&e](board::Tick t) { e.run_until(t); });
        auto sampling = [&] { return (b.read(kTim5Cr1, 4).value & 1u) != 0; };

        std::printf("%-26s %9s %8s %9s %8s %8s %7s %8s %7s\n", "phase", "device s", "host s", "dev/host",
                    "M ins/s", "samples", "ins/smp", "bytes", "ins/byte");
        Snapshot s0 = snapshot(e, t0);
        // The wait is bounded at 16,800,000 ticks from now, so firmware that never enables TIM5
        // ends in an error instead of running on forever.
        if (!e.run_until(sampling, b.now() + 168000000 / 10)) throw std::runtime_error("main never started the sampling clock");
        Snapshot s1 = snapshot(e, t0);
        report("boot to sampling start", s0, s1);
        // This is an absolute device time, unlike the run_for_seconds calls below. The phase
        // therefore lasts 3.4 s less whatever boot took.
        e.run_until_seconds(3.4);
        Snapshot s2 = snapshot(e, t0);
        report("power-up recording", s1, s2);
        host.send('a');
        e.run_for_seconds(3.3);
        Snapshot s3 = snapshot(e, t0);
        report("recording after \"a\"", s2, s3);
        host.send('b');
        std::vector<std::uint8_t> dump;
        std::string lost;
        // The same object serves as the port and as the clock, so both timeouts of 1.0 are in
        // device time. The null pointer means there is no interrupt flag to watch.
        exchange::receive(host, host, nullptr, dump, tools::kDumpBytes, 1.0, 1.0, lost);
        Snapshot s4 = snapshot(e, t0);
        report("dump after \"b\"", s3, s4);
        e.run_for_seconds(1.0);
        Snapshot s5 = snapshot(e, t0);
        report("idle (main loop only)", s4, s5);
        // Ends at s4, so the idle second just measured is left out of this row. The totals printed
        // below come straight from the emulator and do include it.
        report("whole run (boot to dump)", s0, s4);
        const auto& thread = e.stats(emulator::kThread);
        std::printf("dump: %zu bytes; thread mode ran %llu instructions in all; %.1f M instructions per device second overall, "
                    "%.1f %% of them in countdown passes worked out rather than run\n",
                    dump.size(), static_cast<unsigned long long>(thread.instructions),
                    static_cast<double>(e.instructions()) / b.seconds() / 1e6,
                    100.0 * static_cast<double>(e.skipped_instructions()) / static_cast<double>(e.instructions()));
        std::printf("%.1f %% in passes of loops that change nothing, worked out rather than run\n",
                    100.0 * static_cast<double>(e.steady_instructions()) / static_cast<double>(e.instructions()));
        if (trace) std::printf("%s\n", trace->finish().c_str());
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "emulator_bench: %s\n", ex.what());
        return 1;
    }
    return 0;
}
