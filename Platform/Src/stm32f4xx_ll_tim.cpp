#include "stm32f4xx_ll_tim.h"

namespace {

bool is_advanced(const TIM_TypeDef* TIMx) { return TIMx == TIM1 || TIMx == TIM8; }

// Up/down and centre-aligned counting: TIM1 to TIM5 and TIM8.
bool has_counter_mode(const TIM_TypeDef* TIMx) {
    return is_advanced(TIMx) || TIMx == TIM2 || TIMx == TIM3 || TIMx == TIM4 || TIMx == TIM5;
}

// The basic timers TIM6 and TIM7 have no clock division.
bool has_clock_division(const TIM_TypeDef* TIMx) { return TIMx != TIM6 && TIMx != TIM7; }

}  // namespace

ErrorStatus LL_TIM_Init(TIM_TypeDef* TIMx, const LL_TIM_InitTypeDef* TIM_InitStruct) {
    uint32_t cr1 = TIMx->CR1;
    if (has_counter_mode(TIMx)) cr1 = (cr1 & ~(TIM_CR1_DIR | TIM_CR1_CMS)) | TIM_InitStruct->CounterMode;
    if (has_clock_division(TIMx)) cr1 = (cr1 & ~TIM_CR1_CKD) | TIM_InitStruct->ClockDivision;
    TIMx->CR1 = cr1;
    LL_TIM_SetAutoReload(TIMx, TIM_InitStruct->Autoreload);
    LL_TIM_SetPrescaler(TIMx, TIM_InitStruct->Prescaler);
    if (is_advanced(TIMx)) LL_TIM_SetRepetitionCounter(TIMx, TIM_InitStruct->RepetitionCounter);
    // PSC is buffered: the update event loads it and clears the counter.
    LL_TIM_GenerateEvent_UPDATE(TIMx);
    return SUCCESS;
}

ErrorStatus LL_TIM_OC_Init(TIM_TypeDef* TIMx, uint32_t Channel, const LL_TIM_OC_InitTypeDef* TIM_OC_InitStruct) {
    if (Channel != LL_TIM_CHANNEL_CH1 && Channel != LL_TIM_CHANNEL_CH2 && Channel != LL_TIM_CHANNEL_CH3 &&
        Channel != LL_TIM_CHANNEL_CH4)
        return ERROR;
    const uint32_t n = quarnel::ll::tim_channel_number(Channel);   // channel 1..4 as 0..3
    const uint32_t ccer_shift = 4u * n;     // CCxE, CCxP, CCxNE, CCxNP
    const uint32_t ccmr_shift = quarnel::ll::tim_ccmr_shift(Channel);
    const uint32_t cr2_shift = 2u * n;      // OISx, OISxN

    // The channel is switched off while its mode changes.
    TIMx->CCER &= ~(TIM_CCER_CC1E << ccer_shift);

    uint32_t ccer = TIMx->CCER;
    uint32_t cr2 = is_advanced(TIMx) ? static_cast<uint32_t>(TIMx->CR2) : 0u;
    uint32_t ccmr = n < 2u ? TIMx->CCMR1 : TIMx->CCMR2;

    ccmr &= ~((TIM_CCMR1_CC1S | TIM_CCMR1_OC1M) << ccmr_shift);  // CCxS 00: output
    ccmr |= TIM_OC_InitStruct->OCMode << ccmr_shift;
    ccer &= ~((TIM_CCER_CC1P | TIM_CCER_CC1E) << ccer_shift);
    ccer |= (TIM_OC_InitStruct->OCPolarity | TIM_OC_InitStruct->OCState) << ccer_shift;

    if (is_advanced(TIMx)) {
        // Complementary output and idle levels exist on the advanced timers;
        // channel 4 has no complementary output.
        const uint32_t ois = TIM_OC_InitStruct->OCIdleState << cr2_shift;
        if (n < 3u) {
            ccer &= ~((TIM_CCER_CC1NP | TIM_CCER_CC1NE) << ccer_shift);
            ccer |= ((TIM_OC_InitStruct->OCNPolarity | TIM_OC_InitStruct->OCNState) << 2) << ccer_shift;
            cr2 &= ~((TIM_CR2_OIS1 | TIM_CR2_OIS1N) << cr2_shift);
            cr2 |= ois | ((TIM_OC_InitStruct->OCNIdleState << 1) << cr2_shift);
        } else {
            cr2 = (cr2 & ~TIM_CR2_OIS4) | ois;
        }
    }

    // The general-purpose timers have no output idle states: CR2 is left alone.
    if (is_advanced(TIMx)) TIMx->CR2 = cr2;
    if (n < 2u) {
        TIMx->CCMR1 = ccmr;
    } else {
        TIMx->CCMR2 = ccmr;
    }
    switch (n) {
        case 0: LL_TIM_OC_SetCompareCH1(TIMx, TIM_OC_InitStruct->CompareValue); break;
        case 1: LL_TIM_OC_SetCompareCH2(TIMx, TIM_OC_InitStruct->CompareValue); break;
        case 2: LL_TIM_OC_SetCompareCH3(TIMx, TIM_OC_InitStruct->CompareValue); break;
        default: LL_TIM_OC_SetCompareCH4(TIMx, TIM_OC_InitStruct->CompareValue); break;
    }
    TIMx->CCER = ccer;
    return SUCCESS;
}
