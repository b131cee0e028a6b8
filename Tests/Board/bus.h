// Register access for the board tests: word accesses that must reach a
// register, and the clock set-up as the firmware performs it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "board/board.h"
#include "device.h"

namespace board_test {

inline std::uint32_t rd(board::Board& b, std::uint32_t address) {
    board::BusResult r = b.read(address, 4);
    EXPECT_TRUE(r.ok) << std::hex << address;
    return r.value;
}

inline void wr(board::Board& b, std::uint32_t address, std::uint32_t value) {
    EXPECT_TRUE(b.write(address, 4, value)) << std::hex << address;
}

inline void set_bits(board::Board& b, std::uint32_t address, std::uint32_t bits) {
    wr(b, address, rd(b, address) | bits);
}

inline void modify(board::Board& b, std::uint32_t address, std::uint32_t clear, std::uint32_t set) {
    wr(b, address, (rd(b, address) & ~clear) | set);
}

// Polls like a busy loop, a few cycles per pass; false if `done` never holds
// within `limit` cycles.
inline bool wait_for(board::Board& b, const std::function<bool()>& done,
                     board::Tick limit = 1'000'000) {
    const board::Tick end = b.now() + limit;
    while (!done()) {
        if (b.now() >= end) return false;
        b.advance(8);
    }
    return true;
}

inline constexpr std::uint32_t RCC_CR = REG_ADDRESS(RCC_BASE, RCC_TypeDef, CR),
                               RCC_PLLCFGR = REG_ADDRESS(RCC_BASE, RCC_TypeDef, PLLCFGR),
                               RCC_CFGR = REG_ADDRESS(RCC_BASE, RCC_TypeDef, CFGR),
                               RCC_AHB1ENR = REG_ADDRESS(RCC_BASE, RCC_TypeDef, AHB1ENR),
                               RCC_APB1ENR = REG_ADDRESS(RCC_BASE, RCC_TypeDef, APB1ENR),
                               RCC_APB2ENR = REG_ADDRESS(RCC_BASE, RCC_TypeDef, APB2ENR);
inline constexpr std::uint32_t FLASH_ACR = REG_ADDRESS(FLASH_R_BASE, FLASH_TypeDef, ACR),
                               PWR_CR = REG_ADDRESS(PWR_BASE, PWR_TypeDef, CR);
inline constexpr std::uint32_t HSEON = RCC_CR_HSEON, HSERDY = RCC_CR_HSERDY, PLLON = RCC_CR_PLLON,
                               PLLRDY = RCC_CR_PLLRDY;

// The register steps of the firmware's clock set-up: 5 wait states, scale 1,
// HSE, PLL 8 MHz / 8 * 336 / 2, AHB /1, APB1 /4, APB2 /2, switch to the PLL.
// Returns false where the firmware would wait forever (no wait may take more
// than `limit` cycles).
inline bool clock_setup(board::Board& b, board::Tick limit = 1'000'000) {
    set_bits(b, RCC_APB1ENR, 1u << 28);   // PWREN, as main does first
    modify(b, FLASH_ACR, 0xF, 5);
    if (!wait_for(b, [&] { return (rd(b, FLASH_ACR) & 0xF) == 5; }, limit)) return false;
    set_bits(b, PWR_CR, 1u << 14);
    set_bits(b, RCC_CR, HSEON);
    if (!wait_for(b, [&] { return rd(b, RCC_CR) & HSERDY; }, limit)) return false;
    modify(b, RCC_PLLCFGR, 0x00407FFF, 0x00400000 | 8 | (336 << 6));
    modify(b, RCC_PLLCFGR, 0x00030000, 0);
    set_bits(b, RCC_CR, PLLON);
    if (!wait_for(b, [&] { return rd(b, RCC_CR) & PLLRDY; }, limit)) return false;
    modify(b, RCC_CFGR, 0xF0, 0);
    modify(b, RCC_CFGR, 0x1C00, 0x1400);
    modify(b, RCC_CFGR, 0xE000, 0x8000);
    modify(b, RCC_CFGR, 0x3, 0x2);
    return wait_for(b, [&] { return (rd(b, RCC_CFGR) & 0xC) == 0x8; }, limit);
}

}  // namespace board_test
