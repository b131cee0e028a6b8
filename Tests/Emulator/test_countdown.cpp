// Countdown loops worked out at once against the same loop run pass by pass
// the way the core runs SUBS and BNE.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "emulator/countdown.h"

namespace {

using emulator::Countdown;
using emulator::CountdownRun;

// The loop, pass by pass: BNE falls through once SUBS gives zero.
CountdownRun by_passes(const Countdown& loop, std::uint32_t value, std::uint64_t max_passes) {
    CountdownRun r{0, false, value};
    while (r.passes < max_passes) {
        r.value -= loop.step;
        ++r.passes;
        if (r.value == 0) {
            r.finished = true;
            break;
        }
    }
    return r;
}

TEST(Countdown, RecognisesOnlySubsOfOneRegisterFollowedByABranchBackToIt) {
    struct Case {
        std::uint16_t first, second;
        bool loop;
        unsigned rd;
        std::uint32_t step;
    };
    const Case cases[] = {
        {0x3B01, 0xD1FD, true, 3, 1},     // subs r3, #1; bne
        {0x38FF, 0xD1FD, true, 0, 255},   // subs r0, #255
        {0x1ED2, 0xD1FD, true, 2, 3},     // subs r2, r2, #3
        {0x1E00, 0xD1FD, true, 0, 0},     // subs r0, r0, #0
        {0x1ED1, 0xD1FD, false, 0, 0},    // subs r1, r2, #3: Rd is not the one counted
        {0x3301, 0xD1FD, false, 0, 0},    // adds r3, #1
        {0x3B01, 0xD0FD, false, 0, 0},    // beq
        {0x3B01, 0xD1FC, false, 0, 0},    // bne one further back
        {0x3B01, 0xE7FD, false, 0, 0},    // b: no way out
    };
    for (const Case& c : cases) {
        const auto loop = emulator::decode_countdown(c.first, c.second);
        ASSERT_EQ(loop.has_value(), c.loop) << std::hex << c.first << " " << c.second;
        if (!loop) continue;
        EXPECT_EQ(loop->rd, c.rd);
        EXPECT_EQ(loop->step, c.step);
    }
}

struct RunCase {
    const char* name;
    std::uint32_t value, step;
    std::uint64_t max_passes;
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class CountdownRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(CountdownRuns, EndInTheStateThePassesLeave) {
    const RunCase c = GetParam();
    const Countdown loop{3, c.step};
    const CountdownRun at_once = emulator::run_countdown(loop, c.value, c.max_passes);
    const CountdownRun passes = by_passes(loop, c.value, c.max_passes);
    EXPECT_EQ(at_once.passes, passes.passes);
    EXPECT_EQ(at_once.finished, passes.finished);
    EXPECT_EQ(at_once.value, passes.value);
}

INSTANTIATE_TEST_SUITE_P(
    Loops, CountdownRuns,
    ::testing::Values(RunCase{"ToTheEnd", 100, 1, 1000}, RunCase{"StoppedShort", 100, 1, 37},
                      RunCase{"LastPassExactly", 100, 1, 100}, RunCase{"OnePass", 1, 1, 5},
                      RunCase{"StepOfThree", 9, 3, 10}, RunCase{"StepMissesZeroForever", 10, 4, 5000},
                      RunCase{"OddStepWrapsThenEnds", 254, 255, 1u << 25},
                      RunCase{"EvenStepWrapsThenEnds", 238, 254, 1u << 25}, RunCase{"WrapsStoppedShort", 5, 255, 300000},
                      RunCase{"StepZeroFromZero", 0, 0, 9}, RunCase{"StepZeroSpinsForever", 7, 0, 9},
                      RunCase{"FromZeroShort", 0, 1, 70000}),
    [](const ::testing::TestParamInfo<RunCase>& i) { return i.param.name; });

TEST(Countdown, PassesToZeroCountsRoundTheWrapAndFindsTheEndlessOnes) {
    EXPECT_EQ(emulator::passes_to_zero(100, 1), 100u);
    EXPECT_EQ(emulator::passes_to_zero(0, 1), std::uint64_t{1} << 32);   // 0 - 1 wraps: every value once
    EXPECT_EQ(emulator::passes_to_zero(1, 3), 0xAAAAAAABu);             // 3 * 0xAAAAAAAB = 1 modulo 2^32
    EXPECT_EQ(emulator::passes_to_zero(12, 8), 0u);                     // 12 is no multiple of 4 = gcd(8, 2^32)
    EXPECT_EQ(emulator::passes_to_zero(12, 4), 3u);
    EXPECT_EQ(emulator::passes_to_zero(238, 254), 16909321u);   // 254 * 16909321 = 238 + 2^32
    EXPECT_EQ(emulator::passes_to_zero(7, 0), 0u);
}

}  // namespace
