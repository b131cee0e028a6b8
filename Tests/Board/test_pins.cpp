// The chip's pins as levels over time: what a logic analyser on PC10, PC11
// and the LED pins would record, in tick order across the pins.
#include <gtest/gtest.h>

#include <vector>

#include "usart3.h"
#include "bench/serial_adapter.h"
#include "board/board.h"
#include "bus.h"
#include "pin_watch.h"

using namespace board;
using namespace board_test;
using namespace bench_test;

namespace {

constexpr std::uint32_t GPIOD_MODER = REG_ADDRESS(GPIOD_BASE, GPIO_TypeDef, MODER),
                        GPIOD_BSRR = REG_ADDRESS(GPIOD_BASE, GPIO_TypeDef, BSRR);


TEST(Pins, Pc10CarriesEachBitOfAFrameAtTheBaudRateTickAndInterleavesWithAnLedChange) {
    Board b;
    usart3_like_the_recorder(b);
    wr(b, GPIOD_MODER, 0x55000000);
    PinWatch w(b);
    const Tick t0 = b.now();
    wr(b, kDr, 0x55);   // start, then 1 0 1 0 1 0 1 0 from bit 0 up, then the stop bit
    b.advance(100);
    const Tick led = b.now();
    wr(b, GPIOD_BSRR, 1u << 12);   // LD4 on while the frame is being sent
    b.advance(2000);
    b.pins().settle();
    std::vector<PinChange> want;
    for (int k = 0; k < 10; ++k) {
        if (k * kBit > 100 && (k - 1) * kBit <= 100) want.push_back({'D', 12, led, true});
        want.push_back({'C', 10, t0 + k * kBit, k % 2 == 1});
    }
    EXPECT_EQ(w.seen, want);
    EXPECT_TRUE(b.pins().level({'C', 10}));   // idle high again
}

TEST(Pins, Pc11CarriesTheHostsFramesAtTheHostsOwnRate) {
    Board b;
    usart3_like_the_recorder(b);
    bench::SerialAdapter host(b, {100000, {}});   // 1680 CPU cycles a bit
    PinWatch w(b);
    const Tick t0 = b.now();
    host.send(0x0F);   // bits 0..3 high, 4..7 low
    host.send(0xF0);   // follows at once: bits 0..3 low, 4..7 high
    EXPECT_TRUE(b.pins().level({'C', 11}) == false) << "the start bit begins at once";
    b.advance(21 * 1680);
    b.pins().settle();
    const Tick t1 = t0 + 10 * 1680;
    EXPECT_EQ(w.seen, (std::vector<PinChange>{{'C', 11, t0, false},
                                           {'C', 11, t0 + 1680, true},
                                           {'C', 11, t0 + 5 * 1680, false},
                                           {'C', 11, t0 + 9 * 1680, true},
                                           {'C', 11, t1, false},
                                           {'C', 11, t1 + 5 * 1680, true}}));
}

TEST(Pins, ChangesAheadOfTheBoardsTimeWaitUntilItGetsThere) {
    Board b;
    usart3_like_the_recorder(b);
    PinWatch w(b);
    const Tick t0 = b.now();
    wr(b, kDr, 0x00);
    b.advance(3 * kBit);
    EXPECT_EQ(w.seen, (std::vector<PinChange>{{'C', 10, t0, false}}));
    EXPECT_FALSE(b.pins().level({'C', 10}));
    b.advance(7 * kBit);   // the frame's end: its stop bit edge is handed on
    EXPECT_EQ(w.seen, (std::vector<PinChange>{{'C', 10, t0, false}, {'C', 10, t0 + 9 * kBit, true}}));
}

}  // namespace
