// The firmware image of the firmware build, booted on the emulated board:
// start-up, the power-up recording, and the host's "a" and "b".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "board/scb.h"
#include "bench/logs.h"
#include "bench/serial_adapter.h"
#include "bench/wiring.h"
#include "board_view.h"
#include "emulator/emulator.h"
#include "tools/dump_format.h"

namespace {

using bench::volts_for_code;
using emulator::CoreReg;
using emulator::Emulator;

constexpr const char* kFirmware = QUARNEL_FIRMWARE_ELF;
constexpr double kPeriod = tools::kSamplePeriodSeconds;
constexpr double kCharacter = 10.0 * 45 / 42e6;   // a character at 933,333 bit/s
constexpr board::Tick kBootLimit = 16000000 / 10;
constexpr std::uint32_t kRecords = 32768;

// PA2 from a bench generator that also notes every instant the converter
// samples it. The code jumps every 7 us, so a sample taken at another
// instant, or stored out of order, shows.
struct Probe {
    Probe(int base_code, int step_codes) : base(base_code), step(step_codes) {}
    int base, step;
    std::vector<double> sampled_at;

    int code_at(double t) const {
        return static_cast<int>((base + step * static_cast<long long>(std::floor(t / 7e-6))) % 4096);
    }
    board::Signal signal() {
        return [this](double t) {
            sampled_at.push_back(t);
            return volts_for_code(code_at(t));
        };
    }
};

emulator::EmulatorConfig with_pa2(Probe& probe) {
    emulator::EmulatorConfig c;
    c.inputs.pa2 = probe.signal();
    return c;
}

class FirmwareOnTheBoard : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kFirmware))
            GTEST_FAIL() << "no firmware image at " << kFirmware << ": build the firmware preset first";
    }

    static double seconds(Emulator& emu, board::Tick t) { return emu.board().clock().seconds_at(t); }

    // Level changes of an LED pin on port D: (tick, lit).
    static std::vector<std::pair<board::Tick, bool>> edges(bench::PinLog& leds, int pin) {
        return leds.edges({'D', pin});
    }

    // One conversion per sampling period, exactly.
    static void expect_one_sample_per_period(const std::vector<double>& at) {
        for (std::size_t k = 1; k < at.size(); ++k) ASSERT_NEAR(at[k] - at[k - 1], kPeriod, 1e-9) << "sample " << k;
    }

    // The dump is the recording, record k being the k-th sample, sent back
    // to back; checks the bytes against the probe and the buffer in RAM.
    // What the recorder put on its line after a "b".
    struct Download {
        board::Tick command = 0;             // "b" started on the line
        std::vector<board::LineByte> bytes;  // everything that came after it
    };
    static Download download(Emulator& emu, bench::SerialAdapter& host) {
        board::Board& b = emu.board();
        const bench::LineLog line(b);
        Download d;
        d.command = b.now();
        host.send('b');
        const double until = b.seconds() + 1.0;
        while (line.bytes().size() < 65536 && b.seconds() < until) emu.run_for_seconds(std::min(1e-3, until - b.seconds()));
        d.bytes = line.bytes();
        return d;
    }

    static void expect_dump_of(Emulator& emu, const Download& d, const Probe& probe) {
        ASSERT_EQ(d.bytes.size(), 65536u);
        for (std::uint32_t k = 0; k < kRecords; ++k) {
            const unsigned record = unsigned{d.bytes[2 * k].value} << 8 | d.bytes[2 * k + 1].value;
            ASSERT_EQ(record, probe.code_at(probe.sampled_at[k])) << "record " << k;
        }
        const std::vector<std::uint8_t> results = emu.read_bytes(emu.address_of("Results"), 65536);
        for (std::size_t k = 0; k < results.size(); ++k) ASSERT_EQ(d.bytes[k].value, results[k]) << "byte " << k;
        for (std::size_t k = 1; k < d.bytes.size(); ++k) ASSERT_EQ(d.bytes[k].start, d.bytes[k - 1].end) << "byte " << k;
        const double took = seconds(emu, d.bytes.back().end) - seconds(emu, d.command);
        // "b" itself, then 65536 characters with no gap.
        EXPECT_GE(took, 0.702);
        EXPECT_LT(took, 65538 * kCharacter);
        EXPECT_EQ(emu.read_word(emu.address_of("ResultsPointer")), 65536u);
    }
};

TEST_F(FirmwareOnTheBoard, BeforeMainBufferAndIndexAreZeroAndTheCoreClockReads16MHz) {
    Emulator emu(kFirmware);   // RAM powers up holding 0xA5 bytes
    ASSERT_TRUE(emu.run_until_pc(emu.address_of("main"), kBootLimit));

    EXPECT_EQ(emu.read_word(emu.address_of("ResultsPointer")), 0u);
    const std::vector<std::uint8_t> results = emu.read_bytes(emu.address_of("Results"), 65536);
    EXPECT_EQ(std::count(results.begin(), results.end(), 0), 65536);
    EXPECT_EQ(emu.read_word(emu.address_of("SystemCoreClock")), 16000000u);
    EXPECT_EQ(emu.reg(CoreReg::sp), 0x20020000u);
    EXPECT_EQ(emu.ipsr(), 0);
}

TEST_F(FirmwareOnTheBoard, SystemInitTakesTheVectorTableFromFlashAndOpensTheFpu) {
    Emulator emu(kFirmware);
    const std::uint32_t cpacr_at_reset = emu.board().scb().cpacr();
    ASSERT_TRUE(emu.run_until_pc(emu.address_of("SystemInit"), kBootLimit));
    const std::uint32_t back = emu.reg(CoreReg::lr) & ~1u;
    emu.board().record_accesses(true);
    ASSERT_TRUE(emu.run_until_pc(back, kBootLimit));

    EXPECT_EQ(emu.board().scb().vtor(), 0x08000000u);
    EXPECT_EQ((emu.board().scb().cpacr() >> 20) & 0xF, 0xFu);   // CP10 and CP11: full access
    // The other fields read as zero on this core, so check what was written:
    // the old value with CP10 and CP11 added, nothing else.
    std::vector<std::uint32_t> cpacr_writes;
    for (const auto& a : emu.board().accesses())
        if (a.write && a.address == 0xE000ED88u) cpacr_writes.push_back(a.value);
    EXPECT_EQ(cpacr_writes, std::vector<std::uint32_t>{cpacr_at_reset | 0x00F00000u});
    EXPECT_EQ(emu.board().clocks().sysclk_hz, 16000000u);   // still the internal oscillator
}

TEST_F(FirmwareOnTheBoard, PowerUpRecordingOfPa2ComesBackByteForByteOnB) {
    Probe pa2{300, 37};
    Emulator emu(kFirmware, with_pa2(pa2));
    bench::SerialAdapter host(emu.board());
    bench::PinLog leds(emu.board(), {bench::kLd5, bench::kLd6});
    emu.run_until_seconds(3.4);

    // 32768 stored, and the 32769th conversion stops the clock.
    ASSERT_EQ(pa2.sampled_at.size(), kRecords + 1);
    expect_one_sample_per_period(pa2.sampled_at);
    EXPECT_TRUE(edges(leds, 15).empty()) << "LD6 lit during the power-up recording";

    const Download d = download(emu, host);
    expect_dump_of(emu, d, pa2);
    const auto ld5 = edges(leds, 14);
    ASSERT_EQ(ld5.size(), 2u);
    EXPECT_TRUE(ld5[0].second);
    EXPECT_LT(seconds(emu, ld5[0].first) - seconds(emu, d.command), 2 * kCharacter);
    EXPECT_LT(ld5[1].first, d.bytes.back().end);   // off while the last byte is still shifting out
    EXPECT_GT(ld5[1].first, d.bytes.back().start);
}

TEST_F(FirmwareOnTheBoard, ARecordingStartedByARecordsTheNewSignalWithLd6LitUntilItEnds) {
    Probe power_up{300, 37}, bench{1000, 53};
    Emulator emu(kFirmware, with_pa2(power_up));
    bench::SerialAdapter host(emu.board());
    const bench::LineLog line(emu.board());
    bench::PinLog leds(emu.board(), {bench::kLd5, bench::kLd6});
    emu.run_until_seconds(3.4);
    ASSERT_EQ(power_up.sampled_at.size(), kRecords + 1);

    emu.board().set_voltage({'A', 2}, bench.signal());
    const board::Tick command = emu.board().now();
    host.send('a');
    emu.run_for_seconds(3.3);

    ASSERT_EQ(bench.sampled_at.size(), kRecords + 1);
    expect_one_sample_per_period(bench.sampled_at);
    const double t_command = seconds(emu, command);
    EXPECT_GT(bench.sampled_at[0], t_command + kCharacter);   // after the byte has arrived
    EXPECT_LT(bench.sampled_at[0], t_command + kCharacter + kPeriod);
    EXPECT_TRUE(line.bytes().empty()) << "\"a\" is not answered";

    const auto ld6 = edges(leds, 15);
    ASSERT_EQ(ld6.size(), 2u) << "LD6 lit once, by \"a\", and dark again at the end";
    EXPECT_TRUE(ld6[0].second);
    EXPECT_LT(seconds(emu, ld6[0].first) - t_command, kCharacter + 5e-6);
    const double dark = seconds(emu, ld6[1].first);
    EXPECT_GT(dark, bench.sampled_at[kRecords]);   // the 32769th conversion's interrupt
    EXPECT_LT(dark, bench.sampled_at[kRecords] + 20e-6);

    const Download d = download(emu, host);
    expect_dump_of(emu, d, bench);
}

// Countdown passes and steady passes of the main loop worked out, and runs
// of the engine through the board's events, each on its own and all of
// them, or every fast path off: the board sees the same accesses with the
// same values at the same ticks, from reset through the first samples and
// a "b" answered, and the core takes the same interrupts.
TEST_F(FirmwareOnTheBoard, FastPathsLeaveEveryBusAccessAndInterruptAtItsTick) {
    struct Seen {
        std::vector<board::Access> accesses;
        std::vector<emulator::ExceptionEvent> exceptions;
        std::uint64_t instructions, countdowns, steady, recalled, replayed;
        std::size_t sent;
        std::uint32_t r3, xpsr;
    };
    struct Paths {
        bool countdowns = false, steady = false, remember = false, through_events = false, returns = false;
    };
    auto run = [](Paths p) {
        emulator::EmulatorConfig c;
        c.skip_countdowns = p.countdowns;
        c.skip_steady_passes = p.steady;
        c.remember_steady_passes = p.remember;
        c.run_through_events = p.through_events;
        c.return_inside_runs = p.returns;
        c.trace_exceptions = true;
        Emulator emu(kFirmware, c);
        bench::SerialAdapter host(emu.board());
        const bench::LineLog line(emu.board());
        emu.board().record_accesses(true);
        emu.run_until_seconds(0.02);
        host.send('b');
        emu.run_for_seconds(0.01);
        return Seen{emu.board().accesses(), emu.exception_trace(), emu.instructions(), emu.skipped_instructions(),
                    emu.steady_instructions(), emu.work().steady_passes_recalled, emu.work().accesses_replayed,
                    line.bytes().size(),
                    emu.reg(CoreReg::r3), emu.reg(CoreReg::xpsr)};
    };
    const Seen passes = run({});
    ASSERT_GT(passes.sent, 100u) << "no answer to compare";
    EXPECT_EQ(passes.countdowns + passes.steady, 0u);

    for (const Paths c : {Paths{.countdowns = true}, Paths{.steady = true}, Paths{.steady = true, .remember = true},
                          Paths{.through_events = true}, Paths{.through_events = true, .returns = true},
                          Paths{true, true, true, true, true}}) {
        SCOPED_TRACE(testing::Message() << "countdowns " << c.countdowns << ", steady passes " << c.steady
                                        << ", remembered " << c.remember << ", through events " << c.through_events
                                        << ", returns inside runs " << c.returns);
        const Seen fast = run(c);
        if (c.steady) EXPECT_GT(fast.steady, fast.instructions / 3);
        else EXPECT_EQ(fast.steady, 0u);
        if (c.remember) {
            EXPECT_GT(fast.recalled, 100u);                   // about one a byte sent
            EXPECT_GT(fast.replayed, 2 * fast.recalled);      // and the pass after it, answered
        } else {
            EXPECT_EQ(fast.recalled + fast.replayed, 0u);
        }
        if (c.countdowns) EXPECT_GT(fast.countdowns, 0u);
        else EXPECT_EQ(fast.countdowns, 0u);
        EXPECT_EQ(fast.instructions, passes.instructions);
        EXPECT_EQ(fast.sent, passes.sent);
        EXPECT_EQ(fast.r3, passes.r3);
        EXPECT_EQ(fast.xpsr, passes.xpsr);
        ASSERT_EQ(fast.accesses.size(), passes.accesses.size());
        for (std::size_t k = 0; k < passes.accesses.size(); ++k) {
            const board::Access &a = fast.accesses[k], &b = passes.accesses[k];
            ASSERT_TRUE(a.at == b.at && a.address == b.address && a.size == b.size && a.value == b.value &&
                        a.write == b.write)
                << "access " << k << " at tick " << b.at << " to 0x" << std::hex << b.address;
        }
        ASSERT_EQ(fast.exceptions.size(), passes.exceptions.size());
        for (std::size_t k = 0; k < passes.exceptions.size(); ++k) {
            const emulator::ExceptionEvent &a = fast.exceptions[k], &b = passes.exceptions[k];
            ASSERT_TRUE(a.at == b.at && a.exception == b.exception && a.kind == b.kind) << "exception event " << k;
        }
    }
}

// Run in slices of a millisecond, as quarnel-emu's exchange runs it: every
// slice ends at the same tick, instruction and context with the fast paths
// on and off, also where an interrupt is entered right at a slice's end.
TEST_F(FirmwareOnTheBoard, FastPathsEndEverySliceWhereRunningEveryPassEndsIt) {
    auto make = [](bool fast) {
        emulator::EmulatorConfig c;
        c.fast_paths(fast);
        return std::make_unique<Emulator>(kFirmware, c);
    };
    const auto fast = make(true), slow = make(false);
    bench::SerialAdapter to_fast(fast->board()), to_slow(slow->board());
    for (int k = 0; k < 400; ++k) {
        if (k == 100) {
            to_fast.send('b');
            to_slow.send('b');
        }
        fast->run_for_seconds(1e-3);
        slow->run_for_seconds(1e-3);
        ASSERT_TRUE(fast->board().now() == slow->board().now() && fast->instructions() == slow->instructions() &&
                    fast->pc() == slow->pc() && fast->ipsr() == slow->ipsr())
            << "slice " << k << ": tick " << fast->board().now() << " against " << slow->board().now() << ", pc 0x"
            << std::hex << fast->pc() << " against 0x" << slow->pc();
    }
    EXPECT_GT(fast->steady_instructions(), fast->instructions() / 8);   // the dump leaves little to work out
}

}  // namespace
