// Flash interface: wait states, prefetch and caches.
#pragma once

#include "stm32f4xx.h"

inline constexpr uint32_t LL_FLASH_LATENCY_0 = FLASH_ACR_LATENCY_0WS;
inline constexpr uint32_t LL_FLASH_LATENCY_1 = FLASH_ACR_LATENCY_1WS;
inline constexpr uint32_t LL_FLASH_LATENCY_2 = FLASH_ACR_LATENCY_2WS;
inline constexpr uint32_t LL_FLASH_LATENCY_3 = FLASH_ACR_LATENCY_3WS;
inline constexpr uint32_t LL_FLASH_LATENCY_4 = FLASH_ACR_LATENCY_4WS;
inline constexpr uint32_t LL_FLASH_LATENCY_5 = FLASH_ACR_LATENCY_5WS;
inline constexpr uint32_t LL_FLASH_LATENCY_6 = FLASH_ACR_LATENCY_6WS;
inline constexpr uint32_t LL_FLASH_LATENCY_7 = FLASH_ACR_LATENCY_7WS;

// Latency is ORed in unmasked, so it must be an LL_FLASH_LATENCY_x value; a stray bit would land
// in the prefetch and cache enables that the mask preserves.
static inline void LL_FLASH_SetLatency(uint32_t Latency) {
    FLASH->ACR = (FLASH->ACR & ~FLASH_ACR_LATENCY) | Latency;
}
// The field is returned in place, so it compares directly with an LL_FLASH_LATENCY_x constant.
static inline uint32_t LL_FLASH_GetLatency(void) { return FLASH->ACR & FLASH_ACR_LATENCY; }

