#include "stm32f4xx_ll_rcc.h"

#if !defined(HSE_VALUE) || !defined(HSI_VALUE)
#error "HSE_VALUE and HSI_VALUE (oscillator frequencies in Hz) come from the build"
#endif

namespace {

// (input / M) * N / P, in this order, as the chip's own dividers do; an
// M of 0 is no valid setting and gives no clock.
uint32_t pll_output() {
    const uint32_t input = LL_RCC_PLL_GetMainSource() == LL_RCC_PLLSOURCE_HSE ? HSE_VALUE : HSI_VALUE;
    const uint32_t m = LL_RCC_PLL_GetDivider();
    if (m == 0u) return 0u;
    const uint32_t p = ((LL_RCC_PLL_GetP() >> RCC_PLLCFGR_PLLP_Pos) + 1u) * 2u;
    return input / m * LL_RCC_PLL_GetN() / p;
}

uint32_t sysclk() {
    switch (LL_RCC_GetSysClkSource()) {
        case LL_RCC_SYS_CLKSOURCE_STATUS_HSE: return HSE_VALUE;
        case LL_RCC_SYS_CLKSOURCE_STATUS_PLL: return pll_output();
        default: return HSI_VALUE;
    }
}

}  // namespace

void LL_RCC_GetSystemClocksFreq(LL_RCC_ClocksTypeDef* RCC_Clocks) {
    RCC_Clocks->SYSCLK_Frequency = sysclk();
    RCC_Clocks->HCLK_Frequency =
        RCC_Clocks->SYSCLK_Frequency >> AHBPrescTable[LL_RCC_GetAHBPrescaler() >> RCC_CFGR_HPRE_Pos];
    RCC_Clocks->PCLK1_Frequency =
        RCC_Clocks->HCLK_Frequency >> APBPrescTable[LL_RCC_GetAPB1Prescaler() >> RCC_CFGR_PPRE1_Pos];
    RCC_Clocks->PCLK2_Frequency =
        RCC_Clocks->HCLK_Frequency >> APBPrescTable[LL_RCC_GetAPB2Prescaler() >> RCC_CFGR_PPRE2_Pos];
}
