// Whole-system scenarios: the usual exchanges with the recorder, run against
// the host build and against the real image on the emulated board.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bench/wiring.h"
#include "board_view.h"
#include "machine.h"
#include "machines.h"

namespace {

using bench::Machine;

constexpr double kTickS = 1.0 / 168e6;

// A signal generator on PA2 that also notes the code of every sample taken,
// so the expected recording is known whatever the phase of the sampling clock.
struct Generator {
    double (*wave)(double t);
    std::vector<int> codes;
    board::Signal signal() {
        return [this](double t) {
            double v = wave(t);
            codes.push_back(std::clamp(static_cast<int>(std::floor(v / 3.3 * 4096)), 0, 4095));
            return v;
        };
    }
};

double sine_and_ramp(double t) { return 1.65 + 1.2 * std::sin(2 * M_PI * 440 * t) + 0.1 * t; }
double sawtooth(double t) { return 3.2 * std::fmod(t * 37.0, 1.0); }

std::vector<std::uint8_t> records_of(const std::vector<int>& codes, std::size_t first) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t k = first; k < first + 32768; ++k) {
        bytes.push_back(static_cast<std::uint8_t>(codes.at(k) >> 8));
        bytes.push_back(static_cast<std::uint8_t>(codes.at(k) & 0xFF));
    }
    return bytes;
}

std::vector<std::uint8_t> line_bytes(const std::vector<board::LineByte>& line, std::size_t from = 0) {
    std::vector<std::uint8_t> v;
    for (std::size_t i = from; i < line.size(); ++i) v.push_back(line[i].value);
    return v;
}

class Scenario : public ::testing::TestWithParam<bench::NamedFactory> {
protected:
    std::unique_ptr<Machine> boot(bench::Inputs inputs = {}) { return GetParam().boot(std::move(inputs)); }
};

TEST_P(Scenario, PowerUpRecordsPa2WithLd6DarkThenBSendsItInAbout702ms) {
    Generator pa2{sine_and_ramp, {}};
    auto m = boot({.pa2 = pa2.signal()});
    m->run_for_seconds(3.4);

    ASSERT_GE(pa2.codes.size(), 32768u);
    EXPECT_EQ(m->index(), 65536);
    EXPECT_EQ(m->buffer(), records_of(pa2.codes, 0));
    for (const auto& [at, high] : m->leds().edges(bench::kLd6)) EXPECT_FALSE(high) << "LD6 lit at tick " << at;

    const board::Tick command = m->board().now();
    m->host().send('b');
    m->run_for_seconds(0.75);
    const auto& line = m->sent();
    ASSERT_EQ(line.size(), 65536u);
    EXPECT_EQ(line_bytes(line), records_of(pa2.codes, 0));
    const double took = static_cast<double>(line.back().end - command) * kTickS;
    EXPECT_GE(took, 0.702);
    EXPECT_LT(took, 0.704);
    EXPECT_FALSE(m->board().pins().level(bench::kLd5));  // off again
}

TEST_P(Scenario, APauseOf3300msThenBReturnsTheNewRecording) {
    Generator pa2{sine_and_ramp, {}};
    auto m = boot({.pa2 = pa2.signal()});
    m->run_for_seconds(3.4);  // the power-up recording is over
    Generator second{sawtooth, {}};
    m->board().set_voltage({'A', 2}, second.signal());

    m->host().send('a');
    m->run_for_seconds(0.01);
    EXPECT_TRUE(m->board().pins().level(bench::kLd6));  // while "a" records
    m->run_for_seconds(3.29);
    EXPECT_FALSE(m->board().pins().level(bench::kLd6));
    m->host().send('b');
    m->run_for_seconds(0.75);

    ASSERT_GE(second.codes.size(), 32768u);
    EXPECT_EQ(line_bytes(m->sent()), records_of(second.codes, 0));
    EXPECT_EQ(m->index(), 65536);
}

struct EarlyByte {
    const char* name;
    std::uint8_t byte;
};

void PrintTo(const EarlyByte& e, std::ostream* os) { *os << e.name; }

class ByteBeforeTheReceiveInterrupt : public ::testing::TestWithParam<std::tuple<bench::NamedFactory, EarlyByte>> {};

// The byte arrives after the serial port is enabled and before main enables
// its receive interrupt: it waits in the data register and is served then.
TEST_P(ByteBeforeTheReceiveInterrupt, WaitsAndIsServedOnceTheInterruptIsOn) {
    const auto& [factory, early] = GetParam();
    auto m = factory.boot({});
    auto& b = m->board();
    const std::uint32_t usart_cr1 = 0x40004800u + 0x0C;
    ASSERT_TRUE(m->run_until([&] { return (b.read(usart_cr1, 4).value & 0x200Cu) == 0x200Cu; }, 0.1));
    ASSERT_FALSE(b.read(usart_cr1, 4).value & (1u << 5)) << "the receive interrupt is already on";
    const board::Tick sent_at = b.now();
    m->host().send(early.byte);
    b.record_accesses(true);
    m->run_for_seconds(0.01);
    // The byte is complete, RXNE set, before main enables its interrupt.
    const board::Tick byte_time = bench::byte_time(b);
    const auto& trace = b.accesses();
    const auto rxneie = std::find_if(trace.begin(), trace.end(), [&](const board::Access& a) {
        return a.write && a.address == usart_cr1 && (a.value & (1u << 5));
    });
    ASSERT_NE(rxneie, trace.end());
    EXPECT_GT(rxneie->at, sent_at + byte_time) << "the byte was still arriving";
    b.record_accesses(false);

    const bool ld5 = b.pins().level(bench::kLd5), ld6 = b.pins().level(bench::kLd6);
    const std::size_t sent = m->sent().size();
    switch (early.byte) {
        case 'a':
            EXPECT_TRUE(ld6);
            EXPECT_EQ(sent, 0u);
            break;
        case 'b':  // a dump of the still empty buffer runs
            EXPECT_TRUE(ld5);
            EXPECT_GT(sent, 0u);
            break;
        default:
            EXPECT_FALSE(ld5);
            EXPECT_FALSE(ld6);
            EXPECT_EQ(sent, 0u);
    }
    // Either way the power-up recording runs to its end.
    m->run_for_seconds(3.4);
    EXPECT_EQ(m->index(), 65536);
    EXPECT_FALSE(b.pins().level(bench::kLd6));
}

INSTANTIATE_TEST_SUITE_P(Machines, Scenario, ::testing::ValuesIn(bench::machines()),
                         [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Machines, ByteBeforeTheReceiveInterrupt,
                         ::testing::Combine(::testing::ValuesIn(bench::machines()),
                                            ::testing::Values(EarlyByte{"A", 'a'}, EarlyByte{"B", 'b'},
                                                              EarlyByte{"Other", 'x'})),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
