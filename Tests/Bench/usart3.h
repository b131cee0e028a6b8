// USART3 set up by registers as the recorder's firmware leaves it (PCLK1 at
// 42 MHz, BRR 0x2D: 933,333 bit/s, 8N1, transmitter and receiver on), with
// no firmware running: the test reads and writes the registers itself.
#pragma once

#include <cstdint>

#include "board/board.h"
#include "bus.h"

namespace bench_test {

inline constexpr std::uint32_t kUsart3 = 0x40004800, kSr = kUsart3 + 0x00, kDr = kUsart3 + 0x04,
                               kBrr = kUsart3 + 0x08, kCr1 = kUsart3 + 0x0C, kCr2 = kUsart3 + 0x10;
inline constexpr std::uint32_t kPe = 1u << 0, kFe = 1u << 1, kNf = 1u << 2, kOre = 1u << 3, kRxne = 1u << 5,
                               kTxe = 1u << 7;
inline constexpr board::Tick kBit = 180;   // CPU cycles per bit: 45 PCLK1 cycles of 4 CPU cycles

inline void usart3_like_the_recorder(board::Board& b) {
    ASSERT_TRUE(board_test::clock_setup(b));
    board_test::set_bits(b, board_test::RCC_APB1ENR, 1u << 18);   // USART3EN
    board_test::set_bits(b, board_test::RCC_AHB1ENR, 0x0C);       // GPIOC, GPIOD
    board_test::wr(b, kBrr, 0x2D);
    board_test::wr(b, kCr1, 0x200C);
    b.advance(20 * kBit);   // past the idle frame that enabling the transmitter sends
}

}  // namespace bench_test
