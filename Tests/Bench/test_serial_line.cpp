// The serial line between the recorder's USART3 and the host's adapter as a
// bit stream: each end samples the other's levels as a UART does, so line
// settings that match within a UART's tolerance carry bytes unchanged and
// settings that do not give what a real line gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bench/serial_adapter.h"
#include "board/board.h"
#include "usart3.h"

using namespace bench_test;
using board::FrameFormat;
using board::Parity;
using board::Tick;

namespace {

FrameFormat format(int data_bits, Parity parity = Parity::none, int stop_bits = 1) {
    FrameFormat f;
    f.data_bits = data_bits;
    f.parity = parity;
    f.stop_half_bits = 2 * stop_bits;
    return f;
}

// What the board's receiver made of a byte: DR and the error flags in SR.
struct BoardGot {
    std::uint32_t dr;
    std::uint32_t errors;   // PE, FE, NF, ORE
    bool operator==(const BoardGot&) const = default;
};
void PrintTo(const BoardGot& g, std::ostream* os) { *os << "DR 0x" << std::hex << g.dr << " errors 0x" << g.errors; }

// Polls SR as a receive handler would and reads each byte that arrives.
std::vector<BoardGot> board_reads(board::Board& b, Tick for_cycles) {
    std::vector<BoardGot> got;
    for (const Tick end = b.now() + for_cycles; b.now() < end; b.advance(50)) {
        const std::uint32_t sr = board_test::rd(b, kSr);
        if (sr & kRxne) got.push_back({board_test::rd(b, kDr), sr & (kPe | kFe | kNf | kOre)});
    }
    return got;
}

struct HostGot {
    int value;
    bool framing_error, parity_error;
    bool operator==(const HostGot&) const = default;
};
void PrintTo(const HostGot& g, std::ostream* os) {
    *os << "0x" << std::hex << g.value << (g.framing_error ? " FE" : "") << (g.parity_error ? " PE" : "");
}

struct LineCase {
    const char* name;
    bench::HostLine host;
    std::vector<std::uint8_t> host_sends;
    std::vector<BoardGot> board_gets;
    std::vector<std::uint8_t> board_sends;   // back to back
    std::vector<HostGot> host_gets;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// The board runs at 933,333 bit/s (180 CPU cycles a bit), 8N1. A host bit at
// 921,600 baud lasts 182.3 cycles; samples fall at 8.5/16 of a bit.
const LineCase kCases[] = {
    // 1.3 % apart: every sample lands well inside its bit, both ways, and
    // back-to-back frames resynchronise on each start bit.
    {"Host921600_8N1MatchesWithinTolerance", {921600, format(8)},
     {0x61, 0x00, 0xFF, 0xA5}, {{0x61, 0}, {0x00, 0}, {0xFF, 0}, {0xA5, 0}},
     {0x62, 0x00, 0xFF, 0x5A}, {{0x62, false, false}, {0x00, false, false}, {0xFF, false, false}, {0x5A, false, false}}},
    // The host's 'a' (0x61) keeps the line low for 104 us: the board samples
    // nothing but low within its 10.7 us frame (0x00, stop bit low), then
    // starts again at each later falling edge (after bit 0 and after bit 6
    // of the host's byte). The board's lone byte is over long before the
    // host's first sample, so the host sees no start bit at all.
    {"Host9600GarblesBothWays", {9600, format(8)},
     {0x61}, {{0x00, kFe}, {0x00, kFe}, {0x00, kFe}},
     {0x61}, {}},
    // 7 data bits: the board reads the host's stop bit as bit 7 (0x61 comes
    // as 0xE1, which the recorder ignores); the host takes the board's bit 7
    // for its stop bit: low in 0x61 (framing error), high in 0xE1 (0x61).
    {"Host7BitsLosesBit7", {921600, format(7)},
     {0x61}, {{0xE1, 0}},
     {0x61, 0xE1}, {{0x61, true, false}, {0x61, false, false}}},
    // Even parity: the board reads the host's parity bit as its stop bit,
    // high for 0x61 (three ones), low for 0x63; the host reads the board's
    // stop bit (high) as parity, wrong for 0x60 (two ones).
    {"HostEvenParity", {921600, format(8, Parity::even)},
     {0x61, 0x63}, {{0x61, 0}, {0x63, kFe}},
     {0x61}, {{0x61, false, false}}},
    {"HostEvenParityOnAByteWithEvenOnes", {921600, format(8, Parity::even)},
     {}, {},
     {0x60}, {{0x60, false, true}}},
    // Two stop bits only leave the line idle longer: nothing changes.
    {"HostTwoStopBits", {921600, format(8, Parity::none, 2)},
     {0x62, 0x61}, {{0x62, 0}, {0x61, 0}},
     {0x62, 0x61}, {{0x62, false, false}, {0x61, false, false}}},
};

class Line : public ::testing::TestWithParam<LineCase> {};

TEST_P(Line, BothEndsGetWhatTheSettingsGive) {
    const LineCase& c = GetParam();
    board::Board b;
    usart3_like_the_recorder(b);
    bench::SerialAdapter host(b, c.host);
    std::vector<HostGot> host_got;
    host.on_receive([&](const bench::HostByte& h) { host_got.push_back({h.value, h.framing_error, h.parity_error}); });

    for (std::uint8_t v : c.host_sends) host.send(v);
    const Tick host_bit = 168000000 / c.host.baud + 1;
    EXPECT_EQ(board_reads(b, 12 * host_bit * (c.host_sends.size() + 1)), c.board_gets) << "at the board";

    for (std::uint8_t v : c.board_sends) {
        while (!(board_test::rd(b, kSr) & kTxe)) b.advance(10);
        board_test::wr(b, kDr, v);
    }
    b.advance(12 * host_bit * (c.board_sends.size() + 1));
    host.poll();
    EXPECT_EQ(host_got, c.host_gets) << "at the host";
}

INSTANTIATE_TEST_SUITE_P(Settings, Line, ::testing::ValuesIn(kCases), [](const auto& info) { return info.param.name; });

// The receiver's three samples in the middle of a bit (8, 9 and 10 of 16)
// decide it by majority; disagreement sets NF. Driven straight onto PC11.
struct GlitchCase {
    const char* name;
    Tick low_from, low_to;       // a low pulse, in CPU cycles from its start
    Tick high_from, high_to;     // then a high glitch inside it (0, 0: none)
    bool received;
    BoardGot got;
};
void PrintTo(const GlitchCase& c, std::ostream* os) { *os << c.name; }

// Samples 8, 9, 10 of bit k sit at k * 180 + 84, 96 and 107 cycles.
const GlitchCase kGlitches[] = {
    {"CleanBreakOfOneFrame", 0, 10 * kBit, 0, 0, true, {0x00, kFe}},
    {"NineBitsLowThenStop", 0, 9 * kBit, 0, 0, true, {0x00, 0}},
    {"OneSampleOfBit3High", 0, 9 * kBit, 4 * kBit + 90, 4 * kBit + 100, true, {0x00, kNf}},
    {"TwoSamplesOfBit3High", 0, 9 * kBit, 4 * kBit + 90, 4 * kBit + 110, true, {0x08, kNf}},
    {"ShortLowPulseIsNoStartBit", 0, 40, 0, 0, false, {}},
    {"StartBitWithOneSampleHigh", 0, 9 * kBit, 90, 100, true, {0x00, kNf}},
    // An edge on a sample's own tick is what that sample reads.
    {"HighFromSample9OfBit3On", 0, 9 * kBit, 4 * kBit + 96, 4 * kBit + 100, true, {0x00, kNf}},
    {"HighFromSample8OfBit3On", 0, 9 * kBit, 4 * kBit + 84, 4 * kBit + 100, true, {0x08, kNf}},
};

class Sampling : public ::testing::TestWithParam<GlitchCase> {};

TEST_P(Sampling, MajorityOfThreeSamplesAndNoiseFlag) {
    const GlitchCase& c = GetParam();
    board::Board b;
    usart3_like_the_recorder(b);
    board::SerialLine& rx = b.pins().line({'C', 11});
    const Tick t0 = b.now();
    rx.drive(t0 + c.low_from, false);
    if (c.high_to > c.high_from) {
        rx.drive(t0 + c.high_from, true);
        rx.drive(t0 + c.high_to, false);
    }
    rx.drive(t0 + c.low_to, true);
    const std::vector<BoardGot> got = board_reads(b, 30 * kBit);
    if (c.received) {
        EXPECT_EQ(got, std::vector<BoardGot>{c.got});
    } else {
        EXPECT_TRUE(got.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Glitches, Sampling, ::testing::ValuesIn(kGlitches), [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// A host UART at 9600 baud on a dump at 933,333 bit/s finds a falling edge
// almost everywhere and a start bit that holds now and then: it must keep
// up with the line (and keep only the few edges it may still sample), not
// fall further behind with every frame it tries.
TEST(Receiver, OnALineItCannotFollowKeepsUpWithThePresent) {
    board::Board b;
    usart3_like_the_recorder(b);
    bench::SerialAdapter host(b, {9600, format(8)});
    std::vector<bench::HostByte> got;
    host.on_receive([&](const bench::HostByte& h) { got.push_back(h); });
    const board::SerialLine& pc10 = b.pins().line({'C', 10});
    std::size_t most_kept = 0;
    for (int k = 0; k < 4000; ++k) {
        while (!(board_test::rd(b, kSr) & kTxe)) b.advance(10);
        board_test::wr(b, kDr, static_cast<std::uint32_t>((k * 37 + k / 7) & 0xFF));
        most_kept = std::max(most_kept, pc10.edges_kept());
    }
    const Tick end = b.now() + 10 * kBit;
    b.advance(10 * kBit);
    host.poll();
    const Tick host_frame = 10 * 168000000 / 9600;
    ASSERT_FALSE(got.empty());
    EXPECT_GT(got.back().start, end - 3 * host_frame) << "the host's UART lags behind the line";
    // At most one edge a board bit over two of the host's frames.
    EXPECT_LT(most_kept, 2 * host_frame / kBit) << "edges kept beyond what the host's UART may still sample";
}

// The board's receiver on a sender four times its rate: pulses shorter than
// its start-bit check come and go; it must keep up all the same.
TEST(Receiver, OfTheBoardOnAFasterSenderKeepsUpWithThePresent) {
    board::Board b;
    usart3_like_the_recorder(b);
    bench::SerialAdapter host(b, {4000000, format(8)});   // 42 CPU cycles a bit
    for (int k = 0; k < 3000; ++k) host.send(static_cast<std::uint8_t>((k * 37 + k / 7) & 0xFF));
    const board::SerialLine& pc11 = b.pins().line({'C', 11});
    std::size_t most_kept = 0;
    Tick last_byte = 0;
    const Tick end = b.now() + 3000 * 10 * 42;
    while (b.now() < end + 4 * 10 * kBit) {
        b.advance(50);
        most_kept = std::max(most_kept, pc11.edges_kept());
        if (board_test::rd(b, kSr) & kRxne) {
            board_test::rd(b, kDr);
            last_byte = b.now();
        }
    }
    EXPECT_GT(last_byte, end - 3 * 10 * kBit) << "the board's receiver lags behind the line";
    // At most one edge a host bit over two of the board's frames, and the
    // 16 frames the adapter puts on the line in one go.
    EXPECT_LT(most_kept, (2 * 10 * kBit + 16 * 10 * 42) / 42) << "edges kept beyond what the board's receiver may still sample";
}

}  // namespace

namespace {

// Half a stop bit is sampled in the middle of that half, a whole one in its
// own middle: a sender whose stop bit lasts 0.4 of a bit passes the first.
TEST(Receiver, HalfAStopBitIsSampledInTheMiddleOfTheHalf) {
    board::SerialLine line;
    line.on_drive([](Tick, bool) {});   // a receiver listens: the edges are kept
    const board::BitTime bit{kBit, 1};
    line.drive(1000, false);                           // start bit, then eight low data bits
    line.drive(1000 + 9 * kBit, true);                 // the stop bit
    line.drive(1000 + 9 * kBit + 2 * kBit / 5, false);
    FrameFormat f = format(8);
    f.stop_half_bits = 1;
    const board::ReceivedFrame half = line.sample_frame(1000, f, bit);
    EXPECT_TRUE(half.started);
    EXPECT_FALSE(half.framing_error);
    f.stop_half_bits = 2;
    EXPECT_TRUE(line.sample_frame(1000, f, bit).framing_error);
}

}  // namespace
