// The converters as the capture handler sees them: when a result is there,
// what it reads, which converter starts on which trigger, and the flags.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "device.h"
#include "running_clocks.h"
#include "board/adc.h"
#include "board/clock_tree.h"
#include "board/sim_clock.h"
#include "board/timer.h"
#include "tools/dump_format.h"

namespace board {
namespace {

constexpr std::uint32_t SR = REG_OFFSET(ADC_TypeDef, SR), CR1 = REG_OFFSET(ADC_TypeDef, CR1),
                        CR2 = REG_OFFSET(ADC_TypeDef, CR2), SMPR2 = REG_OFFSET(ADC_TypeDef, SMPR2),
                        SQR3 = REG_OFFSET(ADC_TypeDef, SQR3), DR = REG_OFFSET(ADC_TypeDef, DR);
constexpr std::uint32_t CCR = REG_OFFSET(ADC_Common_TypeDef, CCR), CDR = REG_OFFSET(ADC_Common_TypeDef, CDR);
constexpr std::uint32_t kEoc = ADC_SR_EOC, kStrt = ADC_SR_STRT, kOvr = ADC_SR_OVR;
constexpr std::uint32_t kAdon = ADC_CR2_ADON, kEocs = ADC_CR2_EOCS, kAlign = ADC_CR2_ALIGN, kSwStart = ADC_CR2_SWSTART;
// Trigger selection for CR2: the event code in EXTSEL, and in EXTEN the rising edge only.
constexpr std::uint32_t kTim5Cc1Rising = (0b1010u << ADC_CR2_EXTSEL_Pos) | ADC_CR2_EXTEN_0;
constexpr std::uint32_t kEocIe = ADC_CR1_EOCIE, kOvrIe = ADC_CR1_OVRIE;
// PCLK2 of 84 MHz divided by 4 gives a 21 MHz ADC clock, so one ADC clock is 8 cycles of the 168
// MHz core.
constexpr std::uint32_t kPclk2Div4 = ADC_CCR_ADCPRE_0, kDualRegularSimultaneous = 0b00110;

using board::testing::running_tree;

// Both converters on the running clock tree, each set to one conversion: ADC1 takes channel 1 at
// 1.0 V, ADC2 channel 2 at 2.0 V. They are still off and have no trigger; each test writes CR2
// itself. Sampling time and resolution stay at their reset values, 3 cycles and 12 bits, so a
// result takes 120 CPU cycles.
struct AdcBench {
    AdcBench() : tree(running_tree()), common(clock, tree) {
        clock.set_hclk(tree.hclk_hz);
        common.write(CCR, kPclk2Div4);
        common.set_signal(1, [](double) { return 1.0; });
        common.set_signal(2, [](double) { return 2.0; });
        adc(1).write(SQR3, 1);
        adc(2).write(SQR3, 2);
    }
    Adc& adc(int n) { return common.adc(n); }
    // Takes an absolute time, not a duration.
    void advance_to(Tick t) { clock.run_until(t); }

    // Members are initialised in this order, and common is built from the clock and the tree, so
    // it has to come last.
    SimClock clock;
    ClockTree tree;
    AdcCommon common;
};

// 3 sampling cycles and 12 for the bits make 15 ADC clocks, 120 CPU cycles. The flag is checked
// one cycle before that and exactly on it, from a start at 500 so that the time counts from the
// start and not from zero.
TEST(Adc, ThreeCycleSamplingAt12BitsTakes15AdcClocksOf8CpuCycles) {
    AdcBench b;
    b.advance_to(500);
    b.adc(1).write(CR2, kAdon | kEocs);
    b.adc(1).write(CR2, kAdon | kEocs | kSwStart);
    EXPECT_EQ(b.adc(1).read(CR2) & kSwStart, 0u);      // cleared as the conversion starts
    EXPECT_EQ(b.adc(1).read(SR), kStrt);
    b.advance_to(500 + 119);
    EXPECT_EQ(b.adc(1).read(SR) & kEoc, 0u);
    b.advance_to(500 + 120);
    EXPECT_EQ(b.adc(1).read(SR), kStrt | kEoc);
    EXPECT_EQ(b.adc(1).read(DR), 1241u);               // floor(1.0 / 3.3 * 4096)
}

// The time expected is (sampling cycles + bits of resolution) times the CPU cycles per ADC clock,
// which are twice the prescaler since PCLK2 is half the core clock. For Smp28Res10Div2 that is (28
// + 10) * 4 = 152.
struct TimingCase {
    const char* name;
    std::uint32_t smp;      // SMP1 code
    std::uint32_t res;      // CR1 RES
    std::uint32_t adcpre;   // CCR ADCPRE
    Tick cycles;
};

class AdcTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(AdcTiming, ResultAppearsAfterSamplingPlusResolutionCycles) {
    const TimingCase& c = GetParam();
    AdcBench b;
    b.common.write(CCR, c.adcpre << 16);
    // SMPR2 has three bits per channel from channel 0 up, so a shift by 3 reaches channel 1, the
    // one ADC1 converts.
    b.adc(1).write(SMPR2, c.smp << 3);
    b.adc(1).write(CR1, c.res << 24);
    b.adc(1).write(CR2, kAdon);
    b.adc(1).write(CR2, kAdon | kSwStart);
    // The conversion starts at time 0, so the duration is also the absolute time of its end.
    b.advance_to(c.cycles - 1);
    EXPECT_EQ(b.adc(1).read(SR) & kEoc, 0u);
    b.advance_to(c.cycles);
    EXPECT_EQ(b.adc(1).read(SR) & kEoc, kEoc);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdcTiming,
    ::testing::Values(TimingCase{"Smp3Res12Div4", 0, 0, 1, 15 * 8},
                      TimingCase{"Smp15Res12Div4", 1, 0, 1, 27 * 8},
                      TimingCase{"Smp28Res10Div2", 2, 1, 0, 38 * 4},
                      TimingCase{"Smp144Res8Div6", 6, 2, 2, 152 * 12},
                      TimingCase{"Smp480Res6Div8", 7, 3, 3, 486 * 16}),
    [](const auto& info) { return info.param.name; });

struct CodeCase {
    const char* name;
    double volts;
    std::uint32_t res;
    bool left;
    std::uint32_t dr;
};

class AdcCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(AdcCode, DataRegisterHoldsTheQuantisedInput) {
    const CodeCase& c = GetParam();
    AdcBench b;
    const double v = c.volts;
    b.common.set_signal(1, [v](double) { return v; });
    b.adc(1).write(CR1, c.res << 24);
    // The alignment bit stands in both writes, as the second would otherwise clear it before the
    // conversion.
    b.adc(1).write(CR2, kAdon | (c.left ? kAlign : 0));
    b.adc(1).write(CR2, kAdon | (c.left ? kAlign : 0) | kSwStart);
    b.advance_to(10000);
    EXPECT_EQ(b.adc(1).read(DR), c.dr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdcCode,
    ::testing::Values(CodeCase{"Ground", 0.0, 0, false, 0},
                      CodeCase{"BelowGround", -0.3, 0, false, 0},
                      CodeCase{"Mid", 1.65, 0, false, 2048},
                      CodeCase{"JustBelowMid", 1.6499, 0, false, 2047},
                      CodeCase{"FullScale", 3.3, 0, false, 4095},
                      CodeCase{"AboveFullScale", 5.0, 0, false, 4095},
                      CodeCase{"Mid10Bit", 1.65, 1, false, 512},
                      CodeCase{"FullScale8Bit", 3.3, 2, false, 255},
                      CodeCase{"FullScaleLeft", 3.3, 0, true, 0xFFF0},
                      CodeCase{"Mid10BitLeft", 1.65, 1, true, 0x8000},
                      CodeCase{"Mid6BitLeft", 1.65, 3, true, 0x80}),
    [](const auto& info) { return info.param.name; });

TEST(Adc, InputIsHeldAtTheTriggerNotAtTheEndOfConversion) {
    AdcBench b;
    // PA1 steps from 0 V to 3.3 V 50 cycles after the start.
    const double step_at = 50.0 / 168e6;
    // Signals are functions of time in seconds, hence the division by the core clock. The step at
    // cycle 50 comes after the 24 cycles of sampling and before the result at 120, so a converter
    // that looked at its input only at the end would read 4095.
    b.common.set_signal(1, [step_at](double s) { return s < step_at ? 0.0 : 3.3; });
    b.adc(1).write(CR2, kAdon | kSwStart);
    b.advance_to(120);
    EXPECT_EQ(b.adc(1).read(DR), 0u);
}

TEST(Adc, ChannelsWithoutASignalReadZero) {
    AdcBench b;
    b.adc(1).write(SQR3, 5);
    b.adc(1).write(CR2, kAdon | kSwStart);
    b.advance_to(120);
    EXPECT_EQ(b.adc(1).read(DR), 0u);
}

TEST(Adc, ReadingDataClearsEocAndAnUnreadResultOverruns) {
    AdcBench b;
    b.adc(1).write(CR1, kEocIe | kOvrIe);
    // EOCS matters here: with it set, a result that arrives while EOC still stands raises OVR.
    b.adc(1).write(CR2, kAdon | kEocs | kSwStart);
    b.advance_to(120);
    EXPECT_TRUE(b.adc(1).irq());
    EXPECT_EQ(b.adc(1).read(DR), 1241u);
    EXPECT_EQ(b.adc(1).read(SR) & kEoc, 0u);
    EXPECT_FALSE(b.adc(1).irq());

    // This second result, of 1.0 V, is ready at 240 and left unread, so that the third at 360
    // overruns it. The signal changes in between to tell the two results apart.
    b.adc(1).write(CR2, kAdon | kEocs | kSwStart);
    b.advance_to(240);
    b.common.set_signal(1, [](double) { return 3.3; });
    b.adc(1).write(CR2, kAdon | kEocs | kSwStart);
    b.advance_to(360);
    EXPECT_EQ(b.adc(1).read(SR) & (kEoc | kOvr), kEoc | kOvr);
    EXPECT_EQ(b.adc(1).read(DR), 4095u);                // the newer result

    // The main loop's read-modify-write: flags written back as 1 stay.
    b.adc(1).write(CR1, kOvrIe);
    // The read of DR cleared EOC but not OVR. This conversion therefore overruns nothing and only
    // sets EOC again, so that all three flags stand together.
    b.adc(1).write(CR2, kAdon | kEocs | kSwStart);
    b.advance_to(480);
    const std::uint32_t sr = b.adc(1).read(SR);
    ASSERT_EQ(sr & (kEoc | kOvr | kStrt), kEoc | kOvr | kStrt);
    // EOCIE was switched off above, so although EOC is set too, only OVR can hold the interrupt
    // up.
    EXPECT_TRUE(b.adc(1).irq());                        // OVR with OVRIE
    // A flag is cleared by writing 0 to it, and a 1 leaves it as it is; the mask thus drops OVR
    // alone.
    b.adc(1).write(SR, sr & ~kOvr);
    EXPECT_EQ(b.adc(1).read(SR), kEoc | kStrt);
    EXPECT_FALSE(b.adc(1).irq());
    b.adc(1).write(SR, 0);
    EXPECT_EQ(b.adc(1).read(SR), 0u);
    b.adc(1).write(SR, 0xFFFFFFFFu);                    // and 1 sets nothing
    EXPECT_EQ(b.adc(1).read(SR), 0u);
}

TEST(Adc, TriggerDuringAConversionIsLost) {
    AdcBench b;
    b.adc(1).write(CR2, kAdon | kEocs | kTim5Cc1Rising);
    b.common.external_edge(kExtselTim5Cc1, 0, true);
    b.advance_to(100);
    // The first conversion is busy from 0 to 120, so this edge falls inside it.
    b.common.external_edge(kExtselTim5Cc1, 100, true);
    b.advance_to(120);
    // Reading the result clears EOC, so a flag seen later could only come from a second
    // conversion; by 1000 even one put off until 120 would have ended.
    EXPECT_EQ(b.adc(1).read(DR), 1241u);
    b.advance_to(1000);
    EXPECT_EQ(b.adc(1).status() & kEoc, 0u);   // no second result came
}

// Two conversions back to back with no read between them, as in the overrun test, but with EOCS
// clear.
TEST(Adc, WithoutEocsAnUnreadResultIsOverwrittenSilently) {
    AdcBench b;
    b.adc(1).write(CR2, kAdon | kSwStart);
    b.advance_to(120);
    b.adc(1).write(CR2, kAdon | kSwStart);
    b.advance_to(240);
    EXPECT_EQ(b.adc(1).read(SR) & kOvr, 0u);
}

// One setting of the two converters and which of them should have a result after a rising TIM5
// edge. ADC1 has that trigger in each case and ADC2 is on in each case; what varies is the mode,
// whether ADC1 is on, and whether ADC2 has the trigger too.
struct TriggerCase {
    const char* name;
    std::uint32_t multi;
    bool adc1_on;
    bool adc2_own_trigger;   // ADC2 set to TIM5 CC1 rising itself
    bool adc1_converts;
    bool adc2_converts;
};

class AdcTrigger : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(AdcTrigger, Tim5EdgeStartsTheConvertersThatFollowIt) {
    const TriggerCase& c = GetParam();
    AdcBench b;
    b.common.write(CCR, kPclk2Div4 | c.multi);
    b.adc(1).write(CR2, (c.adc1_on ? kAdon : 0) | kEocs | kTim5Cc1Rising);
    b.adc(2).write(CR2, kAdon | kEocs | (c.adc2_own_trigger ? kTim5Cc1Rising : 0));
    b.advance_to(1000);
    b.common.external_edge(kExtselTim5Cc1, 1000, false);   // a falling edge starts nothing
    b.common.external_edge(kExtselTim5Cc1, 1000, true);
    // 120 cycles after the edge, just when a conversion started by it ends.
    b.advance_to(1120);
    EXPECT_EQ((b.adc(1).status() & kEoc) != 0, c.adc1_converts);
    EXPECT_EQ((b.adc(2).status() & kEoc) != 0, c.adc2_converts);
    if (c.adc2_converts) {
        EXPECT_EQ(b.adc(2).data(), 2482u);   // PA2 at 2.0 V
    }
}

// In dual mode ADC2 starts only through ADC1: it converts without a trigger of its own while ADC1
// is on, and does nothing, even with one, while ADC1 is off. In independent mode each follows its
// own setting.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdcTrigger,
    ::testing::Values(TriggerCase{"DualMasterStartsSlave", kDualRegularSimultaneous, true, false, true, true},
                      TriggerCase{"DualSlaveIgnoresOwnTrigger", kDualRegularSimultaneous, false, true, false, false},
                      TriggerCase{"DualMasterOffStartsNothing", kDualRegularSimultaneous, false, false, false, false},
                      TriggerCase{"IndependentMasterAlone", 0, true, false, true, false},
                      TriggerCase{"IndependentSlaveOnOwnTrigger", 0, false, true, false, true}),
    [](const auto& info) { return info.param.name; });

TEST(Adc, SlaveIgnoresSoftwareStartInDualMode) {
    AdcBench b;
    b.common.write(CCR, kPclk2Div4 | kDualRegularSimultaneous);
    b.adc(2).write(CR2, kAdon | kSwStart);
    b.advance_to(1000);
    // Not even STRT is set: the start was ignored, not merely delayed.
    EXPECT_EQ(b.adc(2).status(), 0u);
    b.adc(1).write(CR2, kAdon | kSwStart);                  // the master's start takes both
    b.advance_to(2000);
    // The common data register holds ADC2's result in the upper half and ADC1's in the lower.
    EXPECT_EQ(b.common.read(CDR), (2482u << 16) | 1241u);
    // ADC2's flags sit eight bits above ADC1's, so STRT and EOC of both read 0x1212.
    EXPECT_EQ(b.common.read(0x00), ((kStrt | kEoc) << 8) | kStrt | kEoc);   // CSR mirrors both
}

TEST(Adc, SamplingClockTriggersBothConvertersOncePerPeriod) {
    AdcBench b;
    Timer tim5(b.clock, b.tree);
    // Joins the timer's output to the converters' trigger input; the converters choose the rising
    // edges themselves.
    tim5.cc1_output.add([&](Tick at, bool rising) { b.common.external_edge(kExtselTim5Cc1, at, rising); });
    b.common.write(CCR, kPclk2Div4 | kDualRegularSimultaneous);
    std::vector<double> sampled_at;
    // The signal notes the time whenever ADC2 samples its channel, so the list shows how often and
    // when the converter was started.
    b.common.set_signal(2, [&](double s) { sampled_at.push_back(s); return 3.3; });
    b.adc(1).write(CR2, kAdon | kEocs | kTim5Cc1Rising);
    b.adc(1).write(CR1, kEocIe);
    b.adc(2).write(CR2, kAdon | kEocs);
    tim5.write(0x2C, tools::kSamplePeriodTicks - 1);                // ARR
    // This update event comes before CCR1 is written, so the preloaded value waits for the end of
    // the first period. The active compare value stays 0 until then and the output stays low,
    // which puts the first rising edge at one full period and not at time 0.
    tim5.write(0x14, 1);                   // UG
    tim5.write(0x18, 0x68);                // PWM mode 1, preload
    tim5.write(0x34, 1);                   // CCR1
    tim5.write(0x20, 1);                   // CC1E
    tim5.write(0x00, 1);                   // CEN

    for (Tick period = 1; period <= 3; ++period) {
        // The timer counts at 84 MHz, so a period of 16802 CPU cycles is 8401 timer ticks.
        const Tick edge = 16802 * period;
        b.advance_to(edge + 119);
        // Low again only because the previous pass read ADC1's result and so cleared its EOC.
        EXPECT_FALSE(b.common.irq());
        b.advance_to(edge + 120);
        EXPECT_TRUE(b.common.irq());
        // Both results are read in each period; one left unread would set OVR at the next
        // conversion, as EOCS is on.
        b.adc(1).read(DR);
        EXPECT_EQ(b.adc(2).read(DR), 4095u);
    }
    ASSERT_EQ(sampled_at.size(), 3u);
    // The tolerance is far below one CPU cycle, about 6 ns, so a sample even one cycle off would
    // fail.
    EXPECT_NEAR(sampled_at[2] - sampled_at[1], tools::kSamplePeriodSeconds, 1e-12);
    EXPECT_EQ(b.adc(1).status() & kOvr, 0u);
}

}  // namespace
}  // namespace board
