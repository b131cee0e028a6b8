// Reset and clock control: oscillators, main PLL, bus prescalers, system
// clock switch and the bus frequencies computed from them.
#pragma once

#include "stm32f4xx.h"

// System clock source (SW) and its status (SWS, read in place).
inline constexpr uint32_t LL_RCC_SYS_CLKSOURCE_HSI = RCC_CFGR_SW_HSI;
// SW is the request field in bits 0 and 1: HSI 0, HSE 1, PLL 2.
inline constexpr uint32_t LL_RCC_SYS_CLKSOURCE_HSE = RCC_CFGR_SW_HSE;
inline constexpr uint32_t LL_RCC_SYS_CLKSOURCE_PLL = RCC_CFGR_SW_PLL;
// SWS sits two bits above SW, so the same sources read as 0, 4 and 8. Compare
// LL_RCC_GetSysClkSource with these values: after a switch to the PLL it returns 8, which does not
// equal LL_RCC_SYS_CLKSOURCE_PLL (2).
inline constexpr uint32_t LL_RCC_SYS_CLKSOURCE_STATUS_HSI = RCC_CFGR_SWS_HSI;
inline constexpr uint32_t LL_RCC_SYS_CLKSOURCE_STATUS_HSE = RCC_CFGR_SWS_HSE;
inline constexpr uint32_t LL_RCC_SYS_CLKSOURCE_STATUS_PLL = RCC_CFGR_SWS_PLL;

// AHB prescaler (HPRE), values in place.
inline constexpr uint32_t LL_RCC_SYSCLK_DIV_1 = RCC_CFGR_HPRE_DIV1;
inline constexpr uint32_t LL_RCC_SYSCLK_DIV_2 = RCC_CFGR_HPRE_DIV2;
inline constexpr uint32_t LL_RCC_SYSCLK_DIV_4 = RCC_CFGR_HPRE_DIV4;
inline constexpr uint32_t LL_RCC_SYSCLK_DIV_8 = RCC_CFGR_HPRE_DIV8;
inline constexpr uint32_t LL_RCC_SYSCLK_DIV_16 = RCC_CFGR_HPRE_DIV16;
// The hardware has no divide by 32; the steps go from 16 straight to 64.
inline constexpr uint32_t LL_RCC_SYSCLK_DIV_64 = RCC_CFGR_HPRE_DIV64;
inline constexpr uint32_t LL_RCC_SYSCLK_DIV_128 = RCC_CFGR_HPRE_DIV128;
inline constexpr uint32_t LL_RCC_SYSCLK_DIV_256 = RCC_CFGR_HPRE_DIV256;
inline constexpr uint32_t LL_RCC_SYSCLK_DIV_512 = RCC_CFGR_HPRE_DIV512;

// APB1 and APB2 prescalers (PPRE1, PPRE2), values in place.
inline constexpr uint32_t LL_RCC_APB1_DIV_1 = RCC_CFGR_PPRE1_DIV1;
// The field codes are not the divisors: 2, 4, 8 and 16 are coded 4 to 7, and codes below 4 mean
// undivided. In place, divide by 2 is 4 << 10 = 0x1000.
inline constexpr uint32_t LL_RCC_APB1_DIV_2 = RCC_CFGR_PPRE1_DIV2;
inline constexpr uint32_t LL_RCC_APB1_DIV_4 = RCC_CFGR_PPRE1_DIV4;
inline constexpr uint32_t LL_RCC_APB1_DIV_8 = RCC_CFGR_PPRE1_DIV8;
inline constexpr uint32_t LL_RCC_APB1_DIV_16 = RCC_CFGR_PPRE1_DIV16;
inline constexpr uint32_t LL_RCC_APB2_DIV_1 = RCC_CFGR_PPRE2_DIV1;
// Same codes as APB1 but three bits higher, so divide by 2 is 4 << 13 = 0x8000. APB1 and APB2
// constants are therefore not interchangeable.
inline constexpr uint32_t LL_RCC_APB2_DIV_2 = RCC_CFGR_PPRE2_DIV2;
inline constexpr uint32_t LL_RCC_APB2_DIV_4 = RCC_CFGR_PPRE2_DIV4;
inline constexpr uint32_t LL_RCC_APB2_DIV_8 = RCC_CFGR_PPRE2_DIV8;
inline constexpr uint32_t LL_RCC_APB2_DIV_16 = RCC_CFGR_PPRE2_DIV16;

// Main PLL: source, input divider M (the value itself), P divider in place.
inline constexpr uint32_t LL_RCC_PLLSOURCE_HSI = RCC_PLLCFGR_PLLSRC_HSI;
inline constexpr uint32_t LL_RCC_PLLSOURCE_HSE = RCC_PLLCFGR_PLLSRC_HSE;
// The field starts at bit 0, so the number needs no shift. The hardware does not accept 0 or 1. M
// must bring the PLL input to between 1 and 2 MHz, for example 8 MHz / 8 = 1 MHz.
inline constexpr uint32_t LL_RCC_PLLM_DIV_2 = 2u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_3 = 3u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_4 = 4u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_5 = 5u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_6 = 6u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_7 = 7u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_8 = 8u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_9 = 9u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_10 = 10u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_11 = 11u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_12 = 12u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_13 = 13u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_14 = 14u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_15 = 15u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_16 = 16u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_17 = 17u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_18 = 18u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_19 = 19u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_20 = 20u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_21 = 21u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_22 = 22u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_23 = 23u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_24 = 24u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_25 = 25u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_26 = 26u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_27 = 27u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_28 = 28u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_29 = 29u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_30 = 30u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_31 = 31u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_32 = 32u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_33 = 33u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_34 = 34u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_35 = 35u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_36 = 36u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_37 = 37u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_38 = 38u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_39 = 39u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_40 = 40u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_41 = 41u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_42 = 42u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_43 = 43u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_44 = 44u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_45 = 45u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_46 = 46u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_47 = 47u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_48 = 48u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_49 = 49u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_50 = 50u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_51 = 51u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_52 = 52u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_53 = 53u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_54 = 54u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_55 = 55u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_56 = 56u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_57 = 57u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_58 = 58u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_59 = 59u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_60 = 60u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_61 = 61u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_62 = 62u;
inline constexpr uint32_t LL_RCC_PLLM_DIV_63 = 63u;
// The two-bit code c stands for a divisor of 2 * (c + 1), so 0 to 3 give 2, 4, 6 and 8.
inline constexpr uint32_t LL_RCC_PLLP_DIV_2 = 0u;
inline constexpr uint32_t LL_RCC_PLLP_DIV_4 = RCC_PLLCFGR_PLLP_0;
inline constexpr uint32_t LL_RCC_PLLP_DIV_6 = RCC_PLLCFGR_PLLP_1;
inline constexpr uint32_t LL_RCC_PLLP_DIV_8 = RCC_PLLCFGR_PLLP_1 | RCC_PLLCFGR_PLLP_0;

// Bus frequencies in Hz, as the RCC registers give them.
typedef struct {
    // SYSCLK is the root of the others: HCLK is SYSCLK after the AHB prescaler, and both PCLKs are
    // divided from HCLK. With SYSCLK at 168 MHz and prescalers 1, 4 and 2, the fields are 168,
    // 168, 42 and 84 MHz.
    uint32_t SYSCLK_Frequency;
    uint32_t HCLK_Frequency;
    // Clock of the APB1 peripherals. The timers on that bus run at twice this rate when the APB1
    // prescaler is not 1.
    uint32_t PCLK1_Frequency;
    uint32_t PCLK2_Frequency;
} LL_RCC_ClocksTypeDef;

// Oscillators
static inline void LL_RCC_HSE_Enable(void) { RCC->CR |= RCC_CR_HSEON; }
// Reads the flag once and does not wait. Poll it after LL_RCC_HSE_Enable and before using HSE as a
// clock source; with no working crystal or clock input it stays 0, so the loop needs its own
// limit.
static inline uint32_t LL_RCC_HSE_IsReady(void) { return (RCC->CR & RCC_CR_HSERDY) == RCC_CR_HSERDY ? 1u : 0u; }

// Main PLL
static inline void LL_RCC_PLL_Enable(void) { RCC->CR |= RCC_CR_PLLON; }
// Becomes 1 once the PLL has locked. Wait for it before selecting the PLL as system clock.
static inline uint32_t LL_RCC_PLL_IsReady(void) { return (RCC->CR & RCC_CR_PLLRDY) == RCC_CR_PLLRDY ? 1u : 0u; }

// Only while the PLL is off. Source, M and N go in one write, then P.
static inline void LL_RCC_PLL_ConfigDomain_SYS(uint32_t Source, uint32_t PLLM, uint32_t PLLN, uint32_t PLLP_R) {
    // Source and PLLM are already in position; PLLN is shifted to bit 6. With HSE, M = 8 and N =
    // 336 the fields are 0x400000 | 0x8 | 0x5400 = 0x405408. Bits outside the three fields, such
    // as the Q divider, are kept.
    RCC->PLLCFGR = (RCC->PLLCFGR & ~(RCC_PLLCFGR_PLLSRC | RCC_PLLCFGR_PLLM | RCC_PLLCFGR_PLLN)) |
                   (Source | PLLM | (PLLN << RCC_PLLCFGR_PLLN_Pos));
    // PLLP_R is an in-place LL_RCC_PLLP_DIV_x value, not a divisor. With the example above and
    // divide by 2, an 8 MHz crystal gives 8 / 8 * 336 / 2 = 168 MHz.
    RCC->PLLCFGR = (RCC->PLLCFGR & ~RCC_PLLCFGR_PLLP) | PLLP_R;
}
static inline uint32_t LL_RCC_PLL_GetMainSource(void) { return RCC->PLLCFGR & RCC_PLLCFGR_PLLSRC; }
// Gives M as a plain number, since the field starts at bit 0.
static inline uint32_t LL_RCC_PLL_GetDivider(void) { return RCC->PLLCFGR & RCC_PLLCFGR_PLLM; }
// Shifted down to the multiplier itself: 0x5400 >> 6 = 336.
static inline uint32_t LL_RCC_PLL_GetN(void) { return (RCC->PLLCFGR & RCC_PLLCFGR_PLLN) >> RCC_PLLCFGR_PLLN_Pos; }
// Left in place, unlike N, so it compares directly with LL_RCC_PLLP_DIV_x but must be decoded
// before dividing by it.
static inline uint32_t LL_RCC_PLL_GetP(void) { return RCC->PLLCFGR & RCC_PLLCFGR_PLLP; }

// System clock switch and bus prescalers
static inline void LL_RCC_SetSysClkSource(uint32_t Source) { RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_SW) | Source; }
// Returns the source in use, not the one requested. The switch takes some cycles, so after
// LL_RCC_SetSysClkSource poll this until the matching STATUS value appears.
static inline uint32_t LL_RCC_GetSysClkSource(void) { return RCC->CFGR & RCC_CFGR_SWS; }
static inline void LL_RCC_SetAHBPrescaler(uint32_t Prescaler) {
    // The field is cleared first because an OR alone would merge the old and new codes. Prescaler
    // must hold HPRE bits only, as it is not masked. A change here also moves both APB clocks.
    RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_HPRE) | Prescaler;
}
static inline void LL_RCC_SetAPB1Prescaler(uint32_t Prescaler) {
    // Set this before raising SYSCLK, so that PCLK1 does not exceed its 42 MHz limit: at 168 MHz
    // HCLK that takes a divisor of at least 4.
    RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_PPRE1) | Prescaler;
}
static inline void LL_RCC_SetAPB2Prescaler(uint32_t Prescaler) {
    // The limit on APB2 is 84 MHz, so 168 MHz HCLK needs at least a divisor of 2.
    RCC->CFGR = (RCC->CFGR & ~RCC_CFGR_PPRE2) | Prescaler;
}
// The prescaler getters return codes in place, which match the DIV constants; they are not
// divisors.
static inline uint32_t LL_RCC_GetAHBPrescaler(void) { return RCC->CFGR & RCC_CFGR_HPRE; }
static inline uint32_t LL_RCC_GetAPB1Prescaler(void) { return RCC->CFGR & RCC_CFGR_PPRE1; }
static inline uint32_t LL_RCC_GetAPB2Prescaler(void) { return RCC->CFGR & RCC_CFGR_PPRE2; }

// SYSCLK from the switch status and the PLL fields, HCLK and PCLKx through
// AHBPrescTable / APBPrescTable.
void LL_RCC_GetSystemClocksFreq(LL_RCC_ClocksTypeDef* RCC_Clocks);
