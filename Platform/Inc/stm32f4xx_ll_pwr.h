// Power controller: regulator voltage scaling and backup domain access.
#pragma once

#include "stm32f4xx.h"

// Scale 1 (VOS set) allows the full 168 MHz.
inline constexpr uint32_t LL_PWR_REGU_VOLTAGE_SCALE1 = PWR_CR_VOS;
inline constexpr uint32_t LL_PWR_REGU_VOLTAGE_SCALE2 = 0u;

static inline void LL_PWR_SetRegulVoltageScaling(uint32_t VoltageScaling) {
    PWR->CR = (PWR->CR & ~PWR_CR_VOS) | VoltageScaling;
}
