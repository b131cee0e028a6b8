// Clock tree getters, PLL set-up, clock gating and the system tick.
#include "recording_bus.h"
#include "stm32f4xx_ll_bus.h"
#include "stm32f4xx_ll_rcc.h"
#include "stm32f4xx_ll_system.h"
#include "stm32f4xx_ll_utils.h"

namespace platform_test {
namespace {

// A pair of register values and the frequencies they must yield. Divisions are integer ones and
// drop the remainder: in the last case 8000000 / 512 = 15625, then 15625 / 16 = 976 and 15625 / 8
// = 1953.
struct ClockCase {
    const char* name;
    std::uint32_t pllcfgr;
    std::uint32_t cfgr;
    std::uint32_t sysclk, hclk, pclk1, pclk2;
};

// CFGR values: SWS in bits 3..2, HPRE 7..4, PPRE1 12..10, PPRE2 15..13.
const ClockCase kClockCases[] = {
    {"ResetStateRunsEverythingFromHsi", RCC_PLLCFGR_RST_VALUE, 0x00000000u, 16000000, 16000000, 16000000, 16000000},
    // HSE / 8 * 336 / 2, AHB /1, APB1 /4, APB2 /2
    {"PllFromCrystalAt168MHz", 0x24405408u, 0x0000940Au, 168000000, 168000000, 42000000, 84000000},
    // The reset PLL settings: HSI / 16 * 192 / 2
    {"PllFromHsiWithResetDividers", RCC_PLLCFGR_RST_VALUE, 0x0000000Au, 96000000, 96000000, 96000000, 96000000},
    // 8 MHz / 3 is cut to 2666666 before the multiplication: 133333300, not 133333333.
    {"PllDividesBeforeItMultiplies", 0x00401903u, 0x0000000Au, 133333300, 133333300, 133333300, 133333300},
    // HSE straight, AHB /512, APB1 /16, APB2 /8
    {"CrystalWithLargestDividers", RCC_PLLCFGR_RST_VALUE, 0x0000DCF5u, 8000000, 15625, 976, 1953},
};

// Prints the case's name in failure messages in place of the struct's bytes.
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class ClockFrequencies : public PlatformTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ClockFrequencies, GettersFollowTheRccRegisters) {
    const ClockCase& c = GetParam();
    bus().preset(&RCC->PLLCFGR, c.pllcfgr);
    bus().preset(&RCC->CFGR, c.cfgr);
    LL_RCC_ClocksTypeDef clocks{};
    LL_RCC_GetSystemClocksFreq(&clocks);
    EXPECT_EQ(clocks.SYSCLK_Frequency, c.sysclk);
    EXPECT_EQ(clocks.HCLK_Frequency, c.hclk);
    EXPECT_EQ(clocks.PCLK1_Frequency, c.pclk1);
    EXPECT_EQ(clocks.PCLK2_Frequency, c.pclk2);
    // The getters derive the result from the registers alone and must not disturb the clock tree
    // they report on.
    EXPECT_TRUE(bus().writes().empty());
}

INSTANTIATE_TEST_SUITE_P(Rcc, ClockFrequencies, ::testing::ValuesIn(kClockCases),
                         [](const auto& info) { return std::string(info.param.name); });

using PllSetup = PlatformTest;

TEST_F(PllSetup, ConfigDomainSysReplacesSourceMAndNThenP) {
    // Reset value with P preset to /4, so the second write shows.
    bus().preset(&RCC->PLLCFGR, RCC_PLLCFGR_RST_VALUE | LL_RCC_PLLP_DIV_4);
    // The first write replaces source, M and N while P still reads /4, giving 0x24415408; the
    // second clears P's bit 16 and gives 0x24405408. The 0x24000000 part lies outside these fields
    // and is carried through both.
    LL_RCC_PLL_ConfigDomain_SYS(LL_RCC_PLLSOURCE_HSE, LL_RCC_PLLM_DIV_8, 336, LL_RCC_PLLP_DIV_2);
    const std::vector<Access> expected = {
        read_of(&RCC->PLLCFGR, 0x24013010u), write_of(&RCC->PLLCFGR, 0x24415408u),
        read_of(&RCC->PLLCFGR, 0x24415408u), write_of(&RCC->PLLCFGR, 0x24405408u)};
    EXPECT_EQ(bus().log(), expected);
}

// The end value is the one the 168 MHz case above feeds to the frequency getters, so the two tests
// together link the set-up call to the resulting clock.
TEST_F(PllSetup, ConfigDomainSysFromResetEndsAt0x24405408) {
    bus().preset(&RCC->PLLCFGR, RCC_PLLCFGR_RST_VALUE);
    LL_RCC_PLL_ConfigDomain_SYS(LL_RCC_PLLSOURCE_HSE, LL_RCC_PLLM_DIV_8, 336, LL_RCC_PLLP_DIV_2);
    EXPECT_EQ(bus().peek(&RCC->PLLCFGR), 0x24405408u);
}

using ClockGating = PlatformTest;

// The exact log fixes the order of accesses. The read after the write gives the clock enable time
// to take effect before the caller touches the peripheral, so dropping it as redundant would fail
// here.
TEST_F(ClockGating, EnableSetsTheBitAndReadsTheRegisterBack) {
    struct Case {
        void (*enable)(uint32_t);
        const void* reg;
        std::uint32_t bit;
    };
    const Case cases[] = {
        {LL_AHB1_GRP1_EnableClock, &RCC->AHB1ENR, LL_AHB1_GRP1_PERIPH_GPIOD},
        {LL_APB1_GRP1_EnableClock, &RCC->APB1ENR, LL_APB1_GRP1_PERIPH_USART3},
        {LL_APB2_GRP1_EnableClock, &RCC->APB2ENR, LL_APB2_GRP1_PERIPH_ADC2},
    };
    for (const Case& c : cases) {
        bus().reset();
        // Presetting another bit makes a plain assignment of the new bit fail, since it would
        // switch off a clock already running.
        bus().preset(c.reg, 0x00000001u);  // an enable already set stays set
        c.enable(c.bit);
        const std::vector<Access> expected = {read_of(c.reg, 0x1u), write_of(c.reg, 0x1u | c.bit),
                                              read_of(c.reg, 0x1u | c.bit)};
        EXPECT_EQ(bus().log(), expected) << "enable bit 0x" << std::hex << c.bit;
    }
}

TEST_F(ClockGating, EnableBitsSitWhereTheReferenceManualPutsThem) {
    EXPECT_EQ(LL_AHB1_GRP1_PERIPH_GPIOH, 1u << 7);
    EXPECT_EQ(LL_APB1_GRP1_PERIPH_TIM5, 1u << 3);
    EXPECT_EQ(LL_APB1_GRP1_PERIPH_USART3, 1u << 18);
    EXPECT_EQ(LL_APB1_GRP1_PERIPH_PWR, 1u << 28);
    EXPECT_EQ(LL_APB2_GRP1_PERIPH_ADC1, 0x100u);
    EXPECT_EQ(LL_APB2_GRP1_PERIPH_ADC2, 0x200u);
    EXPECT_EQ(LL_APB2_GRP1_PERIPH_SYSCFG, 0x4000u);
}

using SystemTick = PlatformTest;

TEST_F(SystemTick, OneMillisecondTickWritesLoadValueAndControlWhole) {
    // The expected log has no read, so the control register is assigned whole and the leftover
    // interrupt enable vanishes: 5 is the counter enable, 1, plus the processor clock source, 4.
    bus().preset(&SysTick->CTRL, SysTick_CTRL_TICKINT_Msk);  // an interrupt enable left over
    bus().preset(&SysTick->VAL, 0x1234u);
    LL_Init1msTick(168000000);
    // The counter runs from LOAD down to 0, which takes LOAD + 1 clocks, so one millisecond at 168
    // MHz needs 168000000 / 1000 - 1 = 167999.
    const std::vector<Access> expected = {write_of(&SysTick->LOAD, 167999u), write_of(&SysTick->VAL, 0u),
                                          write_of(&SysTick->CTRL, 5u)};
    EXPECT_EQ(bus().log(), expected);
}

TEST_F(SystemTick, SetSystemCoreClockRecordsTheFrequency) {
    SystemCoreClock = 16000000;
    LL_SetSystemCoreClock(168000000);
    EXPECT_EQ(SystemCoreClock, 168000000u);
    // The variable is global and outlives the test, so it is put back for tests that run later in
    // the same process.
    SystemCoreClock = 16000000;
}

using FlashLatency = PlatformTest;

TEST_F(FlashLatency, LatencyFieldTakesFiveAndPrefetchAndCachesKeepTheirState) {
    // The old latency of 2 shares no bit with 5, so OR-ing without clearing the field would give
    // 7. The instruction cache bit stands for the settings that must be kept.
    bus().preset(&FLASH->ACR, FLASH_ACR_ICEN | 0x2u);
    LL_FLASH_SetLatency(LL_FLASH_LATENCY_5);
    EXPECT_EQ(bus().peek(&FLASH->ACR), FLASH_ACR_ICEN | 5u);
    EXPECT_EQ(LL_FLASH_GetLatency(), LL_FLASH_LATENCY_5);
}

}  // namespace
}  // namespace platform_test
