// General-purpose I/O ports: pin configuration and output switching.
#pragma once

#include "stm32f4xx.h"

// Pin masks: pin n is 1 << n; the operations that take a mask accept several
// pins unless they say one.
inline constexpr uint32_t LL_GPIO_PIN_0 = 1u << 0;
inline constexpr uint32_t LL_GPIO_PIN_1 = 1u << 1;
inline constexpr uint32_t LL_GPIO_PIN_2 = 1u << 2;
inline constexpr uint32_t LL_GPIO_PIN_3 = 1u << 3;
inline constexpr uint32_t LL_GPIO_PIN_4 = 1u << 4;
inline constexpr uint32_t LL_GPIO_PIN_5 = 1u << 5;
inline constexpr uint32_t LL_GPIO_PIN_6 = 1u << 6;
inline constexpr uint32_t LL_GPIO_PIN_7 = 1u << 7;
inline constexpr uint32_t LL_GPIO_PIN_8 = 1u << 8;
inline constexpr uint32_t LL_GPIO_PIN_9 = 1u << 9;
inline constexpr uint32_t LL_GPIO_PIN_10 = 1u << 10;
inline constexpr uint32_t LL_GPIO_PIN_11 = 1u << 11;
inline constexpr uint32_t LL_GPIO_PIN_12 = 1u << 12;
inline constexpr uint32_t LL_GPIO_PIN_13 = 1u << 13;
inline constexpr uint32_t LL_GPIO_PIN_14 = 1u << 14;
inline constexpr uint32_t LL_GPIO_PIN_15 = 1u << 15;
inline constexpr uint32_t LL_GPIO_PIN_ALL = 0xFFFFu;

// 2-bit MODER field values
inline constexpr uint32_t LL_GPIO_MODE_INPUT = 0u;
inline constexpr uint32_t LL_GPIO_MODE_OUTPUT = 1u;
inline constexpr uint32_t LL_GPIO_MODE_ALTERNATE = 2u;
inline constexpr uint32_t LL_GPIO_MODE_ANALOG = 3u;

// OTYPER bit values
inline constexpr uint32_t LL_GPIO_OUTPUT_PUSHPULL = 0u;
inline constexpr uint32_t LL_GPIO_OUTPUT_OPENDRAIN = 1u;

// 2-bit OSPEEDR field values
inline constexpr uint32_t LL_GPIO_SPEED_FREQ_LOW = 0u;
inline constexpr uint32_t LL_GPIO_SPEED_FREQ_MEDIUM = 1u;
inline constexpr uint32_t LL_GPIO_SPEED_FREQ_HIGH = 2u;
inline constexpr uint32_t LL_GPIO_SPEED_FREQ_VERY_HIGH = 3u;

// 2-bit PUPDR field values
inline constexpr uint32_t LL_GPIO_PULL_NO = 0u;
inline constexpr uint32_t LL_GPIO_PULL_UP = 1u;
inline constexpr uint32_t LL_GPIO_PULL_DOWN = 2u;

// 4-bit alternate function numbers
inline constexpr uint32_t LL_GPIO_AF_0 = 0u;
inline constexpr uint32_t LL_GPIO_AF_1 = 1u;
inline constexpr uint32_t LL_GPIO_AF_2 = 2u;
inline constexpr uint32_t LL_GPIO_AF_3 = 3u;
inline constexpr uint32_t LL_GPIO_AF_4 = 4u;
inline constexpr uint32_t LL_GPIO_AF_5 = 5u;
inline constexpr uint32_t LL_GPIO_AF_6 = 6u;
inline constexpr uint32_t LL_GPIO_AF_7 = 7u;
inline constexpr uint32_t LL_GPIO_AF_8 = 8u;
inline constexpr uint32_t LL_GPIO_AF_9 = 9u;
inline constexpr uint32_t LL_GPIO_AF_10 = 10u;
inline constexpr uint32_t LL_GPIO_AF_11 = 11u;
inline constexpr uint32_t LL_GPIO_AF_12 = 12u;
inline constexpr uint32_t LL_GPIO_AF_13 = 13u;
inline constexpr uint32_t LL_GPIO_AF_14 = 14u;
inline constexpr uint32_t LL_GPIO_AF_15 = 15u;

typedef struct {
    uint32_t Pin;         // LL_GPIO_PIN_x, several allowed
    uint32_t Mode;        // LL_GPIO_MODE_x
    uint32_t Speed;       // LL_GPIO_SPEED_FREQ_x; output and alternate pins only
    uint32_t OutputType;  // LL_GPIO_OUTPUT_x; output and alternate pins only
    uint32_t Pull;        // LL_GPIO_PULL_x
    uint32_t Alternate;   // LL_GPIO_AF_x; alternate pins only
} LL_GPIO_InitTypeDef;

namespace quarnel::ll {
// Bit position of the single pin in a mask.
constexpr uint32_t pin_index(uint32_t Pin) { return static_cast<uint32_t>(__builtin_ctz(Pin)); }
}  // namespace quarnel::ll

// Field operations on one pin.
static inline void LL_GPIO_SetPinMode(GPIO_TypeDef* GPIOx, uint32_t Pin, uint32_t Mode) {
    const uint32_t shift = quarnel::ll::pin_index(Pin) * 2u;
    GPIOx->MODER = (GPIOx->MODER & ~(3u << shift)) | (Mode << shift);
}
static inline void LL_GPIO_SetPinSpeed(GPIO_TypeDef* GPIOx, uint32_t Pin, uint32_t Speed) {
    const uint32_t shift = quarnel::ll::pin_index(Pin) * 2u;
    GPIOx->OSPEEDR = (GPIOx->OSPEEDR & ~(3u << shift)) | (Speed << shift);
}
static inline void LL_GPIO_SetPinPull(GPIO_TypeDef* GPIOx, uint32_t Pin, uint32_t Pull) {
    const uint32_t shift = quarnel::ll::pin_index(Pin) * 2u;
    GPIOx->PUPDR = (GPIOx->PUPDR & ~(3u << shift)) | (Pull << shift);
}
// Pins 0 to 7.
static inline void LL_GPIO_SetAFPin_0_7(GPIO_TypeDef* GPIOx, uint32_t Pin, uint32_t Alternate) {
    const uint32_t shift = quarnel::ll::pin_index(Pin) * 4u;
    GPIOx->AFR[0] = (GPIOx->AFR[0] & ~(0xFu << shift)) | (Alternate << shift);
}
// Pins 8 to 15.
static inline void LL_GPIO_SetAFPin_8_15(GPIO_TypeDef* GPIOx, uint32_t Pin, uint32_t Alternate) {
    const uint32_t shift = (quarnel::ll::pin_index(Pin) - 8u) * 4u;
    GPIOx->AFR[1] = (GPIOx->AFR[1] & ~(0xFu << shift)) | (Alternate << shift);
}

// Several pins at once.
static inline void LL_GPIO_SetPinOutputType(GPIO_TypeDef* GPIOx, uint32_t PinMask, uint32_t OutputType) {
    GPIOx->OTYPER = (GPIOx->OTYPER & ~PinMask) | (PinMask * OutputType);
}

// One write of the set/reset register: the other pins keep their level.
static inline void LL_GPIO_ResetOutputPin(GPIO_TypeDef* GPIOx, uint32_t PinMask) { GPIOx->BSRR = PinMask << 16; }

// For each pin in Pin: pull and mode always; speed and output type for output
// and alternate pins; the alternate function for alternate pins. The output
// level is not touched. Always SUCCESS.
ErrorStatus LL_GPIO_Init(GPIO_TypeDef* GPIOx, const LL_GPIO_InitTypeDef* GPIO_InitStruct);
