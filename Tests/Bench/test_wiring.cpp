// What the bench wires to the chip's pins: the signals on the analogue
// inputs, a probe on the converters' trigger and one on the host UART's
// receiver.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "bench/wiring.h"
#include "board/board.h"
#include "board/serial_line.h"
#include "usart3.h"

namespace {

constexpr std::uint32_t kRcc = 0x40023800, kApb1enr = kRcc + 0x40, kApb2enr = kRcc + 0x44;
constexpr std::uint32_t kTim5 = 0x40000C00, kAdc1 = 0x40012000;

// The ASSERT leaves only this helper when the board refuses a write; the calling test is marked
// failed but runs on.
void wr(board::Board& b, std::uint32_t address, std::uint32_t value) {
    ASSERT_TRUE(b.write(address, 4, value)) << std::hex << address;
}

// One conversion of ADC1 on `channel`: the pin and volts it took.
std::pair<board::PinName, double> convert(board::Board& b, unsigned channel) {
    std::vector<std::pair<board::PinName, double>> taken;
    // The listener writes into the local vector by reference, so it has to be replaced by an empty
    // one before this function returns.
    b.on_analogue_sample([&](board::PinName pin, board::Tick, double volts) { taken.emplace_back(pin, volts); });
    wr(b, kApb2enr, 1u << 8);              // ADC1EN
    wr(b, kAdc1 + 0x34, channel);          // SQR3: one conversion of the channel
    wr(b, kAdc1 + 0x08, 1u);               // ADON
    // A write replaces the whole register, so ADON is given again beside the start bit.
    wr(b, kAdc1 + 0x08, 1u | (1u << 30));  // SWSTART
    b.advance(2000);
    b.on_analogue_sample({});
    EXPECT_EQ(taken.size(), 1u);
    // With no sample taken, a pair that matches no real pin goes back, so the caller's comparison
    // fails instead of reading an empty vector.
    return taken.empty() ? std::pair{board::PinName{'-', 0}, -1.0} : taken[0];
}

TEST(Wiring, TheBenchsSignalsReachTheirPinsAndStayThroughAPowerOnReset) {
    board::Board b;
    bench::connect(b, {.pa2 = [](double) { return 2.5; }, .pa1 = [](double) { return 0.75; }});
    // The second pass runs after a power-on reset. convert() enables and sets up the converter
    // anew each time, so only the wiring has to outlast the reset.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(convert(b, 2), std::pair(bench::kRecordedInput, 2.5)) << "pass " << pass;
        EXPECT_EQ(convert(b, 1), std::pair(bench::kSecondInput, 0.75));
        EXPECT_EQ(convert(b, 3), std::pair(board::PinName{'A', 3}, 0.0)) << "nothing wired there";
        b.power_on_reset();
    }
    board::Board only_pa2;
    bench::connect(only_pa2, {.pa2 = [](double) { return 1.0; }});
    EXPECT_EQ(convert(only_pa2, 1).second, 0.0) << "a signal not given leaves its pin at 0 V";
}

// TIM5 in PWM mode 1, 100 timer ticks a period, channel 1 high for 50.
void run_tim5(board::Board& b) {
    wr(b, kApb1enr, 1u << 3);          // TIM5EN
    wr(b, kTim5 + 0x2C, 99);           // ARR
    wr(b, kTim5 + 0x18, 0x68);         // CCMR1: PWM mode 1, preload
    wr(b, kTim5 + 0x34, 50);           // CCR1
    wr(b, kTim5 + 0x20, 1);            // CC1E
    // The update event loads the preloaded CCR1 before the counter starts; without it the first
    // period would still compare with the old value.
    wr(b, kTim5 + 0x14, 1);            // UG
    wr(b, kTim5 + 0x00, 1);            // CEN
}

TEST(Wiring, TheTriggerProbeHearsTim5sChannelOneWhileItLives) {
    board::Board b;
    run_tim5(b);
    std::vector<std::pair<board::Tick, bool>> kept, gone;
    bench::TriggerProbe keeps(b, [&](board::Tick at, bool rising) { kept.emplace_back(at, rising); });
    {
        bench::TriggerProbe leaves(b, [&](board::Tick at, bool rising) { gone.emplace_back(at, rising); });
        b.advance(1000);
    }
    const std::size_t heard = gone.size();
    b.advance(1000);
    // Without a clock set-up the timer counts once per CPU cycle, so 1000 cycles hold 10 periods
    // of two edges, about 20; 18 leaves room at both ends.
    ASSERT_GE(heard, 18u);
    EXPECT_EQ(gone.size(), heard) << "a probe taken away hears no more";
    // Two equal stretches give twice the edges, less a margin of two. The ASSERT also guards the
    // three-iterator std::equal below, which would otherwise read past the end of a shorter list.
    ASSERT_GE(kept.size(), 2 * heard - 2);
    EXPECT_TRUE(std::equal(gone.begin(), gone.end(), kept.begin())) << "both heard the same edges";
    const double ticks_per_count = static_cast<double>(b.clocks().hclk_hz) / b.clocks().apb1_timer_hz;
    // Each edge is compared with the one two places back, the last of the same direction and so
    // one full period earlier.
    for (std::size_t k = 2; k < kept.size(); ++k) {
        EXPECT_NE(kept[k].second, kept[k - 1].second) << "edges alternate";
        EXPECT_EQ(kept[k].first - kept[k - 2].first, static_cast<board::Tick>(100 * ticks_per_count)) << k;
    }
}

struct Heard {
    board::Tick start;
    std::uint16_t word;
    bool framing_error, line_break;
    bool operator==(const Heard&) const = default;
};
void PrintTo(const Heard& h, std::ostream* os) {
    *os << "0x" << std::hex << h.word << std::dec << " at " << h.start << (h.framing_error ? " FE" : "")
        << (h.line_break ? " break" : "");
}

TEST(Wiring, TheReceiverProbeHearsEachFrameOfTheHostUartWhileItLives) {
    using bench_test::kBit;
    board::Board b;
    bench_test::usart3_like_the_recorder(b);
    board::SerialLine& rx = b.pins().line(bench::kHostTx);
    std::vector<Heard> kept, gone;
    // The listener made here keeps a reference to the vector, so both vectors are declared before
    // the probes and outlive them.
    const auto into = [](std::vector<Heard>& v) {
        return [&v](const board::ReceivedFrame& f) { v.push_back({f.start, f.word, f.framing_error, f.line_break}); };
    };
    bench::ReceiverProbe keeps(b, into(kept));
    const board::Tick t0 = b.now() + 10;
    {
        bench::ReceiverProbe leaves(b, into(gone));
        rx.send_frame(t0, board::FrameFormat{}, board::BitTime{kBit, 1}, 0x5A);
        // An 8N1 frame lasts 10 bits, 1800 cycles; 12 bits see it finished before the inner probe
        // goes.
        b.advance(12 * kBit);
    }
    const board::Tick t1 = b.now() + 10;   // a break: low through the stop bit
    rx.drive(t1, false);
    // Low for 11 bits outlasts the 10 of a frame, so the stop bit is read low: word 0 with both
    // framing error and break.
    rx.drive(t1 + 11 * kBit, true);
    b.advance(13 * kBit);
    b.power_on_reset();
    // The reset clears the USART's registers and clocks, so they are set up again; the probe is
    // not.
    bench_test::usart3_like_the_recorder(b);
    const board::Tick t2 = b.now() + 10;
    rx.send_frame(t2, board::FrameFormat{}, board::BitTime{kBit, 1}, 0xA5);
    b.advance(12 * kBit);

    EXPECT_EQ(gone, (std::vector<Heard>{{t0, 0x5A, false, false}})) << "a probe taken away hears no more";
    EXPECT_EQ(kept, (std::vector<Heard>{{t0, 0x5A, false, false}, {t1, 0x00, true, true}, {t2, 0xA5, false, false}}))
        << "errors and all, and on after a power-on reset";
}

}  // namespace
