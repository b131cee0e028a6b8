// Sample capture: what ends up in the buffer, and when the sampling clock stops.
#include <gtest/gtest.h>

#include <cmath>

#include "bench.h"
#include "main.h"

using bench::Bench;
using bench::volts_for_code;

namespace {

int record(int k) {
    return (static_cast<unsigned char>(Results[2 * k]) << 8) | static_cast<unsigned char>(Results[2 * k + 1]);
}

struct CodeCase {
    int code;
    unsigned char high, low;
};

class RecordFormat : public ::testing::TestWithParam<CodeCase> {};

TEST_P(RecordFormat, StoresHighNibbleThenLowByteOfThePa2Conversion) {
    const CodeCase c = GetParam();
    Bench b;
    b.board.set_voltage({'A', 2}, [&](double) { return volts_for_code(c.code); });
    b.board.set_voltage({'A', 1}, [](double) { return volts_for_code(0xABC); });  // PA1 is converted, never kept
    b.boot_until_sampling();
    // The first trigger comes at the end of the first period.
    b.runner.run_for(3 * b.sample_period() + 1000);

    ASSERT_EQ(ResultsPointer, 6);  // three samples so far
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(static_cast<unsigned char>(Results[2 * k]), c.high) << "record " << k;
        EXPECT_EQ(static_cast<unsigned char>(Results[2 * k + 1]), c.low) << "record " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, RecordFormat,
                         ::testing::Values(CodeCase{0, 0x00, 0x00}, CodeCase{291, 0x01, 0x23},
                                           CodeCase{4095, 0x0F, 0xFF}));

TEST(PowerUpRecording, Stores32768ConsecutiveSamplesThenStopsOnTheNextConversion) {
    // PA2 steps by one code per sampling period, so a lost or repeated
    // sample shows as a break in the sequence.
    const double period_s = tools::kSamplePeriodSeconds;
    Bench b;
    b.board.set_voltage({'A', 2}, [&](double t) {
        return volts_for_code(static_cast<int>(std::fmod(std::floor(t / period_s), 4096.0)));
    });
    const board::Tick started = b.boot_until_sampling();
    const board::Tick period = b.sample_period();
    ASSERT_EQ(period, 16802u);  // 8401 ticks of 84 MHz at 168 MHz

    // A condition is looked at after every access, and this one's read of
    // TIM5 costs ten times the run to there: look only from the 32769th
    // trigger on, and find the clock still running there.
    b.runner.run_until(started + 32769 * period);
    ASSERT_TRUE(b.sampling()) << "stopped before the 32769th conversion";
    ASSERT_TRUE(b.runner.run_until([&] { return !b.sampling(); }, started + 32770 * period));
    const board::Tick stopped = b.board.now();

    EXPECT_EQ(ResultsPointer, 65536);
    for (int k = 1; k < bench::kRecords; ++k)
        ASSERT_EQ(record(k), (record(0) + k) % 4096) << "record " << k;
    // The first trigger comes one period after the start; the stop is the
    // handler of the 32769th, which converts in 15 ADC clocks (120 cycles).
    const board::Tick after_last = stopped - started - 32769 * period;
    EXPECT_GE(after_last, 120u);
    EXPECT_LT(after_last, 600u);
    EXPECT_FALSE(b.ld6());
    for (auto [at, high] : b.pin_edges(bench::kLd6)) EXPECT_FALSE(high) << "LD6 lit at tick " << at;

    // Stopped for good: time passes, nothing more is stored.
    b.runner.run_for(10 * period);
    EXPECT_EQ(ResultsPointer, 65536);
    EXPECT_FALSE(b.sampling());
}

struct BoundCase {
    const char* name;
    int pointer;
    bool stores;  // the first interrupt stores a record at 65534
};

class NearTheEnd : public ::testing::TestWithParam<BoundCase> {};

TEST_P(NearTheEnd, StoresOnlyWhereBothBytesFit) {
    const BoundCase c = GetParam();
    Bench b;
    b.board.set_voltage({'A', 2}, [](double) { return volts_for_code(0x5A7); });
    b.boot_until_sampling();
    ResultsPointer = c.pointer;
    Results[65534] = 0x33;
    Results[65535] = 0x44;
    // LD6 lit as after "a", to see the stop switch it off.
    b.set_reg(BENCH_REG(GPIOD_BASE, GPIO_TypeDef, BSRR), 0x8000);

    b.runner.run_for(b.sample_period() + 1000);  // the first conversion's interrupt
    if (c.stores) {
        EXPECT_EQ(static_cast<unsigned char>(Results[65534]), 0x05);
        EXPECT_EQ(static_cast<unsigned char>(Results[65535]), 0xA7);
        EXPECT_EQ(ResultsPointer, 65536);
        EXPECT_TRUE(b.sampling());
        EXPECT_TRUE(b.ld6());
        b.runner.run_for(b.sample_period());  // the next one stops
    } else {
        EXPECT_EQ(static_cast<unsigned char>(Results[65534]), 0x33);
        EXPECT_EQ(static_cast<unsigned char>(Results[65535]), 0x44);
        EXPECT_EQ(ResultsPointer, c.pointer);
    }
    EXPECT_FALSE(b.sampling());
    EXPECT_FALSE(b.ld6());
    EXPECT_EQ(ResultsPointer, c.stores ? 65536 : c.pointer);
}

INSTANTIATE_TEST_SUITE_P(Bounds, NearTheEnd,
                         ::testing::Values(BoundCase{"At65534", 65534, true},
                                           BoundCase{"At65535", 65535, false},
                                           BoundCase{"At65536", 65536, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
