// Timers: time base, output compare channels and master/slave set-up.
#pragma once

#include "stm32f4xx.h"

inline constexpr uint32_t LL_TIM_COUNTERMODE_UP = 0u;
inline constexpr uint32_t LL_TIM_COUNTERMODE_DOWN = TIM_CR1_DIR;
inline constexpr uint32_t LL_TIM_COUNTERMODE_CENTER_DOWN = TIM_CR1_CMS_0;
inline constexpr uint32_t LL_TIM_COUNTERMODE_CENTER_UP = TIM_CR1_CMS_1;
inline constexpr uint32_t LL_TIM_COUNTERMODE_CENTER_UP_DOWN = TIM_CR1_CMS;

inline constexpr uint32_t LL_TIM_CLOCKDIVISION_DIV1 = 0u;
inline constexpr uint32_t LL_TIM_CLOCKDIVISION_DIV2 = TIM_CR1_CKD_0;
inline constexpr uint32_t LL_TIM_CLOCKDIVISION_DIV4 = TIM_CR1_CKD_1;

// Channels are named by their enable bit in CCER.
inline constexpr uint32_t LL_TIM_CHANNEL_CH1 = TIM_CCER_CC1E;
inline constexpr uint32_t LL_TIM_CHANNEL_CH1N = TIM_CCER_CC1NE;
inline constexpr uint32_t LL_TIM_CHANNEL_CH2 = TIM_CCER_CC2E;
inline constexpr uint32_t LL_TIM_CHANNEL_CH2N = TIM_CCER_CC2NE;
inline constexpr uint32_t LL_TIM_CHANNEL_CH3 = TIM_CCER_CC3E;
inline constexpr uint32_t LL_TIM_CHANNEL_CH3N = TIM_CCER_CC3NE;
inline constexpr uint32_t LL_TIM_CHANNEL_CH4 = TIM_CCER_CC4E;

inline constexpr uint32_t LL_TIM_OCSTATE_DISABLE = 0u;
inline constexpr uint32_t LL_TIM_OCSTATE_ENABLE = TIM_CCER_CC1E;

// OCxM field values, in the channel 1 position.
inline constexpr uint32_t LL_TIM_OCMODE_FROZEN = 0u;
inline constexpr uint32_t LL_TIM_OCMODE_ACTIVE = TIM_CCMR1_OC1M_0;
inline constexpr uint32_t LL_TIM_OCMODE_INACTIVE = TIM_CCMR1_OC1M_1;
inline constexpr uint32_t LL_TIM_OCMODE_TOGGLE = TIM_CCMR1_OC1M_1 | TIM_CCMR1_OC1M_0;
inline constexpr uint32_t LL_TIM_OCMODE_FORCED_INACTIVE = TIM_CCMR1_OC1M_2;
inline constexpr uint32_t LL_TIM_OCMODE_FORCED_ACTIVE = TIM_CCMR1_OC1M_2 | TIM_CCMR1_OC1M_0;
inline constexpr uint32_t LL_TIM_OCMODE_PWM1 = TIM_CCMR1_OC1M_2 | TIM_CCMR1_OC1M_1;
inline constexpr uint32_t LL_TIM_OCMODE_PWM2 = TIM_CCMR1_OC1M;

inline constexpr uint32_t LL_TIM_OCPOLARITY_HIGH = 0u;
inline constexpr uint32_t LL_TIM_OCPOLARITY_LOW = TIM_CCER_CC1P;

inline constexpr uint32_t LL_TIM_OCIDLESTATE_LOW = 0u;
inline constexpr uint32_t LL_TIM_OCIDLESTATE_HIGH = TIM_CR2_OIS1;

inline constexpr uint32_t LL_TIM_CLOCKSOURCE_INTERNAL = 0u;
inline constexpr uint32_t LL_TIM_CLOCKSOURCE_EXT_MODE1 = TIM_SMCR_SMS;
inline constexpr uint32_t LL_TIM_CLOCKSOURCE_EXT_MODE2 = TIM_SMCR_ECE;

// Master mode selection (MMS), in place.
inline constexpr uint32_t LL_TIM_TRGO_RESET = 0u << TIM_CR2_MMS_Pos;
inline constexpr uint32_t LL_TIM_TRGO_ENABLE = 1u << TIM_CR2_MMS_Pos;
inline constexpr uint32_t LL_TIM_TRGO_UPDATE = 2u << TIM_CR2_MMS_Pos;
inline constexpr uint32_t LL_TIM_TRGO_CC1IF = 3u << TIM_CR2_MMS_Pos;
inline constexpr uint32_t LL_TIM_TRGO_OC1REF = 4u << TIM_CR2_MMS_Pos;
inline constexpr uint32_t LL_TIM_TRGO_OC2REF = 5u << TIM_CR2_MMS_Pos;
inline constexpr uint32_t LL_TIM_TRGO_OC3REF = 6u << TIM_CR2_MMS_Pos;
inline constexpr uint32_t LL_TIM_TRGO_OC4REF = 7u << TIM_CR2_MMS_Pos;

typedef struct {
    uint16_t Prescaler;         // counter clock = timer clock / (Prescaler + 1)
    uint32_t CounterMode;       // LL_TIM_COUNTERMODE_x
    uint32_t Autoreload;        // period - 1
    uint32_t ClockDivision;     // LL_TIM_CLOCKDIVISION_x
    uint8_t RepetitionCounter;  // TIM1 and TIM8 only
} LL_TIM_InitTypeDef;

typedef struct {
    uint32_t OCMode;        // LL_TIM_OCMODE_x
    uint32_t OCState;       // LL_TIM_OCSTATE_x
    uint32_t OCNState;      // complementary output, TIM1 and TIM8 only
    uint32_t CompareValue;  // CCRx
    uint32_t OCPolarity;    // LL_TIM_OCPOLARITY_x
    uint32_t OCNPolarity;   // TIM1 and TIM8 only
    uint32_t OCIdleState;   // LL_TIM_OCIDLESTATE_x, TIM1 and TIM8 only
    uint32_t OCNIdleState;  // TIM1 and TIM8 only
} LL_TIM_OC_InitTypeDef;

namespace quarnel::ll {
// Channel 1..4 as 0..3, from the CCER enable bit (CHxN maps to its channel).
constexpr uint32_t tim_channel_number(uint32_t Channel) {
    return static_cast<uint32_t>(__builtin_ctz(Channel)) / 4u;
}
// Bit offset of the channel's half of CCMR1 (channels 1, 2) or CCMR2 (3, 4).
constexpr uint32_t tim_ccmr_shift(uint32_t Channel) { return (tim_channel_number(Channel) & 1u) * 8u; }
// Field of one channel in CCMR1/CCMR2: the channel 1 mask and value moved to
// the channel's place.
inline void tim_modify_ccmr(TIM_TypeDef* TIMx, uint32_t Channel, uint32_t ch1_mask, uint32_t ch1_value) {
    const uint32_t shift = tim_ccmr_shift(Channel);
    if (tim_channel_number(Channel) < 2u) {
        TIMx->CCMR1 = (TIMx->CCMR1 & ~(ch1_mask << shift)) | (ch1_value << shift);
    } else {
        TIMx->CCMR2 = (TIMx->CCMR2 & ~(ch1_mask << shift)) | (ch1_value << shift);
    }
}
}  // namespace quarnel::ll

static inline void LL_TIM_EnableCounter(TIM_TypeDef* TIMx) { TIMx->CR1 |= TIM_CR1_CEN; }
static inline void LL_TIM_DisableCounter(TIM_TypeDef* TIMx) { TIMx->CR1 &= ~TIM_CR1_CEN; }
static inline void LL_TIM_DisableARRPreload(TIM_TypeDef* TIMx) { TIMx->CR1 &= ~TIM_CR1_ARPE; }

static inline void LL_TIM_SetPrescaler(TIM_TypeDef* TIMx, uint32_t Prescaler) { TIMx->PSC = Prescaler; }
static inline void LL_TIM_SetAutoReload(TIM_TypeDef* TIMx, uint32_t AutoReload) { TIMx->ARR = AutoReload; }
static inline void LL_TIM_SetRepetitionCounter(TIM_TypeDef* TIMx, uint32_t RepetitionCounter) {
    TIMx->RCR = RepetitionCounter;
}

// EGR is write-only and reads as 0: a plain write raises just this event.
static inline void LL_TIM_GenerateEvent_UPDATE(TIM_TypeDef* TIMx) { TIMx->EGR = TIM_EGR_UG; }

static inline void LL_TIM_SetClockSource(TIM_TypeDef* TIMx, uint32_t ClockSource) {
    TIMx->SMCR = (TIMx->SMCR & ~(TIM_SMCR_SMS | TIM_SMCR_ECE)) | ClockSource;
}
static inline void LL_TIM_SetTriggerOutput(TIM_TypeDef* TIMx, uint32_t TimerSynchronization) {
    TIMx->CR2 = (TIMx->CR2 & ~TIM_CR2_MMS) | TimerSynchronization;
}
static inline void LL_TIM_DisableMasterSlaveMode(TIM_TypeDef* TIMx) { TIMx->SMCR &= ~TIM_SMCR_MSM; }

static inline void LL_TIM_CC_EnableChannel(TIM_TypeDef* TIMx, uint32_t Channels) { TIMx->CCER |= Channels; }

// Compare writes go to the preload register, copied at each update event.
static inline void LL_TIM_OC_EnablePreload(TIM_TypeDef* TIMx, uint32_t Channel) {
    quarnel::ll::tim_modify_ccmr(TIMx, Channel, TIM_CCMR1_OC1PE, TIM_CCMR1_OC1PE);
}
static inline void LL_TIM_OC_DisableFast(TIM_TypeDef* TIMx, uint32_t Channel) {
    quarnel::ll::tim_modify_ccmr(TIMx, Channel, TIM_CCMR1_OC1FE, 0u);
}

static inline void LL_TIM_OC_SetCompareCH1(TIM_TypeDef* TIMx, uint32_t CompareValue) { TIMx->CCR1 = CompareValue; }
static inline void LL_TIM_OC_SetCompareCH2(TIM_TypeDef* TIMx, uint32_t CompareValue) { TIMx->CCR2 = CompareValue; }
static inline void LL_TIM_OC_SetCompareCH3(TIM_TypeDef* TIMx, uint32_t CompareValue) { TIMx->CCR3 = CompareValue; }
static inline void LL_TIM_OC_SetCompareCH4(TIM_TypeDef* TIMx, uint32_t CompareValue) { TIMx->CCR4 = CompareValue; }

// CR1 counter mode and clock division where the timer has them, ARR, PSC,
// RCR on TIM1/TIM8; last an update event, which loads the prescaler and
// clears the counter. Always SUCCESS.
ErrorStatus LL_TIM_Init(TIM_TypeDef* TIMx, const LL_TIM_InitTypeDef* TIM_InitStruct);

// Channel 1..4 as output: CCMR mode (CCxS output, OCxM, preload kept), the
// compare value, CCER polarity and enable; the complementary output and
// idle states on TIM1/TIM8 only. ERROR and nothing written for any other
// channel value.
ErrorStatus LL_TIM_OC_Init(TIM_TypeDef* TIMx, uint32_t Channel, const LL_TIM_OC_InitTypeDef* TIM_OC_InitStruct);
