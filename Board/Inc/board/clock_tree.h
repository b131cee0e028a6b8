// The bus and kernel clocks as the modelled RCC registers give them. The RCC
// model keeps one instance up to date; every peripheral model reads its rates
// from it, so a wrong divider shows up as wrong timing.
#pragma once

#include <cstdint>

#include "board/tick.h"

namespace board {

struct ClockTree {
    std::uint32_t sysclk_hz = 16000000;
    std::uint32_t hclk_hz = 16000000;
    std::uint32_t pclk1_hz = 16000000;
    std::uint32_t pclk2_hz = 16000000;
    std::uint32_t apb1_timer_hz = 16000000;  // twice PCLK1 when its divider is above 1
    std::uint32_t apb2_timer_hz = 16000000;

    // Each bus clock is HCLK divided by a power of two, so one period of it is
    // a whole number of CPU cycles.
    Tick cycles_per_pclk1() const { return hclk_hz / pclk1_hz; }
    Tick cycles_per_pclk2() const { return hclk_hz / pclk2_hz; }
    // The timer clock may equal HCLK (divider 1 on the bus) or half of it.
    Tick cycles_per_apb1_timer_tick() const { return hclk_hz / apb1_timer_hz; }
    Tick cycles_per_apb2_timer_tick() const { return hclk_hz / apb2_timer_hz; }
};

}  // namespace board
