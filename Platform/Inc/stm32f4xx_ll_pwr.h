// Power controller: regulator voltage scaling and backup domain access.
#pragma once

#include "stm32f4xx.h"

// Scale 1 (VOS set) allows the full 168 MHz.
inline constexpr uint32_t LL_PWR_REGU_VOLTAGE_SCALE1 = PWR_CR_VOS;
inline constexpr uint32_t LL_PWR_REGU_VOLTAGE_SCALE2 = 0u;

static inline void LL_PWR_SetRegulVoltageScaling(uint32_t VoltageScaling) {
    PWR->CR = (PWR->CR & ~PWR_CR_VOS) | VoltageScaling;
}
static inline uint32_t LL_PWR_GetRegulVoltageScaling(void) { return PWR->CR & PWR_CR_VOS; }
static inline uint32_t LL_PWR_IsActiveFlag_VOS(void) {
    return (PWR->CSR & PWR_CSR_VOSRDY) == PWR_CSR_VOSRDY ? 1u : 0u;
}
static inline void LL_PWR_EnableBkUpAccess(void) { PWR->CR |= PWR_CR_DBP; }
static inline void LL_PWR_DisableBkUpAccess(void) { PWR->CR &= ~PWR_CR_DBP; }
