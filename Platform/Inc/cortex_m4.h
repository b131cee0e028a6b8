// Cortex-M4 core peripherals: system control block, system tick timer and
// interrupt controller, with the priority and enable operations and the few
// core instructions the firmware needs. Included by the device header, which
// declares IRQn_Type first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "chip/memory_map.h"
#include "register_seam.h"

// Core configuration of the STM32F407.
#define __CM4_REV 0x0001U
#define __MPU_PRESENT 1U
#define __NVIC_PRIO_BITS 4U
#define __Vendor_SysTickConfig 0U
#define __FPU_PRESENT 1U
#define __FPU_USED 1U

namespace quarnel::core {
// Only the chip seam maps a register onto a plain volatile word; the core
// instructions below exist only there. On the host they do nothing.
inline constexpr bool kOnChip = std::is_volatile_v<::quarnel::seam::Reg32>;
}  // namespace quarnel::core

// ---------------------------------------------------------------------------
// Memory map of the system control space
// ---------------------------------------------------------------------------
inline constexpr std::uint32_t SCS_BASE = chip::kSystem.base;
inline constexpr std::uint32_t SysTick_BASE = SCS_BASE + 0x0010u;
inline constexpr std::uint32_t NVIC_BASE = SCS_BASE + 0x0100u;
inline constexpr std::uint32_t SCB_BASE = SCS_BASE + 0x0D00u;

// ---------------------------------------------------------------------------
// Register blocks
// ---------------------------------------------------------------------------
struct SCB_Type {
    ::quarnel::seam::Reg32 CPUID;       // 0x00 CPUID base
    ::quarnel::seam::Reg32 ICSR;        // 0x04 interrupt control and state
    ::quarnel::seam::Reg32 VTOR;        // 0x08 vector table offset
    ::quarnel::seam::Reg32 AIRCR;       // 0x0C application interrupt and reset control
    ::quarnel::seam::Reg32 SCR;         // 0x10 system control
    ::quarnel::seam::Reg32 CCR;         // 0x14 configuration and control
    ::quarnel::seam::Reg8 SHP[12];      // 0x18 system handler priorities, exceptions 4..15
    ::quarnel::seam::Reg32 SHCSR;       // 0x24 system handler control and state
    ::quarnel::seam::Reg32 CFSR;        // 0x28 configurable fault status
    ::quarnel::seam::Reg32 HFSR;        // 0x2C hard fault status
    ::quarnel::seam::Reg32 DFSR;        // 0x30 debug fault status
    ::quarnel::seam::Reg32 MMFAR;       // 0x34 memory management fault address
    ::quarnel::seam::Reg32 BFAR;        // 0x38 bus fault address
    ::quarnel::seam::Reg32 AFSR;        // 0x3C auxiliary fault status
    ::quarnel::seam::Reg32 PFR[2];      // 0x40 processor features
    ::quarnel::seam::Reg32 DFR;         // 0x48 debug features
    ::quarnel::seam::Reg32 ADR;         // 0x4C auxiliary features
    ::quarnel::seam::Reg32 MMFR[4];     // 0x50 memory model features
    ::quarnel::seam::Reg32 ISAR[5];     // 0x60 instruction set attributes
    ::quarnel::seam::Reg32 RESERVED0[5];
    ::quarnel::seam::Reg32 CPACR;       // 0x88 coprocessor access control
};
static_assert(offsetof(SCB_Type, CPUID) == 0x00);
static_assert(offsetof(SCB_Type, ICSR) == 0x04);
static_assert(offsetof(SCB_Type, VTOR) == 0x08);
static_assert(offsetof(SCB_Type, AIRCR) == 0x0C);
static_assert(offsetof(SCB_Type, SCR) == 0x10);
static_assert(offsetof(SCB_Type, CCR) == 0x14);
static_assert(offsetof(SCB_Type, SHP) == 0x18);
static_assert(offsetof(SCB_Type, SHCSR) == 0x24);
static_assert(offsetof(SCB_Type, CFSR) == 0x28);
static_assert(offsetof(SCB_Type, HFSR) == 0x2C);
static_assert(offsetof(SCB_Type, DFSR) == 0x30);
static_assert(offsetof(SCB_Type, MMFAR) == 0x34);
static_assert(offsetof(SCB_Type, BFAR) == 0x38);
static_assert(offsetof(SCB_Type, AFSR) == 0x3C);
static_assert(offsetof(SCB_Type, PFR) == 0x40);
static_assert(offsetof(SCB_Type, DFR) == 0x48);
static_assert(offsetof(SCB_Type, ADR) == 0x4C);
static_assert(offsetof(SCB_Type, MMFR) == 0x50);
static_assert(offsetof(SCB_Type, ISAR) == 0x60);
static_assert(offsetof(SCB_Type, CPACR) == 0x88);

struct SysTick_Type {
    ::quarnel::seam::Reg32 CTRL;   // 0x00 control and status
    ::quarnel::seam::Reg32 LOAD;   // 0x04 reload value
    ::quarnel::seam::Reg32 VAL;    // 0x08 current value
    ::quarnel::seam::Reg32 CALIB;  // 0x0C calibration
};
static_assert(offsetof(SysTick_Type, CTRL) == 0x00);
static_assert(offsetof(SysTick_Type, LOAD) == 0x04);
static_assert(offsetof(SysTick_Type, VAL) == 0x08);
static_assert(offsetof(SysTick_Type, CALIB) == 0x0C);

struct NVIC_Type {
    ::quarnel::seam::Reg32 ISER[8];  // 0x000 set-enable
    ::quarnel::seam::Reg32 RESERVED0[24];
    ::quarnel::seam::Reg32 ICER[8];  // 0x080 clear-enable
    ::quarnel::seam::Reg32 RESERVED1[24];
    ::quarnel::seam::Reg32 ISPR[8];  // 0x100 set-pending
    ::quarnel::seam::Reg32 RESERVED2[24];
    ::quarnel::seam::Reg32 ICPR[8];  // 0x180 clear-pending
    ::quarnel::seam::Reg32 RESERVED3[24];
    ::quarnel::seam::Reg32 IABR[8];  // 0x200 active bit
    ::quarnel::seam::Reg32 RESERVED4[56];
    ::quarnel::seam::Reg8 IP[240];   // 0x300 priority, one byte per interrupt
    ::quarnel::seam::Reg32 RESERVED5[644];
    ::quarnel::seam::Reg32 STIR;     // 0xE00 software trigger
};
static_assert(offsetof(NVIC_Type, ISER) == 0x000);
static_assert(offsetof(NVIC_Type, ICER) == 0x080);
static_assert(offsetof(NVIC_Type, ISPR) == 0x100);
static_assert(offsetof(NVIC_Type, ICPR) == 0x180);
static_assert(offsetof(NVIC_Type, IABR) == 0x200);
static_assert(offsetof(NVIC_Type, IP) == 0x300);
static_assert(offsetof(NVIC_Type, STIR) == 0xE00);

#define SCB (::quarnel::seam::block_at<SCB_Type>(SCB_BASE))
#define SysTick (::quarnel::seam::block_at<SysTick_Type>(SysTick_BASE))
#define NVIC (::quarnel::seam::block_at<NVIC_Type>(NVIC_BASE))

// ---------------------------------------------------------------------------
// Bit definitions
// ---------------------------------------------------------------------------
inline constexpr std::uint32_t SCB_ICSR_VECTACTIVE_Msk = 0x000001FFu;
inline constexpr std::uint32_t SCB_ICSR_RETTOBASE_Msk = 1u << 11;
inline constexpr std::uint32_t SCB_ICSR_VECTPENDING_Pos = 12;
inline constexpr std::uint32_t SCB_ICSR_VECTPENDING_Msk = 0x1FFu << 12;
inline constexpr std::uint32_t SCB_ICSR_ISRPENDING_Msk = 1u << 22;
inline constexpr std::uint32_t SCB_ICSR_PENDSTCLR_Msk = 1u << 25;
inline constexpr std::uint32_t SCB_ICSR_PENDSTSET_Msk = 1u << 26;
inline constexpr std::uint32_t SCB_ICSR_PENDSVCLR_Msk = 1u << 27;
inline constexpr std::uint32_t SCB_ICSR_PENDSVSET_Msk = 1u << 28;
inline constexpr std::uint32_t SCB_ICSR_NMIPENDSET_Msk = 1u << 31;

inline constexpr std::uint32_t SCB_VTOR_TBLOFF_Pos = 7;
inline constexpr std::uint32_t SCB_VTOR_TBLOFF_Msk = 0x1FFFFFFu << 7;

inline constexpr std::uint32_t SCB_AIRCR_VECTKEY_Pos = 16;
inline constexpr std::uint32_t SCB_AIRCR_VECTKEY_Msk = 0xFFFFu << 16;
inline constexpr std::uint32_t SCB_AIRCR_VECTKEY_WRITE = 0x05FAu;  // key every write needs
inline constexpr std::uint32_t SCB_AIRCR_ENDIANESS_Msk = 1u << 15;
inline constexpr std::uint32_t SCB_AIRCR_PRIGROUP_Pos = 8;
inline constexpr std::uint32_t SCB_AIRCR_PRIGROUP_Msk = 7u << 8;
inline constexpr std::uint32_t SCB_AIRCR_SYSRESETREQ_Msk = 1u << 2;
inline constexpr std::uint32_t SCB_AIRCR_VECTCLRACTIVE_Msk = 1u << 1;
inline constexpr std::uint32_t SCB_AIRCR_VECTRESET_Msk = 1u << 0;

inline constexpr std::uint32_t SCB_SCR_SLEEPONEXIT_Msk = 1u << 1;
inline constexpr std::uint32_t SCB_SCR_SLEEPDEEP_Msk = 1u << 2;
inline constexpr std::uint32_t SCB_SCR_SEVONPEND_Msk = 1u << 4;

inline constexpr std::uint32_t SCB_CCR_NONBASETHRDENA_Msk = 1u << 0;
inline constexpr std::uint32_t SCB_CCR_USERSETMPEND_Msk = 1u << 1;
inline constexpr std::uint32_t SCB_CCR_UNALIGN_TRP_Msk = 1u << 3;
inline constexpr std::uint32_t SCB_CCR_DIV_0_TRP_Msk = 1u << 4;
inline constexpr std::uint32_t SCB_CCR_BFHFNMIGN_Msk = 1u << 8;
inline constexpr std::uint32_t SCB_CCR_STKALIGN_Msk = 1u << 9;

inline constexpr std::uint32_t SCB_SHCSR_MEMFAULTACT_Msk = 1u << 0;
inline constexpr std::uint32_t SCB_SHCSR_BUSFAULTACT_Msk = 1u << 1;
inline constexpr std::uint32_t SCB_SHCSR_USGFAULTACT_Msk = 1u << 3;
inline constexpr std::uint32_t SCB_SHCSR_SVCALLACT_Msk = 1u << 7;
inline constexpr std::uint32_t SCB_SHCSR_MONITORACT_Msk = 1u << 8;
inline constexpr std::uint32_t SCB_SHCSR_PENDSVACT_Msk = 1u << 10;
inline constexpr std::uint32_t SCB_SHCSR_SYSTICKACT_Msk = 1u << 11;
inline constexpr std::uint32_t SCB_SHCSR_MEMFAULTENA_Msk = 1u << 16;
inline constexpr std::uint32_t SCB_SHCSR_BUSFAULTENA_Msk = 1u << 17;
inline constexpr std::uint32_t SCB_SHCSR_USGFAULTENA_Msk = 1u << 18;

inline constexpr std::uint32_t SCB_CFSR_MEMFAULTSR_Msk = 0xFFu << 0;
inline constexpr std::uint32_t SCB_CFSR_BUSFAULTSR_Msk = 0xFFu << 8;
inline constexpr std::uint32_t SCB_CFSR_USGFAULTSR_Msk = 0xFFFFu << 16;

inline constexpr std::uint32_t SCB_HFSR_VECTTBL_Msk = 1u << 1;
inline constexpr std::uint32_t SCB_HFSR_FORCED_Msk = 1u << 30;
inline constexpr std::uint32_t SCB_HFSR_DEBUGEVT_Msk = 1u << 31;

// CP10 and CP11 (the floating-point unit), 2 bits each.
inline constexpr std::uint32_t SCB_CPACR_CP10_Pos = 20;
inline constexpr std::uint32_t SCB_CPACR_CP10_Msk = 3u << 20;
inline constexpr std::uint32_t SCB_CPACR_CP11_Pos = 22;
inline constexpr std::uint32_t SCB_CPACR_CP11_Msk = 3u << 22;

inline constexpr std::uint32_t SysTick_CTRL_ENABLE_Pos = 0;
inline constexpr std::uint32_t SysTick_CTRL_ENABLE_Msk = 1u << 0;
inline constexpr std::uint32_t SysTick_CTRL_TICKINT_Pos = 1;
inline constexpr std::uint32_t SysTick_CTRL_TICKINT_Msk = 1u << 1;
inline constexpr std::uint32_t SysTick_CTRL_CLKSOURCE_Pos = 2;
inline constexpr std::uint32_t SysTick_CTRL_CLKSOURCE_Msk = 1u << 2;
inline constexpr std::uint32_t SysTick_CTRL_COUNTFLAG_Pos = 16;
inline constexpr std::uint32_t SysTick_CTRL_COUNTFLAG_Msk = 1u << 16;
inline constexpr std::uint32_t SysTick_LOAD_RELOAD_Pos = 0;
inline constexpr std::uint32_t SysTick_LOAD_RELOAD_Msk = 0x00FFFFFFu;
inline constexpr std::uint32_t SysTick_VAL_CURRENT_Pos = 0;
inline constexpr std::uint32_t SysTick_VAL_CURRENT_Msk = 0x00FFFFFFu;
inline constexpr std::uint32_t SysTick_CALIB_TENMS_Msk = 0x00FFFFFFu;
inline constexpr std::uint32_t SysTick_CALIB_SKEW_Msk = 1u << 30;
inline constexpr std::uint32_t SysTick_CALIB_NOREF_Msk = 1u << 31;

// ---------------------------------------------------------------------------
// Core instructions
// ---------------------------------------------------------------------------
static inline void __NOP(void) {
    if constexpr (quarnel::core::kOnChip) __asm__ volatile("nop");
}
static inline void __WFI(void) {
    if constexpr (quarnel::core::kOnChip) __asm__ volatile("wfi" ::: "memory");
}
static inline void __WFE(void) {
    if constexpr (quarnel::core::kOnChip) __asm__ volatile("wfe" ::: "memory");
}
static inline void __SEV(void) {
    if constexpr (quarnel::core::kOnChip) __asm__ volatile("sev");
}
static inline void __DSB(void) {
    if constexpr (quarnel::core::kOnChip) __asm__ volatile("dsb 0xF" ::: "memory");
}
static inline void __ISB(void) {
    if constexpr (quarnel::core::kOnChip) __asm__ volatile("isb 0xF" ::: "memory");
}
static inline void __DMB(void) {
    if constexpr (quarnel::core::kOnChip) __asm__ volatile("dmb 0xF" ::: "memory");
}
static inline void __enable_irq(void) {
    if constexpr (quarnel::core::kOnChip) __asm__ volatile("cpsie i" ::: "memory");
}
static inline void __disable_irq(void) {
    if constexpr (quarnel::core::kOnChip) __asm__ volatile("cpsid i" ::: "memory");
}
static inline void __enable_fault_irq(void) {
    if constexpr (quarnel::core::kOnChip) __asm__ volatile("cpsie f" ::: "memory");
}
static inline void __disable_fault_irq(void) {
    if constexpr (quarnel::core::kOnChip) __asm__ volatile("cpsid f" ::: "memory");
}
static inline std::uint32_t __get_PRIMASK(void) {
    std::uint32_t value = 0;
    if constexpr (quarnel::core::kOnChip) __asm__ volatile("mrs %0, primask" : "=r"(value)::"memory");
    return value;
}
static inline void __set_PRIMASK(std::uint32_t value) {
    if constexpr (quarnel::core::kOnChip) __asm__ volatile("msr primask, %0" ::"r"(value) : "memory");
    (void)value;
}

// ---------------------------------------------------------------------------
// Interrupt controller
// ---------------------------------------------------------------------------
// Priority grouping: PRIGROUP in AIRCR. The write needs the key in the upper
// half, which reads back as something else, so both fields are replaced.
static inline void NVIC_SetPriorityGrouping(std::uint32_t PriorityGroup) {
    std::uint32_t value = SCB->AIRCR;
    value &= ~(SCB_AIRCR_VECTKEY_Msk | SCB_AIRCR_PRIGROUP_Msk);
    value |= (SCB_AIRCR_VECTKEY_WRITE << SCB_AIRCR_VECTKEY_Pos) | ((PriorityGroup & 7u) << SCB_AIRCR_PRIGROUP_Pos);
    SCB->AIRCR = value;
}

static inline std::uint32_t NVIC_GetPriorityGrouping(void) {
    return (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) >> SCB_AIRCR_PRIGROUP_Pos;
}

// Device interrupts only (IRQn >= 0); a core exception has no enable bit here.
static inline void NVIC_EnableIRQ(IRQn_Type IRQn) {
    if (static_cast<std::int32_t>(IRQn) >= 0) {
        const auto n = static_cast<std::uint32_t>(IRQn);
        NVIC->ISER[n >> 5] = 1u << (n & 0x1Fu);
    }
}

static inline void NVIC_DisableIRQ(IRQn_Type IRQn) {
    if (static_cast<std::int32_t>(IRQn) >= 0) {
        const auto n = static_cast<std::uint32_t>(IRQn);
        NVIC->ICER[n >> 5] = 1u << (n & 0x1Fu);
        // The line must be off before the caller goes on.
        __DSB();
        __ISB();
    }
}

static inline void NVIC_SetPendingIRQ(IRQn_Type IRQn) {
    if (static_cast<std::int32_t>(IRQn) >= 0) {
        const auto n = static_cast<std::uint32_t>(IRQn);
        NVIC->ISPR[n >> 5] = 1u << (n & 0x1Fu);
    }
}

static inline void NVIC_ClearPendingIRQ(IRQn_Type IRQn) {
    if (static_cast<std::int32_t>(IRQn) >= 0) {
        const auto n = static_cast<std::uint32_t>(IRQn);
        NVIC->ICPR[n >> 5] = 1u << (n & 0x1Fu);
    }
}

// Only the upper __NVIC_PRIO_BITS of each priority byte exist.
static inline void NVIC_SetPriority(IRQn_Type IRQn, std::uint32_t priority) {
    const auto byte = static_cast<std::uint8_t>((priority << (8u - __NVIC_PRIO_BITS)) & 0xFFu);
    if (static_cast<std::int32_t>(IRQn) >= 0) {
        NVIC->IP[static_cast<std::uint32_t>(IRQn)] = byte;
    } else {
        // Exceptions 4..15 (MemManage .. SysTick) sit in SHP[0..11].
        SCB->SHP[(static_cast<std::uint32_t>(IRQn) & 0xFu) - 4u] = byte;
    }
}

static inline std::uint32_t NVIC_GetPriority(IRQn_Type IRQn) {
    if (static_cast<std::int32_t>(IRQn) >= 0) {
        return static_cast<std::uint32_t>(NVIC->IP[static_cast<std::uint32_t>(IRQn)]) >> (8u - __NVIC_PRIO_BITS);
    }
    return static_cast<std::uint32_t>(SCB->SHP[(static_cast<std::uint32_t>(IRQn) & 0xFu) - 4u]) >>
           (8u - __NVIC_PRIO_BITS);
}

namespace quarnel::core {
// Group g leaves 7 - g bits of pre-emption priority, of which the device has
// at most __NVIC_PRIO_BITS; the rest of the implemented bits are sub-priority.
struct PrioritySplit {
    std::uint32_t preempt_bits, sub_bits;
};
constexpr PrioritySplit priority_split(std::uint32_t PriorityGroup) {
    const std::uint32_t group = PriorityGroup & 7u;
    return {(7u - group) > __NVIC_PRIO_BITS ? __NVIC_PRIO_BITS : 7u - group,
            (group + __NVIC_PRIO_BITS) < 7u ? 0u : group - 7u + __NVIC_PRIO_BITS};
}
}  // namespace quarnel::core

static inline constexpr std::uint32_t NVIC_EncodePriority(std::uint32_t PriorityGroup, std::uint32_t PreemptPriority,
                                                          std::uint32_t SubPriority) {
    const auto [preempt_bits, sub_bits] = quarnel::core::priority_split(PriorityGroup);
    return ((PreemptPriority & ((1u << preempt_bits) - 1u)) << sub_bits) | (SubPriority & ((1u << sub_bits) - 1u));
}

static inline constexpr void NVIC_DecodePriority(std::uint32_t Priority, std::uint32_t PriorityGroup,
                                                 std::uint32_t* pPreemptPriority, std::uint32_t* pSubPriority) {
    const auto [preempt_bits, sub_bits] = quarnel::core::priority_split(PriorityGroup);
    *pPreemptPriority = (Priority >> sub_bits) & ((1u << preempt_bits) - 1u);
    *pSubPriority = Priority & ((1u << sub_bits) - 1u);
}
