// Core helpers in the driver library's style: the system tick clock source.
#pragma once

#include "stm32f4xx.h"

inline constexpr uint32_t LL_SYSTICK_CLKSOURCE_HCLK_DIV8 = 0u;
inline constexpr uint32_t LL_SYSTICK_CLKSOURCE_HCLK = SysTick_CTRL_CLKSOURCE_Msk;

