// The board's trace on the board model alone: when each signal changes in
// the file, the window, the subset, and the names it takes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/exceptions.h"
#include "trace/board_trace.h"
#include "vcd_reader.h"

namespace {

using board::Tick;

constexpr std::uint32_t kRccApb1enr = 0x40023840;
constexpr std::uint32_t kTim5 = 0x40000C00;
constexpr std::uint32_t kCr1 = 0x00, kEgr = 0x14, kCcmr1 = 0x18, kCcer = 0x20, kArr = 0x2C, kCcr1 = 0x34;
// Writing a 1 to bit n makes interrupt n pending; zeros change nothing.
constexpr std::uint32_t kNvicIspr0 = 0xE000E200;
// The same interrupt has two numbers: 18 selects its bit in the pending register, while enter and
// leave take the exception number, which counts the core's own exceptions first.
constexpr int kAdcIrq = 18, kAdcException = board::kFirstDevice + kAdcIrq;
// 1e12 ps / 16e6 ticks = 62500 ps.
constexpr std::uint64_t kPsPerTickAt16MHz = 62500;   // the clock before the switch

class BoardTraceTest : public ::testing::Test {
protected:
    // Separate from construction, so each test can choose its options and touch the board first.
    // The trace hands over its text in pieces, which are joined in `text`.
    void start(trace::TraceOptions options = {}) {
        trace.emplace(board, [this](std::string_view c) { text.append(c); }, std::move(options));
    }
    vcd_test::Dump finish() {
        // The trace must be finished before the text is parsed.
        trace->finish();
        vcd_test::Dump d = vcd_test::read(text);
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(d.errors.empty()) << d.errors.front() << "\n" << text.substr(0, 2000);
        return d;
    }
    // A failed ASSERT returns from this helper only; the test itself goes on, marked as failed.
    void write(std::uint32_t address, std::uint32_t value) { ASSERT_TRUE(board.write(address, 4, value)); }

    // Members are destroyed in reverse order, so the trace goes first, while the board it watches
    // and the string it writes to still exist.
    board::Board board;
    std::string text;
    std::optional<trace::BoardTrace> trace;
};

TEST_F(BoardTraceTest, TimeZeroIsPowerUpAndEachTickNamesItselfAcrossTheClockSwitch) {
    start();
    board.advance_to(16000);   // 1 ms at 16 MHz
    board.clock().set_hclk(168000000);
    // Another millisecond, now 168000 ticks long.
    board.advance_to(16000 + 168000);
    EXPECT_EQ(trace->picoseconds_at(0), 0u);
    EXPECT_EQ(trace->picoseconds_at(1), kPsPerTickAt16MHz);
    EXPECT_EQ(trace->picoseconds_at(15999), 15999 * kPsPerTickAt16MHz);   // before the switch, asked after it
    // 16000 ticks of 62500 ps are 1e9 ps, exactly 1 ms.
    EXPECT_EQ(trace->picoseconds_at(16000), 1000000000u);
    // One cycle is now about 5952.38 ps, so most ticks fall between whole picoseconds; 84 cycles
    // make exactly 500000.
    for (Tick t : {Tick{16001}, Tick{16007}, Tick{16000 + 84}, Tick{16000 + 167999}, Tick{16000 + 168000}}) {
        const std::uint64_t ps = trace->picoseconds_at(t);
        // Back to the tick: the picosecond is far below half a cycle (2976 ps).
        const double ticks_after_switch = static_cast<double>(ps - 1000000000u) * 168e6 / 1e12;
        EXPECT_EQ(std::llround(ticks_after_switch), static_cast<long long>(t - 16000)) << t;
        // Being off by a whole picosecond is 0.000168 of a cycle, well within this bound.
        EXPECT_LT(std::abs(ticks_after_switch - static_cast<double>(t - 16000)), 1e-3) << t;
    }
    EXPECT_EQ(trace->picoseconds_at(16000 + 168000), 2000000000u);
}

TEST_F(BoardTraceTest, PA0FollowsTheTimersChannelOneOutputAtItsTicks) {
    trace::TraceOptions o;
    o.signals = {"PA0"};
    start(o);
    write(kRccApb1enr, 1u << 3);   // TIM5's clock: 16 MHz straight from HCLK
    // The counter runs from 0 to 99, so a period is 100 ticks.
    write(kTim5 + kArr, 99);
    // Sets UG, which forces an update event and restarts the counter from 0.
    write(kTim5 + kEgr, 1);
    write(kTim5 + kCcmr1, 0x60);   // PWM mode 1: high while CNT < CCR1
    write(kTim5 + kCcr1, 25);
    write(kTim5 + kCcer, 1);
    write(kTim5 + kCr1, 1);
    const Tick started = board.now();
    // Ten periods of 100 ticks; asking for nine edges leaves room at the ends of the run.
    board.advance_to(started + 1000);
    const vcd_test::Dump d = finish();

    const auto rising = d.edges("PA0_TIM5_CH1", true), falling = d.edges("PA0_TIM5_CH1", false);
    ASSERT_GE(rising.size(), 9u);
    ASSERT_GE(falling.size(), 9u);
    for (std::size_t k = 1; k < rising.size(); ++k) EXPECT_EQ(rising[k] - rising[k - 1], 100 * kPsPerTickAt16MHz);
    for (std::size_t k = 0; k < std::min(rising.size(), falling.size()); ++k) {
        // The times are unsigned, so a falling edge ahead of its rising one is turned into 0 and
        // fails the check below instead of wrapping round. The expected width is 25 * 62500 =
        // 1562500 ps.
        const std::uint64_t high = falling[k] > rising[k] ? falling[k] - rising[k] : 0;
        EXPECT_EQ(high, 25 * kPsPerTickAt16MHz) << k;
    }
    EXPECT_EQ(d.vars.size(), 1u);   // the subset
}

TEST_F(BoardTraceTest, InterruptsShowPendingThenActiveAndHandlerModeAtTheirTicks) {
    start();
    board.advance_to(1000);
    write(kNvicIspr0, 1u << kAdcIrq);
    board.advance_to(2000);
    // No core runs here, so the test plays its part: enter turns the interrupt from pending to
    // active, and core_context tells the trace which exception is running, with 0 for none.
    board.exceptions().enter(kAdcException);
    trace->core_context(board.now(), kAdcException);
    board.advance_to(3000);
    board.exceptions().leave(kAdcException);
    trace->core_context(board.now(), 0);
    board.advance_to(4000);
    const vcd_test::Dump d = finish();

    using T = std::vector<std::uint64_t>;
    EXPECT_EQ(d.edges("ADC_IRQ_pending", true), T{1000 * kPsPerTickAt16MHz});
    EXPECT_EQ(d.edges("ADC_IRQ_pending", false), T{2000 * kPsPerTickAt16MHz});
    EXPECT_EQ(d.edges("ADC_IRQ_active", true), T{2000 * kPsPerTickAt16MHz});
    EXPECT_EQ(d.edges("ADC_IRQ_active", false), T{3000 * kPsPerTickAt16MHz});
    EXPECT_EQ(d.edges("handler_mode", true), T{2000 * kPsPerTickAt16MHz});
    EXPECT_EQ(d.edges("handler_mode", false), T{3000 * kPsPerTickAt16MHz});
    // An interrupt nobody raised must show no edge.
    EXPECT_TRUE(d.edges("USART3_IRQ_pending", true).empty());
    // The file runs on to the tick where the trace was finished, past the last change at 3000.
    EXPECT_EQ(d.last_time, 4000 * kPsPerTickAt16MHz);
}

TEST_F(BoardTraceTest, APowerOnResetClearsTheInterruptsAndTheTraceFollowsOn) {
    start();
    board.advance_to(1000);
    write(kNvicIspr0, 1u << kAdcIrq);
    board.exceptions().enter(kAdcException);   // a debugger stopped the core in the handler
    board.advance_to(2000);
    // Ticks are not set back by the reset, so the edges that follow are still counted from the
    // first power-up.
    board.power_on_reset();
    board.advance_to(3000);
    write(kNvicIspr0, 1u << kAdcIrq);   // the controller made anew is followed still
    board.advance_to(4000);
    const vcd_test::Dump d = finish();

    using T = std::vector<std::uint64_t>;
    EXPECT_EQ(d.edges("ADC_IRQ_active", true), T{1000 * kPsPerTickAt16MHz});
    EXPECT_EQ(d.edges("ADC_IRQ_active", false), T{2000 * kPsPerTickAt16MHz});
    // The outer parentheses keep the macro from splitting the list at its comma.
    EXPECT_EQ(d.edges("ADC_IRQ_pending", true), (T{1000 * kPsPerTickAt16MHz, 3000 * kPsPerTickAt16MHz}));
    // The first interrupt is raised and entered at the same tick, yet both edges are in the file.
    // The second is never entered, so it has no falling edge.
    EXPECT_EQ(d.edges("ADC_IRQ_pending", false), T{1000 * kPsPerTickAt16MHz});
}

TEST_F(BoardTraceTest, AWindowOpensWithTheLevelsBeforeItAndKeepsNothingOutside) {
    trace::TraceOptions o;
    // The window is 150 to 250 us. At 16 ticks per microsecond, the events below fall before it,
    // inside it and after it.
    o.from_seconds = 150e-6;
    o.to_seconds = 250e-6;
    start(o);
    board.advance_to(1600);   // 100 us
    write(kNvicIspr0, 1u << kAdcIrq);
    board.advance_to(3200);   // 200 us
    board.exceptions().enter(kAdcException);
    board.advance_to(4800);   // 300 us, past the window
    board.exceptions().leave(kAdcException);
    const vcd_test::Dump d = finish();

    EXPECT_EQ(d.first_time, 150000000u);
    // The board ran on to 300 us, but the file closes with the window.
    EXPECT_EQ(d.last_time, 250000000u);
    EXPECT_TRUE(d.level_at("ADC_IRQ_pending", 150000000u));   // raised before the window
    EXPECT_EQ(d.edges("ADC_IRQ_active", true), std::vector<std::uint64_t>{200000000u});
    // The handler is left at 300 us, so the signal stays high to the end of the file.
    EXPECT_TRUE(d.edges("ADC_IRQ_active", false).empty());
    for (const auto& [name, v] : d.vars)
        for (const vcd_test::Change& c : v.changes) EXPECT_LE(c.time, 250000000u) << name;
}

TEST_F(BoardTraceTest, AFinishedTraceLetsGoOfTheBoard) {
    // On the heap, so that a hook left behind reaches freed memory (which
    // the sanitizer build reports).
    auto gone = std::make_unique<trace::BoardTrace>(board, [this](std::string_view c) { text.append(c); },
                                                    trace::TraceOptions{});
    board.advance_to(100);
    gone.reset();   // finishes and goes
    // Copied after the trace has gone, since finishing may itself add text.
    const std::string written = text;
    // The board runs on with the timer's output moving, an interrupt pending
    // and an LED lit: nothing reaches the trace that is gone.
    write(kRccApb1enr, 1u << 3);
    write(kTim5 + kArr, 99);
    write(kTim5 + kCcmr1, 0x60);
    write(kTim5 + kCcr1, 25);
    write(kTim5 + kCcer, 1);
    write(kTim5 + kCr1, 1);
    write(kNvicIspr0, 1u << kAdcIrq);
    board.pins().set({'D', 15}, board.now(), true);
    board.advance_to(board.now() + 1000);
    EXPECT_EQ(text, written);
    EXPECT_TRUE(vcd_test::read(text).errors.empty());
}

TEST_F(BoardTraceTest, SignalsAreNamedByPinAndWhatTheyCarry) {
    start();
    board.advance_to(100);
    const vcd_test::Dump d = finish();
    const std::vector<std::pair<const char*, const char*>> named = {
        {"PA0_TIM5_CH1", "pins"},     {"PC10_USART3_TX", "pins"},  {"PC11_USART3_RX", "pins"},
        {"PD12_LD4_green", "pins"},   {"PD13_LD3_orange", "pins"}, {"PD14_LD5_red", "pins"},
        {"PD15_LD6_blue", "pins"},    {"PA2_ADC2_IN2", "internal"}, {"handler_mode", "internal"}};
    for (const auto& [name, scope] : named) EXPECT_EQ(d.var(name).scope, scope) << name;
    // The nine above and four more, among them the ADC interrupt's pending and active signals. A
    // signal added to the default set changes this count.
    EXPECT_EQ(d.vars.size(), 13u);
}

TEST_F(BoardTraceTest, PA2IsUnknownUntilTheFirstConversion) {
    start();
    board.advance_to(1000);   // no conversion yet
    const vcd_test::Dump d = finish();
    EXPECT_TRUE(d.var("PA2_ADC2_IN2").changes.empty()) << text.substr(0, 1500);   // no 0 V made up
    EXPECT_EQ(d.var("PA2_ADC2_IN2").type, "real");
    // A Value Change Dump writes a real value as "r", the number, a space and the identifier, so
    // this text would be a recorded zero.
    EXPECT_EQ(text.find("r0 "), std::string::npos);
}

TEST(TraceSignals, ListsAreCheckedAgainstTheSignalsThereAre) {
    // By pin or by full name; each signal once.
    EXPECT_EQ(trace::parse_signal_list("PC10,PC11_USART3_RX,PD15"),
              (std::vector<std::string>{"PC10_USART3_TX", "PC11_USART3_RX", "PD15_LD6_blue"}));
    // The pin and the full name mean the same signal, which is kept once.
    EXPECT_EQ(trace::parse_signal_list("PA2,PA2_ADC2_IN2"), std::vector<std::string>{"PA2_ADC2_IN2"});
    EXPECT_EQ(trace::parse_signal_list("handler_mode"), std::vector<std::string>{"handler_mode"});
    // Empty entries at either end or in the middle, a pin without a signal, and the wrong case are
    // all refused.
    for (const char* bad : {"", "PC10,", ",PC10", "PC10,,PD15", "PD16", "pc10"}) {
        try {
            trace::parse_signal_list(bad);
            // ADD_FAILURE notes the failure without leaving the loop, so the remaining lists are
            // still tried.
            ADD_FAILURE() << "took \"" << bad << "\"";
        } catch (const std::invalid_argument& e) {
            const std::string m = e.what();
            // The message has to name PC10 or speak of the commas.
            EXPECT_TRUE(m.find("PC10") != std::string::npos || m.find("commas") != std::string::npos) << m;
        }
    }
    // Every name is one the file uses.
    for (const std::string& n : trace::signal_names()) EXPECT_EQ(trace::parse_signal_list(n), std::vector<std::string>{n});
}

TEST(TraceSignals, AWindowMustOpenBeforeItCloses) {
    board::Board b;
    // An empty window, a reversed one and one opening before time zero; the constructor itself
    // must refuse them.
    for (auto [from, to] : {std::pair{1.0, 1.0}, std::pair{2.0, 1.0}, std::pair{-1.0, 1.0}}) {
        trace::TraceOptions o;
        o.from_seconds = from;
        o.to_seconds = to;
        EXPECT_THROW(trace::BoardTrace(b, [](std::string_view) {}, o), std::invalid_argument) << from << " " << to;
    }
}

}  // namespace
