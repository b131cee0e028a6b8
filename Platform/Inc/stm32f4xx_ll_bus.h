// Peripheral clock gating, one group per bus.
#pragma once

#include "stm32f4xx.h"

// AHB1: bits of RCC AHB1ENR
inline constexpr uint32_t LL_AHB1_GRP1_PERIPH_ALL = 0xFFFFFFFFu;
// The value is the register bit itself, not an index, so several ports can be ORed into one call:
// GPIOA | GPIOC is 0x1 | 0x4 = 0x5. A port's clock must be on before LL_GPIO_Init touches that
// port, as register writes to an unclocked peripheral have no effect.
inline constexpr uint32_t LL_AHB1_GRP1_PERIPH_GPIOA = RCC_AHB1ENR_GPIOAEN;
inline constexpr uint32_t LL_AHB1_GRP1_PERIPH_GPIOB = RCC_AHB1ENR_GPIOBEN;
inline constexpr uint32_t LL_AHB1_GRP1_PERIPH_GPIOC = RCC_AHB1ENR_GPIOCEN;
inline constexpr uint32_t LL_AHB1_GRP1_PERIPH_GPIOD = RCC_AHB1ENR_GPIODEN;
inline constexpr uint32_t LL_AHB1_GRP1_PERIPH_GPIOE = RCC_AHB1ENR_GPIOEEN;
inline constexpr uint32_t LL_AHB1_GRP1_PERIPH_GPIOF = RCC_AHB1ENR_GPIOFEN;
inline constexpr uint32_t LL_AHB1_GRP1_PERIPH_GPIOG = RCC_AHB1ENR_GPIOGEN;
inline constexpr uint32_t LL_AHB1_GRP1_PERIPH_GPIOH = RCC_AHB1ENR_GPIOHEN;
inline constexpr uint32_t LL_AHB1_GRP1_PERIPH_GPIOI = RCC_AHB1ENR_GPIOIEN;
inline constexpr uint32_t LL_AHB1_GRP1_PERIPH_CRC = RCC_AHB1ENR_CRCEN;
// This gates the interface to the backup SRAM. Writing its contents also needs backup domain
// access enabled in the power controller.
inline constexpr uint32_t LL_AHB1_GRP1_PERIPH_BKPSRAM = RCC_AHB1ENR_BKPSRAMEN;
// Core-coupled data RAM. This bit is already set after reset, so the RAM is usable before any call
// here.
inline constexpr uint32_t LL_AHB1_GRP1_PERIPH_CCMDATARAM = RCC_AHB1ENR_CCMDATARAMEN;
inline constexpr uint32_t LL_AHB1_GRP1_PERIPH_DMA1 = RCC_AHB1ENR_DMA1EN;
inline constexpr uint32_t LL_AHB1_GRP1_PERIPH_DMA2 = RCC_AHB1ENR_DMA2EN;
// The Ethernet MAC has separate gates for the core, transmit and receive clocks; passing all three
// ORed together turns them on in one write.
inline constexpr uint32_t LL_AHB1_GRP1_PERIPH_ETHMAC = RCC_AHB1ENR_ETHMACEN;
inline constexpr uint32_t LL_AHB1_GRP1_PERIPH_ETHMACTX = RCC_AHB1ENR_ETHMACTXEN;
inline constexpr uint32_t LL_AHB1_GRP1_PERIPH_ETHMACRX = RCC_AHB1ENR_ETHMACRXEN;
inline constexpr uint32_t LL_AHB1_GRP1_PERIPH_ETHMACPTP = RCC_AHB1ENR_ETHMACPTPEN;
inline constexpr uint32_t LL_AHB1_GRP1_PERIPH_OTGHS = RCC_AHB1ENR_OTGHSEN;
inline constexpr uint32_t LL_AHB1_GRP1_PERIPH_OTGHSULPI = RCC_AHB1ENR_OTGHSULPIEN;

// Sets the enable bits, then reads them back: the clock runs on return.
static inline void LL_AHB1_GRP1_EnableClock(uint32_t Periphs) {
    // The OR keeps clocks that are already on. It is a read followed by a write, so a change made
    // to AHB1ENR by an interrupt in between would be overwritten.
    RCC->AHB1ENR |= Periphs;
    // The enable takes effect a couple of bus cycles after the write. This read has to finish on
    // the bus first, which provides that delay before the caller's first peripheral access.
    volatile uint32_t tmpreg = RCC->AHB1ENR & Periphs;
    (void)tmpreg;
}

// APB1: bits of RCC APB1ENR
inline constexpr uint32_t LL_APB1_GRP1_PERIPH_ALL = 0xFFFFFFFFu;
// Bits of APB1ENR mean something only in that register. The same number names another peripheral
// on another bus: bit 0 is TIM2 here, GPIOA on AHB1 and TIM1 on APB2.
inline constexpr uint32_t LL_APB1_GRP1_PERIPH_TIM2 = RCC_APB1ENR_TIM2EN;
inline constexpr uint32_t LL_APB1_GRP1_PERIPH_TIM3 = RCC_APB1ENR_TIM3EN;
inline constexpr uint32_t LL_APB1_GRP1_PERIPH_TIM4 = RCC_APB1ENR_TIM4EN;
inline constexpr uint32_t LL_APB1_GRP1_PERIPH_TIM5 = RCC_APB1ENR_TIM5EN;
inline constexpr uint32_t LL_APB1_GRP1_PERIPH_TIM6 = RCC_APB1ENR_TIM6EN;
inline constexpr uint32_t LL_APB1_GRP1_PERIPH_TIM7 = RCC_APB1ENR_TIM7EN;
inline constexpr uint32_t LL_APB1_GRP1_PERIPH_TIM12 = RCC_APB1ENR_TIM12EN;
inline constexpr uint32_t LL_APB1_GRP1_PERIPH_TIM13 = RCC_APB1ENR_TIM13EN;
inline constexpr uint32_t LL_APB1_GRP1_PERIPH_TIM14 = RCC_APB1ENR_TIM14EN;
inline constexpr uint32_t LL_APB1_GRP1_PERIPH_WWDG = RCC_APB1ENR_WWDGEN;
inline constexpr uint32_t LL_APB1_GRP1_PERIPH_SPI2 = RCC_APB1ENR_SPI2EN;
inline constexpr uint32_t LL_APB1_GRP1_PERIPH_SPI3 = RCC_APB1ENR_SPI3EN;
inline constexpr uint32_t LL_APB1_GRP1_PERIPH_USART2 = RCC_APB1ENR_USART2EN;
inline constexpr uint32_t LL_APB1_GRP1_PERIPH_USART3 = RCC_APB1ENR_USART3EN;
inline constexpr uint32_t LL_APB1_GRP1_PERIPH_UART4 = RCC_APB1ENR_UART4EN;
inline constexpr uint32_t LL_APB1_GRP1_PERIPH_UART5 = RCC_APB1ENR_UART5EN;
inline constexpr uint32_t LL_APB1_GRP1_PERIPH_I2C1 = RCC_APB1ENR_I2C1EN;
inline constexpr uint32_t LL_APB1_GRP1_PERIPH_I2C2 = RCC_APB1ENR_I2C2EN;
inline constexpr uint32_t LL_APB1_GRP1_PERIPH_I2C3 = RCC_APB1ENR_I2C3EN;
inline constexpr uint32_t LL_APB1_GRP1_PERIPH_CAN1 = RCC_APB1ENR_CAN1EN;
// CAN2 shares the acceptance filters that CAN1 manages, so using CAN2 needs the CAN1 clock as
// well.
inline constexpr uint32_t LL_APB1_GRP1_PERIPH_CAN2 = RCC_APB1ENR_CAN2EN;
// Needed before LL_PWR_SetRegulVoltageScaling, which writes PWR->CR.
inline constexpr uint32_t LL_APB1_GRP1_PERIPH_PWR = RCC_APB1ENR_PWREN;
inline constexpr uint32_t LL_APB1_GRP1_PERIPH_DAC = RCC_APB1ENR_DACEN;

// Sets the enable bits, then reads them back: the clock runs on return.
static inline void LL_APB1_GRP1_EnableClock(uint32_t Periphs) {
    // Clocks can be added but not removed here: a zero bit in Periphs leaves its peripheral as it
    // was.
    RCC->APB1ENR |= Periphs;
    // Same delay as for AHB1, taken from the register just written.
    volatile uint32_t tmpreg = RCC->APB1ENR & Periphs;
    (void)tmpreg;
}

// APB2: bits of RCC APB2ENR
inline constexpr uint32_t LL_APB2_GRP1_PERIPH_ALL = 0xFFFFFFFFu;
inline constexpr uint32_t LL_APB2_GRP1_PERIPH_TIM1 = RCC_APB2ENR_TIM1EN;
inline constexpr uint32_t LL_APB2_GRP1_PERIPH_TIM8 = RCC_APB2ENR_TIM8EN;
inline constexpr uint32_t LL_APB2_GRP1_PERIPH_USART1 = RCC_APB2ENR_USART1EN;
inline constexpr uint32_t LL_APB2_GRP1_PERIPH_USART6 = RCC_APB2ENR_USART6EN;
inline constexpr uint32_t LL_APB2_GRP1_PERIPH_ADC1 = RCC_APB2ENR_ADC1EN;
inline constexpr uint32_t LL_APB2_GRP1_PERIPH_ADC2 = RCC_APB2ENR_ADC2EN;
inline constexpr uint32_t LL_APB2_GRP1_PERIPH_ADC3 = RCC_APB2ENR_ADC3EN;
inline constexpr uint32_t LL_APB2_GRP1_PERIPH_SDIO = RCC_APB2ENR_SDIOEN;
inline constexpr uint32_t LL_APB2_GRP1_PERIPH_SPI1 = RCC_APB2ENR_SPI1EN;
// SYSCFG holds the routing of port pins to external interrupt lines, so its clock must be on
// before that routing is written.
inline constexpr uint32_t LL_APB2_GRP1_PERIPH_SYSCFG = RCC_APB2ENR_SYSCFGEN;
inline constexpr uint32_t LL_APB2_GRP1_PERIPH_TIM9 = RCC_APB2ENR_TIM9EN;
inline constexpr uint32_t LL_APB2_GRP1_PERIPH_TIM10 = RCC_APB2ENR_TIM10EN;
inline constexpr uint32_t LL_APB2_GRP1_PERIPH_TIM11 = RCC_APB2ENR_TIM11EN;

// Sets the enable bits, then reads them back: the clock runs on return.
static inline void LL_APB2_GRP1_EnableClock(uint32_t Periphs) {
    RCC->APB2ENR |= Periphs;
    // The masked value is not checked; the read itself is what matters.
    volatile uint32_t tmpreg = RCC->APB2ENR & Periphs;
    (void)tmpreg;
}
