// quarnel-emu --trace on the real image: the trace of the scripted exchange
// ("a", 3.3 s, "b", the dump) as sigrok-cli decodes it and as a logic
// analyser's user reads its edges. ctest runs quarnel-emu for it once
// (TraceOfTheExchange.Record), before these tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "sigrok_uart.h"
#include "test_files.h"
#include "vcd_reader.h"

namespace fs = std::filesystem;

namespace {

constexpr double kPs = 1e-12;
constexpr double kBitSeconds = 1.0 / 933333.33;   // 42 MHz / 45

double seconds(std::uint64_t ps) { return static_cast<double>(ps) * kPs; }

// Falling edges that start a frame on an idle line: the first low after at
// least a frame's time high.
std::vector<std::uint64_t> frame_starts(const vcd_test::Dump& d, const std::string& line) {
    std::vector<std::uint64_t> starts;
    std::uint64_t busy_until = 0;
    for (std::uint64_t f : d.edges(line, false)) {
        if (f < busy_until) continue;
        starts.push_back(f);
        busy_until = f + static_cast<std::uint64_t>(9.5 * kBitSeconds / kPs);   // into the stop bit
    }
    return starts;
}

struct Exchange {
    std::string dump;          // the 65536 bytes quarnel-emu received
    vcd_test::Dump trace;
    std::uintmax_t bytes = 0;  // of the trace
};

const Exchange& exchange() {
    static const Exchange e = [] {
        Exchange x;
        x.dump = test_files::content(EXCHANGE_DUMP);
        x.trace = vcd_test::read(test_files::content(EXCHANGE_TRACE));
        std::error_code ignored;
        x.bytes = fs::file_size(EXCHANGE_TRACE, ignored);
        return x;
    }();
    return e;
}

class TraceOfTheExchange : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(exchange().dump.size(), 65536u) << "no dump at " << EXCHANGE_DUMP << ": ctest runs quarnel-emu first";
        ASSERT_TRUE(trace().errors.empty()) << trace().errors.front();
    }
    static const vcd_test::Dump& trace() { return exchange().trace; }
    // The 'a' and 'b' frames on PC11, and the dump's frames on PC10.
    static std::vector<std::uint64_t> commands() { return frame_starts(trace(), "PC11_USART3_RX"); }
    static std::vector<std::uint64_t> dump_frames() { return frame_starts(trace(), "PC10_USART3_TX"); }
};

TEST_F(TraceOfTheExchange, SigrokDecodesTheDumpOnPC10AndTheCommandsOnPC11) {
    const vcd_test::Decoded decoded = vcd_test::sigrok_uart(EXCHANGE_TRACE, {"PC10_USART3_TX", "PC11_USART3_RX"});
    ASSERT_EQ(decoded.status, 0) << decoded.out.substr(0, 2000);
    const std::string& dump = exchange().dump;
    std::string tx;
    for (const vcd_test::UartByte& b : decoded.bytes[0]) tx.push_back(static_cast<char>(b.value));
    EXPECT_EQ(tx.size(), 65536u);
    EXPECT_TRUE(tx == dump) << "the first difference at byte "
                            << std::mismatch(tx.begin(), tx.end(), dump.begin(), dump.end()).first - tx.begin();
    std::string rx;
    for (const vcd_test::UartByte& b : decoded.bytes[1]) rx.push_back(static_cast<char>(b.value));
    EXPECT_EQ(rx, "ab");
    // Where sigrok found them: "a" at 0.1 s, "b" 3.3 s later, at 10 MHz.
    ASSERT_EQ(decoded.bytes[1].size(), 2u);
    EXPECT_NEAR(static_cast<double>(decoded.bytes[1][0].first_sample) * vcd_test::kSigrokSampleSeconds, 0.1 + kBitSeconds, 2e-7);
    EXPECT_NEAR(static_cast<double>(decoded.bytes[1][1].first_sample) * vcd_test::kSigrokSampleSeconds, 3.4 + kBitSeconds, 2e-7);
}

TEST_F(TraceOfTheExchange, LD6LightsAtTheCommandAndGoesOutWhenTheRecordingStops) {
    const auto on = trace().edges("PD15_LD6_blue", true), off = trace().edges("PD15_LD6_blue", false);
    ASSERT_EQ(on.size(), 1u);
    ASSERT_EQ(off.size(), 1u);
    ASSERT_GE(commands().size(), 1u);
    const double a = seconds(commands()[0]);
    // The byte is in once its stop bit is sampled; the handler runs right after.
    EXPECT_GT(seconds(on[0]), a + 9 * kBitSeconds);
    EXPECT_LT(seconds(on[0]), a + 10 * kBitSeconds + 10e-6);

    // 32768 records from "a" on, then the next conversion stops the timer:
    // PA0 rises 32769 times while LD6 is lit, never after.
    const auto pa0 = trace().edges("PA0_TIM5_CH1", true);
    const auto lit = std::count_if(pa0.begin(), pa0.end(), [&](std::uint64_t t) { return t > on[0] && t < off[0]; });
    EXPECT_EQ(lit, 32769);
    ASSERT_FALSE(pa0.empty());
    EXPECT_LT(pa0.back(), off[0]);
    EXPECT_LT(seconds(off[0] - pa0.back()), 20e-6);   // the last conversion and its handler
}

TEST_F(TraceOfTheExchange, LD5SpansTheDump) {
    const auto on = trace().edges("PD14_LD5_red", true), off = trace().edges("PD14_LD5_red", false);
    ASSERT_EQ(on.size(), 1u);
    ASSERT_EQ(off.size(), 1u);
    const auto cmds = commands();
    const auto frames = dump_frames();
    ASSERT_EQ(cmds.size(), 2u);
    ASSERT_EQ(frames.size(), 65536u);
    EXPECT_GT(seconds(on[0]), seconds(cmds[1]) + 9 * kBitSeconds);   // after "b"
    EXPECT_LT(on[0], frames.front());
    // Lit until the last byte has gone to the shift register, which is
    // when its frame starts.
    EXPECT_GT(off[0], frames.back());
    EXPECT_LT(seconds(off[0]), seconds(frames.back()) + 10 * kBitSeconds);
    // Back to back: each frame starts where the last one's stop bit ends.
    for (std::size_t k = 1; k < frames.size(); ++k)
        ASSERT_NEAR(seconds(frames[k] - frames[k - 1]), 10 * kBitSeconds, 1e-9) << k;
}

TEST_F(TraceOfTheExchange, PA0RisesEvery8401TicksOf84MHz) {
    const auto pa0 = trace().edges("PA0_TIM5_CH1", true);
    ASSERT_GT(pa0.size(), 33000u);   // the power-up recording, then the one "a" asked for
    for (std::size_t k = 1; k < pa0.size(); ++k)
        ASSERT_NEAR(static_cast<double>(pa0[k] - pa0[k - 1]) * kPs * 84e6, 8401.0, 1e-3) << k;
    ASSERT_FALSE(commands().empty());
    EXPECT_LT(pa0.front(), commands()[0]);   // the power-up recording starts by itself
}

TEST_F(TraceOfTheExchange, EveryEdgeLandsOnACycleOf168MHz) {
    const std::uint64_t ref = trace().edges("PA0_TIM5_CH1", true).front();
    for (const char* name : {"PA0_TIM5_CH1", "PC10_USART3_TX", "PC11_USART3_RX", "PD14_LD5_red", "PD15_LD6_blue", "ADC_IRQ_pending", "handler_mode"}) {
        for (bool rising : {true, false}) {
            for (std::uint64_t t : trace().edges(name, rising)) {
                const double cycles = (static_cast<double>(t) - static_cast<double>(ref)) * kPs * 168e6;
                ASSERT_NEAR(cycles, std::round(cycles), 1e-3) << name << " at " << t << " ps";
            }
        }
    }
}

TEST_F(TraceOfTheExchange, InternalSignalsShowEachInterruptAndItsHandler) {
    // Each ADC interrupt is pending, then active while the core is in
    // handler mode; one per conversion.
    const auto pa0 = trace().edges("PA0_TIM5_CH1", true);
    const auto pending = trace().edges("ADC_IRQ_pending", true), active = trace().edges("ADC_IRQ_active", true);
    EXPECT_EQ(pending.size(), pa0.size());
    EXPECT_EQ(active.size(), pending.size());
    for (std::size_t k = 0; k < std::min(pending.size(), active.size()); ++k) {
        ASSERT_LE(pending[k], active[k]) << k;
        ASSERT_TRUE(trace().level_at("handler_mode", active[k])) << k;
    }
    // The dump: one transmit interrupt per byte, and one for each command.
    EXPECT_EQ(trace().edges("USART3_IRQ_active", true).size(), 65536u + 2u);
}

TEST_F(TraceOfTheExchange, PA2HoldsWhatTheConverterSampledForEachRecord) {
    // From LD6 on, PA2's values are the 32768 the recording holds, in order,
    // to the converter's step (the trace keeps 0.1 mV).
    const auto on = trace().edges("PD15_LD6_blue", true);
    ASSERT_EQ(on.size(), 1u);
    std::vector<double> volts;
    for (const vcd_test::Change& c : trace().var("PA2_ADC2_IN2").changes)
        if (c.time > on[0]) volts.push_back(c.value);
    ASSERT_GE(volts.size(), 32768u);
    const std::string& dump = exchange().dump;
    int off_by_more = 0;
    for (std::size_t k = 0; k < 32768; ++k) {
        const int record = (static_cast<unsigned char>(dump[2 * k]) << 8) | static_cast<unsigned char>(dump[2 * k + 1]);
        const double code = volts[k] / 3.3 * 4096;
        if (std::abs(code - (record + 0.5)) > 1.0) ++off_by_more;
    }
    EXPECT_EQ(off_by_more, 0);
    // Unknown until the power-up recording's first conversion, not 0 V.
    const auto& pa2 = trace().var("PA2_ADC2_IN2").changes;
    ASSERT_FALSE(pa2.empty());
    EXPECT_GT(pa2.front().time, trace().first_time);
    EXPECT_GE(pa2.front().time, trace().edges("PA0_TIM5_CH1", true).front());
    EXPECT_GT(pa2.front().value, 0.4);
    // The 440 Hz sine of 1.2 V around 1.65 V.
    EXPECT_NEAR(*std::min_element(volts.begin(), volts.end()), 0.45, 0.01);
    EXPECT_NEAR(*std::max_element(volts.begin(), volts.end()), 2.85, 0.01);
}

TEST_F(TraceOfTheExchange, TracingChangesNothingTheHostReceives) {
    const std::string untraced = test_files::content(EXCHANGE_UNTRACED_DUMP);
    ASSERT_EQ(untraced.size(), 65536u);
    EXPECT_TRUE(exchange().dump == untraced);
}

// The loops' passes worked out at once or each one run: the same trace, byte
// for byte, so every edge, interrupt and conversion kept its tick.
TEST_F(TraceOfTheExchange, RunningEveryPassGivesTheSameTraceByteForByte) {
    const std::string every_pass = test_files::content(EXCHANGE_EVERY_PASS_TRACE);
    ASSERT_EQ(every_pass.size(), exchange().bytes);
    EXPECT_TRUE(every_pass == test_files::content(EXCHANGE_TRACE));
    EXPECT_TRUE(test_files::content(EXCHANGE_EVERY_PASS_DUMP) == exchange().dump);
}

TEST_F(TraceOfTheExchange, AWholeRecordingAndDumpStayAFileAViewerOpensEasily) {
    EXPECT_LT(exchange().bytes, 40'000'000u) << "a trace of " << exchange().bytes << " bytes";
    // Ends with the run: "b" at 3.4 s, the dump, and the 0.1 s the host listens for more.
    EXPECT_NEAR(seconds(trace().last_time), 3.4 + 0.71 + 0.1, 0.02);
}

}  // namespace
