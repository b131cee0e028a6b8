// STM32F407xx device header: interrupt numbers, memory map, peripheral
// register blocks at their reference-manual offsets, instances and bit
// definitions. Registers are reached through the register seam, so the same
// header serves the chip and the host build.
#pragma once

#include <cstddef>
#include <cstdint>

#include "register_seam.h"

// ---------------------------------------------------------------------------
// Interrupt and exception numbers
// ---------------------------------------------------------------------------
// The complete list of the device. The vector table follows it entry for
// entry: the handler of NAME_IRQn is NAME_IRQHandler, except 80, whose vector
// is HASH_RNG_IRQHandler; number 79 has a reserved (zero) vector.
typedef enum {
    // Cortex-M4 exceptions
    NonMaskableInt_IRQn         = -14,
    // A negative number names a core exception whose vector slot is the number plus 16, so
    // HardFault is slot 3 (-13 + 16). These numbers must not reach code that derives an NVIC
    // enable bit from the value, because that index starts at device interrupt 0.
    HardFault_IRQn              = -13,
    MemoryManagement_IRQn       = -12,
    BusFault_IRQn               = -11,
    UsageFault_IRQn             = -10,
    // The jump from -10 to -5 is intentional: slots 7 to 10 of the Cortex-M4 table are reserved,
    // and SVCall sits in slot 11 (-5 + 16). Closing the gap would shift the system handlers away
    // from their hardware slots.
    SVCall_IRQn                 = -5,
    DebugMonitor_IRQn           = -4,
    PendSV_IRQn                 = -2,
    SysTick_IRQn                = -1,
    // Device interrupts
    WWDG_IRQn                   = 0,
    // From here on the value is also the NVIC position: the word is number / 32 and the bit is
    // number % 32. USART1_IRQn, 37, therefore lands in word 1, bit 5.
    PVD_IRQn                    = 1,
    TAMP_STAMP_IRQn             = 2,
    RTC_WKUP_IRQn               = 3,
    FLASH_IRQn                  = 4,
    RCC_IRQn                    = 5,
    EXTI0_IRQn                  = 6,
    EXTI1_IRQn                  = 7,
    EXTI2_IRQn                  = 8,
    EXTI3_IRQn                  = 9,
    EXTI4_IRQn                  = 10,
    // Streams 0 to 6 of DMA1 run from 11 to 17, but stream 7 is 47. Computing 11 + stream is valid
    // up to 6; with 7 it would give 18, which is the ADC interrupt.
    DMA1_Stream0_IRQn           = 11,
    DMA1_Stream1_IRQn           = 12,
    DMA1_Stream2_IRQn           = 13,
    DMA1_Stream3_IRQn           = 14,
    DMA1_Stream4_IRQn           = 15,
    DMA1_Stream5_IRQn           = 16,
    DMA1_Stream6_IRQn           = 17,
    // The three converters share this one vector, so the handler has to read the status flags of
    // each converter in use to learn which one raised it.
    ADC_IRQn                    = 18,
    CAN1_TX_IRQn                = 19,
    CAN1_RX0_IRQn               = 20,
    CAN1_RX1_IRQn               = 21,
    CAN1_SCE_IRQn               = 22,
    EXTI9_5_IRQn                = 23,
    // Here and in the next two entries an advanced timer event shares its vector with a whole
    // general-purpose timer. A handler must test the flags of both timers, and enabling the
    // interrupt for one opens the same NVIC line for the other.
    TIM1_BRK_TIM9_IRQn          = 24,
    TIM1_UP_TIM10_IRQn          = 25,
    TIM1_TRG_COM_TIM11_IRQn     = 26,
    TIM1_CC_IRQn                = 27,
    TIM2_IRQn                   = 28,
    TIM3_IRQn                   = 29,
    TIM4_IRQn                   = 30,
    I2C1_EV_IRQn                = 31,
    I2C1_ER_IRQn                = 32,
    I2C2_EV_IRQn                = 33,
    I2C2_ER_IRQn                = 34,
    SPI1_IRQn                   = 35,
    SPI2_IRQn                   = 36,
    USART1_IRQn                 = 37,
    USART2_IRQn                 = 38,
    USART3_IRQn                 = 39,
    EXTI15_10_IRQn              = 40,
    RTC_Alarm_IRQn              = 41,
    OTG_FS_WKUP_IRQn            = 42,
    TIM8_BRK_TIM12_IRQn         = 43,
    TIM8_UP_TIM13_IRQn          = 44,
    TIM8_TRG_COM_TIM14_IRQn     = 45,
    TIM8_CC_IRQn                = 46,
    DMA1_Stream7_IRQn           = 47,
    FSMC_IRQn                   = 48,
    SDIO_IRQn                   = 49,
    TIM5_IRQn                   = 50,
    SPI3_IRQn                   = 51,
    UART4_IRQn                  = 52,
    UART5_IRQn                  = 53,
    TIM6_DAC_IRQn               = 54,
    TIM7_IRQn                   = 55,
    // DMA2 is split as well: streams 0 to 4 are 56 to 60 and streams 5 to 7 are 68 to 70. Adding 5
    // to the first number would give 61, the Ethernet interrupt.
    DMA2_Stream0_IRQn           = 56,
    DMA2_Stream1_IRQn           = 57,
    DMA2_Stream2_IRQn           = 58,
    DMA2_Stream3_IRQn           = 59,
    DMA2_Stream4_IRQn           = 60,
    ETH_IRQn                    = 61,
    ETH_WKUP_IRQn               = 62,
    CAN2_TX_IRQn                = 63,
    CAN2_RX0_IRQn               = 64,
    CAN2_RX1_IRQn               = 65,
    CAN2_SCE_IRQn               = 66,
    OTG_FS_IRQn                 = 67,
    DMA2_Stream5_IRQn           = 68,
    DMA2_Stream6_IRQn           = 69,
    DMA2_Stream7_IRQn           = 70,
    USART6_IRQn                 = 71,
    I2C3_EV_IRQn                = 72,
    I2C3_ER_IRQn                = 73,
    OTG_HS_EP1_OUT_IRQn         = 74,
    OTG_HS_EP1_IN_IRQn          = 75,
    OTG_HS_WKUP_IRQn            = 76,
    OTG_HS_IRQn                 = 77,
    DCMI_IRQn                   = 78,
    // 79: no interrupt on this device (cryptographic processor of other parts)
    RNG_IRQn                    = 80,  // vector HASH_RNG_IRQHandler
    // This is the highest number, so kInterruptCount below must stay at 81 + 1 = 82. Adding a
    // higher interrupt means changing the count and the vector table together.
    FPU_IRQn                    = 81,
} IRQn_Type;

namespace quarnel::device {
// Vector table entries after the 16 core ones, 79 (reserved) included.
inline constexpr std::uint32_t kInterruptCount = 82;
}  // namespace quarnel::device

#include "chip/memory_map.h"
#include "cortex_m4.h"
#include "system_stm32f4xx.h"

// ---------------------------------------------------------------------------
// Memory map
// ---------------------------------------------------------------------------
inline constexpr std::uint32_t FLASH_BASE = chip::kFlash.base;
// One less than the region's end(), so this address is inclusive: a size is FLASH_END - FLASH_BASE
// + 1, and a loop bound compares with <=. A region from 0x08000000 of 0x00100000 bytes would give
// 0x080FFFFF.
inline constexpr std::uint32_t FLASH_END = chip::kFlash.end() - 1u;
// Core-coupled memory hangs on the core's data bus on this chip, so the DMA controllers cannot
// reach it. Buffers that a DMA stream reads or writes must be placed in SRAM instead.
inline constexpr std::uint32_t CCMDATARAM_BASE = chip::kCcm.base;
inline constexpr std::uint32_t CCMDATARAM_END = chip::kCcm.end() - 1u;
inline constexpr std::uint32_t SRAM1_BASE = chip::kSram.base;
// SRAM2 starts directly where SRAM1 ends, so the two form one contiguous range that begins at
// SRAM_BASE.
inline constexpr std::uint32_t SRAM2_BASE = chip::kSram.base + chip::kSram1Size;
inline constexpr std::uint32_t SRAM_BASE = SRAM1_BASE;
// Bit-band alias addresses are alias base + byte offset * 32 + bit * 4, giving one word per bit.
// The bases are literals and do not follow chip/memory_map.h: 0x22380000 for SRAM2 stands for byte
// offset 0x1C000, because 0x1C000 * 32 = 0x380000, and must agree with chip::kSram1Size.
inline constexpr std::uint32_t SRAM1_BB_BASE = 0x22000000u;
inline constexpr std::uint32_t SRAM2_BB_BASE = 0x22380000u;
inline constexpr std::uint32_t PERIPH_BASE = chip::kPeripherals.base;
inline constexpr std::uint32_t BKPSRAM_BASE = 0x40024000u;
// Same formula for peripherals. With PERIPH_BASE at 0x40000000, bit 5 of the USART1 status
// register at 0x40011000 maps to 0x42000000 + 0x11000 * 32 + 5 * 4 = 0x42220014. The Cortex-M4
// aliases the first megabyte of the region, so the AHB2 peripherals have no alias.
inline constexpr std::uint32_t PERIPH_BB_BASE = 0x42000000u;
inline constexpr std::uint32_t BKPSRAM_BB_BASE = 0x42480000u;
inline constexpr std::uint32_t FSMC_R_BASE = 0xA0000000u;
inline constexpr std::uint32_t FLASH_OTP_BASE = 0x1FFF7800u;
// Inclusive like the other end addresses: the range holds 0x210 = 528 bytes, and UID_BASE begins
// at the very next byte.
inline constexpr std::uint32_t FLASH_OTP_END = 0x1FFF7A0Fu;
inline constexpr std::uint32_t UID_BASE = 0x1FFF7A10u;
// The address is a multiple of 2 but not of 4, so the flash size is read as a 16-bit half-word; a
// 32-bit read here would be unaligned.
inline constexpr std::uint32_t FLASHSIZE_BASE = 0x1FFF7A22u;
inline constexpr std::uint32_t DBGMCU_BASE = 0xE0042000u;

// The peripheral addresses below are built from these bus bases, so a wrong offset here moves a
// whole group. The bus also decides which RCC enable register and which bus clock apply to a
// peripheral: USART1 is on APB2 while USART2 is on APB1.
inline constexpr std::uint32_t APB1PERIPH_BASE = PERIPH_BASE;
inline constexpr std::uint32_t APB2PERIPH_BASE = PERIPH_BASE + 0x00010000u;
inline constexpr std::uint32_t AHB1PERIPH_BASE = PERIPH_BASE + 0x00020000u;
inline constexpr std::uint32_t AHB2PERIPH_BASE = PERIPH_BASE + 0x10000000u;

// APB1
inline constexpr std::uint32_t TIM2_BASE = APB1PERIPH_BASE + 0x0000u;
inline constexpr std::uint32_t TIM3_BASE = APB1PERIPH_BASE + 0x0400u;
inline constexpr std::uint32_t TIM4_BASE = APB1PERIPH_BASE + 0x0800u;
inline constexpr std::uint32_t TIM5_BASE = APB1PERIPH_BASE + 0x0C00u;
inline constexpr std::uint32_t TIM6_BASE = APB1PERIPH_BASE + 0x1000u;
inline constexpr std::uint32_t TIM7_BASE = APB1PERIPH_BASE + 0x1400u;
inline constexpr std::uint32_t TIM12_BASE = APB1PERIPH_BASE + 0x1800u;
inline constexpr std::uint32_t TIM13_BASE = APB1PERIPH_BASE + 0x1C00u;
inline constexpr std::uint32_t TIM14_BASE = APB1PERIPH_BASE + 0x2000u;
inline constexpr std::uint32_t RTC_BASE = APB1PERIPH_BASE + 0x2800u;
inline constexpr std::uint32_t WWDG_BASE = APB1PERIPH_BASE + 0x2C00u;
inline constexpr std::uint32_t IWDG_BASE = APB1PERIPH_BASE + 0x3000u;
inline constexpr std::uint32_t I2S2ext_BASE = APB1PERIPH_BASE + 0x3400u;
inline constexpr std::uint32_t SPI2_BASE = APB1PERIPH_BASE + 0x3800u;
inline constexpr std::uint32_t SPI3_BASE = APB1PERIPH_BASE + 0x3C00u;
inline constexpr std::uint32_t I2S3ext_BASE = APB1PERIPH_BASE + 0x4000u;
inline constexpr std::uint32_t USART2_BASE = APB1PERIPH_BASE + 0x4400u;
inline constexpr std::uint32_t USART3_BASE = APB1PERIPH_BASE + 0x4800u;
inline constexpr std::uint32_t UART4_BASE = APB1PERIPH_BASE + 0x4C00u;
inline constexpr std::uint32_t UART5_BASE = APB1PERIPH_BASE + 0x5000u;
inline constexpr std::uint32_t I2C1_BASE = APB1PERIPH_BASE + 0x5400u;
inline constexpr std::uint32_t I2C2_BASE = APB1PERIPH_BASE + 0x5800u;
inline constexpr std::uint32_t I2C3_BASE = APB1PERIPH_BASE + 0x5C00u;
inline constexpr std::uint32_t CAN1_BASE = APB1PERIPH_BASE + 0x6400u;
// CAN2 uses acceptance filters that live in the CAN1 block, so working with CAN2 also needs the
// CAN1 clock, RCC_APB1ENR_CAN1EN.
inline constexpr std::uint32_t CAN2_BASE = APB1PERIPH_BASE + 0x6800u;
inline constexpr std::uint32_t PWR_BASE = APB1PERIPH_BASE + 0x7000u;
inline constexpr std::uint32_t DAC_BASE = APB1PERIPH_BASE + 0x7400u;

// APB2
inline constexpr std::uint32_t TIM1_BASE = APB2PERIPH_BASE + 0x0000u;
inline constexpr std::uint32_t TIM8_BASE = APB2PERIPH_BASE + 0x0400u;
inline constexpr std::uint32_t USART1_BASE = APB2PERIPH_BASE + 0x1000u;
inline constexpr std::uint32_t USART6_BASE = APB2PERIPH_BASE + 0x1400u;
inline constexpr std::uint32_t ADC1_BASE = APB2PERIPH_BASE + 0x2000u;
// The converters are 0x100 apart rather than the usual 0x400, and the common block follows at
// 0x300. The ADC_TypeDef layout ends at 0x50, so neighbouring blocks do not overlap.
inline constexpr std::uint32_t ADC2_BASE = APB2PERIPH_BASE + 0x2100u;
inline constexpr std::uint32_t ADC3_BASE = APB2PERIPH_BASE + 0x2200u;
inline constexpr std::uint32_t ADC123_COMMON_BASE = APB2PERIPH_BASE + 0x2300u;
inline constexpr std::uint32_t SDIO_BASE = APB2PERIPH_BASE + 0x2C00u;
inline constexpr std::uint32_t SPI1_BASE = APB2PERIPH_BASE + 0x3000u;
inline constexpr std::uint32_t SYSCFG_BASE = APB2PERIPH_BASE + 0x3800u;
inline constexpr std::uint32_t EXTI_BASE = APB2PERIPH_BASE + 0x3C00u;
inline constexpr std::uint32_t TIM9_BASE = APB2PERIPH_BASE + 0x4000u;
inline constexpr std::uint32_t TIM10_BASE = APB2PERIPH_BASE + 0x4400u;
inline constexpr std::uint32_t TIM11_BASE = APB2PERIPH_BASE + 0x4800u;

// AHB1
inline constexpr std::uint32_t GPIOA_BASE = AHB1PERIPH_BASE + 0x0000u;
// Ports are evenly spaced, so (port base - GPIOA_BASE) / 0x400 gives the port index, which is also
// its bit in RCC_AHB1ENR. For GPIOD, 0xC00 / 0x400 = 3, the position of RCC_AHB1ENR_GPIODEN.
inline constexpr std::uint32_t GPIOB_BASE = AHB1PERIPH_BASE + 0x0400u;
inline constexpr std::uint32_t GPIOC_BASE = AHB1PERIPH_BASE + 0x0800u;
inline constexpr std::uint32_t GPIOD_BASE = AHB1PERIPH_BASE + 0x0C00u;
inline constexpr std::uint32_t GPIOE_BASE = AHB1PERIPH_BASE + 0x1000u;
inline constexpr std::uint32_t GPIOF_BASE = AHB1PERIPH_BASE + 0x1400u;
inline constexpr std::uint32_t GPIOG_BASE = AHB1PERIPH_BASE + 0x1800u;
inline constexpr std::uint32_t GPIOH_BASE = AHB1PERIPH_BASE + 0x1C00u;
inline constexpr std::uint32_t GPIOI_BASE = AHB1PERIPH_BASE + 0x2000u;
inline constexpr std::uint32_t CRC_BASE = AHB1PERIPH_BASE + 0x3000u;
inline constexpr std::uint32_t RCC_BASE = AHB1PERIPH_BASE + 0x3800u;
// The base of the flash controller's registers, not of the flash memory: FLASH_BASE is where the
// program is stored. Mixing up the two would send register writes to the memory array.
inline constexpr std::uint32_t FLASH_R_BASE = AHB1PERIPH_BASE + 0x3C00u;
inline constexpr std::uint32_t DMA1_BASE = AHB1PERIPH_BASE + 0x6000u;
inline constexpr std::uint32_t DMA2_BASE = AHB1PERIPH_BASE + 0x6400u;
inline constexpr std::uint32_t ETH_BASE = AHB1PERIPH_BASE + 0x8000u;

// AHB2
inline constexpr std::uint32_t USB_OTG_FS_PERIPH_BASE = AHB2PERIPH_BASE + 0x00000u;
inline constexpr std::uint32_t DCMI_BASE = AHB2PERIPH_BASE + 0x50000u;
inline constexpr std::uint32_t RNG_BASE = AHB2PERIPH_BASE + 0x60800u;

// ---------------------------------------------------------------------------
// Register blocks
// ---------------------------------------------------------------------------
struct ADC_TypeDef {
    ::quarnel::seam::Reg32 SR;     // 0x00 status
    ::quarnel::seam::Reg32 CR1;    // 0x04 control 1
    ::quarnel::seam::Reg32 CR2;    // 0x08 control 2
    ::quarnel::seam::Reg32 SMPR1;  // 0x0C sample time, channels 10..18
    ::quarnel::seam::Reg32 SMPR2;  // 0x10 sample time, channels 0..9
    ::quarnel::seam::Reg32 JOFR1;  // 0x14 injected channel data offsets
    ::quarnel::seam::Reg32 JOFR2;
    ::quarnel::seam::Reg32 JOFR3;
    ::quarnel::seam::Reg32 JOFR4;
    ::quarnel::seam::Reg32 HTR;    // 0x24 watchdog high threshold
    ::quarnel::seam::Reg32 LTR;    // 0x28 watchdog low threshold
    ::quarnel::seam::Reg32 SQR1;   // 0x2C regular sequence: length, ranks 13..16
    ::quarnel::seam::Reg32 SQR2;   // 0x30 ranks 7..12
    ::quarnel::seam::Reg32 SQR3;   // 0x34 ranks 1..6
    ::quarnel::seam::Reg32 JSQR;   // 0x38 injected sequence
    ::quarnel::seam::Reg32 JDR1;   // 0x3C injected data
    ::quarnel::seam::Reg32 JDR2;
    ::quarnel::seam::Reg32 JDR3;
    ::quarnel::seam::Reg32 JDR4;
    ::quarnel::seam::Reg32 DR;     // 0x4C regular data
};
// Register access depends on these offsets, so each named register is pinned at compile time. The
// checks also guard the seam type: if Reg32 grew beyond four bytes in the host build, CR1 would no
// longer sit at 0x04 and the build would stop.
static_assert(offsetof(ADC_TypeDef, SR) == 0x00);
static_assert(offsetof(ADC_TypeDef, CR1) == 0x04);
static_assert(offsetof(ADC_TypeDef, CR2) == 0x08);
static_assert(offsetof(ADC_TypeDef, SMPR1) == 0x0C);
static_assert(offsetof(ADC_TypeDef, SMPR2) == 0x10);
static_assert(offsetof(ADC_TypeDef, JOFR1) == 0x14);
static_assert(offsetof(ADC_TypeDef, JOFR2) == 0x18);
static_assert(offsetof(ADC_TypeDef, JOFR3) == 0x1C);
static_assert(offsetof(ADC_TypeDef, JOFR4) == 0x20);
static_assert(offsetof(ADC_TypeDef, HTR) == 0x24);
static_assert(offsetof(ADC_TypeDef, LTR) == 0x28);
static_assert(offsetof(ADC_TypeDef, SQR1) == 0x2C);
static_assert(offsetof(ADC_TypeDef, SQR2) == 0x30);
static_assert(offsetof(ADC_TypeDef, SQR3) == 0x34);
static_assert(offsetof(ADC_TypeDef, JSQR) == 0x38);
static_assert(offsetof(ADC_TypeDef, JDR1) == 0x3C);
static_assert(offsetof(ADC_TypeDef, JDR2) == 0x40);
static_assert(offsetof(ADC_TypeDef, JDR3) == 0x44);
static_assert(offsetof(ADC_TypeDef, JDR4) == 0x48);
// With ADC1_BASE at 0x40012000 this puts the regular data register at 0x4001204C, the peripheral
// address a DMA stream needs for ADC1.
static_assert(offsetof(ADC_TypeDef, DR) == 0x4C);

// At ADC1_BASE + 0x300, shared by the three converters.
struct ADC_Common_TypeDef {
    ::quarnel::seam::Reg32 CSR;  // 0x00 common status (flags of ADC1..3)
    ::quarnel::seam::Reg32 CCR;  // 0x04 common control
    ::quarnel::seam::Reg32 CDR;  // 0x08 common regular data, dual and triple modes
};
// Offsets count from ADC123_COMMON_BASE, not from ADC1_BASE, so the common control register is at
// ADC1_BASE + 0x304.
static_assert(offsetof(ADC_Common_TypeDef, CSR) == 0x00);
static_assert(offsetof(ADC_Common_TypeDef, CCR) == 0x04);
static_assert(offsetof(ADC_Common_TypeDef, CDR) == 0x08);

// One layout serves advanced, general-purpose and basic timers, so the type does not stop code
// from touching a register that a given timer lacks: TIM6 and TIM7, for example, have no
// capture/compare channels. Counter width differs too: TIM2 and TIM5 count in 32 bits, the others
// in 16.
struct TIM_TypeDef {
    ::quarnel::seam::Reg32 CR1;    // 0x00 control 1
    ::quarnel::seam::Reg32 CR2;    // 0x04 control 2
    ::quarnel::seam::Reg32 SMCR;   // 0x08 slave mode control
    ::quarnel::seam::Reg32 DIER;   // 0x0C DMA and interrupt enable
    ::quarnel::seam::Reg32 SR;     // 0x10 status
    ::quarnel::seam::Reg32 EGR;    // 0x14 event generation
    ::quarnel::seam::Reg32 CCMR1;  // 0x18 capture/compare mode, channels 1 and 2
    ::quarnel::seam::Reg32 CCMR2;  // 0x1C capture/compare mode, channels 3 and 4
    ::quarnel::seam::Reg32 CCER;   // 0x20 capture/compare enable
    ::quarnel::seam::Reg32 CNT;    // 0x24 counter
    ::quarnel::seam::Reg32 PSC;    // 0x28 prescaler
    ::quarnel::seam::Reg32 ARR;    // 0x2C auto-reload
    ::quarnel::seam::Reg32 RCR;    // 0x30 repetition counter (TIM1, TIM8)
    ::quarnel::seam::Reg32 CCR1;   // 0x34 capture/compare 1..4
    ::quarnel::seam::Reg32 CCR2;
    ::quarnel::seam::Reg32 CCR3;
    ::quarnel::seam::Reg32 CCR4;
    ::quarnel::seam::Reg32 BDTR;   // 0x44 break and dead-time (TIM1, TIM8)
    ::quarnel::seam::Reg32 DCR;    // 0x48 DMA control
    ::quarnel::seam::Reg32 DMAR;   // 0x4C DMA burst address
    ::quarnel::seam::Reg32 OR;     // 0x50 option (TIM2, TIM5, TIM11)
};
static_assert(offsetof(TIM_TypeDef, CR1) == 0x00);
static_assert(offsetof(TIM_TypeDef, CR2) == 0x04);
static_assert(offsetof(TIM_TypeDef, SMCR) == 0x08);
static_assert(offsetof(TIM_TypeDef, DIER) == 0x0C);
static_assert(offsetof(TIM_TypeDef, SR) == 0x10);
static_assert(offsetof(TIM_TypeDef, EGR) == 0x14);
static_assert(offsetof(TIM_TypeDef, CCMR1) == 0x18);
static_assert(offsetof(TIM_TypeDef, CCMR2) == 0x1C);
static_assert(offsetof(TIM_TypeDef, CCER) == 0x20);
static_assert(offsetof(TIM_TypeDef, CNT) == 0x24);
// Prescaler and auto-reload both hold the wanted value minus one when counting up. An 84 MHz timer
// clock with PSC = 83 ticks at 1 MHz, and ARR = 999 then gives an update every 1000 ticks, which
// is 1 kHz.
static_assert(offsetof(TIM_TypeDef, PSC) == 0x28);
static_assert(offsetof(TIM_TypeDef, ARR) == 0x2C);
static_assert(offsetof(TIM_TypeDef, RCR) == 0x30);
static_assert(offsetof(TIM_TypeDef, CCR1) == 0x34);
static_assert(offsetof(TIM_TypeDef, CCR2) == 0x38);
static_assert(offsetof(TIM_TypeDef, CCR3) == 0x3C);
static_assert(offsetof(TIM_TypeDef, CCR4) == 0x40);
static_assert(offsetof(TIM_TypeDef, BDTR) == 0x44);
static_assert(offsetof(TIM_TypeDef, DCR) == 0x48);
static_assert(offsetof(TIM_TypeDef, DMAR) == 0x4C);
static_assert(offsetof(TIM_TypeDef, OR) == 0x50);

// Shared by USARTs and UARTs, although UART4 and UART5 have no synchronous clock or hardware flow
// control. Reading the data register has side effects: it takes the received byte and, after a
// status read, clears error flags, so a debugger or log that reads it can lose data.
struct USART_TypeDef {
    ::quarnel::seam::Reg32 SR;    // 0x00 status
    ::quarnel::seam::Reg32 DR;    // 0x04 data
    ::quarnel::seam::Reg32 BRR;   // 0x08 baud rate
    ::quarnel::seam::Reg32 CR1;   // 0x0C control 1
    ::quarnel::seam::Reg32 CR2;   // 0x10 control 2
    ::quarnel::seam::Reg32 CR3;   // 0x14 control 3
    ::quarnel::seam::Reg32 GTPR;  // 0x18 guard time and prescaler
};
static_assert(offsetof(USART_TypeDef, SR) == 0x00);
static_assert(offsetof(USART_TypeDef, DR) == 0x04);
static_assert(offsetof(USART_TypeDef, BRR) == 0x08);
static_assert(offsetof(USART_TypeDef, CR1) == 0x0C);
static_assert(offsetof(USART_TypeDef, CR2) == 0x10);
static_assert(offsetof(USART_TypeDef, CR3) == 0x14);
static_assert(offsetof(USART_TypeDef, GTPR) == 0x18);

// The port registers are split between configuration (fields per pin, changed by
// read-modify-write) and data. Configuration registers are shared by sixteen pins, so code that
// sets up one pin must preserve the fields of the other fifteen.
struct GPIO_TypeDef {
    ::quarnel::seam::Reg32 MODER;    // 0x00 mode, 2 bits per pin
    ::quarnel::seam::Reg32 OTYPER;   // 0x04 output type, 1 bit per pin
    ::quarnel::seam::Reg32 OSPEEDR;  // 0x08 output speed, 2 bits per pin
    ::quarnel::seam::Reg32 PUPDR;    // 0x0C pull-up/pull-down, 2 bits per pin
    ::quarnel::seam::Reg32 IDR;      // 0x10 input data
    ::quarnel::seam::Reg32 ODR;      // 0x14 output data
    ::quarnel::seam::Reg32 BSRR;     // 0x18 bit set (0..15) / reset (16..31), write only
    ::quarnel::seam::Reg32 LCKR;     // 0x1C configuration lock
    ::quarnel::seam::Reg32 AFR[2];   // 0x20 alternate function, pins 0..7 and 8..15
};
static_assert(offsetof(GPIO_TypeDef, MODER) == 0x00);
static_assert(offsetof(GPIO_TypeDef, OTYPER) == 0x04);
static_assert(offsetof(GPIO_TypeDef, OSPEEDR) == 0x08);
static_assert(offsetof(GPIO_TypeDef, PUPDR) == 0x0C);
static_assert(offsetof(GPIO_TypeDef, IDR) == 0x10);
static_assert(offsetof(GPIO_TypeDef, ODR) == 0x14);
// A write here changes the pins whose bits are 1 and leaves the rest alone, with no read first. An
// interrupt that drives another pin of the port therefore cannot be undone, as it could be by a
// read-modify-write of ODR.
static_assert(offsetof(GPIO_TypeDef, BSRR) == 0x18);
static_assert(offsetof(GPIO_TypeDef, LCKR) == 0x1C);
// The array is indexed by pin / 8 and the field shift is 4 * (pin % 8). Pin 9 uses AFR[1] with
// shift 4, so alternate function 7 is written there as 0x70.
static_assert(offsetof(GPIO_TypeDef, AFR) == 0x20);

// Reset, enable and sleep-enable registers repeat in the same bus order 0x20 bytes apart: APB1
// sits at 0x20, 0x40 and 0x60. The reserved words hold these distances and must not be removed or
// used.
struct RCC_TypeDef {
    ::quarnel::seam::Reg32 CR;          // 0x00 clock control
    ::quarnel::seam::Reg32 PLLCFGR;     // 0x04 main PLL configuration
    ::quarnel::seam::Reg32 CFGR;        // 0x08 clock configuration
    ::quarnel::seam::Reg32 CIR;         // 0x0C clock interrupt
    ::quarnel::seam::Reg32 AHB1RSTR;    // 0x10 peripheral resets
    ::quarnel::seam::Reg32 AHB2RSTR;
    ::quarnel::seam::Reg32 AHB3RSTR;
    ::quarnel::seam::Reg32 RESERVED0;
    ::quarnel::seam::Reg32 APB1RSTR;    // 0x20
    ::quarnel::seam::Reg32 APB2RSTR;
    ::quarnel::seam::Reg32 RESERVED1[2];
    ::quarnel::seam::Reg32 AHB1ENR;     // 0x30 peripheral clock enables
    ::quarnel::seam::Reg32 AHB2ENR;
    ::quarnel::seam::Reg32 AHB3ENR;
    ::quarnel::seam::Reg32 RESERVED2;
    ::quarnel::seam::Reg32 APB1ENR;     // 0x40
    ::quarnel::seam::Reg32 APB2ENR;
    ::quarnel::seam::Reg32 RESERVED3[2];
    ::quarnel::seam::Reg32 AHB1LPENR;   // 0x50 clock enables in sleep mode
    ::quarnel::seam::Reg32 AHB2LPENR;
    ::quarnel::seam::Reg32 AHB3LPENR;
    ::quarnel::seam::Reg32 RESERVED4;
    ::quarnel::seam::Reg32 APB1LPENR;   // 0x60
    ::quarnel::seam::Reg32 APB2LPENR;
    ::quarnel::seam::Reg32 RESERVED5[2];
    ::quarnel::seam::Reg32 BDCR;        // 0x70 backup domain control
    ::quarnel::seam::Reg32 CSR;         // 0x74 clock control and status
    ::quarnel::seam::Reg32 RESERVED6[2];
    ::quarnel::seam::Reg32 SSCGR;       // 0x80 spread spectrum
    ::quarnel::seam::Reg32 PLLI2SCFGR;  // 0x84 I2S PLL configuration
};
static_assert(offsetof(RCC_TypeDef, CR) == 0x00);
static_assert(offsetof(RCC_TypeDef, PLLCFGR) == 0x04);
static_assert(offsetof(RCC_TypeDef, CFGR) == 0x08);
static_assert(offsetof(RCC_TypeDef, CIR) == 0x0C);
static_assert(offsetof(RCC_TypeDef, AHB1RSTR) == 0x10);
static_assert(offsetof(RCC_TypeDef, AHB2RSTR) == 0x14);
static_assert(offsetof(RCC_TypeDef, AHB3RSTR) == 0x18);
static_assert(offsetof(RCC_TypeDef, APB1RSTR) == 0x20);
static_assert(offsetof(RCC_TypeDef, APB2RSTR) == 0x24);
// The reserved words have no check of their own; the register after each gap catches a mistake.
// RESERVED1 spans 0x28 and 0x2C, and dropping one of its two words would move AHB1ENR to 0x2C and
// fail here.
static_assert(offsetof(RCC_TypeDef, AHB1ENR) == 0x30);
static_assert(offsetof(RCC_TypeDef, AHB2ENR) == 0x34);
static_assert(offsetof(RCC_TypeDef, AHB3ENR) == 0x38);
static_assert(offsetof(RCC_TypeDef, APB1ENR) == 0x40);
static_assert(offsetof(RCC_TypeDef, APB2ENR) == 0x44);
static_assert(offsetof(RCC_TypeDef, AHB1LPENR) == 0x50);
static_assert(offsetof(RCC_TypeDef, AHB2LPENR) == 0x54);
static_assert(offsetof(RCC_TypeDef, AHB3LPENR) == 0x58);
static_assert(offsetof(RCC_TypeDef, APB1LPENR) == 0x60);
static_assert(offsetof(RCC_TypeDef, APB2LPENR) == 0x64);
static_assert(offsetof(RCC_TypeDef, BDCR) == 0x70);
static_assert(offsetof(RCC_TypeDef, CSR) == 0x74);
static_assert(offsetof(RCC_TypeDef, SSCGR) == 0x80);
static_assert(offsetof(RCC_TypeDef, PLLI2SCFGR) == 0x84);

// The control register is locked after reset and opens when the unlock sequence is written to
// KEYR; the option bytes have their own sequence through OPTKEYR. A wrong sequence keeps the lock
// closed until the next reset, so these writes must not be interleaved with others.
struct FLASH_TypeDef {
    ::quarnel::seam::Reg32 ACR;      // 0x00 access control
    ::quarnel::seam::Reg32 KEYR;     // 0x04 key
    ::quarnel::seam::Reg32 OPTKEYR;  // 0x08 option key
    ::quarnel::seam::Reg32 SR;       // 0x0C status
    ::quarnel::seam::Reg32 CR;       // 0x10 control
    ::quarnel::seam::Reg32 OPTCR;    // 0x14 option control
};
static_assert(offsetof(FLASH_TypeDef, ACR) == 0x00);
static_assert(offsetof(FLASH_TypeDef, KEYR) == 0x04);
static_assert(offsetof(FLASH_TypeDef, OPTKEYR) == 0x08);
static_assert(offsetof(FLASH_TypeDef, SR) == 0x0C);
static_assert(offsetof(FLASH_TypeDef, CR) == 0x10);
static_assert(offsetof(FLASH_TypeDef, OPTCR) == 0x14);

// The block is on APB1 and needs RCC_APB1ENR_PWREN before its registers respond, so that clock has
// to be enabled first in start-up code.
struct PWR_TypeDef {
    ::quarnel::seam::Reg32 CR;   // 0x00 power control
    ::quarnel::seam::Reg32 CSR;  // 0x04 power control and status
};
static_assert(offsetof(PWR_TypeDef, CR) == 0x00);
static_assert(offsetof(PWR_TypeDef, CSR) == 0x04);

// ---------------------------------------------------------------------------
// Instances
// ---------------------------------------------------------------------------
#define TIM2 (::quarnel::seam::block_at<TIM_TypeDef>(TIM2_BASE))
// These are macros, so a use expands to a new block_at call and nothing is stored here. They
// ignore scope: an enumerator, variable or parameter called TIM3 or RCC in code that includes this
// header is replaced too, usually with a confusing compile error.
#define TIM3 (::quarnel::seam::block_at<TIM_TypeDef>(TIM3_BASE))
#define TIM4 (::quarnel::seam::block_at<TIM_TypeDef>(TIM4_BASE))
#define TIM5 (::quarnel::seam::block_at<TIM_TypeDef>(TIM5_BASE))
#define TIM6 (::quarnel::seam::block_at<TIM_TypeDef>(TIM6_BASE))
#define TIM7 (::quarnel::seam::block_at<TIM_TypeDef>(TIM7_BASE))
#define TIM12 (::quarnel::seam::block_at<TIM_TypeDef>(TIM12_BASE))
#define TIM13 (::quarnel::seam::block_at<TIM_TypeDef>(TIM13_BASE))
#define TIM14 (::quarnel::seam::block_at<TIM_TypeDef>(TIM14_BASE))
#define USART2 (::quarnel::seam::block_at<USART_TypeDef>(USART2_BASE))
#define USART3 (::quarnel::seam::block_at<USART_TypeDef>(USART3_BASE))
// UART4 and UART5 take the same register type as the USARTs, so code written against USART_TypeDef
// accepts them, but features their hardware lacks must be avoided by the caller.
#define UART4 (::quarnel::seam::block_at<USART_TypeDef>(UART4_BASE))
#define UART5 (::quarnel::seam::block_at<USART_TypeDef>(UART5_BASE))
#define PWR (::quarnel::seam::block_at<PWR_TypeDef>(PWR_BASE))
#define TIM1 (::quarnel::seam::block_at<TIM_TypeDef>(TIM1_BASE))
#define TIM8 (::quarnel::seam::block_at<TIM_TypeDef>(TIM8_BASE))
#define USART1 (::quarnel::seam::block_at<USART_TypeDef>(USART1_BASE))
#define USART6 (::quarnel::seam::block_at<USART_TypeDef>(USART6_BASE))
#define ADC1 (::quarnel::seam::block_at<ADC_TypeDef>(ADC1_BASE))
#define ADC2 (::quarnel::seam::block_at<ADC_TypeDef>(ADC2_BASE))
#define ADC3 (::quarnel::seam::block_at<ADC_TypeDef>(ADC3_BASE))
// There is one common block for the three converters, so a change to its clock prescaler or
// multi-mode setting affects ADC1, ADC2 and ADC3 together.
#define ADC123_COMMON (::quarnel::seam::block_at<ADC_Common_TypeDef>(ADC123_COMMON_BASE))
#define TIM9 (::quarnel::seam::block_at<TIM_TypeDef>(TIM9_BASE))
#define TIM10 (::quarnel::seam::block_at<TIM_TypeDef>(TIM10_BASE))
#define TIM11 (::quarnel::seam::block_at<TIM_TypeDef>(TIM11_BASE))
#define GPIOA (::quarnel::seam::block_at<GPIO_TypeDef>(GPIOA_BASE))
#define GPIOB (::quarnel::seam::block_at<GPIO_TypeDef>(GPIOB_BASE))
#define GPIOC (::quarnel::seam::block_at<GPIO_TypeDef>(GPIOC_BASE))
#define GPIOD (::quarnel::seam::block_at<GPIO_TypeDef>(GPIOD_BASE))
#define GPIOE (::quarnel::seam::block_at<GPIO_TypeDef>(GPIOE_BASE))
#define GPIOF (::quarnel::seam::block_at<GPIO_TypeDef>(GPIOF_BASE))
#define GPIOG (::quarnel::seam::block_at<GPIO_TypeDef>(GPIOG_BASE))
#define GPIOH (::quarnel::seam::block_at<GPIO_TypeDef>(GPIOH_BASE))
#define GPIOI (::quarnel::seam::block_at<GPIO_TypeDef>(GPIOI_BASE))
#define RCC (::quarnel::seam::block_at<RCC_TypeDef>(RCC_BASE))
// Takes FLASH_R_BASE, unlike the other instances, whose base is simply their name plus _BASE. The
// macro replaces the whole token FLASH and does not disturb names such as FLASH_BASE.
#define FLASH (::quarnel::seam::block_at<FLASH_TypeDef>(FLASH_R_BASE))

// ---------------------------------------------------------------------------
// Bit definitions
// ---------------------------------------------------------------------------

// ADC
inline constexpr std::uint32_t ADC_SR_AWD = 1u << 0;
// ADC status flags are cleared by writing 0, and writing 1 leaves them as they are. Writing
// ~ADC_SR_OVR clears just the overrun flag. The end-of-conversion flag also clears when the data
// register is read.
inline constexpr std::uint32_t ADC_SR_EOC = 1u << 1;
inline constexpr std::uint32_t ADC_SR_JEOC = 1u << 2;
inline constexpr std::uint32_t ADC_SR_JSTRT = 1u << 3;
inline constexpr std::uint32_t ADC_SR_STRT = 1u << 4;
// After an overrun the converter stops issuing DMA requests until this flag is cleared and the
// stream is set up again, so a DMA-driven reader that ignores it simply stops receiving samples.
inline constexpr std::uint32_t ADC_SR_OVR = 1u << 5;

inline constexpr std::uint32_t ADC_CR1_AWDCH = 0x1Fu << 0;
inline constexpr std::uint32_t ADC_CR1_EOCIE = 1u << 5;
inline constexpr std::uint32_t ADC_CR1_AWDIE = 1u << 6;
inline constexpr std::uint32_t ADC_CR1_JEOCIE = 1u << 7;
inline constexpr std::uint32_t ADC_CR1_SCAN = 1u << 8;
// Set, the watchdog guards the channel whose number is in ADC_CR1_AWDCH; clear, it guards the
// whole group and the channel field is ignored. AWDEN or JAWDEN must still be set for regular or
// injected channels.
inline constexpr std::uint32_t ADC_CR1_AWDSGL = 1u << 9;
inline constexpr std::uint32_t ADC_CR1_JAUTO = 1u << 10;
inline constexpr std::uint32_t ADC_CR1_DISCEN = 1u << 11;
inline constexpr std::uint32_t ADC_CR1_JDISCEN = 1u << 12;
// The field stores the number of channels per trigger minus one: groups of 3 are written as 2 <<
// 13 = 0x4000.
inline constexpr std::uint32_t ADC_CR1_DISCNUM_Pos = 13;
inline constexpr std::uint32_t ADC_CR1_DISCNUM = 7u << 13;
inline constexpr std::uint32_t ADC_CR1_JAWDEN = 1u << 22;
inline constexpr std::uint32_t ADC_CR1_AWDEN = 1u << 23;
// Resolution falls as the code rises: 0 is 12 bits, 1 is 10, 2 is 8 and 3 is 6. Clear the whole
// field before setting a code, because OR-ing RES_1 onto RES_0 selects 6 bits, not 8.
inline constexpr std::uint32_t ADC_CR1_RES_Pos = 24;
inline constexpr std::uint32_t ADC_CR1_RES = 3u << 24;
inline constexpr std::uint32_t ADC_CR1_RES_0 = 1u << 24;
inline constexpr std::uint32_t ADC_CR1_RES_1 = 2u << 24;
inline constexpr std::uint32_t ADC_CR1_OVRIE = 1u << 26;

// Setting this powers the converter up, which takes a short stabilisation time. A conversion
// started before that time has passed gives an unreliable first result, so start-up code waits
// between this bit and ADC_CR2_SWSTART.
inline constexpr std::uint32_t ADC_CR2_ADON = 1u << 0;
inline constexpr std::uint32_t ADC_CR2_CONT = 1u << 1;
inline constexpr std::uint32_t ADC_CR2_DMA = 1u << 8;
// Clear, DMA requests end after the stream's last programmed transfer; set, they continue. A
// circular DMA buffer needs it set, otherwise sampling into memory stops after the first pass.
inline constexpr std::uint32_t ADC_CR2_DDS = 1u << 9;
// Selects when the end-of-conversion flag rises: after each regular conversion when set, after the
// whole sequence when clear. Polling a multi-channel sequence without DMA needs it set, so that
// each result can be read before the next replaces it.
inline constexpr std::uint32_t ADC_CR2_EOCS = 1u << 10;
inline constexpr std::uint32_t ADC_CR2_ALIGN = 1u << 11;
inline constexpr std::uint32_t ADC_CR2_JEXTSEL_Pos = 16;
inline constexpr std::uint32_t ADC_CR2_JEXTSEL = 0xFu << 16;
inline constexpr std::uint32_t ADC_CR2_JEXTEN_Pos = 20;
inline constexpr std::uint32_t ADC_CR2_JEXTEN = 3u << 20;
inline constexpr std::uint32_t ADC_CR2_JSWSTART = 1u << 22;
// EXTSEL chooses the trigger source, but nothing happens until EXTEN is non-zero; EXTEN picks the
// edge, with 1 rising, 2 falling and 3 both.
inline constexpr std::uint32_t ADC_CR2_EXTSEL_Pos = 24;
inline constexpr std::uint32_t ADC_CR2_EXTSEL = 0xFu << 24;
inline constexpr std::uint32_t ADC_CR2_EXTSEL_0 = 1u << 24;
inline constexpr std::uint32_t ADC_CR2_EXTSEL_1 = 2u << 24;
inline constexpr std::uint32_t ADC_CR2_EXTSEL_2 = 4u << 24;
inline constexpr std::uint32_t ADC_CR2_EXTSEL_3 = 8u << 24;
inline constexpr std::uint32_t ADC_CR2_EXTEN_Pos = 28;
inline constexpr std::uint32_t ADC_CR2_EXTEN = 3u << 28;
inline constexpr std::uint32_t ADC_CR2_EXTEN_0 = 1u << 28;
inline constexpr std::uint32_t ADC_CR2_EXTEN_1 = 2u << 28;
inline constexpr std::uint32_t ADC_CR2_SWSTART = 1u << 30;

// Each channel has a 3-bit field: the shift is 3 * (channel - 10) in SMPR1 and 3 * channel in
// SMPR2. Channel 16 gives 3 * 6 = 18, matching SMP16. These are masks; the sample time code goes
// in after clearing.
inline constexpr std::uint32_t ADC_SMPR1_SMP10 = 7u << 0;
inline constexpr std::uint32_t ADC_SMPR1_SMP11 = 7u << 3;
inline constexpr std::uint32_t ADC_SMPR1_SMP12 = 7u << 6;
inline constexpr std::uint32_t ADC_SMPR1_SMP13 = 7u << 9;
inline constexpr std::uint32_t ADC_SMPR1_SMP14 = 7u << 12;
inline constexpr std::uint32_t ADC_SMPR1_SMP15 = 7u << 15;
inline constexpr std::uint32_t ADC_SMPR1_SMP16 = 7u << 18;
inline constexpr std::uint32_t ADC_SMPR1_SMP17 = 7u << 21;
inline constexpr std::uint32_t ADC_SMPR1_SMP18 = 7u << 24;
inline constexpr std::uint32_t ADC_SMPR2_SMP0 = 7u << 0;
inline constexpr std::uint32_t ADC_SMPR2_SMP1 = 7u << 3;
inline constexpr std::uint32_t ADC_SMPR2_SMP2 = 7u << 6;
inline constexpr std::uint32_t ADC_SMPR2_SMP3 = 7u << 9;
inline constexpr std::uint32_t ADC_SMPR2_SMP4 = 7u << 12;
inline constexpr std::uint32_t ADC_SMPR2_SMP5 = 7u << 15;
inline constexpr std::uint32_t ADC_SMPR2_SMP6 = 7u << 18;
inline constexpr std::uint32_t ADC_SMPR2_SMP7 = 7u << 21;
inline constexpr std::uint32_t ADC_SMPR2_SMP8 = 7u << 24;
inline constexpr std::uint32_t ADC_SMPR2_SMP9 = 7u << 27;
// A 5-bit field holds the channel converted at a given rank. The shift is 5 * (rank - 13) in SQR1,
// 5 * (rank - 7) in SQR2 and 5 * (rank - 1) in SQR3, so rank 9 is at bit 10 of SQR2. The first
// rank is in SQR3, the reverse of the register order.
inline constexpr std::uint32_t ADC_SQR1_SQ13 = 0x1Fu << 0;
inline constexpr std::uint32_t ADC_SQR1_SQ14 = 0x1Fu << 5;
inline constexpr std::uint32_t ADC_SQR1_SQ15 = 0x1Fu << 10;
inline constexpr std::uint32_t ADC_SQR1_SQ16 = 0x1Fu << 15;
inline constexpr std::uint32_t ADC_SQR2_SQ7 = 0x1Fu << 0;
inline constexpr std::uint32_t ADC_SQR2_SQ8 = 0x1Fu << 5;
inline constexpr std::uint32_t ADC_SQR2_SQ9 = 0x1Fu << 10;
inline constexpr std::uint32_t ADC_SQR2_SQ10 = 0x1Fu << 15;
inline constexpr std::uint32_t ADC_SQR2_SQ11 = 0x1Fu << 20;
inline constexpr std::uint32_t ADC_SQR2_SQ12 = 0x1Fu << 25;
inline constexpr std::uint32_t ADC_SQR3_SQ1 = 0x1Fu << 0;
inline constexpr std::uint32_t ADC_SQR3_SQ2 = 0x1Fu << 5;
inline constexpr std::uint32_t ADC_SQR3_SQ3 = 0x1Fu << 10;
inline constexpr std::uint32_t ADC_SQR3_SQ4 = 0x1Fu << 15;
inline constexpr std::uint32_t ADC_SQR3_SQ5 = 0x1Fu << 20;
inline constexpr std::uint32_t ADC_SQR3_SQ6 = 0x1Fu << 25;
// The sequence length is stored minus one, so 4 conversions are 3 << 20 = 0x300000 and a zero
// field still converts rank 1. It shares SQR1 with ranks 13 to 16, so writing those ranks must
// preserve it.
inline constexpr std::uint32_t ADC_SQR1_L_Pos = 20;
inline constexpr std::uint32_t ADC_SQR1_L = 0xFu << 20;

inline constexpr std::uint32_t ADC_DR_DATA = 0xFFFFu << 0;
inline constexpr std::uint32_t ADC_DR_ADC2DATA = 0xFFFFu << 16;

// The flags repeat the ADC_SR order in groups eight bits apart: the bit for converter k is the
// ADC_SR bit + 8 * (k - 1). Overrun of ADC3 is 5 + 16 = 21. This register is a read-only view;
// flags are cleared in the status register of the converter concerned.
inline constexpr std::uint32_t ADC_CSR_AWD1 = 1u << 0;
inline constexpr std::uint32_t ADC_CSR_EOC1 = 1u << 1;
inline constexpr std::uint32_t ADC_CSR_JEOC1 = 1u << 2;
inline constexpr std::uint32_t ADC_CSR_JSTRT1 = 1u << 3;
inline constexpr std::uint32_t ADC_CSR_STRT1 = 1u << 4;
inline constexpr std::uint32_t ADC_CSR_OVR1 = 1u << 5;
inline constexpr std::uint32_t ADC_CSR_AWD2 = 1u << 8;
inline constexpr std::uint32_t ADC_CSR_EOC2 = 1u << 9;
inline constexpr std::uint32_t ADC_CSR_JEOC2 = 1u << 10;
inline constexpr std::uint32_t ADC_CSR_JSTRT2 = 1u << 11;
inline constexpr std::uint32_t ADC_CSR_STRT2 = 1u << 12;
inline constexpr std::uint32_t ADC_CSR_OVR2 = 1u << 13;
inline constexpr std::uint32_t ADC_CSR_AWD3 = 1u << 16;
inline constexpr std::uint32_t ADC_CSR_EOC3 = 1u << 17;
inline constexpr std::uint32_t ADC_CSR_JEOC3 = 1u << 18;
inline constexpr std::uint32_t ADC_CSR_JSTRT3 = 1u << 19;
inline constexpr std::uint32_t ADC_CSR_STRT3 = 1u << 20;
inline constexpr std::uint32_t ADC_CSR_OVR3 = 1u << 21;

inline constexpr std::uint32_t ADC_CCR_MULTI_Pos = 0;
inline constexpr std::uint32_t ADC_CCR_MULTI = 0x1Fu << 0;
// The delay between two sampling phases in interleaved mode is the field value plus 5 ADC clock
// cycles, so 0 means 5 cycles and 3 means 8.
inline constexpr std::uint32_t ADC_CCR_DELAY_Pos = 8;
inline constexpr std::uint32_t ADC_CCR_DELAY = 0xFu << 8;
inline constexpr std::uint32_t ADC_CCR_DDS = 1u << 13;
inline constexpr std::uint32_t ADC_CCR_DMA_Pos = 14;
inline constexpr std::uint32_t ADC_CCR_DMA = 3u << 14;
inline constexpr std::uint32_t ADC_CCR_DMA_0 = 1u << 14;
inline constexpr std::uint32_t ADC_CCR_DMA_1 = 2u << 14;
// Divides the APB2 clock by 2 * (field + 1): 0 gives 2, ADCPRE_0 gives 4, ADCPRE_1 gives 6 and
// both bits give 8. From 84 MHz, ADCPRE_0 yields 21 MHz, below the 36 MHz limit of the converter,
// while a zero field would yield 42 MHz and exceed it.
inline constexpr std::uint32_t ADC_CCR_ADCPRE_Pos = 16;
inline constexpr std::uint32_t ADC_CCR_ADCPRE = 3u << 16;
inline constexpr std::uint32_t ADC_CCR_ADCPRE_0 = 1u << 16;
inline constexpr std::uint32_t ADC_CCR_ADCPRE_1 = 2u << 16;
inline constexpr std::uint32_t ADC_CCR_VBATE = 1u << 22;
// Connects the temperature sensor and the internal reference to their ADC channels. Both need time
// to settle and a long sample time, so results read right after setting this bit are not usable.
inline constexpr std::uint32_t ADC_CCR_TSVREFE = 1u << 23;

// TIM
inline constexpr std::uint32_t TIM_CR1_CEN = 1u << 0;
inline constexpr std::uint32_t TIM_CR1_UDIS = 1u << 1;
// With this bit set, a software update through TIM_EGR_UG still reloads the timer but does not
// raise TIM_SR_UIF. That lets set-up code load the prescaler without causing an immediate update
// interrupt.
inline constexpr std::uint32_t TIM_CR1_URS = 1u << 2;
// The hardware clears TIM_CR1_CEN at the next update event, so a one-shot timer stops by itself
// and has to be enabled again for another run.
inline constexpr std::uint32_t TIM_CR1_OPM = 1u << 3;
inline constexpr std::uint32_t TIM_CR1_DIR = 1u << 4;
inline constexpr std::uint32_t TIM_CR1_CMS_Pos = 5;
inline constexpr std::uint32_t TIM_CR1_CMS = 3u << 5;
inline constexpr std::uint32_t TIM_CR1_CMS_0 = 1u << 5;
inline constexpr std::uint32_t TIM_CR1_CMS_1 = 2u << 5;
// Decides when a new ARR value counts. Set, it waits for the next update event; clear, it applies
// at once, and if the counter has already passed a smaller new value, it runs on to its full range
// before wrapping.
inline constexpr std::uint32_t TIM_CR1_ARPE = 1u << 7;
// Divides the clock used for dead time and input filters by 1, 2 or 4 for codes 0, 1 and 2. It
// does not change the counting rate, which is set by the prescaler.
inline constexpr std::uint32_t TIM_CR1_CKD_Pos = 8;
inline constexpr std::uint32_t TIM_CR1_CKD = 3u << 8;
inline constexpr std::uint32_t TIM_CR1_CKD_0 = 1u << 8;
inline constexpr std::uint32_t TIM_CR1_CKD_1 = 2u << 8;

inline constexpr std::uint32_t TIM_CR2_CCPC = 1u << 0;
inline constexpr std::uint32_t TIM_CR2_CCUS = 1u << 2;
inline constexpr std::uint32_t TIM_CR2_CCDS = 1u << 3;
// Selects what the timer sends out as its trigger. Code 2, written as 2 << 4 = 0x20, sends the
// update event, the usual way to start ADC conversions at a fixed rate.
inline constexpr std::uint32_t TIM_CR2_MMS_Pos = 4;
inline constexpr std::uint32_t TIM_CR2_MMS = 7u << 4;
inline constexpr std::uint32_t TIM_CR2_TI1S = 1u << 7;
// These bits set the level of an output while TIM_BDTR_MOE is clear, such as after a break. For a
// power stage they must hold the switched-off level, because that is where the pins go on a fault.
inline constexpr std::uint32_t TIM_CR2_OIS1 = 1u << 8;
inline constexpr std::uint32_t TIM_CR2_OIS1N = 1u << 9;
inline constexpr std::uint32_t TIM_CR2_OIS2 = 1u << 10;
inline constexpr std::uint32_t TIM_CR2_OIS2N = 1u << 11;
inline constexpr std::uint32_t TIM_CR2_OIS3 = 1u << 12;
inline constexpr std::uint32_t TIM_CR2_OIS3N = 1u << 13;
inline constexpr std::uint32_t TIM_CR2_OIS4 = 1u << 14;

inline constexpr std::uint32_t TIM_SMCR_SMS_Pos = 0;
inline constexpr std::uint32_t TIM_SMCR_SMS = 7u << 0;
// The trigger input should be changed while the slave mode field is 0. Otherwise the switch itself
// can look like an edge and start or reset the counter.
inline constexpr std::uint32_t TIM_SMCR_TS_Pos = 4;
inline constexpr std::uint32_t TIM_SMCR_TS = 7u << 4;
inline constexpr std::uint32_t TIM_SMCR_MSM = 1u << 7;
inline constexpr std::uint32_t TIM_SMCR_ETF_Pos = 8;
inline constexpr std::uint32_t TIM_SMCR_ETF = 0xFu << 8;
inline constexpr std::uint32_t TIM_SMCR_ETPS_Pos = 12;
inline constexpr std::uint32_t TIM_SMCR_ETPS = 3u << 12;
inline constexpr std::uint32_t TIM_SMCR_ECE = 1u << 14;
inline constexpr std::uint32_t TIM_SMCR_ETP = 1u << 15;

// Interrupt enables use the bit numbers of their TIM_SR flags, and the DMA request of the same
// event is eight bits higher. Channel 2 is bit 2 for flag and interrupt, and bit 2 + 8 = 10 for
// DMA. The break event has an interrupt but no DMA request.
inline constexpr std::uint32_t TIM_DIER_UIE = 1u << 0;
inline constexpr std::uint32_t TIM_DIER_CC1IE = 1u << 1;
inline constexpr std::uint32_t TIM_DIER_CC2IE = 1u << 2;
inline constexpr std::uint32_t TIM_DIER_CC3IE = 1u << 3;
inline constexpr std::uint32_t TIM_DIER_CC4IE = 1u << 4;
inline constexpr std::uint32_t TIM_DIER_COMIE = 1u << 5;
inline constexpr std::uint32_t TIM_DIER_TIE = 1u << 6;
inline constexpr std::uint32_t TIM_DIER_BIE = 1u << 7;
inline constexpr std::uint32_t TIM_DIER_UDE = 1u << 8;
inline constexpr std::uint32_t TIM_DIER_CC1DE = 1u << 9;
inline constexpr std::uint32_t TIM_DIER_CC2DE = 1u << 10;
inline constexpr std::uint32_t TIM_DIER_CC3DE = 1u << 11;
inline constexpr std::uint32_t TIM_DIER_CC4DE = 1u << 12;
inline constexpr std::uint32_t TIM_DIER_COMDE = 1u << 13;
inline constexpr std::uint32_t TIM_DIER_TDE = 1u << 14;

// Timer flags are cleared by writing 0; writing 1 has no effect. Write ~TIM_SR_UIF directly. Using
// &= instead reads first, and an event that arrives between the read and the write is cleared
// unseen.
inline constexpr std::uint32_t TIM_SR_UIF = 1u << 0;
inline constexpr std::uint32_t TIM_SR_CC1IF = 1u << 1;
inline constexpr std::uint32_t TIM_SR_CC2IF = 1u << 2;
inline constexpr std::uint32_t TIM_SR_CC3IF = 1u << 3;
inline constexpr std::uint32_t TIM_SR_CC4IF = 1u << 4;
inline constexpr std::uint32_t TIM_SR_COMIF = 1u << 5;
inline constexpr std::uint32_t TIM_SR_TIF = 1u << 6;
inline constexpr std::uint32_t TIM_SR_BIF = 1u << 7;
// Overcapture flags sit at bit 8 + channel. One is set when a new capture arrives while the
// channel's CCxIF is still set, which tells the reader that an earlier captured value was lost.
inline constexpr std::uint32_t TIM_SR_CC1OF = 1u << 9;
inline constexpr std::uint32_t TIM_SR_CC2OF = 1u << 10;
inline constexpr std::uint32_t TIM_SR_CC3OF = 1u << 11;
inline constexpr std::uint32_t TIM_SR_CC4OF = 1u << 12;

// Writing a 1 triggers the event once and the bit drops by itself. UG restarts the counter and
// loads the buffered prescaler at once; without it a new PSC value waits for the next update. It
// raises the update flag unless TIM_CR1_UDIS or TIM_CR1_URS is set.
inline constexpr std::uint32_t TIM_EGR_UG = 1u << 0;
inline constexpr std::uint32_t TIM_EGR_CC1G = 1u << 1;
inline constexpr std::uint32_t TIM_EGR_CC2G = 1u << 2;
inline constexpr std::uint32_t TIM_EGR_CC3G = 1u << 3;
inline constexpr std::uint32_t TIM_EGR_CC4G = 1u << 4;
inline constexpr std::uint32_t TIM_EGR_COMG = 1u << 5;
inline constexpr std::uint32_t TIM_EGR_TG = 1u << 6;
inline constexpr std::uint32_t TIM_EGR_BG = 1u << 7;

inline constexpr std::uint32_t TIM_CCMR1_CC1S = 3u << 0;
// The meaning of the bits from here up to bit 7 depends on CC1S: with 0 the channel is an output
// and the OC1 names apply, otherwise it is an input and the IC1 names apply. CC1S can be written
// while the channel is off in TIM_CCER.
inline constexpr std::uint32_t TIM_CCMR1_OC1FE = 1u << 2;
inline constexpr std::uint32_t TIM_CCMR1_OC1PE = 1u << 3;
// PWM mode 1 is code 6, which is OC1M_2 | OC1M_1 = 0x60; with preload, OC1PE makes it 0x68. The
// channel 2 fields are the same eight bits higher, so that set-up becomes 0x6800.
inline constexpr std::uint32_t TIM_CCMR1_OC1M_Pos = 4;
inline constexpr std::uint32_t TIM_CCMR1_OC1M = 7u << 4;
inline constexpr std::uint32_t TIM_CCMR1_OC1M_0 = 1u << 4;
inline constexpr std::uint32_t TIM_CCMR1_OC1M_1 = 2u << 4;
inline constexpr std::uint32_t TIM_CCMR1_OC1M_2 = 4u << 4;
inline constexpr std::uint32_t TIM_CCMR1_OC1CE = 1u << 7;
inline constexpr std::uint32_t TIM_CCMR1_CC2S = 3u << 8;
inline constexpr std::uint32_t TIM_CCMR1_OC2FE = 1u << 10;
inline constexpr std::uint32_t TIM_CCMR1_OC2PE = 1u << 11;
inline constexpr std::uint32_t TIM_CCMR1_OC2M_Pos = 12;
inline constexpr std::uint32_t TIM_CCMR1_OC2M = 7u << 12;
inline constexpr std::uint32_t TIM_CCMR1_OC2CE = 1u << 15;
// The input names reuse output bits: IC1F is 0xF0, covering both OC1M (0x70) and OC1CE (0x80).
// When a channel changes between input and output, clear its whole byte, or leftover bits take on
// the other meaning.
inline constexpr std::uint32_t TIM_CCMR1_IC1PSC = 3u << 2;
inline constexpr std::uint32_t TIM_CCMR1_IC1F = 0xFu << 4;
inline constexpr std::uint32_t TIM_CCMR1_IC2PSC = 3u << 10;
inline constexpr std::uint32_t TIM_CCMR1_IC2F = 0xFu << 12;

// Channels 3 and 4 repeat the layout of channels 1 and 2 bit for bit, so code can pick the
// register by (channel - 1) / 2 and the byte by (channel - 1) % 2.
inline constexpr std::uint32_t TIM_CCMR2_CC3S = 3u << 0;
inline constexpr std::uint32_t TIM_CCMR2_OC3FE = 1u << 2;
inline constexpr std::uint32_t TIM_CCMR2_OC3PE = 1u << 3;
inline constexpr std::uint32_t TIM_CCMR2_OC3M = 7u << 4;
inline constexpr std::uint32_t TIM_CCMR2_OC3CE = 1u << 7;
inline constexpr std::uint32_t TIM_CCMR2_CC4S = 3u << 8;
inline constexpr std::uint32_t TIM_CCMR2_OC4FE = 1u << 10;
inline constexpr std::uint32_t TIM_CCMR2_OC4PE = 1u << 11;
inline constexpr std::uint32_t TIM_CCMR2_OC4M = 7u << 12;
inline constexpr std::uint32_t TIM_CCMR2_OC4CE = 1u << 15;

// Each channel takes four bits starting at 4 * (channel - 1): enable, polarity, complementary
// enable, complementary polarity. CC3P is 8 + 1 = 9.
inline constexpr std::uint32_t TIM_CCER_CC1E = 1u << 0;
inline constexpr std::uint32_t TIM_CCER_CC1P = 1u << 1;
inline constexpr std::uint32_t TIM_CCER_CC1NE = 1u << 2;
inline constexpr std::uint32_t TIM_CCER_CC1NP = 1u << 3;
inline constexpr std::uint32_t TIM_CCER_CC2E = 1u << 4;
inline constexpr std::uint32_t TIM_CCER_CC2P = 1u << 5;
inline constexpr std::uint32_t TIM_CCER_CC2NE = 1u << 6;
inline constexpr std::uint32_t TIM_CCER_CC2NP = 1u << 7;
inline constexpr std::uint32_t TIM_CCER_CC3E = 1u << 8;
inline constexpr std::uint32_t TIM_CCER_CC3P = 1u << 9;
inline constexpr std::uint32_t TIM_CCER_CC3NE = 1u << 10;
inline constexpr std::uint32_t TIM_CCER_CC3NP = 1u << 11;
inline constexpr std::uint32_t TIM_CCER_CC4E = 1u << 12;
inline constexpr std::uint32_t TIM_CCER_CC4P = 1u << 13;
// Bit 14 is skipped because channel 4 has no complementary output. The polarity bit still exists,
// as input capture uses it together with CC4P to select the edge.
inline constexpr std::uint32_t TIM_CCER_CC4NP = 1u << 15;

// Below 0x80 the dead time is simply this value times the dead-time clock period: 84 at 168 MHz is
// 500 ns. From 0x80 upward the top bits select coarser steps, so the value is no longer linear.
inline constexpr std::uint32_t TIM_BDTR_DTG = 0xFFu << 0;
// Once a non-zero lock level is written it holds until reset and freezes other break and output
// settings. The rest of the configuration therefore has to be in place before this field is
// written.
inline constexpr std::uint32_t TIM_BDTR_LOCK = 3u << 8;
inline constexpr std::uint32_t TIM_BDTR_OSSI = 1u << 10;
inline constexpr std::uint32_t TIM_BDTR_OSSR = 1u << 11;
inline constexpr std::uint32_t TIM_BDTR_BKE = 1u << 12;
inline constexpr std::uint32_t TIM_BDTR_BKP = 1u << 13;
inline constexpr std::uint32_t TIM_BDTR_AOE = 1u << 14;
// TIM1 and TIM8 drive no PWM on their pins until this bit is set, even with the channels and the
// counter enabled. A break clears it in hardware, and it stays clear until software sets it or
// TIM_BDTR_AOE allows it to return at the next update.
inline constexpr std::uint32_t TIM_BDTR_MOE = 1u << 15;

// USART
inline constexpr std::uint32_t USART_SR_PE = 1u << 0;
inline constexpr std::uint32_t USART_SR_FE = 1u << 1;
inline constexpr std::uint32_t USART_SR_NE = 1u << 2;
// Parity, framing, noise, overrun and idle flags are cleared by reading the status register and
// then the data register. Read the byte together with its flags in that order, because the data
// read discards the error information.
inline constexpr std::uint32_t USART_SR_ORE = 1u << 3;
inline constexpr std::uint32_t USART_SR_IDLE = 1u << 4;
inline constexpr std::uint32_t USART_SR_RXNE = 1u << 5;
// TXE means that the next byte may be written; TC means that the last bit has left the pin. Before
// turning off the transmitter or switching an RS-485 driver, wait for TC, or the final byte is cut
// short.
inline constexpr std::uint32_t USART_SR_TC = 1u << 6;
inline constexpr std::uint32_t USART_SR_TXE = 1u << 7;
inline constexpr std::uint32_t USART_SR_LBD = 1u << 8;
inline constexpr std::uint32_t USART_SR_CTS = 1u << 9;

// Nine bits wide. With parity on, the received parity bit appears at the top of the frame, so a
// 7-bit-plus-parity receiver has to mask with 0x7F rather than use this mask.
inline constexpr std::uint32_t USART_DR_DR = 0x1FFu << 0;

// With 16-times oversampling the whole register equals clock / baud, rounded. At 84 MHz and 115200
// baud that is 729 = 0x2D9: mantissa 45, fraction 9, since 45 * 16 + 9 = 729. With USART_CR1_OVER8
// set the fraction has just three usable bits and this shortcut fails.
inline constexpr std::uint32_t USART_BRR_DIV_Fraction = 0xFu << 0;
inline constexpr std::uint32_t USART_BRR_DIV_Mantissa_Pos = 4;
inline constexpr std::uint32_t USART_BRR_DIV_Mantissa = 0xFFFu << 4;

inline constexpr std::uint32_t USART_CR1_SBK = 1u << 0;
inline constexpr std::uint32_t USART_CR1_RWU = 1u << 1;
inline constexpr std::uint32_t USART_CR1_RE = 1u << 2;
inline constexpr std::uint32_t USART_CR1_TE = 1u << 3;
inline constexpr std::uint32_t USART_CR1_IDLEIE = 1u << 4;
// This enable also raises the interrupt on an overrun, so a handler that checks only USART_SR_RXNE
// can be entered again and again without clearing the cause.
inline constexpr std::uint32_t USART_CR1_RXNEIE = 1u << 5;
inline constexpr std::uint32_t USART_CR1_TCIE = 1u << 6;
// TXE stays set while the transmitter has room, so the interrupt repeats for as long as this is
// enabled. Turn it off when there is nothing left to send and on again when data is queued.
inline constexpr std::uint32_t USART_CR1_TXEIE = 1u << 7;
inline constexpr std::uint32_t USART_CR1_PEIE = 1u << 8;
inline constexpr std::uint32_t USART_CR1_PS = 1u << 9;
inline constexpr std::uint32_t USART_CR1_PCE = 1u << 10;
inline constexpr std::uint32_t USART_CR1_WAKE = 1u << 11;
// Selects a 9-bit word, and the parity bit counts as part of it. Eight data bits with parity
// therefore need both this bit and USART_CR1_PCE; with PCE alone, just seven bits carry data.
inline constexpr std::uint32_t USART_CR1_M = 1u << 12;
inline constexpr std::uint32_t USART_CR1_UE = 1u << 13;
inline constexpr std::uint32_t USART_CR1_OVER8 = 1u << 15;

inline constexpr std::uint32_t USART_CR2_ADD = 0xFu << 0;
inline constexpr std::uint32_t USART_CR2_LBDL = 1u << 5;
inline constexpr std::uint32_t USART_CR2_LBDIE = 1u << 6;
inline constexpr std::uint32_t USART_CR2_LBCL = 1u << 8;
inline constexpr std::uint32_t USART_CR2_CPHA = 1u << 9;
inline constexpr std::uint32_t USART_CR2_CPOL = 1u << 10;
inline constexpr std::uint32_t USART_CR2_CLKEN = 1u << 11;
// The codes are not in order of length: 0 is one stop bit, 1 is half, 2 is two and 3 is one and a
// half. Two stop bits are thus STOP_1, not STOP_0.
inline constexpr std::uint32_t USART_CR2_STOP_Pos = 12;
inline constexpr std::uint32_t USART_CR2_STOP = 3u << 12;
inline constexpr std::uint32_t USART_CR2_STOP_0 = 1u << 12;
inline constexpr std::uint32_t USART_CR2_STOP_1 = 2u << 12;
inline constexpr std::uint32_t USART_CR2_LINEN = 1u << 14;

// With DMA reception the receive interrupt is normally off, so framing, noise and overrun errors
// would go unnoticed. This bit reports them when USART_CR3_DMAR is set.
inline constexpr std::uint32_t USART_CR3_EIE = 1u << 0;
inline constexpr std::uint32_t USART_CR3_IREN = 1u << 1;
inline constexpr std::uint32_t USART_CR3_IRLP = 1u << 2;
inline constexpr std::uint32_t USART_CR3_HDSEL = 1u << 3;
inline constexpr std::uint32_t USART_CR3_NACK = 1u << 4;
inline constexpr std::uint32_t USART_CR3_SCEN = 1u << 5;
inline constexpr std::uint32_t USART_CR3_DMAR = 1u << 6;
inline constexpr std::uint32_t USART_CR3_DMAT = 1u << 7;
inline constexpr std::uint32_t USART_CR3_RTSE = 1u << 8;
inline constexpr std::uint32_t USART_CR3_CTSE = 1u << 9;
inline constexpr std::uint32_t USART_CR3_CTSIE = 1u << 10;
inline constexpr std::uint32_t USART_CR3_ONEBIT = 1u << 11;

// GPIO: BSRR bit n sets pin n, bit 16 + n resets it.
inline constexpr std::uint32_t GPIO_BSRR_BS0 = 1u << 0;
// Writing set and reset bits together in one store switches several pins at the same moment. If
// both bits of one pin are written, set wins. For pin 5 the pair is bit 5 and bit 5 + 16 = 21.
inline constexpr std::uint32_t GPIO_BSRR_BS1 = 1u << 1;
inline constexpr std::uint32_t GPIO_BSRR_BS2 = 1u << 2;
inline constexpr std::uint32_t GPIO_BSRR_BS3 = 1u << 3;
inline constexpr std::uint32_t GPIO_BSRR_BS4 = 1u << 4;
inline constexpr std::uint32_t GPIO_BSRR_BS5 = 1u << 5;
inline constexpr std::uint32_t GPIO_BSRR_BS6 = 1u << 6;
inline constexpr std::uint32_t GPIO_BSRR_BS7 = 1u << 7;
inline constexpr std::uint32_t GPIO_BSRR_BS8 = 1u << 8;
inline constexpr std::uint32_t GPIO_BSRR_BS9 = 1u << 9;
inline constexpr std::uint32_t GPIO_BSRR_BS10 = 1u << 10;
inline constexpr std::uint32_t GPIO_BSRR_BS11 = 1u << 11;
inline constexpr std::uint32_t GPIO_BSRR_BS12 = 1u << 12;
inline constexpr std::uint32_t GPIO_BSRR_BS13 = 1u << 13;
inline constexpr std::uint32_t GPIO_BSRR_BS14 = 1u << 14;
inline constexpr std::uint32_t GPIO_BSRR_BS15 = 1u << 15;
inline constexpr std::uint32_t GPIO_BSRR_BR0 = 1u << 16;
inline constexpr std::uint32_t GPIO_BSRR_BR1 = 1u << 17;
inline constexpr std::uint32_t GPIO_BSRR_BR2 = 1u << 18;
inline constexpr std::uint32_t GPIO_BSRR_BR3 = 1u << 19;
inline constexpr std::uint32_t GPIO_BSRR_BR4 = 1u << 20;
inline constexpr std::uint32_t GPIO_BSRR_BR5 = 1u << 21;
inline constexpr std::uint32_t GPIO_BSRR_BR6 = 1u << 22;
inline constexpr std::uint32_t GPIO_BSRR_BR7 = 1u << 23;
inline constexpr std::uint32_t GPIO_BSRR_BR8 = 1u << 24;
inline constexpr std::uint32_t GPIO_BSRR_BR9 = 1u << 25;
inline constexpr std::uint32_t GPIO_BSRR_BR10 = 1u << 26;
inline constexpr std::uint32_t GPIO_BSRR_BR11 = 1u << 27;
inline constexpr std::uint32_t GPIO_BSRR_BR12 = 1u << 28;
inline constexpr std::uint32_t GPIO_BSRR_BR13 = 1u << 29;
inline constexpr std::uint32_t GPIO_BSRR_BR14 = 1u << 30;
inline constexpr std::uint32_t GPIO_BSRR_BR15 = 1u << 31;
// Codes are 0 input, 1 output, 2 alternate function and 3 analog. For pin 9 the mask moves to bit
// 18; clear it before OR-ing a code, because output (1) over alternate function (2) would give
// analog. On port A the reset value keeps the debug pins in use, so never write the whole register
// blindly.
inline constexpr std::uint32_t GPIO_MODER_MODER0 = 3u << 0;  // field of pin n at bit 2n
inline constexpr std::uint32_t GPIO_OTYPER_OT0 = 1u << 0;     // bit n
inline constexpr std::uint32_t GPIO_OSPEEDER_OSPEEDR0 = 3u << 0;
inline constexpr std::uint32_t GPIO_PUPDR_PUPDR0 = 3u << 0;
inline constexpr std::uint32_t GPIO_AFRL_AFSEL0 = 0xFu << 0;  // field of pin n at bit 4(n mod 8)

// RCC
inline constexpr std::uint32_t RCC_CR_HSION = 1u << 0;
// An oscillator takes time to start, so poll its ready bit after setting the on bit and before
// switching the system clock to it. The same pairing holds for HSE and the two PLLs further down.
inline constexpr std::uint32_t RCC_CR_HSIRDY = 1u << 1;
inline constexpr std::uint32_t RCC_CR_HSITRIM_Pos = 3;
inline constexpr std::uint32_t RCC_CR_HSITRIM = 0x1Fu << 3;
inline constexpr std::uint32_t RCC_CR_HSICAL_Pos = 8;
inline constexpr std::uint32_t RCC_CR_HSICAL = 0xFFu << 8;
inline constexpr std::uint32_t RCC_CR_HSEON = 1u << 16;
inline constexpr std::uint32_t RCC_CR_HSERDY = 1u << 17;
// Tells the chip that an external clock signal is fed in instead of a crystal. It has to be
// written while RCC_CR_HSEON is clear, so set it before turning the oscillator on.
inline constexpr std::uint32_t RCC_CR_HSEBYP = 1u << 18;
// With this on, a failing HSE raises the non-maskable interrupt and the system clock falls back to
// HSI. NonMaskableInt_IRQn thus needs a handler that clears the cause, or it will be entered
// repeatedly.
inline constexpr std::uint32_t RCC_CR_CSSON = 1u << 19;
// The main PLL factors can be changed only while the PLL is off, and it cannot be turned off while
// it drives the system clock. Reconfiguring means switching to HSI or HSE first, then stopping,
// writing, starting and waiting for RCC_CR_PLLRDY.
inline constexpr std::uint32_t RCC_CR_PLLON = 1u << 24;
inline constexpr std::uint32_t RCC_CR_PLLRDY = 1u << 25;
inline constexpr std::uint32_t RCC_CR_PLLI2SON = 1u << 26;
inline constexpr std::uint32_t RCC_CR_PLLI2SRDY = 1u << 27;

// The output is source / M * N / P, and source / M * N / Q feeds USB and the random generator. An
// 8 MHz crystal with M = 8, N = 336, P = 2 and Q = 7 gives 168 MHz and 48 MHz; with the HSE source
// bit the register value is 0x07405408.
inline constexpr std::uint32_t RCC_PLLCFGR_PLLM_Pos = 0;
inline constexpr std::uint32_t RCC_PLLCFGR_PLLM = 0x3Fu << 0;
inline constexpr std::uint32_t RCC_PLLCFGR_PLLN_Pos = 6;
inline constexpr std::uint32_t RCC_PLLCFGR_PLLN = 0x1FFu << 6;
// Holds the divider as P / 2 - 1, so 2, 4, 6 and 8 are the codes 0, 1, 2 and 3. Writing the
// divider itself would be wrong: 2 in this field means divide by 6.
inline constexpr std::uint32_t RCC_PLLCFGR_PLLP_Pos = 16;
inline constexpr std::uint32_t RCC_PLLCFGR_PLLP = 3u << 16;
inline constexpr std::uint32_t RCC_PLLCFGR_PLLP_0 = 1u << 16;
inline constexpr std::uint32_t RCC_PLLCFGR_PLLP_1 = 2u << 16;
inline constexpr std::uint32_t RCC_PLLCFGR_PLLSRC_Pos = 22;
inline constexpr std::uint32_t RCC_PLLCFGR_PLLSRC = 1u << 22;
inline constexpr std::uint32_t RCC_PLLCFGR_PLLSRC_HSI = 0u;
inline constexpr std::uint32_t RCC_PLLCFGR_PLLSRC_HSE = 1u << 22;
// Stored as the plain divider, unlike PLLP. Values 0 and 1 are not allowed, so clearing the
// register to zero and filling in just the other factors leaves an invalid setting.
inline constexpr std::uint32_t RCC_PLLCFGR_PLLQ_Pos = 24;
inline constexpr std::uint32_t RCC_PLLCFGR_PLLQ = 0xFu << 24;
// PLLQ 4, PLLP /2, PLLN 192, PLLM 16, source HSI.
inline constexpr std::uint32_t RCC_PLLCFGR_RST_VALUE = 0x24003010u;

// Software requests a clock here, and the hardware reports the one in use in RCC_CFGR_SWS. The
// switch is not immediate: poll SWS before relying on the new speed or stopping the old source.
inline constexpr std::uint32_t RCC_CFGR_SW_Pos = 0;
inline constexpr std::uint32_t RCC_CFGR_SW = 3u << 0;
inline constexpr std::uint32_t RCC_CFGR_SW_HSI = 0u << 0;
inline constexpr std::uint32_t RCC_CFGR_SW_HSE = 1u << 0;
inline constexpr std::uint32_t RCC_CFGR_SW_PLL = 2u << 0;
// The same codes as SW, two bits higher: the PLL is 2 as a request and 8 as a status. Compare the
// masked register with the SWS constants, never with the SW ones.
inline constexpr std::uint32_t RCC_CFGR_SWS_Pos = 2;
inline constexpr std::uint32_t RCC_CFGR_SWS = 3u << 2;
inline constexpr std::uint32_t RCC_CFGR_SWS_HSI = 0u << 2;
inline constexpr std::uint32_t RCC_CFGR_SWS_HSE = 1u << 2;
inline constexpr std::uint32_t RCC_CFGR_SWS_PLL = 2u << 2;
inline constexpr std::uint32_t RCC_CFGR_HPRE_Pos = 4;
inline constexpr std::uint32_t RCC_CFGR_HPRE = 0xFu << 4;
inline constexpr std::uint32_t RCC_CFGR_HPRE_DIV1 = 0x0u << 4;
// The top bit of the field turns division on, so the codes jump from 0 to 8. There is no divide by
// 32: 0xB is 16 and 0xC is already 64, which a table or shift that decodes the field must allow
// for.
inline constexpr std::uint32_t RCC_CFGR_HPRE_DIV2 = 0x8u << 4;
inline constexpr std::uint32_t RCC_CFGR_HPRE_DIV4 = 0x9u << 4;
inline constexpr std::uint32_t RCC_CFGR_HPRE_DIV8 = 0xAu << 4;
inline constexpr std::uint32_t RCC_CFGR_HPRE_DIV16 = 0xBu << 4;
inline constexpr std::uint32_t RCC_CFGR_HPRE_DIV64 = 0xCu << 4;
inline constexpr std::uint32_t RCC_CFGR_HPRE_DIV128 = 0xDu << 4;
inline constexpr std::uint32_t RCC_CFGR_HPRE_DIV256 = 0xEu << 4;
inline constexpr std::uint32_t RCC_CFGR_HPRE_DIV512 = 0xFu << 4;
// APB1 may run at up to 42 MHz, so a 168 MHz core needs at least DIV4. Timers on the bus get twice
// the bus clock whenever this divider is not 1, here 84 MHz, which a timer period calculation must
// include.
inline constexpr std::uint32_t RCC_CFGR_PPRE1_Pos = 10;
inline constexpr std::uint32_t RCC_CFGR_PPRE1 = 7u << 10;
inline constexpr std::uint32_t RCC_CFGR_PPRE1_DIV1 = 0u << 10;
inline constexpr std::uint32_t RCC_CFGR_PPRE1_DIV2 = 4u << 10;
inline constexpr std::uint32_t RCC_CFGR_PPRE1_DIV4 = 5u << 10;
inline constexpr std::uint32_t RCC_CFGR_PPRE1_DIV8 = 6u << 10;
inline constexpr std::uint32_t RCC_CFGR_PPRE1_DIV16 = 7u << 10;
// APB2 allows up to 84 MHz, so DIV2 is enough at 168 MHz. The timer doubling applies here too and
// gives TIM1 and TIM8 168 MHz.
inline constexpr std::uint32_t RCC_CFGR_PPRE2_Pos = 13;
inline constexpr std::uint32_t RCC_CFGR_PPRE2 = 7u << 13;
inline constexpr std::uint32_t RCC_CFGR_PPRE2_DIV1 = 0u << 13;
inline constexpr std::uint32_t RCC_CFGR_PPRE2_DIV2 = 4u << 13;
inline constexpr std::uint32_t RCC_CFGR_PPRE2_DIV4 = 5u << 13;
inline constexpr std::uint32_t RCC_CFGR_PPRE2_DIV8 = 6u << 13;
inline constexpr std::uint32_t RCC_CFGR_PPRE2_DIV16 = 7u << 13;
// Divides HSE down for the real-time clock and must yield 1 MHz, so an 8 MHz crystal needs 8. It
// has no effect when the clock comes from LSE or LSI.
inline constexpr std::uint32_t RCC_CFGR_RTCPRE_Pos = 16;
inline constexpr std::uint32_t RCC_CFGR_RTCPRE = 0x1Fu << 16;
inline constexpr std::uint32_t RCC_CFGR_MCO1_Pos = 21;
inline constexpr std::uint32_t RCC_CFGR_MCO1 = 3u << 21;
inline constexpr std::uint32_t RCC_CFGR_I2SSRC = 1u << 23;
inline constexpr std::uint32_t RCC_CFGR_MCO1PRE_Pos = 24;
inline constexpr std::uint32_t RCC_CFGR_MCO1PRE = 7u << 24;
inline constexpr std::uint32_t RCC_CFGR_MCO2PRE_Pos = 27;
inline constexpr std::uint32_t RCC_CFGR_MCO2PRE = 7u << 27;
inline constexpr std::uint32_t RCC_CFGR_MCO2_Pos = 30;
inline constexpr std::uint32_t RCC_CFGR_MCO2 = 3u << 30;

inline constexpr std::uint32_t RCC_AHB1ENR_GPIOAEN = 1u << 0;
// Writes to a peripheral whose clock is off are lost and reads do not return its registers, so the
// enable comes first. The clock takes effect a moment later; reading the enable register back
// after the write gives the needed delay.
inline constexpr std::uint32_t RCC_AHB1ENR_GPIOBEN = 1u << 1;
inline constexpr std::uint32_t RCC_AHB1ENR_GPIOCEN = 1u << 2;
inline constexpr std::uint32_t RCC_AHB1ENR_GPIODEN = 1u << 3;
inline constexpr std::uint32_t RCC_AHB1ENR_GPIOEEN = 1u << 4;
inline constexpr std::uint32_t RCC_AHB1ENR_GPIOFEN = 1u << 5;
inline constexpr std::uint32_t RCC_AHB1ENR_GPIOGEN = 1u << 6;
inline constexpr std::uint32_t RCC_AHB1ENR_GPIOHEN = 1u << 7;
inline constexpr std::uint32_t RCC_AHB1ENR_GPIOIEN = 1u << 8;
inline constexpr std::uint32_t RCC_AHB1ENR_CRCEN = 1u << 12;
inline constexpr std::uint32_t RCC_AHB1ENR_BKPSRAMEN = 1u << 18;
// Already set after reset, and it has to survive. Assigning the whole register with a list of
// needed clocks would switch off the core-coupled memory, and with it a stack or data placed
// there, so use OR.
inline constexpr std::uint32_t RCC_AHB1ENR_CCMDATARAMEN = 1u << 20;
inline constexpr std::uint32_t RCC_AHB1ENR_DMA1EN = 1u << 21;
inline constexpr std::uint32_t RCC_AHB1ENR_DMA2EN = 1u << 22;
// Ethernet needs the MAC clock plus separate transmit and receive clocks; the PTP clock is needed
// just for time stamping.
inline constexpr std::uint32_t RCC_AHB1ENR_ETHMACEN = 1u << 25;
inline constexpr std::uint32_t RCC_AHB1ENR_ETHMACTXEN = 1u << 26;
inline constexpr std::uint32_t RCC_AHB1ENR_ETHMACRXEN = 1u << 27;
inline constexpr std::uint32_t RCC_AHB1ENR_ETHMACPTPEN = 1u << 28;
inline constexpr std::uint32_t RCC_AHB1ENR_OTGHSEN = 1u << 29;
inline constexpr std::uint32_t RCC_AHB1ENR_OTGHSULPIEN = 1u << 30;

inline constexpr std::uint32_t RCC_AHB2ENR_DCMIEN = 1u << 0;
// Enables the register clock of the random generator. It also needs the 48 MHz output of the PLL,
// so without a running PLL no numbers are produced.
inline constexpr std::uint32_t RCC_AHB2ENR_RNGEN = 1u << 6;
inline constexpr std::uint32_t RCC_AHB2ENR_OTGFSEN = 1u << 7;

inline constexpr std::uint32_t RCC_AHB3ENR_FSMCEN = 1u << 0;

inline constexpr std::uint32_t RCC_APB1ENR_TIM2EN = 1u << 0;
inline constexpr std::uint32_t RCC_APB1ENR_TIM3EN = 1u << 1;
inline constexpr std::uint32_t RCC_APB1ENR_TIM4EN = 1u << 2;
inline constexpr std::uint32_t RCC_APB1ENR_TIM5EN = 1u << 3;
inline constexpr std::uint32_t RCC_APB1ENR_TIM6EN = 1u << 4;
inline constexpr std::uint32_t RCC_APB1ENR_TIM7EN = 1u << 5;
inline constexpr std::uint32_t RCC_APB1ENR_TIM12EN = 1u << 6;
inline constexpr std::uint32_t RCC_APB1ENR_TIM13EN = 1u << 7;
inline constexpr std::uint32_t RCC_APB1ENR_TIM14EN = 1u << 8;
inline constexpr std::uint32_t RCC_APB1ENR_WWDGEN = 1u << 11;
inline constexpr std::uint32_t RCC_APB1ENR_SPI2EN = 1u << 14;
inline constexpr std::uint32_t RCC_APB1ENR_SPI3EN = 1u << 15;
inline constexpr std::uint32_t RCC_APB1ENR_USART2EN = 1u << 17;
inline constexpr std::uint32_t RCC_APB1ENR_USART3EN = 1u << 18;
inline constexpr std::uint32_t RCC_APB1ENR_UART4EN = 1u << 19;
inline constexpr std::uint32_t RCC_APB1ENR_UART5EN = 1u << 20;
inline constexpr std::uint32_t RCC_APB1ENR_I2C1EN = 1u << 21;
inline constexpr std::uint32_t RCC_APB1ENR_I2C2EN = 1u << 22;
inline constexpr std::uint32_t RCC_APB1ENR_I2C3EN = 1u << 23;
inline constexpr std::uint32_t RCC_APB1ENR_CAN1EN = 1u << 25;
inline constexpr std::uint32_t RCC_APB1ENR_CAN2EN = 1u << 26;
// Needed before the PWR registers are written, including the voltage scale in PWR_CR_VOS and the
// backup write permission in PWR_CR_DBP. Clock set-up at full speed therefore starts with this
// bit.
inline constexpr std::uint32_t RCC_APB1ENR_PWREN = 1u << 28;
inline constexpr std::uint32_t RCC_APB1ENR_DACEN = 1u << 29;

inline constexpr std::uint32_t RCC_APB2ENR_TIM1EN = 1u << 0;
inline constexpr std::uint32_t RCC_APB2ENR_TIM8EN = 1u << 1;
inline constexpr std::uint32_t RCC_APB2ENR_USART1EN = 1u << 4;
inline constexpr std::uint32_t RCC_APB2ENR_USART6EN = 1u << 5;
// The three converters have separate clock enables. The common registers are shared, but reading
// or starting a converter needs its own bit.
inline constexpr std::uint32_t RCC_APB2ENR_ADC1EN = 1u << 8;
inline constexpr std::uint32_t RCC_APB2ENR_ADC2EN = 1u << 9;
inline constexpr std::uint32_t RCC_APB2ENR_ADC3EN = 1u << 10;
inline constexpr std::uint32_t RCC_APB2ENR_SDIOEN = 1u << 11;
inline constexpr std::uint32_t RCC_APB2ENR_SPI1EN = 1u << 12;
// SYSCFG holds the choice of port for each EXTI line. If this clock is off, that choice is not
// stored and the lines stay connected to port A.
inline constexpr std::uint32_t RCC_APB2ENR_SYSCFGEN = 1u << 14;
inline constexpr std::uint32_t RCC_APB2ENR_TIM9EN = 1u << 16;
inline constexpr std::uint32_t RCC_APB2ENR_TIM10EN = 1u << 17;
inline constexpr std::uint32_t RCC_APB2ENR_TIM11EN = 1u << 18;

// FLASH
inline constexpr std::uint32_t FLASH_ACR_LATENCY_Pos = 0;
// Wait states must match the core clock: at 2.7 V and above, one more is needed for each started
// 30 MHz beyond the first, so 168 MHz needs 5. Raise the latency before speeding up and lower it
// after slowing down, or instruction fetches return wrong data.
inline constexpr std::uint32_t FLASH_ACR_LATENCY = 0xFu << 0;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_0WS = 0u;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_1WS = 1u;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_2WS = 2u;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_3WS = 3u;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_4WS = 4u;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_5WS = 5u;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_6WS = 6u;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_7WS = 7u;
inline constexpr std::uint32_t FLASH_ACR_PRFTEN = 1u << 8;
inline constexpr std::uint32_t FLASH_ACR_ICEN = 1u << 9;
inline constexpr std::uint32_t FLASH_ACR_DCEN = 1u << 10;
// The cache resets take effect only while the matching cache is disabled. After erasing or
// programming flash, disable, reset and enable again, so that no stale lines are read.
inline constexpr std::uint32_t FLASH_ACR_ICRST = 1u << 11;
inline constexpr std::uint32_t FLASH_ACR_DCRST = 1u << 12;

// PWR
inline constexpr std::uint32_t PWR_CR_LPDS = 1u << 0;
// Chooses what deep sleep means: clear is Stop, which keeps memory, and set is Standby, which
// loses SRAM contents and restarts through reset. The core's deep sleep bit has to be set as well.
inline constexpr std::uint32_t PWR_CR_PDDS = 1u << 1;
// Writing 1 here clears PWR_CSR_WUF, and PWR_CR_CSBF does the same for PWR_CSR_SBF. An old wake-up
// flag left set makes the chip leave Standby at once, so clear it before entry.
inline constexpr std::uint32_t PWR_CR_CWUF = 1u << 2;
inline constexpr std::uint32_t PWR_CR_CSBF = 1u << 3;
inline constexpr std::uint32_t PWR_CR_PVDE = 1u << 4;
inline constexpr std::uint32_t PWR_CR_PLS_Pos = 5;
inline constexpr std::uint32_t PWR_CR_PLS = 7u << 5;
// The real-time clock, backup registers and RCC backup control are write-protected after reset.
// Set this first, or writes to them are ignored without an error.
inline constexpr std::uint32_t PWR_CR_DBP = 1u << 8;
inline constexpr std::uint32_t PWR_CR_FPDS = 1u << 9;
// Selects the higher core voltage scale, needed to reach 168 MHz; with the bit clear the limit is
// 144 MHz. PWR_CSR_VOSRDY tells when the regulator has reached the chosen level.
inline constexpr std::uint32_t PWR_CR_VOS = 1u << 14;

inline constexpr std::uint32_t PWR_CSR_WUF = 1u << 0;
// Survives the reset that ends Standby, so start-up code can read it to tell a wake-up from a
// power-on. It stays set until cleared through PWR_CR_CSBF or by a power-on reset.
inline constexpr std::uint32_t PWR_CSR_SBF = 1u << 1;
inline constexpr std::uint32_t PWR_CSR_PVDO = 1u << 2;
inline constexpr std::uint32_t PWR_CSR_BRR = 1u << 3;
// Hands the wake-up pin to the power controller, where a rising edge ends Standby. While set, the
// pin is forced to input with pull-down and cannot serve as a normal GPIO.
inline constexpr std::uint32_t PWR_CSR_EWUP = 1u << 8;
// Keeps the backup SRAM powered from the battery in Standby and without main supply. Wait for
// PWR_CSR_BRR after setting it; otherwise the data may not be retained.
inline constexpr std::uint32_t PWR_CSR_BRE = 1u << 9;
inline constexpr std::uint32_t PWR_CSR_VOSRDY = 1u << 14;
