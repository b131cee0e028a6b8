// System tick set-up and the recorded core clock.
#pragma once

#include "stm32f4xx.h"
#include "stm32f4xx_ll_cortex.h"

// Counts the processor clock and wraps Ticks times a second, without an
// exception. Each register is written whole.
static inline void LL_InitTick(uint32_t HCLKFrequency, uint32_t Ticks) {
    SysTick->LOAD = (HCLKFrequency / Ticks) - 1u;
    SysTick->VAL = 0u;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_ENABLE_Msk;
}

// SysTick wraps once per millisecond of an HCLKFrequency clock.
void LL_Init1msTick(uint32_t HCLKFrequency);

// Records the core clock in SystemCoreClock.
void LL_SetSystemCoreClock(uint32_t HCLKFrequency);
