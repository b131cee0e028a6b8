// emulator_bench [--elf PATH] [--only fast|every-pass] [--trace FILE.vcd]:
// how fast the emulated board runs the firmware (device seconds per host
// second) through boot, the power-up recording, a recording after "a", a
// dump and idling, first with every fast path off (every pass of every
// loop run, the engine stopped at every event and exception return), then
// with all of them on, and the one against the other; with the work behind
// each phase: instructions per sample and per byte sent, starts of the
// engine and register accesses it made. Under callgrind each phase of each
// run is a dump of its own (callgrind.out.N.K), named after both, whose
// instruction counts do not depend on the machine's load. --trace writes
// the fast run's trace meanwhile, to see what that costs.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
// Callgrind writes its counts so far under this name and starts again from zero, so one dump
// covers exactly the stretch since the dump before it.
#define QUARNEL_PHASE_DONE(name) CALLGRIND_DUMP_STATS_AT(name)
#else
// Without the header the name is still evaluated, so callers need no conditional code of their own
// and their dump string counts as used.
#define QUARNEL_PHASE_DONE(name) ((void)(name))
#endif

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

constexpr int kAdcException = board::vector::ADC_IRQHandler, kUsart3Exception = board::vector::USART3_IRQHandler;
// CR1 of TIM5. Its bit 0 is the counter enable, so reading it through the board shows when the
// firmware has started the sampling clock.
constexpr std::uint32_t kTim5Cr1 = 0x40000C00;

// Running totals at one moment. A single snapshot says little; the figures come from the
// difference of two. The order of the fields matters, since snapshot() fills them by position.
struct Snapshot {
    double device, host;
    std::uint64_t instructions, adc_entries, adc_instructions, usart_entries, usart_instructions;
    emulator::WorkCounts work;
};

// Host time counts from t0, so the snapshots to be compared must be taken with the same t0.
Snapshot snapshot(emulator::Emulator& e, std::chrono::steady_clock::time_point t0) {
    const auto& adc = e.stats(kAdcException);
    const auto& usart = e.stats(kUsart3Exception);
    return {e.board().seconds(), std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
            e.instructions(), adc.entries, adc.instructions, usart.entries, usart.instructions, e.work()};
}

// A phase keeps its two end points rather than differences, so a longer span can be made from the
// start of one phase and the end of another.
struct Phase {
    std::string name;
    Snapshot from, to;
    double host() const { return to.host - from.host; }
    double device() const { return to.device - from.device; }
};

void print_header() {
    std::printf("%-26s %9s %8s %9s %8s %8s %7s %8s %7s %8s %8s\n", "phase", "device s", "host s", "dev/host",
                "M ins/s", "samples", "ins/smp", "bytes", "ins/byte", "runs", "accesses");
}

// Samples and bytes are counted as entries into the ADC and USART3 exceptions between the two
// snapshots, and the per-sample and per-byte costs are the instructions spent in those handlers
// divided by the entries.
void print(const Phase& p) {
    const Snapshot &a = p.from, &b = p.to;
    const double device = p.device(), host = p.host();
    const double adc = static_cast<double>(b.adc_entries - a.adc_entries);
    const double usart = static_cast<double>(b.usart_entries - a.usart_entries);
    std::printf("%-26s %9.4f %8.3f %9.2f %8.1f", p.name.c_str(), device, host, device / host,
                static_cast<double>(b.instructions - a.instructions) / host / 1e6);
    // A phase without entries prints 0.0 per sample or byte instead of dividing by zero.
    std::printf(" %8.0f %7.1f %8.0f %7.1f %8llu %8llu\n", adc,
                adc != 0.0 ? static_cast<double>(b.adc_instructions - a.adc_instructions) / adc : 0.0, usart,
                usart != 0.0 ? static_cast<double>(b.usart_instructions - a.usart_instructions) / usart : 0.0,
                static_cast<unsigned long long>(b.work.engine_runs - a.work.engine_runs),
                static_cast<unsigned long long>(b.work.engine_accesses - a.work.engine_accesses));
}

// The exchange quarnel-emu --out makes, phase by phase.
std::vector<Phase> run(const std::string& elf, bool fast, const emu::TraceRequest& trace_request) {
    const char* label = fast ? "fast" : "every-pass";
    // Host time starts before the emulator is built, but the first snapshot comes after set-up, so
    // loading the image is charged to no phase.
    const auto t0 = std::chrono::steady_clock::now();
    emulator::EmulatorConfig config;
    config.inputs.pa2 = signals::make_signal(signals::SignalShape{});
    config.fast_paths(fast);
    emulator::Emulator e(elf, config);
    std::optional<emu::TraceSession> trace;
    // Only the fast run is traced; the every-pass run stays free of the cost of tracing even when
    // both are made.
    if (fast && !trace_request.file.empty()) trace.emplace(e, trace_request);
    board::Board& b = e.board();
    // The exchange code has no clock of its own: when it has to wait, it calls back here and the
    // emulator runs on to the tick it asks for.
    exchange::BenchLine host(b, [&e](board::Tick t) { e.run_until(t); });
    auto sampling = [&] { return (b.read(kTim5Cr1, 4).value & 1u) != 0; };

    std::vector<Phase> phases;
    Snapshot last = snapshot(e, t0);
    // Closes the current phase and opens the next on the same snapshot, so phases meet without a
    // gap. The Callgrind dump is made before the snapshot, so its host time falls in the phase
    // that just ended.
    auto done = [&](const char* name) {
        const std::string dump = std::string(label) + ": " + name;
        QUARNEL_PHASE_DONE(dump.c_str());
        const Snapshot now = snapshot(e, t0);
        phases.push_back({name, last, now});
        last = now;
    };
    QUARNEL_PHASE_DONE((std::string(label) + ": set-up").c_str());
    // Boot gets 16,800,000 ticks from now to start TIM5; past that the run is given up rather than
    // measured as an endless boot.
    if (!e.run_until(sampling, b.now() + 168000000 / 10)) throw std::runtime_error("main never started the sampling clock");
    done("boot to sampling start");
    // Counted from power-up. Sampling starts within 0.1 s and a recording takes 3.277 s, so it has
    // ended by 3.377 s, inside this phase.
    e.run_until_seconds(3.4);
    done("power-up recording");
    host.send('a');
    // Counted from here: 3.3 s leaves 0.023 s after a recording of 3.277 s, so "b" does not cut it
    // short.
    e.run_for_seconds(3.3);
    done("recording after \"a\"");
    host.send('b');
    std::vector<std::uint8_t> dump;
    std::string lost;
    exchange::receive(host, host, nullptr, dump, tools::kDumpBytes, 1.0, 1.0, lost);
    done("dump after \"b\"");
    // A short dump ends the benchmark, as its figures would stand for a different amount of work
    // than the other run's.
    if (dump.size() != tools::kDumpBytes) throw std::runtime_error("the dump came short: " + std::to_string(dump.size()) + " bytes");
    e.run_for_seconds(1.0);
    done("idle (main loop only)");
    // Index 3 is the dump, so the idle second after it is left out of the total. A phase added
    // before the dump moves this index.
    phases.push_back({"whole run (boot to dump)", phases.front().from, phases[3].to});

    // Printing waits until all phases are over, so it costs none of them host time.
    std::printf("%s\n", fast ? "every fast path on" : "every fast path off");
    print_header();
    for (const Phase& p : phases) print(p);
    const auto& thread = e.stats(emulator::kThread);
    const emulator::WorkCounts& w = e.work();
    std::printf("thread mode ran %llu instructions in all; %.1f M instructions per device second overall; "
                "%.1f %% in countdown passes and %.1f %% in passes of loops that change nothing, worked out "
                "rather than run; %llu events run through, %llu exception returns inside runs, %llu steady "
                "passes met again, %llu accesses answered from them\n",
                static_cast<unsigned long long>(thread.instructions),
                static_cast<double>(e.instructions()) / b.seconds() / 1e6,
                100.0 * static_cast<double>(e.skipped_instructions()) / static_cast<double>(e.instructions()),
                100.0 * static_cast<double>(e.steady_instructions()) / static_cast<double>(e.instructions()),
                static_cast<unsigned long long>(w.events_run_through),
                static_cast<unsigned long long>(w.returns_inside_runs),
                static_cast<unsigned long long>(w.steady_passes_recalled),
                static_cast<unsigned long long>(w.accesses_replayed));
    // The trace is finished after the last snapshot, so closing the file is in no phase's time.
    if (trace) std::printf("%s\n", trace->finish().c_str());
    std::printf("\n");
    return phases;
}

}  // namespace

int main(int argc, char** argv) {
    std::string elf = QUARNEL_DEFAULT_ELF;
    // Both runs are made by default; --only switches off the one it does not name.
    bool slow = true, fast = true;
    emu::TraceRequest trace_request;
    for (int k = 1; k < argc; ++k) {
        // A last word without a successor gets an empty value, which no option accepts, so it ends
        // in the usage message.
        const std::string arg = argv[k], value = k + 1 < argc ? argv[k + 1] : "";
        if (arg == "--elf" && !value.empty()) {
            elf = value;
            ++k;
        } else if (arg == "--only" && (value == "fast" || value == "every-pass")) {
            (value == "fast" ? slow : fast) = false;
            ++k;
        } else if (arg == "--trace" && !value.empty()) {
            trace_request.file = value;
            ++k;
        } else {
            std::fprintf(stderr, "usage: emulator_bench [--elf PATH] [--only fast|every-pass] [--trace FILE.vcd]\n");
            return 2;
        }
    }
    try {
        std::vector<Phase> before, after;
        if (slow) before = run(elf, false, trace_request);
        if (fast) after = run(elf, true, trace_request);
        // Both runs push the same phases in the same order, so index k names the same one in each.
        // The last column is old time over new: 12 s against 3 s prints 4.00x.
        if (slow && fast) {
            std::printf("fast paths on against off, host seconds:\n");
            for (std::size_t k = 0; k < after.size(); ++k)
                std::printf("%-26s %8.3f %8.3f %8.2fx\n", after[k].name.c_str(), before[k].host(), after[k].host(),
                            before[k].host() / after[k].host());
        }
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "emulator_bench: %s\n", ex.what());
        return 1;
    }
    return 0;
}
