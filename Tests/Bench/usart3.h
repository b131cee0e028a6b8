// USART3 set up by registers as the recorder's firmware leaves it (PCLK1 at
// 42 MHz, BRR 0x2D: 933,333 bit/s, 8N1, transmitter and receiver on), with
// no firmware running: the test reads and writes the registers itself.
#pragma once

#include <cstdint>

#include "board/board.h"
#include "bus.h"

namespace bench_test {

inline constexpr std::uint32_t kSr = REG_ADDRESS(USART3_BASE, USART_TypeDef, SR),
                               kDr = REG_ADDRESS(USART3_BASE, USART_TypeDef, DR),
                               kBrr = REG_ADDRESS(USART3_BASE, USART_TypeDef, BRR),
                               kCr1 = REG_ADDRESS(USART3_BASE, USART_TypeDef, CR1),
                               kCr2 = REG_ADDRESS(USART3_BASE, USART_TypeDef, CR2);
inline constexpr std::uint32_t kPe = USART_SR_PE, kFe = USART_SR_FE, kNf = USART_SR_NE, kOre = USART_SR_ORE,
                               kRxne = USART_SR_RXNE, kTxe = USART_SR_TXE;
inline constexpr board::Tick kBit = 180;   // CPU cycles per bit: 45 PCLK1 cycles of 4 CPU cycles

inline void usart3_like_the_recorder(board::Board& b) {
    ASSERT_TRUE(board_test::clock_setup(b));
    board_test::set_bits(b, board_test::RCC_APB1ENR, RCC_APB1ENR_USART3EN);
    board_test::set_bits(b, board_test::RCC_AHB1ENR, 0x0C);       // GPIOC, GPIOD
    board_test::wr(b, kBrr, 0x2D);
    board_test::wr(b, kCr1, 0x200C);
    b.advance(20 * kBit);   // past the idle frame that enabling the transmitter sends
}

}  // namespace bench_test
