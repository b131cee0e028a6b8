// Core helpers in the driver library's style: the system tick clock source.
#pragma once

#include "stm32f4xx.h"

inline constexpr uint32_t LL_SYSTICK_CLKSOURCE_HCLK_DIV8 = 0u;
inline constexpr uint32_t LL_SYSTICK_CLKSOURCE_HCLK = SysTick_CTRL_CLKSOURCE_Msk;

static inline void LL_SYSTICK_SetClkSource(uint32_t Source) {
    SysTick->CTRL = (SysTick->CTRL & ~SysTick_CTRL_CLKSOURCE_Msk) | Source;
}
static inline uint32_t LL_SYSTICK_GetClkSource(void) { return SysTick->CTRL & SysTick_CTRL_CLKSOURCE_Msk; }
static inline void LL_SYSTICK_EnableIT(void) { SysTick->CTRL |= SysTick_CTRL_TICKINT_Msk; }
static inline void LL_SYSTICK_DisableIT(void) { SysTick->CTRL &= ~SysTick_CTRL_TICKINT_Msk; }
// Reading clears the flag.
static inline uint32_t LL_SYSTICK_IsActiveCounterFlag(void) {
    return (SysTick->CTRL & SysTick_CTRL_COUNTFLAG_Msk) == SysTick_CTRL_COUNTFLAG_Msk ? 1u : 0u;
}
