// The sampling timer as the converters see it: when channel 1's output rises,
// and what CNT, the flags and the compare values read at any moment.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "device.h"
#include "running_clocks.h"
#include "board/clock_tree.h"
#include "board/sim_clock.h"
#include "board/timer.h"
#include "tools/dump_format.h"

namespace board::timer_tests {
namespace {

// Register offsets from the device header's struct layout; the tests hand them to read() and
// write(), so each access goes through the register interface rather than a struct in memory.
constexpr std::uint32_t CR1 = REG_OFFSET(TIM_TypeDef, CR1), SR = REG_OFFSET(TIM_TypeDef, SR),
                        EGR = REG_OFFSET(TIM_TypeDef, EGR), CCMR1 = REG_OFFSET(TIM_TypeDef, CCMR1),
                        CCER = REG_OFFSET(TIM_TypeDef, CCER), CNT = REG_OFFSET(TIM_TypeDef, CNT),
                        PSC = REG_OFFSET(TIM_TypeDef, PSC), ARR = REG_OFFSET(TIM_TypeDef, ARR),
                        CCR1 = REG_OFFSET(TIM_TypeDef, CCR1), DIER = REG_OFFSET(TIM_TypeDef, DIER);
constexpr std::uint32_t kCen = TIM_CR1_CEN, kUdis = TIM_CR1_UDIS, kUrs = TIM_CR1_URS, kOpm = TIM_CR1_OPM,
                        kDir = TIM_CR1_DIR, kArpe = TIM_CR1_ARPE;
constexpr std::uint32_t kPwm1 = TIM_CCMR1_OC1M_2 | TIM_CCMR1_OC1M_1, kOc1Pe = TIM_CCMR1_OC1PE;

using board::testing::running_tree;

struct Edge {
    Tick at;
    bool rising;
    bool operator==(const Edge&) const = default;
};
void PrintTo(const Edge& e, std::ostream* os) { *os << (e.rising ? "rise at " : "fall at ") << e.at; }

struct TimerBench {
    explicit TimerBench(ClockTree t = running_tree(), bool listening = true) : tree(t), tim(clock, tree) {
        clock.set_hclk(tree.hclk_hz);
        if (listening) listen();
    }
    void listen() {
        tim.cc1_output.add([this](Tick at, bool rising) { edges.push_back({at, rising}); });
    }
    std::vector<Tick> rising() const {
        std::vector<Tick> r;
        for (const Edge& e : edges)
            if (e.rising) r.push_back(e.at);
        return r;
    }
    // The sampling clock's set-up: update event first, then the compare value
    // into the preload register, the output on, the counter started.
    void configure_sampling_clock() {
        tim.write(PSC, 0);
        tim.write(ARR, tools::kSamplePeriodTicks - 1);
        tim.write(EGR, 1);
        tim.write(CCMR1, kOc1Pe | kPwm1);
        tim.write(CCR1, 1);
        tim.write(CCER, 1);
    }
    void advance_to(Tick t) { clock.run_until(t); }

    SimClock clock;
    ClockTree tree;
    Timer tim;
    std::vector<Edge> edges;
};

TEST(Timer, SamplingEdgesComeEvery8401TimerTicksFromTheFirstWrap) {
    // One timer tick is two CPU cycles here, so a period is 8401 x 2 = 16802 cycles. Starting at
    // the odd cycle 1001 shows that the phase counts from the CEN write and not from cycle 0.
    TimerBench b;
    b.configure_sampling_clock();
    b.advance_to(1001);
    b.tim.write(CR1, kCen);
    EXPECT_EQ(b.clock.next_event(), 1001u + 16802);   // nothing scheduled before the wrap

    // Register accesses between edges, at odd cycles, leave the phase alone.
    b.advance_to(1001 + 16802 + 777);
    b.tim.write(SR, 0);
    b.advance_to(1001 + 16802 * 2 + 3333);
    b.tim.write(DIER, 0);
    // 3333 cycles after the second wrap is 1666 whole ticks; the half tick is rounded down.
    EXPECT_EQ(b.tim.read(CNT), 3333u / 2);

    b.advance_to(1001 + 16802 * 4 + 10);
    // With a compare value of 1 the output is high during count 0 alone, so each pulse lasts one
    // tick, or two cycles.
    const std::vector<Edge> expected = {
        {1001 + 16802, true}, {1001 + 16802 + 2, false},
        {1001 + 16802 * 2, true}, {1001 + 16802 * 2 + 2, false},
        {1001 + 16802 * 3, true}, {1001 + 16802 * 3 + 2, false},
        {1001 + 16802 * 4, true}, {1001 + 16802 * 4 + 2, false},
    };
    EXPECT_EQ(b.edges, expected);
}

// The output is the chip's whether anyone listens: a listener that comes
// while the timer runs, CC1IF long set, hears each edge from then on.
TEST(Timer, AListenerAddedWhileTheTimerRunsHearsEveryEdgeFromThenOn) {
    TimerBench b(running_tree(), false);
    b.configure_sampling_clock();
    b.tim.write(CR1, kCen);
    b.advance_to(16802 * 3 + 100);
    ASSERT_NE(b.tim.read(SR) & TIM_SR_CC1IF, 0u);
    b.listen();
    b.advance_to(16802 * 5 + 100);
    const std::vector<Edge> expected = {
        {16802 * 4, true}, {16802 * 4 + 2, false}, {16802 * 5, true}, {16802 * 5 + 2, false}};
    EXPECT_EQ(b.edges, expected);
}

TEST(Timer, PreloadedCompareValueTakesEffectOnlyAtTheUpdateEvent) {
    TimerBench b;
    b.configure_sampling_clock();
    EXPECT_EQ(b.tim.read(CCR1), 1u);          // the preload register reads back
    EXPECT_EQ(b.tim.compare_active(1), 0u);   // the compared value is still 0

    b.tim.write(CR1, kCen);
    // Cycle 16801 is the last one of the first period: 16801 / 2 rounds down to 8400, which equals
    // ARR. One cycle later the wrap clears the count and copies the preloaded 1 into the compared
    // value.
    b.advance_to(16801);
    EXPECT_EQ(b.tim.counter(), 8400u);
    EXPECT_EQ(b.tim.compare_active(1), 0u);
    EXPECT_FALSE(b.tim.oc1_output());
    b.advance_to(16802);
    EXPECT_EQ(b.tim.counter(), 0u);
    EXPECT_EQ(b.tim.compare_active(1), 1u);
    EXPECT_TRUE(b.tim.oc1_output());

    // Without preload a write is compared at once: with CCR1 above the count
    // the output rises there and then.
    b.advance_to(16802 + 200);
    // Rewriting CCMR1 without OC1PE turns the preload off. The count is 100 by now, above the
    // compared value 1, so the output is low until the 500 written next puts the compare value
    // above the count.
    b.tim.write(CCMR1, kPwm1);
    b.tim.write(CCR1, 500);
    EXPECT_EQ(b.tim.compare_active(1), 500u);
    ASSERT_FALSE(b.edges.empty());
    EXPECT_EQ(b.edges.back(), (Edge{16802 + 200, true}));
}

// The expected period is (psc + 1) x (arr + 1) x hclk_hz / timer_hz. For TimerAtQuarterHclk that
// is 4 x 10 x 4 = 160 cycles.
struct PeriodCase {
    const char* name;
    std::uint32_t hclk_hz;
    std::uint32_t timer_hz;
    std::uint32_t psc;
    std::uint32_t arr;
    std::uint32_t ckd;      // clock division of the filters: no effect on counting
    Tick period_cycles;
};

class TimerPeriod : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(TimerPeriod, RisingEdgesArePscPlusOneTimesArrPlusOneTimerTicksApart) {
    const PeriodCase& c = GetParam();
    ClockTree tree = running_tree();
    tree.hclk_hz = c.hclk_hz;
    tree.apb1_timer_hz = c.timer_hz;
    TimerBench b(tree);
    b.tim.write(PSC, c.psc);
    b.tim.write(ARR, c.arr);
    // Without this update event the new prescaler would wait for the first wrap, and the first
    // period would have a different length from the later ones.
    b.tim.write(EGR, 1);
    // No OC1PE here, unlike the sampling set-up: the compare value 1 applies at once, which is why
    // an edge is expected at cycle 0 already.
    b.tim.write(CCMR1, kPwm1);
    b.tim.write(CCR1, 1);
    b.tim.write(CCER, 1);
    b.tim.write(CR1, kCen | (c.ckd << 8));
    // run_until() includes its end time, so the edge due exactly at three periods is already
    // recorded.
    b.advance_to(c.period_cycles * 3);
    // The output rises as it is enabled at count 0, then at every wrap.
    EXPECT_EQ(b.rising(), (std::vector<Tick>{0, c.period_cycles, c.period_cycles * 2, c.period_cycles * 3}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimerPeriod,
    ::testing::Values(PeriodCase{"Sampling", 168000000, 84000000, 0, tools::kSamplePeriodTicks - 1, 0, 16802},
                      PeriodCase{"FilterDividerIgnored", 168000000, 84000000, 0, tools::kSamplePeriodTicks - 1, 2, 16802},
                      PeriodCase{"Prescaler2", 168000000, 84000000, 1, 99, 0, 2 * 100 * 2},
                      PeriodCase{"TimerAtHclk", 168000000, 168000000, 0, 999, 0, 1000},
                      PeriodCase{"TimerAtQuarterHclk", 168000000, 42000000, 3, 9, 0, 4 * 10 * 4},
                      PeriodCase{"ResetClocks", 16000000, 16000000, 7999, 1, 0, 16000}),
    [](const auto& info) { return info.param.name; });

// The two wraps before the pause give rising[0] and rising[1]; the restart is judged from
// rising[2] onwards.
TEST(Timer, PauseKeepsTheCountAndTheNextEdgeFollowsFromThere) {
    TimerBench b;
    b.configure_sampling_clock();
    b.tim.write(CR1, kCen);
    // The extra cycle stops the timer halfway through a tick. The restart is expected to begin
    // with a full tick: the next edge comes (8401 - 1000) x 2 = 14802 cycles later, with no credit
    // for the half tick.
    b.advance_to(16802 * 2 + 2 * 1000 + 1);   // count 1000 of the second period
    b.tim.write(CR1, 0);
    EXPECT_EQ(b.tim.read(CNT), 1000u);
    // A stopped timer must leave no event behind, or the long run below would still produce a
    // wrap.
    EXPECT_EQ(b.clock.next_event(), kNever);
    const std::size_t edges_before = b.edges.size();

    b.advance_to(5000000);
    EXPECT_EQ(b.tim.read(CNT), 1000u);
    EXPECT_EQ(b.edges.size(), edges_before);

    b.tim.write(CR1, kCen);
    b.advance_to(5000000 + 16802 * 2);
    const std::vector<Tick> rising = b.rising();
    // ASSERT rather than EXPECT, because the lines below index up to rising[3].
    ASSERT_GE(rising.size(), 4u);
    EXPECT_EQ(rising[2], 5000000u + (tools::kSamplePeriodTicks - 1000) * 2);   // within one period of the restart
    EXPECT_EQ(rising[3], rising[2] + 16802);
}

TEST(Timer, UpdateGenerationClearsTheCountAndLoadsThePrescaler) {
    TimerBench b;
    // The reload value is far above the counts reached here, so no wrap can load the prescaler or
    // set UIF before UG does.
    b.tim.write(ARR, 100000);
    b.tim.write(CR1, kCen);
    b.advance_to(2 * 500);
    ASSERT_EQ(b.tim.read(CNT), 500u);
    b.tim.write(PSC, 1);                       // waits for an update event
    // Still two cycles per count: 1200 / 2 = 600, although PSC already holds 1.
    b.advance_to(2 * 600);
    EXPECT_EQ(b.tim.read(CNT), 600u);

    b.tim.write(EGR, 1);
    EXPECT_EQ(b.tim.read(CNT), 0u);
    EXPECT_EQ(b.tim.read(SR) & 1u, 1u);        // UIF
    // From the UG at cycle 1200, a count takes (1 + 1) x 2 = 4 cycles, so 40 cycles make 10.
    b.advance_to(2 * 600 + 4 * 10);            // now one count per two timer ticks
    EXPECT_EQ(b.tim.read(CNT), 10u);

    b.tim.write(SR, 0xFFFFFFFEu);              // writing 0 clears UIF
    EXPECT_EQ(b.tim.read(SR) & 1u, 0u);
    // URS has to be set before UG is written; the count is still cleared, but UIF stays as it was.
    b.tim.write(CR1, kCen | kUrs);             // URS: UG no longer flags
    b.tim.write(EGR, 1);
    EXPECT_EQ(b.tim.read(CNT), 0u);
    EXPECT_EQ(b.tim.read(SR) & 1u, 0u);
}

TEST(Timer, OverflowFlagsUpdateAndRaisesTheInterruptWhenEnabled) {
    // ARR 99 gives 100 counts of two cycles, so the wraps fall at cycles 200, 400 and 600.
    TimerBench b;
    b.tim.write(ARR, 99);
    b.tim.write(CR1, kCen);
    b.advance_to(199);
    EXPECT_EQ(b.tim.read(SR) & 1u, 0u);
    b.advance_to(200);
    EXPECT_EQ(b.tim.read(SR) & 1u, 1u);
    b.tim.write(SR, 1);                         // writing 1 keeps it
    EXPECT_EQ(b.tim.read(SR) & 1u, 1u);
    b.tim.write(SR, 0xFFFFFFFEu);
    b.tim.write(SR, 0xFFFFFFFFu);               // and sets nothing
    EXPECT_EQ(b.tim.read(SR) & 1u, 0u);
    // The second wrap sets UIF again while DIER is still 0. The request depends on flag and enable
    // together, so enabling it afterwards raises it at once.
    b.advance_to(400);
    EXPECT_FALSE(b.tim.irq());
    b.tim.write(DIER, 1);
    EXPECT_TRUE(b.tim.irq());

    b.tim.write(SR, 0);
    b.tim.write(CR1, kCen | kUdis);             // UDIS: wraps without flagging
    b.advance_to(600);
    EXPECT_EQ(b.tim.read(SR) & 1u, 0u);
    EXPECT_EQ(b.tim.read(CNT), 0u);
}

TEST(Timer, OnePulseModeStopsAtTheUpdateEvent) {
    TimerBench b;
    b.tim.write(ARR, 99);
    // The update at cycle 200 clears CEN by itself; the count rests at 0 from then on.
    b.tim.write(CR1, kCen | kOpm);
    b.advance_to(1000);
    EXPECT_EQ(b.tim.read(CR1) & kCen, 0u);
    EXPECT_EQ(b.tim.read(CNT), 0u);
    EXPECT_EQ(b.tim.read(SR) & 1u, 1u);
}

TEST(Timer, AutoReloadWrittenWithPreloadOnLastsUntilTheNextWrap) {
    TimerBench b;
    // Written while ARPE is still off, so 99 applies immediately. The later write of 9 goes to the
    // preload register and is taken over at the wrap at cycle 200.
    b.tim.write(ARR, 99);
    b.tim.write(CR1, kCen | kArpe);
    b.advance_to(2 * 50);
    b.tim.write(ARR, 9);
    b.advance_to(2 * 99);
    EXPECT_EQ(b.tim.read(CNT), 99u);            // the old period runs out
    b.advance_to(2 * 100 + 2 * 9);
    EXPECT_EQ(b.tim.read(CNT), 9u);
    // The new period is ten counts long, so it wraps 20 cycles after the previous wrap.
    b.advance_to(2 * 100 + 2 * 10);
    EXPECT_EQ(b.tim.read(CNT), 0u);
}

TEST(Timer, DownCounterRunsFromArrToZeroAndReloads) {
    TimerBench b;
    b.tim.write(ARR, 9);
    // The direction must be set before UG, because UG picks the restart value from it: ARR when
    // counting down, 0 when counting up.
    b.tim.write(CR1, kDir);
    b.tim.write(EGR, 1);                        // a down-counter restarts from ARR
    EXPECT_EQ(b.tim.read(CNT), 9u);
    // UG has set UIF; clearing it here lets the last check prove that the underflow set it.
    b.tim.write(SR, 0);
    b.tim.write(CR1, kCen | kDir);
    // Ten counts of two cycles: 0 is reached at cycle 18 and lasts until 20, when the counter
    // reloads 9.
    const std::uint32_t expected[] = {9, 8, 1, 0, 9, 8};
    const Tick at[] = {0, 2, 16, 18, 20, 22};
    for (int i = 0; i < 6; ++i) {
        b.advance_to(at[i]);
        EXPECT_EQ(b.tim.read(CNT), expected[i]) << "at " << at[i];
    }
    EXPECT_EQ(b.tim.read(SR) & 1u, 1u);         // the underflow flagged
}

TEST(Timer, DownCountingPwm1IsHighWhileTheCountIsAtOrBelowTheCompareValue) {
    TimerBench b;
    b.tim.write(ARR, 9);
    b.tim.write(CR1, kDir);
    b.tim.write(EGR, 1);
    b.tim.write(CCMR1, kPwm1);
    b.tim.write(CCR1, 3);
    b.tim.write(CCER, 1);
    b.tim.write(CR1, kCen | kDir);
    b.advance_to(40);
    // From 9 the count reaches 3 after six counts, at cycle 12. The output stays high for 3, 2, 1
    // and 0, falls at the reload at cycle 20, and repeats 20 cycles later.
    const std::vector<Edge> expected = {{12, true}, {20, false}, {32, true}, {40, false}};
    EXPECT_EQ(b.edges, expected);
}

TEST(Timer, ClockChangeMidCountKeepsTheCountAndContinuesAtTheNewRate) {
    ClockTree tree = running_tree();
    tree.hclk_hz = tree.apb1_timer_hz = 16000000;   // before the clock switch: 1 cycle per tick
    TimerBench b(tree);
    b.tim.write(CR1, kCen);
    b.advance_to(300);
    // The timer follows the bench's own tree, so the new rates go in first and clocks_changed()
    // then tells it. The 300 cycles before the change count as 300 ticks, the 100 after it as 50.
    b.tree = running_tree();                        // now 2 cycles per tick
    b.tim.clocks_changed();
    b.advance_to(300 + 2 * 50);
    EXPECT_EQ(b.tim.read(CNT), 350u);
}

}  // namespace
}  // namespace board::timer_tests
