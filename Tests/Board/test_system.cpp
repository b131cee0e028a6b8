// The core's system peripherals as the firmware and the emulator use them:
// SysTick, the system control block, the interrupt controller and the
// choice of the next exception.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "board/adc.h"
#include "board/board.h"
#include "board/exceptions.h"
#include "board/scb.h"
#include "board/timer.h"
#include "board/usart.h"
#include "board/vectors.h"
#include "bus.h"

using namespace board;
using namespace board_test;

namespace {

constexpr std::uint32_t SYST_CTRL = REG_ADDRESS(SysTick_BASE, SysTick_Type, CTRL),
                        SYST_LOAD = REG_ADDRESS(SysTick_BASE, SysTick_Type, LOAD),
                        SYST_VAL = REG_ADDRESS(SysTick_BASE, SysTick_Type, VAL);
constexpr std::uint32_t COUNTFLAG = SysTick_CTRL_COUNTFLAG_Msk;
constexpr std::uint32_t NVIC_ISER0 = REG_ADDRESS(NVIC_BASE, NVIC_Type, ISER[0]),
                        NVIC_ICER0 = REG_ADDRESS(NVIC_BASE, NVIC_Type, ICER[0]),
                        NVIC_ISPR0 = REG_ADDRESS(NVIC_BASE, NVIC_Type, ISPR[0]),
                        NVIC_ICPR0 = REG_ADDRESS(NVIC_BASE, NVIC_Type, ICPR[0]),
                        NVIC_IP = REG_ADDRESS(NVIC_BASE, NVIC_Type, IP[0]),
                        NVIC_STIR = REG_ADDRESS(NVIC_BASE, NVIC_Type, STIR);
constexpr std::uint32_t SCB_ICSR = REG_ADDRESS(SCB_BASE, SCB_Type, ICSR), SCB_VTOR = REG_ADDRESS(SCB_BASE, SCB_Type, VTOR),
                        SCB_AIRCR = REG_ADDRESS(SCB_BASE, SCB_Type, AIRCR), SCB_CCR = REG_ADDRESS(SCB_BASE, SCB_Type, CCR),
                        SCB_SHPR3 = REG_ADDRESS(SCB_BASE, SCB_Type, SHP[8]),   // exceptions 12..15
                        SCB_CFSR = REG_ADDRESS(SCB_BASE, SCB_Type, CFSR), SCB_CPACR = REG_ADDRESS(SCB_BASE, SCB_Type, CPACR);
// Device interrupt numbers, and the core's exception numbers (16 + IRQn).
constexpr int ADC_IRQ = ADC_IRQn, USART3_IRQ = USART3_IRQn, SYSTICK = 16 + SysTick_IRQn,
              PENDSV = 16 + PendSV_IRQn, NMI = 16 + NonMaskableInt_IRQn, HARDFAULT = 16 + HardFault_IRQn;

TEST(SysTick, OneMillisecondTickAt168MhzWrapsEvery168000CyclesAndRaisesCountflag) {
    Board b;
    wr(b, SYST_LOAD, 167999);
    wr(b, SYST_VAL, 0);
    wr(b, SYST_CTRL, 5);   // processor clock, no interrupt
    const Tick start = b.now();
    b.advance(1);
    EXPECT_EQ(rd(b, SYST_VAL), 167999u) << "reloaded on the first edge";
    b.advance_to(start + 168000 - 1);
    EXPECT_EQ(rd(b, SYST_VAL), 1u);
    EXPECT_EQ(rd(b, SYST_CTRL), 5u);
    b.advance_to(start + 168000);
    EXPECT_EQ(rd(b, SYST_VAL), 0u);
    EXPECT_EQ(rd(b, SYST_CTRL), 5u | COUNTFLAG);
    EXPECT_EQ(rd(b, SYST_CTRL), 5u) << "the read cleared COUNTFLAG";
    b.advance_to(start + 2 * 168000 + 100);
    EXPECT_EQ(rd(b, SYST_VAL), 167999u - 99);
    EXPECT_FALSE(b.exceptions().pending(SYSTICK)) << "TICKINT clear: no exception";

    wr(b, SYST_VAL, 12345);   // a write clears both count and flag
    EXPECT_EQ(rd(b, SYST_VAL), 0u);
    EXPECT_EQ(rd(b, SYST_CTRL) & COUNTFLAG, 0u);
}

TEST(SysTick, TickintPendsTheExceptionAtEachWrapOfTheDividedClock) {
    Board b;
    wr(b, SYST_LOAD, 99);
    wr(b, SYST_CTRL, 3);   // HCLK/8, TICKINT, enabled
    const Tick start = b.now();
    EXPECT_EQ(b.next_event(), start + 8 * 100);
    b.advance_to(start + 8 * 100 - 1);
    EXPECT_FALSE(b.exceptions().pending(SYSTICK));
    b.advance_to(start + 8 * 100);
    EXPECT_TRUE(b.exceptions().pending(SYSTICK));
    b.exceptions().enter(SYSTICK);
    b.exceptions().leave(SYSTICK);
    EXPECT_FALSE(b.exceptions().pending(SYSTICK));
    EXPECT_EQ(b.next_event(), start + 8 * 200);
}

TEST(Scb, AircrTakesWritesOnlyWithTheVectorKey) {
    Board b;
    EXPECT_EQ(rd(b, SCB_AIRCR), 0xFA050000u);
    wr(b, SCB_AIRCR, 0x00000700);   // no key
    EXPECT_EQ(rd(b, SCB_AIRCR), 0xFA050000u);
    EXPECT_EQ(b.exceptions().prigroup(), 0u);
    // The priority-grouping write: keep the rest, key 0x05FA, PRIGROUP 7.
    wr(b, SCB_AIRCR, (rd(b, SCB_AIRCR) & 0x0000F8FF) | 0x05FA0000 | (7u << 8));
    EXPECT_EQ(rd(b, SCB_AIRCR), 0xFA050700u);
    EXPECT_EQ(b.exceptions().prigroup(), 7u);
    EXPECT_FALSE(b.scb().reset_requested());
}

TEST(Scb, SystemInitStepsReadBack) {
    Board b;
    EXPECT_EQ(rd(b, 0xE000ED00), 0x410FC241u);
    EXPECT_EQ(rd(b, SCB_CCR), 0x00000200u);
    EXPECT_EQ(rd(b, SCB_CPACR), 0u);
    wr(b, SCB_CPACR, rd(b, SCB_CPACR) | 0x00F00000);
    wr(b, SCB_VTOR, 0x08000000);
    EXPECT_EQ(rd(b, SCB_CPACR), 0x00F00000u);
    EXPECT_EQ(rd(b, SCB_VTOR), 0x08000000u);
}

// The core's feature registers read as a Cortex-M4 with its floating-point
// unit has them, by name; past them the block is reserved.
TEST(Scb, IdRegistersReadTheCoresFeaturesByName) {
    struct Id {
        const char* name;
        std::uint32_t offset, value;
    };
    const Id ids[] = {
        {"ID_PFR0", 0x40, 0x00000030},  {"ID_PFR1", 0x44, 0x00000200},  {"ID_DFR0", 0x48, 0x00100000},
        {"ID_AFR0", 0x4C, 0x00000000},  {"ID_MMFR0", 0x50, 0x00100030}, {"ID_MMFR1", 0x54, 0x00000000},
        {"ID_MMFR2", 0x58, 0x01000000}, {"ID_MMFR3", 0x5C, 0x00000000}, {"ID_ISAR0", 0x60, 0x01101110},
        {"ID_ISAR1", 0x64, 0x02111000}, {"ID_ISAR2", 0x68, 0x21112231}, {"ID_ISAR3", 0x6C, 0x01111110},
        {"ID_ISAR4", 0x70, 0x01310132}, {"AFSR", 0x3C, 0x00000000},
    };
    Board b;
    const std::optional<PeripheralView> v = b.peripheral("SCB");
    ASSERT_TRUE(v);
    for (const Id& id : ids) {
        wr(b, SCB_BASE + id.offset, 0xFFFFFFFF);
        EXPECT_EQ(rd(b, SCB_BASE + id.offset), id.value) << id.name << ": a write changes nothing";
        const auto named = std::find_if(v->registers.begin(), v->registers.end(),
                                        [&](const PeripheralView::Entry& e) { return e.reg.offset == id.offset; });
        ASSERT_NE(named, v->registers.end()) << id.name;
        EXPECT_EQ(named->reg.name, id.name);
        EXPECT_EQ(named->value, id.value) << id.name;
    }
    EXPECT_TRUE(b.unmodelled().empty()) << describe(b.unmodelled().front());
    rd(b, SCB_BASE + 0x74);
    ASSERT_EQ(b.unmodelled().size(), 1u);
    EXPECT_EQ(b.unmodelled()[0].gap, Gap::reserved);
}

TEST(Scb, IcsrPendsAndClearsPendSvAndShowsTheActiveVector) {
    Board b;
    wr(b, SCB_ICSR, 1u << 28);
    EXPECT_TRUE(b.exceptions().pending(PENDSV));
    EXPECT_EQ((rd(b, SCB_ICSR) >> 12) & 0x1FF, 14u) << "VECTPENDING";
    b.exceptions().enter(PENDSV);
    EXPECT_EQ(rd(b, SCB_ICSR) & 0x1FF, 14u) << "VECTACTIVE";
    wr(b, SCB_ICSR, 1u << 26);   // PENDSTSET
    wr(b, SCB_ICSR, 1u << 25);   // PENDSTCLR
    EXPECT_FALSE(b.exceptions().pending(SYSTICK));
}

TEST(Scb, FaultStatusBytesClearOnlyTheBitsWritten) {
    Board b;
    b.scb().record_fault(0x00000282 | 0x00010000, 0);   // MMFSR, BFSR, UFSR bits
    ASSERT_TRUE(b.write(SCB_CFSR + 1, 1, 0x02));          // clear BFSR PRECISERR only
    EXPECT_EQ(rd(b, SCB_CFSR), 0x00010080u | 0x02);
}

TEST(Nvic, EnableAndPriorityThroughTheBusAsTheSetUpWritesThem) {
    Board b;
    wr(b, NVIC_ISER0, 1u << ADC_IRQ);
    wr(b, NVIC_ISER0 + 4, 1u << (USART3_IRQ - 32));
    EXPECT_TRUE(b.exceptions().enabled(ADC_IRQ));
    EXPECT_TRUE(b.exceptions().enabled(USART3_IRQ));
    EXPECT_EQ(rd(b, NVIC_ISER0), 1u << ADC_IRQ);
    EXPECT_EQ(rd(b, NVIC_ICER0 + 4), 1u << (USART3_IRQ - 32));

    // Priority bytes are byte-addressable and keep only the top four bits.
    ASSERT_TRUE(b.write(NVIC_IP + USART3_IRQ, 1, 0x5F));
    EXPECT_EQ(b.exceptions().priority_byte(USART3_IRQ), 0x50);
    EXPECT_EQ(b.read(NVIC_IP + USART3_IRQ, 1).value, 0x50u);
    EXPECT_EQ(rd(b, NVIC_IP + 36), 0x50000000u);
    EXPECT_EQ(b.exceptions().priority_byte(USART3_IRQ - 1), 0);
    // A debugger sees the byte by the interrupt's number.
    const std::optional<PeripheralView> nvic = b.peripheral("NVIC");
    ASSERT_TRUE(nvic);
    const auto ip9 = std::find_if(nvic->registers.begin(), nvic->registers.end(),
                                  [](const PeripheralView::Entry& e) { return e.reg.name == "IP9"; });
    ASSERT_NE(ip9, nvic->registers.end());
    ASSERT_EQ(ip9->reg.fields.size(), 4u);
    EXPECT_STREQ(ip9->reg.fields[3].name, "PRI_39");
    EXPECT_EQ(ip9->reg.fields[3].of(ip9->value), 0x50u);
    EXPECT_EQ(ip9->reg.fields[2].of(ip9->value), 0u);

    // A byte store to a clear-enable register clears only what it names.
    ASSERT_TRUE(b.write(NVIC_ICER0 + 4 + 1, 1, 0x00));
    EXPECT_TRUE(b.exceptions().enabled(USART3_IRQ));
    ASSERT_TRUE(b.write(NVIC_ICER0 + 2, 1, 1u << (ADC_IRQ - 16)));
    EXPECT_FALSE(b.exceptions().enabled(ADC_IRQ));
    EXPECT_TRUE(b.exceptions().enabled(USART3_IRQ));

    wr(b, NVIC_STIR, USART3_IRQ);
    EXPECT_EQ(rd(b, NVIC_ISPR0 + 4), 1u << (USART3_IRQ - 32));
    wr(b, NVIC_ICPR0 + 4, 1u << (USART3_IRQ - 32));
    EXPECT_FALSE(b.exceptions().pending(USART3_IRQ + 16));
}

// Pends and enables device interrupts with their priority bytes.
void device(Exceptions& e, int irq, std::uint8_t priority) {
    e.write(0x300 + (irq & ~3), (e.read(0x300 + (irq & ~3)) & ~(0xFFu << (8 * (irq & 3)))) |
                                    (std::uint32_t{priority} << (8 * (irq & 3))));
    e.write(0x000 + 4 * (irq / 32), 1u << (irq % 32));
    e.write(0x100 + 4 * (irq / 32), 1u << (irq % 32));
}

TEST(Exceptions, EqualPrioritiesGoInNumberOrderAndNeverNest) {
    Exceptions e;
    e.set_prigroup(7);   // no pre-emption bits, as the recorder runs
    device(e, USART3_IRQ, 0x00);
    device(e, ADC_IRQ, 0x00);
    ASSERT_EQ(e.next_to_take(), 16 + ADC_IRQ) << "lower number first";
    e.enter(16 + ADC_IRQ);
    EXPECT_EQ(e.execution_priority(), 0);
    EXPECT_EQ(e.next_to_take(), kNoException) << "USART3 waits for the ADC handler";
    e.leave(16 + ADC_IRQ);
    EXPECT_EQ(e.next_to_take(), 16 + USART3_IRQ);
    EXPECT_EQ(e.execution_priority(), 256);
}

TEST(Exceptions, PriorityGroupingDecidesWhetherAMoreUrgentOnePreempts) {
    struct {
        unsigned prigroup;
        bool preempts;   // a 0x10 interrupt while a 0x20 one runs
    } const cases[] = {{0, true}, {3, true}, {4, true}, {5, false}, {7, false}};
    for (const auto& c : cases) {
        Exceptions e;
        e.set_prigroup(c.prigroup);
        device(e, 30, 0x20);
        ASSERT_EQ(e.next_to_take(), 16 + 30);
        e.enter(16 + 30);
        device(e, 40, 0x10);
        EXPECT_EQ(e.next_to_take(), c.preempts ? 16 + 40 : kNoException) << "PRIGROUP " << c.prigroup;
        e.leave(16 + 30);
        EXPECT_EQ(e.next_to_take(), 16 + 40) << "taken once the running one returns";
    }
}

TEST(Exceptions, PriorityNotNumberDecidesAmongPendingOnes) {
    Exceptions e;
    device(e, 5, 0x30);
    device(e, 60, 0x10);
    e.set_system_priority(SYSTICK, 0x20);
    e.pend(SYSTICK);
    EXPECT_EQ(e.next_to_take(), 16 + 60);
    EXPECT_EQ(e.next_to_take(true), kNoException) << "PRIMASK holds back all configurable ones";
    e.pend(NMI);
    EXPECT_EQ(e.next_to_take(true), NMI);
    e.enter(NMI);
    e.pend(HARDFAULT);
    EXPECT_EQ(e.next_to_take(), kNoException) << "HardFault does not pre-empt NMI";
    e.leave(NMI);
    EXPECT_EQ(e.next_to_take(), HARDFAULT);
}

// A fault the core raises is taken as itself only when it is enabled and
// above the running priority; otherwise HardFault, and a fault that even
// HardFault cannot pre-empt locks the core. Other pending requests play no
// part in it.
TEST(Exceptions, ARaisedFaultIsTakenAsItselfEscalatesToHardFaultOrLocksUp) {
    constexpr int BUSFAULT = 5, SVCALL = 11;
    struct {
        const char* name;
        int raised;
        bool enabled;
        bool in_handler_at_0x20;   // a device handler of priority 0x20 runs
        bool hard_fault_active;
        bool primask;
        int pended;
    } const cases[] = {
        {"disabled BusFault", BUSFAULT, false, false, false, false, HARDFAULT},
        {"enabled BusFault beside a more urgent pending interrupt", BUSFAULT, true, false, false, false, BUSFAULT},
        {"enabled BusFault below the running handler", BUSFAULT, true, true, false, false, HARDFAULT},
        {"enabled BusFault under PRIMASK", BUSFAULT, true, false, false, true, HARDFAULT},
        {"SVCall from thread mode", SVCALL, false, false, false, false, SVCALL},
        {"any fault inside HardFault", BUSFAULT, true, false, true, false, kNoException},
    };
    for (const auto& c : cases) {
        Exceptions e;
        e.set_fault_enabled(BUSFAULT, c.enabled);
        e.set_system_priority(BUSFAULT, 0x40);
        e.set_system_priority(SVCALL, 0x40);
        device(e, 60, 0x10);   // pending, more urgent than the fault
        if (c.in_handler_at_0x20) {
            device(e, 30, 0x20);
            e.enter(16 + 30);
        }
        if (c.hard_fault_active) {
            e.pend(HARDFAULT);
            e.enter(HARDFAULT);
        }
        EXPECT_EQ(e.raise_fault(c.raised, c.primask), c.pended) << c.name;
        if (c.pended != kNoException) {
            EXPECT_TRUE(e.pending(c.pended)) << c.name;
        }
        if (c.pended != c.raised) {
            EXPECT_FALSE(e.pending(c.raised)) << c.name;
        }
    }
}

TEST(Exceptions, DisabledInterruptIsNotTakenButStaysPending) {
    Exceptions e;
    e.set_line(ADC_IRQ, true);
    EXPECT_TRUE(e.pending(16 + ADC_IRQ));
    EXPECT_EQ(e.next_to_take(), kNoException);
    e.write(0x000, 1u << ADC_IRQ);
    EXPECT_EQ(e.next_to_take(), 16 + ADC_IRQ);
}

TEST(Exceptions, LevelStillHighWhenTheHandlerReturnsPendsAgain) {
    Exceptions e;
    e.write(0x000, 1u << ADC_IRQ);
    e.set_line(ADC_IRQ, true);
    e.enter(16 + ADC_IRQ);
    e.set_line(ADC_IRQ, true);
    EXPECT_FALSE(e.pending(16 + ADC_IRQ)) << "not pending while its handler runs";
    e.leave(16 + ADC_IRQ);
    EXPECT_TRUE(e.pending(16 + ADC_IRQ));

    e.enter(16 + ADC_IRQ);
    e.set_line(ADC_IRQ, false);   // the handler cleared the flag
    e.leave(16 + ADC_IRQ);
    EXPECT_FALSE(e.pending(16 + ADC_IRQ));

    e.set_line(ADC_IRQ, true);
    e.set_line(ADC_IRQ, false);   // the flag cleared again before entry
    EXPECT_TRUE(e.pending(16 + ADC_IRQ)) << "a request once latched stays pending";
}

TEST(Bus, AddressesWhereTheChipHasNothingFault) {
    Board b;
    const std::uint32_t none[] = {
        0x40000000 + 0x80000,   // past the peripheral buses
        0x40008000,             // between APB1 and APB2
        0xE000EF48,             // past the floating-point registers
        0x20000000,             // RAM belongs to the front end
    };
    for (std::uint32_t a : none) {
        EXPECT_FALSE(b.read(a, 4).ok) << std::hex << a;
        EXPECT_FALSE(b.write(a, 4, 0)) << std::hex << a;
    }
    EXPECT_TRUE(b.unmodelled().empty()) << "the chip's gaps, not the model's";
    EXPECT_FALSE(b.read(0x40023802, 4).ok) << "misaligned";
    EXPECT_FALSE(b.read(0x40023800, 3).ok) << "no three-byte access";
    EXPECT_TRUE(b.read(0x40023801, 1).ok);
    EXPECT_EQ(b.read(0x40023800, 1).value, 0x83u);
    EXPECT_EQ(b.read(0x40023806, 2).value, 0x2400u);
}

// What the chip has and the model does not cover reads as at reset (zero),
// takes writes and is reported: once per place, with the front end's pc.
TEST(Bus, AccessesTheModelDoesNotCoverAreReportedOncePerPlace) {
    struct Case {
        std::uint32_t address;
        Gap gap;
        const char* peripheral;
        const char* reg;
    };
    const Case cases[] = {
        {0x40013800, Gap::peripheral, "SYSCFG", ""},   // no model of it
        {0x40026410, Gap::peripheral, "DMA2", "S0CR"},
        {0xE000E004, Gap::peripheral, "SCnSCB", ""},   // interrupt controller type
        {RCC_BASE + 0x88, Gap::reserved, "RCC", ""},   // past the RCC registers, inside its block
    };
    for (const Case& c : cases) {
        Board b;
        std::uint32_t pc = 0x08000100;
        b.locate_accesses([&] { return pc; });
        EXPECT_EQ(b.read(c.address, 4).value, 0u) << std::hex << c.address;
        EXPECT_TRUE(b.write(c.address, 4, 0x12345678)) << std::hex << c.address;
        EXPECT_EQ(b.read(c.address, 4).value, 0u) << "writes taken, not kept";
        pc += 4;
        EXPECT_TRUE(b.read(c.address, 4).ok);
        ASSERT_EQ(b.unmodelled().size(), 3u) << std::hex << c.address << ": a read and a write at one pc, a read at another";
        const UnmodelledAccess& w = b.unmodelled()[1];
        EXPECT_EQ(w.gap, c.gap);
        EXPECT_TRUE(w.write);
        EXPECT_EQ(w.value, 0x12345678u);
        EXPECT_EQ(w.peripheral, c.peripheral);
        EXPECT_EQ(w.reg, c.reg);
        EXPECT_EQ(b.unmodelled()[0].pc, 0x08000100u);
        EXPECT_EQ(b.unmodelled()[2].pc, 0x08000104u);
    }
}

// The features a firmware change reaches for first: DMA, a timer's trigger
// output and slave mode, a clock output, flash programming.
TEST(Bus, SettingAFieldTheModelDoesNotImplementNamesIt) {
    struct Case {
        std::uint32_t address, value;
        const char* peripheral;
        const char* reg;
        const char* fields;
    };
    const Case cases[] = {
        {0x40012008, 1u << 8, "ADC1", "CR2", "DMA"},
        {0x40000C0C, (1u << 8) | 1u, "TIM5", "DIER", "UDE"},   // UIE beside it is modelled
        {0x40000C04, 2u << 4, "TIM5", "CR2", "MMS"},
        {0x40000C08, 0x0000006Fu, "TIM5", "SMCR", "SMS, TS"},
        {0x40004814, 0xC0, "USART3", "CR3", "DMAR, DMAT"},
        {RCC_BASE + 0x08, 3u << 21, "RCC", "CFGR", "MCO1"},
        {0x40023C10, 1u, "FLASH", "CR", "PG"},
        {0x40007000, (1u << 14) | (1u << 8), "PWR", "CR", "DBP"},
        {RCC_BASE + 0x24, 1u << 8, "RCC", "APB2RSTR", "ADCRST"},   // the converters held in reset
        {0xE000ED0C, 0x05FA0004, "SCB", "AIRCR", "SYSRESETREQ"},    // a reset the firmware asks for
        {RCC_BASE + 0x0C, 1u << 11, "RCC", "CIR", "HSERDYIE"},     // an interrupt when the crystal is up
        {RCC_BASE + 0x70, (1u << 15) | (1u << 8), "RCC", "BDCR", "RTCSEL, RTCEN"},
        {RCC_BASE + 0x60, 0x36FEC9FF & ~(1u << 3), "RCC", "APB1LPENR", "TIM5LPEN"},   // TIM5 stopped in sleep
        {RCC_BASE + 0x80, 1u << 31, "RCC", "SSCGR", "SSCGEN"},
        {RCC_BASE + 0x84, 0x30003000, "RCC", "PLLI2SCFGR", "PLLI2SR"},
        {0xE000ED10, 1u << 1, "SCB", "SCR", "SLEEPONEXIT"},
        {0xE000ED14, 0x00000210, "SCB", "CCR", "DIV_0_TRP"},        // STKALIGN kept as at reset
        {0xE000EF34, 0x40000000, "FPU", "FPCCR", "ASPEN"},          // lazy stacking kept, FPCA by hand
    };
    for (const Case& c : cases) {
        Board b;
        ASSERT_TRUE(b.write(RCC_BASE + 0x40, 4, 0x1004000F));   // TIM2..5, USART3, PWR
        ASSERT_TRUE(b.write(RCC_BASE + 0x44, 4, 0x00000700));   // the converters
        EXPECT_TRUE(b.unmodelled().empty());
        EXPECT_TRUE(b.write(c.address, 4, c.value)) << c.reg;
        ASSERT_EQ(b.unmodelled().size(), 1u) << c.peripheral << " " << c.reg;
        const UnmodelledAccess& a = b.unmodelled()[0];
        EXPECT_EQ(a.gap, Gap::field);
        EXPECT_EQ(a.peripheral, c.peripheral);
        EXPECT_EQ(a.reg, c.reg);
        EXPECT_EQ(a.fields, c.fields);
        EXPECT_NE(describe(a).find("the model stores " + std::string(c.fields) + " but does nothing with it"),
                  std::string::npos) << describe(a);
    }
}

TEST(Bus, StrictBoardRefusesWhatTheModelDoesNotCoverOnceReported) {
    BoardConfig config;
    config.strict = true;
    Board b(config);
    EXPECT_FALSE(b.read(0x40013800, 4).ok);
    EXPECT_FALSE(b.write(RCC_BASE + 0x88, 4, 1));
    EXPECT_FALSE(b.write(TIM2_BASE, 4, 1)) << "TIM2's clock is off";
    EXPECT_EQ(b.unmodelled().size(), 3u);
    EXPECT_TRUE(b.read(RCC_BASE, 4).ok) << "what is modelled works as ever";
    EXPECT_TRUE(b.read(TIM2_BASE, 4).ok) << "a read while gated gives 0 on the chip";
    b.report_unmodelled(false);
    EXPECT_TRUE(b.read(0x40013800, 4).ok) << "a debugger's read is not the firmware's";
    EXPECT_EQ(b.unmodelled().size(), 3u);
}

// A power-on reset walks every table back to its rows' reset values and
// drops each model's state: the board then reads as a new one does.
TEST(Bus, PowerOnResetLeavesEveryRegisterAsANewBoardHasIt) {
    Board b;
    const std::pair<std::uint32_t, std::uint32_t> writes[] = {
        {RCC_BASE + 0x40, 0x0004000F},   // TIM2..5 and USART3 clocked
        {RCC_BASE + 0x44, 0x00000700},   // the converters
        {RCC_BASE + 0x30, 0x0010000F},   // GPIOA..D
        {RCC_BASE + 0x00, 0x00010083},   // HSE on
        {TIM2_BASE + 0x28, 7},           // PSC
        {TIM2_BASE + 0x0C, 1},           // UIE
        {TIM2_BASE + 0x00, 1},           // CEN
        {0x40004800 + 0x0C, 0x202C},     // USART3 on, RXNEIE
        {0x40004800 + 0x04, 0x55},       // a byte on its way out
        {0x40020C00 + 0x00, 0x55000000}, // PD12..15 outputs
        {0x40020C00 + 0x14, 0xF000},     // and lit
        {0x40012000 + 0x08, 0x40000001}, // ADC1 on, converting
        {0xE000E100, 0x00040000},        // ISER0: the converters' interrupt
        {0xE000E010 + 0x4, 999},         // SysTick LOAD
        {0xE000E010, 0x7},               // and running
    };
    for (const auto& [address, value] : writes) ASSERT_TRUE(b.write(address, 4, value)) << std::hex << address;
    b.advance(100000);
    b.power_on_reset();
    const Board fresh;
    for (const std::string& name : Board::peripheral_names()) {
        const auto after = b.peripheral(name), want = fresh.peripheral(name);
        ASSERT_TRUE(after && want) << name;
        ASSERT_EQ(after->registers.size(), want->registers.size()) << name;
        EXPECT_EQ(after->clocked, want->clocked) << name;
        for (std::size_t k = 0; k < want->registers.size(); ++k)
            EXPECT_EQ(after->registers[k].value, want->registers[k].value) << name << " " << want->registers[k].reg.name;
    }
    EXPECT_FALSE(b.pins().level({'D', 12})) << "the outputs let go";
    const Tick at = b.now();
    b.advance(1000000);
    EXPECT_EQ(b.exceptions().next_to_take(), kNoException) << "no event of the old chip fires";
    EXPECT_GT(b.now(), at);
}

// Each row makes its model; the trace and the debugger find it by the
// row's name, as its own class, and it is the one behind the bus.
TEST(Bus, EachRowsModelIsFoundByItsNameAsItsOwnClass) {
    Board b;
    ASSERT_TRUE(b.write(RCC_BASE + 0x40, 4, 1u << 3));   // TIM5EN
    ASSERT_TRUE(b.write(TIM5_BASE + 0x28, 4, 8400));     // PSC
    Timer* tim5 = b.model<Timer>("TIM5");
    ASSERT_NE(tim5, nullptr);
    EXPECT_EQ(tim5->peek(0x28), 8400u);
    EXPECT_NE(b.model<Timer>("TIM2"), tim5);
    Adc* adc2 = b.model<Adc>("ADC2");
    ASSERT_NE(adc2, nullptr);
    EXPECT_EQ(adc2->number(), 2);
    EXPECT_EQ(b.model<Exceptions>("STIR"), &b.exceptions()) << "two windows, one model";
    EXPECT_EQ(b.model<Scb>("FPU"), &b.scb());
    EXPECT_EQ(b.model<Usart>("TIM5"), nullptr) << "another class";
    EXPECT_EQ(b.model<Timer>("TIM9"), nullptr) << "the chip's, not the model's";
    EXPECT_EQ(b.model<Timer>("tim5"), nullptr) << "the row's name as written";
}

// The rows name their lines by the image's vectors; the numbers are the
// device's (its reference manual's vector table).
TEST(Bus, InterruptLinesNamedByTheVectorTableAreTheDevicesNumbers) {
    EXPECT_EQ(line_of(vector::ADC_IRQHandler), 18);
    EXPECT_EQ(line_of(vector::TIM2_IRQHandler), 28);
    EXPECT_EQ(line_of(vector::TIM3_IRQHandler), 29);
    EXPECT_EQ(line_of(vector::TIM4_IRQHandler), 30);
    EXPECT_EQ(line_of(vector::USART3_IRQHandler), 39);
    EXPECT_EQ(line_of(vector::TIM5_IRQHandler), 50);
    EXPECT_EQ(vector::SysTick_Handler, kSysTick);
}

// The chip's analogue pins take whatever the bench puts on them, and keep
// it through a power-on reset; the recorder's own use of PA1 and PA2 is the
// bench's.
TEST(Bus, AnyConverterPinTakesASignalFromTheBench) {
    Board b;
    b.set_voltage({'A', 5}, [](double) { return 1.65; });
    b.power_on_reset();
    ASSERT_TRUE(b.write(RCC_BASE + 0x44, 4, 1u << 8));     // ADC1 clocked
    ASSERT_TRUE(b.write(0x40012034, 4, 5));                 // SQR3: channel 5 first
    ASSERT_TRUE(b.write(0x40012008, 4, (1u << 30) | 1u));   // SWSTART, ADON
    b.advance(1000);
    EXPECT_EQ(b.read(0x4001204C, 4).value, 2048u) << "1.65 V of 3.3 V";
    EXPECT_THROW(b.set_voltage({'B', 0}, [](double) { return 1.0; }), std::invalid_argument);
    EXPECT_THROW(b.set_voltage({'A', 8}, [](double) { return 1.0; }), std::invalid_argument);
}

TEST(Bus, AccessRecordKeepsOrderTimeAndValues) {
    Board b;
    b.record_accesses(true);
    b.advance_to(42);
    wr(b, RCC_AHB1ENR, 0x00100008);
    ASSERT_TRUE(b.write(0x40020C18, 2, 0x8000));
    rd(b, RCC_AHB1ENR);
    const auto& a = b.accesses();
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].at, 42u);
    EXPECT_TRUE(a[0].write);
    EXPECT_EQ(a[1].address, 0x40020C18u);
    EXPECT_EQ(a[1].size, 2u);
    EXPECT_EQ(a[1].value, 0x8000u);
    EXPECT_FALSE(a[2].write);
    EXPECT_EQ(a[2].value, 0x00100008u);
    EXPECT_EQ(rd(b, 0x40020C14) & 0x8000u, 0x8000u);   // PD15's ODR bit, set by the half-word store
}

// The board counts every access it did not call quiet, whoever made it.
TEST(Bus, AccessesThatChangeTheChipAreCountedAndQuietOnesAreNot) {
    Board b;
    wr(b, SYST_LOAD, 99);
    wr(b, SYST_VAL, 0);
    wr(b, SYST_CTRL, 5);
    b.advance(150);   // a wrap: COUNTFLAG set
    const std::uint32_t adc1_sqr3 = REG_ADDRESS(ADC1_BASE, ADC_TypeDef, SQR3),
                        usart3_dr = REG_ADDRESS(USART3_BASE, USART_TypeDef, DR);   // its clock still off
    struct Case {
        const char* what;
        bool write;
        std::uint32_t address, value;
        bool quiet;
    } cases[] = {
        {"a clock turned on", true, RCC_APB2ENR, 1u << 8, false},
        {"a stored register read", false, adc1_sqr3, 0, true},
        {"the value it holds written again", true, adc1_sqr3, 0, true},
        {"another value written", true, adc1_sqr3, 2, false},
        {"a flag that the read clears", false, SYST_CTRL, 0, false},
        {"a write to a peripheral with its clock off", true, usart3_dr, 0x55, false},
    };
    for (const Case& c : cases) {
        const std::uint64_t before = b.changing_accesses();
        const BusResult r = c.write ? b.write_access(c.address, 4, c.value) : b.read(c.address, 4);
        ASSERT_TRUE(r.ok) << c.what;
        EXPECT_EQ(r.quiet, c.quiet) << c.what;
        EXPECT_EQ(b.changing_accesses() - before, c.quiet ? 0u : 1u) << c.what;
    }
    const std::uint64_t before = b.changing_accesses();
    EXPECT_FALSE(b.read(0x40008000, 4).ok);
    EXPECT_EQ(b.changing_accesses(), before) << "a bus fault changes nothing in the chip";
}

// A front end asks whether an access would be quiet before it works out
// the passes that make it: the answer changes nothing and records nothing,
// and the access made afterwards is quiet, with that value, just when it
// said so.
TEST(Bus, QuietNowTellsWhatAQuietAccessWouldGiveWithoutMakingIt) {
    constexpr std::uint32_t kAdcSr = 0x40012000, kAdcSmpr2 = 0x40012010, kUsartSr = 0x40004800,
                            kAdc3Sr = 0x40012200, kModer = 0x40020C00;
    const struct {
        const char* what;
        std::uint32_t address;
        unsigned size;
        bool write;
        std::uint32_t value;
        bool quiet;
        std::uint32_t answer;
    } cases[] = {
        {"a read of a stored register", kAdcSmpr2, 4, false, 0, true, 0x00240000},
        {"its third byte", kAdcSmpr2 + 2, 1, false, 0, true, 0x24},
        {"a write of what it holds", kAdcSmpr2, 4, true, 0x00240000, true, 0},
        {"a flag register written with its clear flags cleared", kAdcSr, 4, true, 0, true, 0},
        {"a write that would change it", kAdcSmpr2, 4, true, 0x00250000, false, 0},
        {"a write whose hook acts on it", kModer, 4, true, 0, false, 0},
        {"a read that arms a clearing sequence", kUsartSr, 4, false, 0, false, 0},
        {"a converter whose clock is off", kAdc3Sr, 4, false, 0, false, 0},
        {"a half-word across its alignment", kAdcSmpr2 + 1, 2, false, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Board b;
        wr(b, RCC_AHB1ENR, 1u << 3);                // GPIOD
        wr(b, RCC_APB1ENR, 1u << 18);               // USART3
        wr(b, RCC_APB2ENR, (1u << 8) | (1u << 9));   // ADC1, ADC2
        wr(b, kAdcSmpr2, 0x00240000);
        b.record_accesses(true);
        std::uint32_t v = c.value;
        ASSERT_EQ(b.quiet_now(c.address, c.size, c.write, v), c.quiet);
        EXPECT_TRUE(b.accesses().empty());
        if (c.quiet && !c.write) {
            EXPECT_EQ(v, c.answer);
        }
        EXPECT_EQ(rd(b, kAdcSmpr2), 0x00240000u);   // a write that would change it was not made
        const BusResult made = c.write ? b.write_access(c.address, c.size, c.value) : b.read(c.address, c.size);
        if (!made.ok) continue;   // the misaligned one
        EXPECT_EQ(made.quiet, c.quiet);
        if (c.quiet && !c.write) {
            EXPECT_EQ(made.value, c.answer);
        }
    }
}

// What a probe and its scripts read on connecting, as the chip gives it.
TEST(Identity, IdCodeUniqueIdAndFlashSizeReadAsAnStm32F407s) {
    Board b;
    struct Read {
        std::uint32_t address;
        unsigned size;
        std::uint32_t value;
    };
    for (const Read& r : {Read{0xE0042000, 4, 0x10076413},   // REV_ID 0x1007, DEV_ID 0x413
                          Read{0xE0042000, 2, 0x6413},
                          Read{0x1FFF7A10, 4, 0x001F0028}, Read{0x1FFF7A14, 4, 0x41555111},
                          Read{0x1FFF7A18, 4, 0x4C454E52},
                          Read{0x1FFF7A15, 1, 0x51},           // the lot number's first letter
                          Read{0x1FFF7A22, 2, 1024}}) {        // F_SIZE in KiB
        const BusResult got = b.read(r.address, r.size);
        EXPECT_TRUE(got.ok) << std::hex << r.address;
        EXPECT_EQ(got.value, r.value) << std::hex << r.address << " size " << r.size;
    }
    for (const std::uint32_t beyond : {0xE0042010u, 0xE0041FFCu, 0x1FFF7A24u, 0x1FFF7A0Cu})
        EXPECT_FALSE(b.read(beyond, 4).ok) << std::hex << beyond;
}

TEST(Identity, DebugBitsKeepWhatTheyTakeUntilPowerOnAndTheIdsTakeNothing) {
    Board b;
    wr(b, 0xE0042004, 0xFFFFFFFF);   // DBGMCU_CR
    wr(b, 0xE0042008, 0xFFFFFFFF);   // APB1_FZ
    wr(b, 0xE004200C, 0xFFFFFFFF);   // APB2_FZ
    EXPECT_EQ(rd(b, 0xE0042004), 0x000000E7u);
    EXPECT_EQ(rd(b, 0xE0042008), 0x06E01DFFu);
    EXPECT_EQ(rd(b, 0xE004200C), 0x00070003u);
    wr(b, 0xE0042000, 0);
    wr(b, 0x1FFF7A10, 0);
    EXPECT_EQ(rd(b, 0xE0042000), 0x10076413u);
    EXPECT_EQ(rd(b, 0x1FFF7A10), 0x001F0028u);
    b.power_on_reset();
    EXPECT_EQ(rd(b, 0xE0042004), 0u);
    EXPECT_EQ(rd(b, 0xE0042008), 0u);
}

}  // namespace
