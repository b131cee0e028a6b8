// The serial port as the host and the serial handler see it: bytes on the
// line with their times, and the status flags around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "device.h"
#include "running_clocks.h"
#include "board/clock_tree.h"
#include "board/sim_clock.h"
#include "board/usart.h"

namespace board::usart_tests {
namespace {

// Offsets for the USART's register interface. Reads through it have side effects: SR then DR is a
// clearing sequence for some flags, which the tests below rely on.
constexpr std::uint32_t SR = REG_OFFSET(USART_TypeDef, SR), DR = REG_OFFSET(USART_TypeDef, DR),
                        BRR = REG_OFFSET(USART_TypeDef, BRR), CR1 = REG_OFFSET(USART_TypeDef, CR1),
                        CR2 = REG_OFFSET(USART_TypeDef, CR2);
constexpr std::uint32_t kRxne = USART_SR_RXNE, kTc = USART_SR_TC, kTxe = USART_SR_TXE, kOre = USART_SR_ORE,
                        kIdle = USART_SR_IDLE;
constexpr std::uint32_t kRe = USART_CR1_RE, kTe = USART_CR1_TE, kIdleIe = USART_CR1_IDLEIE, kRxneIe = USART_CR1_RXNEIE,
                        kTcIe = USART_CR1_TCIE, kTxeIe = USART_CR1_TXEIE, kM = USART_CR1_M, kUe = USART_CR1_UE,
                        kOver8 = USART_CR1_OVER8;
constexpr std::uint32_t kLine = kUe | kTe | kRe;   // 0x200C
constexpr Tick kChar = 1800;                       // 10 bits x 45 PCLK1 cycles x 4 CPU cycles

using board::testing::running_tree;

// Joins a USART to two simulated lines and records what leaves on TX. The USART is declared after
// the clock, tree and lines its constructor takes, and the frame watcher captures this, so a bench
// must not be copied or moved.
struct UsartBench {
    explicit UsartBench(std::uint32_t cr1 = kLine, std::uint32_t brr = 0x2D)
        : tree(running_tree()), usart(clock, tree, Usart::Bus::Apb1, tx, rx) {
        // The rate goes in before CR1, because enabling the transmitter starts an idle frame whose
        // length depends on BRR.
        usart.write(BRR, brr);
        usart.write(CR1, cr1);
        usart.tx_line().watch_frames([this](const LineByte& b) { sent.push_back(b); });
    }
    // A sender on RX at the USART's own rate and format: starts now, or
    // back to back after what it is still sending.
    void host_send(std::uint16_t value) {
        // send_frame() returns when the frame ends, and the next call starts no earlier than that.
        // Two calls at time t therefore occupy t to t + kChar and t + kChar to t + 2 x kChar.
        // Format and bit time are taken at the call, so the USART must be configured first.
        host_free = usart.rx_line().send_frame(std::max(host_free, now()), usart.frame_format(), usart.bit_time(), value);
    }
    // Past the idle frame that enabling the transmitter sends first.
    void settle() { clock.run_until(clock.now() + 100000); }
    void advance_to(Tick t) { clock.run_until(t); }
    Tick now() const { return clock.now(); }

    SimClock clock;
    ClockTree tree;
    board::SerialLine tx, rx;
    Usart usart;
    std::vector<LineByte> sent;   // frames that left TX
    Tick host_free = 0;
};

// The line as {value, start, end} triples, which compare and print.
using Char = std::tuple<int, Tick, Tick>;
// Idle frames do not appear in the result, since the watcher is not given them.
std::vector<Char> line(const UsartBench& b) {
    std::vector<Char> out;
    for (const LineByte& c : b.sent) out.emplace_back(c.value, c.start, c.end);
    return out;
}

TEST(Usart, ResetStatusShowsAnEmptyIdleTransmitter) {
    // Built without the bench, whose constructor writes BRR and CR1, so that SR shows its reset
    // value: TXE and TC set, the rest clear.
    SimClock clock;
    ClockTree tree = running_tree();
    board::SerialLine tx, rx;
    Usart usart(clock, tree, Usart::Bus::Apb1, tx, rx);
    EXPECT_EQ(usart.read(SR), 0xC0u);
}

TEST(Usart, EnablingTheTransmitterSendsAnIdleFrameFirst) {
    // Starting with CR1 at 0 keeps the transmitter off, so the idle frame begins at the known
    // cycle 1000. It ends at 2800, and 0x55 then takes 2800 to 4600.
    UsartBench b(0);
    b.advance_to(1000);
    b.usart.write(CR1, kLine);
    b.usart.write(DR, 0x55);
    EXPECT_EQ(b.usart.read(SR) & kTxe, 0u);      // waits behind the idle frame
    b.advance_to(1000 + 4 * kChar);
    EXPECT_EQ(line(b), (std::vector<Char>{{0x55, 1000 + kChar, 1000 + 2 * kChar}}));
}

TEST(Usart, BytesWrittenOnTxeGoOutBackToBack) {
    UsartBench b;
    b.settle();
    const Tick t0 = b.now();
    b.usart.write(DR, 'x');
    EXPECT_EQ(b.usart.read(SR) & kTxe, kTxe);    // moved into the idle shift register at once
    b.usart.write(DR, 'y');
    EXPECT_EQ(b.usart.read(SR) & kTxe, 0u);      // waits for the shift register
    // One cycle before 'x' ends, 'y' still waits in DR. At the boundary it moves to the shift
    // register and TXE sets, leaving a whole character time to write 'z' without a gap on the
    // line.
    b.advance_to(t0 + kChar - 1);
    EXPECT_EQ(b.usart.read(SR) & kTxe, 0u);
    b.advance_to(t0 + kChar);
    EXPECT_EQ(b.usart.read(SR) & kTxe, kTxe);
    b.usart.write(DR, 'z');
    b.advance_to(t0 + 10 * kChar);
    EXPECT_EQ(line(b), (std::vector<Char>{{'x', t0, t0 + kChar},
                                                     {'y', t0 + kChar, t0 + 2 * kChar},
                                                     {'z', t0 + 2 * kChar, t0 + 3 * kChar}}));
}

TEST(Usart, WriteWhileTxeIsClearReplacesTheWaitingByte) {
    UsartBench b;
    b.settle();
    // The first byte goes straight to the shift register, the second waits in DR, and the third
    // overwrites it there, so 1 and 3 are sent.
    b.usart.write(DR, 1);
    b.usart.write(DR, 2);
    b.usart.write(DR, 3);
    b.advance_to(b.now() + 5 * kChar);
    ASSERT_EQ(b.sent.size(), 2u);
    EXPECT_EQ(b.sent[0].value, 1);
    EXPECT_EQ(b.sent[1].value, 3);
}

// The expected length is the bits in a frame x PCLK1 cycles per bit x hclk_hz / pclk1_hz.
// NineDataBits has 11 bits: 11 x 45 x 4 = 1980 cycles.
struct FrameCase {
    const char* name;
    std::uint32_t brr;
    std::uint32_t cr1;
    std::uint32_t cr2;
    std::uint32_t hclk_hz;
    std::uint32_t pclk1_hz;
    Tick cycles;          // one character in CPU cycles
};

class UsartFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(UsartFrame, CharacterTakesItsBitsTimesBrrBusCycles) {
    const FrameCase& c = GetParam();
    // The USART starts disabled so that clocks and stop bits are in place before the CR1 write
    // below starts the idle frame.
    UsartBench b(0, c.brr);
    b.tree.hclk_hz = c.hclk_hz;
    b.tree.pclk1_hz = c.pclk1_hz;
    b.usart.write(CR2, c.cr2);
    b.usart.write(CR1, kLine | c.cr1);
    b.settle();
    const Tick t0 = b.now();
    b.usart.write(DR, 0xA5);
    // Queued behind the first byte, so its start time also shows that the first frame ends exactly
    // when expected, stop bits included.
    b.usart.write(DR, 0x5A);
    b.advance_to(t0 + 3 * c.cycles);
    EXPECT_EQ(line(b), (std::vector<Char>{{0xA5, t0, t0 + c.cycles},
                                                     {0x5A, t0 + c.cycles, t0 + 2 * c.cycles}}));
}

// One and a half stop bits make 10.5 bits, written as 21 half bits: 21 x 45 x 2 = 1890 cycles.
// With OVER8 the fraction of BRR counts eighths, so 0x2D means 2 x 8 + 5 = 21 bus cycles per bit
// instead of 45.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsartFrame,
    ::testing::Values(FrameCase{"Recorder8N1", 0x2D, 0, 0, 168000000, 42000000, 10 * 45 * 4},
                      FrameCase{"NineDataBits", 0x2D, kM, 0, 168000000, 42000000, 11 * 45 * 4},
                      FrameCase{"TwoStopBits", 0x2D, 0, 2u << 12, 168000000, 42000000, 11 * 45 * 4},
                      FrameCase{"OneAndAHalfStopBits", 0x2D, 0, 3u << 12, 168000000, 42000000, 21 * 45 * 2},
                      FrameCase{"Oversampling8", 0x2D, kOver8, 0, 168000000, 42000000, 10 * (2 * 8 + 5) * 4},
                      FrameCase{"BusAtHalfHclk", 0x2D, 0, 0, 168000000, 84000000, 10 * 45 * 2},
                      FrameCase{"ResetClocks", 0x8B, 0, 0, 16000000, 16000000, 10 * 0x8B}),
    [](const auto& info) { return info.param.name; });

TEST(Usart, TransmissionCompleteSetsWhenTheLastCharacterEnds) {
    UsartBench b(kLine | kTcIe);
    b.settle();
    // This read matters beyond its check: it is the first half of the sequence that clears TC, and
    // the DR write below completes it.
    EXPECT_EQ(b.usart.read(SR) & kTc, kTc);
    const Tick t0 = b.now();
    b.usart.write(DR, 'p');                      // after the SR read: clears TC
    b.usart.write(DR, 'q');
    EXPECT_EQ(b.usart.read(SR) & kTc, 0u);
    EXPECT_FALSE(b.usart.irq());
    // TC needs both an ended frame and an empty DR; at this boundary 'q' is still waiting, so the
    // flag stays clear until the second frame ends.
    b.advance_to(t0 + kChar);
    EXPECT_EQ(b.usart.read(SR) & kTc, 0u);       // 'q' follows at once
    b.advance_to(t0 + 2 * kChar - 1);
    EXPECT_EQ(b.usart.read(SR) & kTc, 0u);
    b.advance_to(t0 + 2 * kChar);
    EXPECT_EQ(b.usart.read(SR) & kTc, kTc);
    EXPECT_TRUE(b.usart.irq());

    b.usart.write(SR, ~kTc);                     // writing 0 clears it
    EXPECT_EQ(b.usart.read(SR) & kTc, 0u);
    b.usart.write(SR, kTc);                      // writing 1 sets nothing
    EXPECT_EQ(b.usart.read(SR) & kTc, 0u);
}

TEST(Usart, DataWriteWithoutAStatusReadLeavesTcSet) {
    UsartBench b;
    b.settle();
    b.usart.write(DR, 'p');
    // status() looks at the flags without counting as a software read of SR, so checking through
    // it cannot arm a clearing sequence.
    EXPECT_EQ(b.usart.status() & kTc, kTc);
}

TEST(Usart, EmptyTransmitRegisterRequestsTheInterruptWhileEnabled) {
    UsartBench b;
    b.settle();
    EXPECT_FALSE(b.usart.irq());
    b.usart.write(CR1, kLine | kTxeIe);
    EXPECT_TRUE(b.usart.irq());                  // idle transmitter: TXE set
    b.usart.write(DR, 1);
    // The first byte moves on to the shift register and leaves TXE set; a second is needed to fill
    // DR and drop the request.
    b.usart.write(DR, 2);
    EXPECT_FALSE(b.usart.irq());
}

TEST(Usart, ReceivedByteArrivesAfterOneCharacterTime) {
    UsartBench b(kLine | kRxneIe);
    b.settle();
    const Tick t0 = b.now();
    b.host_send('a');
    // RXNE sets at the end of the whole frame, stop bit included, so one cycle earlier there is
    // neither flag nor interrupt. Reading DR later clears both.
    b.advance_to(t0 + kChar - 1);
    EXPECT_EQ(b.usart.read(SR) & kRxne, 0u);
    EXPECT_FALSE(b.usart.irq());
    b.advance_to(t0 + kChar);
    EXPECT_EQ(b.usart.read(SR) & kRxne, kRxne);
    EXPECT_TRUE(b.usart.irq());
    EXPECT_EQ(b.usart.read(DR), 'a');
    EXPECT_EQ(b.usart.read(SR) & kRxne, 0u);
    EXPECT_FALSE(b.usart.irq());
    EXPECT_TRUE(b.sent.empty());         // nothing echoes
}

TEST(Usart, SecondByteWithTheFirstUnreadOverrunsAndIsLost) {
    UsartBench b(kLine | kRxneIe);
    b.settle();
    const Tick t0 = b.now();
    b.host_send('a');
    b.host_send('b');                      // follows back to back
    b.advance_to(t0 + 2 * kChar - 1);
    // The flags are checked with status() here because read(SR) would let the next DR read clear
    // ORE, which this test wants to see survive.
    EXPECT_EQ(b.usart.status() & kOre, 0u);
    b.advance_to(t0 + 2 * kChar);
    EXPECT_EQ(b.usart.status() & (kRxne | kOre), kRxne | kOre);

    // The overrun leaves DR holding 'a', and 'b' is discarded. This read clears RXNE alone.
    EXPECT_EQ(b.usart.read(DR), 'a');            // no status read before: ORE stays
    EXPECT_EQ(b.usart.status() & (kRxne | kOre), kOre);
    EXPECT_TRUE(b.usart.irq());                  // overrun also requests with RXNEIE
    // Reading SR and then DR, in that order, clears ORE; the data read here is of no interest.
    b.usart.read(SR);
    b.usart.read(DR);
    EXPECT_EQ(b.usart.status() & kOre, 0u);
    EXPECT_FALSE(b.usart.irq());
}

TEST(Usart, IdleLineFlagsOnceAfterAReceivedByte) {
    UsartBench b(kLine | kIdleIe);
    b.settle();
    const Tick t0 = b.now();
    b.host_send('a');
    // The byte ends at t0 + kChar and the line must then stay quiet for one full character, so
    // IDLE sets at t0 + 2 x kChar. The long silence during settle() sets nothing, as no byte had
    // come before it.
    b.advance_to(t0 + 2 * kChar - 1);
    EXPECT_EQ(b.usart.status() & kIdle, 0u);
    b.advance_to(t0 + 2 * kChar);
    EXPECT_EQ(b.usart.status() & kIdle, kIdle);
    EXPECT_TRUE(b.usart.irq());
    b.usart.read(SR);
    b.usart.read(DR);
    EXPECT_EQ(b.usart.status() & kIdle, 0u);
    b.advance_to(t0 + 10 * kChar);
    EXPECT_EQ(b.usart.status() & kIdle, 0u);     // not again without a new byte
}

TEST(Usart, ByteStoreToDataSendsItWithoutConsumingTheReceivedByte) {
    UsartBench b;
    b.settle();
    b.host_send('r');
    b.advance_to(b.now() + kChar);
    ASSERT_EQ(b.usart.status() & kRxne, kRxne);
    // The mask 0xFF selects the low byte, so 0x34 is sent out of 0x1234. The store must not read
    // DR to merge the other bits, as such a read would clear RXNE and lose the received byte.
    b.usart.write_part(DR, 0x1234, 0xFF);
    EXPECT_EQ(b.usart.status() & kRxne, kRxne);
    b.advance_to(b.now() + kChar);
    ASSERT_EQ(b.sent.size(), 1u);
    EXPECT_EQ(b.sent[0].value, 0x34);
}

TEST(Usart, ReceiverOffDropsTheByte) {
    // RE is left out while the host still drives the line. Two character times pass, so a frame
    // taken in by mistake would have set RXNE by then.
    UsartBench b(kUe | kTe);
    b.settle();
    b.host_send('a');
    b.advance_to(b.now() + 2 * kChar);
    EXPECT_EQ(b.usart.status() & (kRxne | kOre), 0u);
}

}  // namespace
}  // namespace board::usart_tests
