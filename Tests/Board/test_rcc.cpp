// Reset and clock control: what the clock set-up code polls and what the
// rest of the board runs at.
#include <gtest/gtest.h>

#include "board/board.h"
#include "board/rcc.h"
#include "board/sim_clock.h"
#include "bus.h"

using namespace board;
using namespace board_test;

namespace {

TEST(Rcc, ComesOutOfResetOnTheInternalOscillatorWithOnlyTheCcmRamClocked) {
    Board b;
    struct {
        std::uint32_t address, value;
    } const cases[] = {
        {RCC_CR, 0x00000083},   {RCC_PLLCFGR, 0x24003010}, {RCC_CFGR, 0x00000000},
        {RCC_AHB1ENR, 0x00100000}, {RCC_APB1ENR, 0x00000000}, {RCC_APB2ENR, 0x00000000},
        {FLASH_ACR, 0x00000000},
    };
    for (const auto& c : cases) EXPECT_EQ(rd(b, c.address), c.value) << std::hex << c.address;
    const ClockTree& t = b.clocks();
    EXPECT_EQ(t.sysclk_hz, 16000000u);
    EXPECT_EQ(t.hclk_hz, 16000000u);
    EXPECT_EQ(t.pclk1_hz, 16000000u);
    EXPECT_EQ(t.pclk2_hz, 16000000u);
    EXPECT_EQ(t.apb1_timer_hz, 16000000u);
    EXPECT_EQ(t.apb2_timer_hz, 16000000u);
}

TEST(Rcc, CrystalOscillatorIsReadyHalfAMillisecondAfterHseon) {
    Board b;
    set_bits(b, RCC_CR, HSEON);
    const Tick on = b.now();
    const Tick startup = 16000000 / 2000;   // 0.5 ms of the 16 MHz HSI
    b.advance_to(on + startup - 1);
    EXPECT_FALSE(rd(b, RCC_CR) & HSERDY);
    b.advance_to(on + startup);
    EXPECT_TRUE(rd(b, RCC_CR) & HSERDY);

    wr(b, RCC_CR, rd(b, RCC_CR) & ~HSEON);   // stopping it drops the flag
    EXPECT_FALSE(rd(b, RCC_CR) & HSERDY);
}

TEST(Rcc, WithoutACrystalHseNeverBecomesReady) {
    Board b(BoardConfig{.crystal_fitted = false});
    set_bits(b, RCC_CR, HSEON);
    b.advance(16000000);   // a whole second
    EXPECT_EQ(rd(b, RCC_CR) & (HSEON | HSERDY), HSEON);
    EXPECT_FALSE(clock_setup(b, 160000));   // 20 times the start-up time
    EXPECT_EQ(b.clocks().sysclk_hz, 16000000u);
}

TEST(Rcc, BypassModeOnACrystalNeverBecomesReady) {
    Board b;
    set_bits(b, RCC_CR, 1u << 18);   // HSEBYP, then HSEON
    set_bits(b, RCC_CR, HSEON);
    b.advance(1600000);
    EXPECT_FALSE(rd(b, RCC_CR) & HSERDY);
}

// Starts HSE, writes PLLCFGR and PLLON; reports whether PLLRDY came within
// ten lock times and how long the lock took.
struct Lock {
    bool locked;
    Tick after;
};

Lock lock_pll(std::uint32_t pllcfgr, bool start_hse = true) {
    Board b;
    if (start_hse) {
        set_bits(b, RCC_CR, HSEON);
        EXPECT_TRUE(wait_for(b, [&] { return rd(b, RCC_CR) & HSERDY; }));
    }
    wr(b, RCC_PLLCFGR, pllcfgr);
    set_bits(b, RCC_CR, PLLON);
    const Tick on = b.now();
    const bool locked = wait_for(b, [&] { return rd(b, RCC_CR) & PLLRDY; }, 16000);   // 10 lock times
    return {locked, b.now() - on};
}

TEST(Rcc, PllLocksFromThe168MhzConfigurationAfterAbout100Microseconds) {
    Lock l = lock_pll(0x24405408);
    EXPECT_TRUE(l.locked);
    EXPECT_GE(l.after, 1600u);   // 100 us at 16 MHz
    EXPECT_LT(l.after, 1600u + 8);
}

// PLLCFGR with HSE as the source, PLLP /2 and PLLQ 4.
constexpr std::uint32_t from_hse(std::uint32_t m, std::uint32_t n) {
    return 0x24400000 | (n << 6) | m;
}

TEST(Rcc, PllNeverLocksFromAConfigurationOutsideItsRange) {
    static_assert(from_hse(8, 336) == 0x24405408);
    struct {
        const char* what;
        std::uint32_t pllcfgr;
        bool hse_started;
    } const cases[] = {
        {"HSE source not started", from_hse(8, 336), false},
        {"PLLM 1", from_hse(1, 50), true},
        {"PLLN 49", from_hse(4, 49), true},
        {"PLLN 433", from_hse(8, 433), true},
        {"VCO input 0.5 MHz", from_hse(16, 336), true},
        {"VCO input 4 MHz", from_hse(2, 100), true},
        {"VCO output 600 MHz", from_hse(4, 300), true},
        {"VCO output 60 MHz", from_hse(8, 60), true},
    };
    for (const auto& c : cases) EXPECT_FALSE(lock_pll(c.pllcfgr, c.hse_started).locked) << c.what;
}

TEST(Rcc, SystemClockSwitchesOnlyToAReadySource) {
    Board b;
    modify(b, RCC_CFGR, 0x3, 0x2);   // SW = PLL while the PLL is off
    b.advance(160000);
    EXPECT_EQ(rd(b, RCC_CFGR) & 0xC, 0x0u) << "SWS stays on HSI";
    EXPECT_EQ(b.clocks().sysclk_hz, 16000000u);

    // Now a PLL from HSI: 16 MHz / 16 * 192 / 2 = 96 MHz (the reset configuration).
    set_bits(b, RCC_CR, PLLON);
    ASSERT_TRUE(wait_for(b, [&] { return rd(b, RCC_CR) & PLLRDY; }));
    const Tick ready = b.now();
    ASSERT_TRUE(wait_for(b, [&] { return (rd(b, RCC_CFGR) & 0xC) == 0x8; }));
    EXPECT_LE(b.now() - ready, Rcc::kSwitchCycles + 8);
    EXPECT_EQ(b.clocks().sysclk_hz, 96000000u);
    EXPECT_EQ(b.clock().hclk_hz(), 96000000u);

    // The running PLL and its HSI source cannot be switched off under the core.
    wr(b, RCC_CR, rd(b, RCC_CR) & ~(PLLON | 1u));
    EXPECT_EQ(rd(b, RCC_CR) & (PLLON | PLLRDY | 0x3), PLLON | PLLRDY | 0x3);
}

TEST(Rcc, ClockSetupGivesTheRecordersBusClocks) {
    Board b;
    ASSERT_TRUE(clock_setup(b));
    const ClockTree& t = b.clocks();
    EXPECT_EQ(t.sysclk_hz, 168000000u);
    EXPECT_EQ(t.hclk_hz, 168000000u);
    EXPECT_EQ(t.pclk1_hz, 42000000u);
    EXPECT_EQ(t.pclk2_hz, 84000000u);
    EXPECT_EQ(t.apb1_timer_hz, 84000000u);
    EXPECT_EQ(t.apb2_timer_hz, 168000000u);
    EXPECT_EQ(t.cycles_per_pclk1(), 4u);
    EXPECT_EQ(t.cycles_per_apb1_timer_tick(), 2u);
    EXPECT_EQ(b.clock().hclk_hz(), 168000000u);
    EXPECT_EQ(rd(b, RCC_PLLCFGR), 0x24405408u);
    EXPECT_EQ(rd(b, RCC_CFGR), 0x0000940Au);
    EXPECT_EQ(rd(b, RCC_CR) & 0x03030003, 0x03030003u);   // HSI, HSE and PLL on and ready

    // Device seconds run at 168 MHz from the switch on.
    const double before = b.seconds();
    b.advance(168000000);
    EXPECT_DOUBLE_EQ(b.seconds() - before, 1.0);
}

TEST(Rcc, PllConfigurationIsFixedWhileThePllRuns) {
    Board b;
    set_bits(b, RCC_CR, PLLON);
    wr(b, RCC_PLLCFGR, 0x24405408);
    EXPECT_EQ(rd(b, RCC_PLLCFGR), 0x24003010u);
}

// A peripheral whose clock is not enabled ignores writes and reads 0; once
// clocked it shows its reset state.
TEST(Rcc, UnclockedPeripheralIgnoresWritesAndReadsZero) {
    struct {
        const char* name;
        std::uint32_t address;          // a writable register
        std::uint32_t written;
        std::uint32_t reset;            // what it reads once clocked
        std::uint32_t enable_register;
        std::uint32_t enable_bit;
    } const cases[] = {
        {"GPIOD MODER", REG_ADDRESS(GPIOD_BASE, GPIO_TypeDef, MODER), 0x55000000, 0, RCC_AHB1ENR, RCC_AHB1ENR_GPIODEN},
        {"GPIOA MODER", REG_ADDRESS(GPIOA_BASE, GPIO_TypeDef, MODER), 0x0000003C, 0xA8000000, RCC_AHB1ENR,
         RCC_AHB1ENR_GPIOAEN},
        {"PWR CR", PWR_CR, 0x00000000, 0x00004000, RCC_APB1ENR, RCC_APB1ENR_PWREN},
        {"USART3 BRR", REG_ADDRESS(USART3_BASE, USART_TypeDef, BRR), 0x0000002D, 0, RCC_APB1ENR, RCC_APB1ENR_USART3EN},
        {"TIM5 ARR", REG_ADDRESS(TIM5_BASE, TIM_TypeDef, ARR), 0x000020D0, 0xFFFFFFFF, RCC_APB1ENR, RCC_APB1ENR_TIM5EN},
        {"ADC1 SQR3", REG_ADDRESS(ADC1_BASE, ADC_TypeDef, SQR3), 0x00000001, 0, RCC_APB2ENR, RCC_APB2ENR_ADC1EN},
        {"ADC2 SQR3", REG_ADDRESS(ADC2_BASE, ADC_TypeDef, SQR3), 0x00000002, 0, RCC_APB2ENR, RCC_APB2ENR_ADC2EN},
    };
    for (const auto& c : cases) {
        Board b;
        wr(b, c.address, c.written);
        EXPECT_EQ(rd(b, c.address), 0u) << c.name;
        set_bits(b, c.enable_register, c.enable_bit);
        EXPECT_EQ(rd(b, c.address), c.reset) << c.name << ": the earlier write was lost";
        wr(b, c.address, c.written);
        EXPECT_EQ(rd(b, c.address), c.written) << c.name;
    }
}

}  // namespace
