// Bring-up: the register state the set-up leaves, the order of its steps, and
// the clocks it produces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "bench.h"
#include "main.h"

using bench::Bench;

namespace {

#define REG(base, type, field) BENCH_REG(base, type, field)

// Keeps the trace of one boot up to the start of sampling, so a test can ask afterwards in which
// order registers were written. An index into trace stands for a moment of the set-up; the smaller
// index is the earlier access.
struct Booted : Bench {
    std::vector<board::Access> trace;  // every access of the set-up
    board::Tick sampling_from;
    Booted() {
        // Recording must be on before the boot, or the first clock writes would be missing. It
        // ends after the copy, so that later accesses aren't recorded as well.
        board.record_accesses(true);
        sampling_from = boot_until_sampling();
        trace = board.accesses();
        board.record_accesses(false);
    }

    std::vector<board::Access> writes_to(std::uint32_t address) const {
        std::vector<board::Access> w;
        for (const auto& a : trace)
            if (a.write && a.address == address) w.push_back(a);
        return w;
    }
    // Position in the set-up of the first write to `address` for which `pred` holds.
    std::optional<std::size_t> first_write(std::uint32_t address, auto pred) const {
        for (std::size_t i = 0; i < trace.size(); ++i)
            if (trace[i].write && trace[i].address == address && pred(trace[i].value)) return i;
        // An empty result means that no such write happened. The tests assert on it before they
        // dereference, since reading an empty optional is undefined.
        return std::nullopt;
    }
};

// A row passes when (register & mask) == value, so value may not have a bit outside mask. RCC_CR
// masks with 0x030F0001 and expects 0x03030001, which also demands that bits 18 and 19 are zero.
struct RegisterImage {
    const char* name;
    std::uint32_t address;
    std::uint32_t mask;
    std::uint32_t value;
};

// PLLCFGR 0x24405408 holds M = 8, N = 336 and P = 2, so an 8 MHz crystal gives 8 / 8 * 336 / 2 =
// 168 MHz. TIM5_ARR 8400 makes a period of 8401 ticks, as the counter passes through zero too.
// USART3_BRR 0x2D is 45 PCLK1 cycles a bit, or 42 MHz / 45 = 933333 baud. The NVIC's IP is an
// array of bytes, read here by the word: interrupt 18 is byte 2 of the word at IP[16], hence the
// mask 0x00FF0000.
const RegisterImage kRunning[] = {
    {"ADC1_CR1", REG(ADC1_BASE, ADC_TypeDef, CR1), ~0u, 0x00000020},
    {"ADC1_CR2", REG(ADC1_BASE, ADC_TypeDef, CR2), ~0u, 0x1A000401},
    {"ADC1_SQR1", REG(ADC1_BASE, ADC_TypeDef, SQR1), ~0u, 0},
    {"ADC1_SQR3", REG(ADC1_BASE, ADC_TypeDef, SQR3), ~0u, 1},
    {"ADC1_SMPR2", REG(ADC1_BASE, ADC_TypeDef, SMPR2), ~0u, 0},
    {"ADC2_CR1", REG(ADC2_BASE, ADC_TypeDef, CR1), ~0u, 0},
    {"ADC2_CR2", REG(ADC2_BASE, ADC_TypeDef, CR2), ~0u, 0x00000401},
    {"ADC2_SQR3", REG(ADC2_BASE, ADC_TypeDef, SQR3), ~0u, 2},
    {"ADC2_SMPR2", REG(ADC2_BASE, ADC_TypeDef, SMPR2), ~0u, 0},
    {"ADC_CCR", REG(ADC123_COMMON_BASE, ADC_Common_TypeDef, CCR), ~0u, 0x00010006},
    {"TIM5_CR1", REG(TIM5_BASE, TIM_TypeDef, CR1), ~0u, 0x0001},
    {"TIM5_CR2", REG(TIM5_BASE, TIM_TypeDef, CR2), ~0u, 0},
    {"TIM5_SMCR", REG(TIM5_BASE, TIM_TypeDef, SMCR), ~0u, 0},
    {"TIM5_DIER", REG(TIM5_BASE, TIM_TypeDef, DIER), ~0u, 0},
    {"TIM5_CCMR1", REG(TIM5_BASE, TIM_TypeDef, CCMR1), ~0u, 0x0068},
    {"TIM5_CCER", REG(TIM5_BASE, TIM_TypeDef, CCER), ~0u, 0x0001},
    {"TIM5_PSC", REG(TIM5_BASE, TIM_TypeDef, PSC), ~0u, 0},
    {"TIM5_ARR", REG(TIM5_BASE, TIM_TypeDef, ARR), ~0u, 8400},
    {"TIM5_CCR1", REG(TIM5_BASE, TIM_TypeDef, CCR1), ~0u, 1},
    {"RCC_CR", REG(RCC_BASE, RCC_TypeDef, CR), 0x030F0001u, 0x03030001u},  // HSEON HSERDY PLLON PLLRDY, HSI on, no bypass
    {"RCC_PLLCFGR", REG(RCC_BASE, RCC_TypeDef, PLLCFGR), ~0u, 0x24405408},
    {"RCC_CFGR", REG(RCC_BASE, RCC_TypeDef, CFGR), 0x0000FFFFu, 0x0000940A},  // SW SWS PLL, HPRE 1, PPRE1 /4, PPRE2 /2
    {"RCC_AHB1ENR", REG(RCC_BASE, RCC_TypeDef, AHB1ENR), 0xFFu, 0x8F},
    {"RCC_APB1ENR", REG(RCC_BASE, RCC_TypeDef, APB1ENR), ~0u, 0x10040008},  // PWR USART3 TIM5
    {"RCC_APB2ENR", REG(RCC_BASE, RCC_TypeDef, APB2ENR), ~0u, 0x00004300},  // SYSCFG ADC2 ADC1
    {"FLASH_ACR", REG(FLASH_R_BASE, FLASH_TypeDef, ACR), 0x70Fu, 5},  // latency 5, no prefetch or caches
    {"PWR_CR_VOS", REG(PWR_BASE, PWR_TypeDef, CR), 1u << 14, 1u << 14},
    {"USART3_CR1", REG(USART3_BASE, USART_TypeDef, CR1), ~0u, 0x202C},
    {"USART3_CR2", REG(USART3_BASE, USART_TypeDef, CR2), ~0u, 0},
    {"USART3_CR3", REG(USART3_BASE, USART_TypeDef, CR3), ~0u, 0},
    {"USART3_BRR", REG(USART3_BASE, USART_TypeDef, BRR), ~0u, 0x002D},
    {"GPIOD_MODER_LEDs", REG(GPIOD_BASE, GPIO_TypeDef, MODER), 0xFF000000u, 0x55000000u},
    {"GPIOD_OTYPER_LEDs", REG(GPIOD_BASE, GPIO_TypeDef, OTYPER), 0xF000u, 0},
    {"GPIOD_OSPEEDR_LEDs", REG(GPIOD_BASE, GPIO_TypeDef, OSPEEDR), 0xFF000000u, 0},
    {"GPIOD_PUPDR_LEDs", REG(GPIOD_BASE, GPIO_TypeDef, PUPDR), 0xFF000000u, 0},
    {"GPIOD_ODR_LEDs", REG(GPIOD_BASE, GPIO_TypeDef, ODR), 0xF000u, 0},
    {"GPIOC_MODER_USART", REG(GPIOC_BASE, GPIO_TypeDef, MODER), 0x00F00000u, 0x00A00000u},
    {"GPIOC_OSPEEDR_USART", REG(GPIOC_BASE, GPIO_TypeDef, OSPEEDR), 0x00F00000u, 0x00F00000u},
    {"GPIOC_OTYPER_USART", REG(GPIOC_BASE, GPIO_TypeDef, OTYPER), 0x0C00u, 0},
    {"GPIOC_PUPDR_USART", REG(GPIOC_BASE, GPIO_TypeDef, PUPDR), 0x00F00000u, 0},
    {"GPIOC_AFRH_AF7", REG(GPIOC_BASE, GPIO_TypeDef, AFR[1]), ~0u, 0x00007700u},
    {"GPIOC_AFRL_untouched", REG(GPIOC_BASE, GPIO_TypeDef, AFR[0]), ~0u, 0},
    {"GPIOB_BOOT1_input_reset_speed", REG(GPIOB_BASE, GPIO_TypeDef, MODER), ~0u, 0x00000280},
    {"GPIOB_BOOT1_OSPEEDR_reset", REG(GPIOB_BASE, GPIO_TypeDef, OSPEEDR), ~0u, 0x000000C0},
    {"GPIOA_PA1_PA2_analog", REG(GPIOA_BASE, GPIO_TypeDef, MODER), ~0u, 0xA800003C},
    {"GPIOA_PUPDR_reset", REG(GPIOA_BASE, GPIO_TypeDef, PUPDR), ~0u, 0x64000000},
    {"GPIOA_OSPEEDR_reset", REG(GPIOA_BASE, GPIO_TypeDef, OSPEEDR), ~0u, 0x0C000000},
    {"NVIC_ISER0_ADC", REG(NVIC_BASE, NVIC_Type, ISER[0]), ~0u, 1u << 18},
    {"NVIC_ISER1_USART3", REG(NVIC_BASE, NVIC_Type, ISER[1]), ~0u, 1u << 7},
    {"NVIC_IP_ADC_USART3", REG(NVIC_BASE, NVIC_Type, IP[16]), 0x00FF0000u, 0},  // byte 18
    {"NVIC_IP_USART3", REG(NVIC_BASE, NVIC_Type, IP[36]), 0xFF000000u, 0},      // byte 39
    {"SCB_AIRCR", REG(SCB_BASE, SCB_Type, AIRCR), ~0u, 0xFA050700u},
    {"SysTick_LOAD", REG(SysTick_BASE, SysTick_Type, LOAD), ~0u, 167999},
    {"SysTick_CTRL", REG(SysTick_BASE, SysTick_Type, CTRL), 0x7u, 0x5u},
};

class SetUpLeaves : public ::testing::TestWithParam<RegisterImage> {};

TEST_P(SetUpLeaves, TheRegisterImageOfTheRunningRecorder) {
    const RegisterImage r = GetParam();
    Bench b;
    b.boot_until_sampling();
    EXPECT_EQ(b.reg(r.address) & r.mask, r.value) << std::hex << "register 0x" << r.address;
}

// The row's name becomes part of the test name, so names must be unique and made of letters,
// digits and underscores, or GoogleTest rejects them.
INSTANTIATE_TEST_SUITE_P(Registers, SetUpLeaves, ::testing::ValuesIn(kRunning),
                         [](const auto& info) { return std::string(info.param.name); });

// The last two writes to each CR2 must be the full configuration with ADON, bit 0, clear, and then
// the same value with ADON set. A configuration bit changed together with ADON breaks the pair.
TEST(SetUp, ConfiguresTheConvertersAndTheSerialPortBeforeSwitchingThemOn) {
    Booted b;
    auto adc1 = b.writes_to(REG(ADC1_BASE, ADC_TypeDef, CR2));
    // size() is unsigned, so with fewer than two writes size() - 2 would wrap round to a huge
    // index; the assertion ends the test before that.
    ASSERT_GE(adc1.size(), 2u);
    EXPECT_EQ(adc1[adc1.size() - 2].value, 0x1A000400u);
    EXPECT_EQ(adc1.back().value, 0x1A000401u);
    auto adc2 = b.writes_to(REG(ADC2_BASE, ADC_TypeDef, CR2));
    ASSERT_GE(adc2.size(), 2u);
    EXPECT_EQ(adc2[adc2.size() - 2].value, 0x00000400u);
    EXPECT_EQ(adc2.back().value, 0x00000401u);
    // The serial port is enabled by its own set-up; main adds the receive interrupt.
    auto usart = b.writes_to(REG(USART3_BASE, USART_TypeDef, CR1));
    ASSERT_FALSE(usart.empty());
    // 0x200C is UE, TE and RE; the final 0x202C adds RXNEIE, 0x20. The search accepts the first
    // value at any position, because other writes may come between the two.
    EXPECT_NE(std::find_if(usart.begin(), usart.end(), [](auto& a) { return a.value == 0x200Cu; }), usart.end());
    EXPECT_EQ(usart.back().value, 0x202Cu);
    EXPECT_EQ(SystemCoreClock, 168000000u);
}

TEST(SetUp, KeepsTheOrdersTheHardwareNeeds) {
    Booted b;
    const auto cfgr = REG(RCC_BASE, RCC_TypeDef, CFGR);
    auto sw_pll = b.first_write(cfgr, [](std::uint32_t v) { return (v & 3u) == 2u; });
    // At 168 MHz the flash needs five wait states at the usual 3.3 V; with fewer, the core could
    // fetch wrong instructions right after the switch.
    auto latency = b.first_write(REG(FLASH_R_BASE, FLASH_TypeDef, ACR), [](std::uint32_t v) { return (v & 0xFu) == 5u; });
    // 0x1400 is a PPRE1 of 101, divide by 4, and 0x8000 below is a PPRE2 of 100, divide by 2.
    // Undivided, both buses would run at 168 MHz after the switch, above their limits of 42 and 84
    // MHz.
    auto ppre1 = b.first_write(cfgr, [](std::uint32_t v) { return (v & 0x1C00u) == 0x1400u; });
    auto ppre2 = b.first_write(cfgr, [](std::uint32_t v) { return (v & 0xE000u) == 0x8000u; });
    ASSERT_TRUE(sw_pll && latency && ppre1 && ppre2);
    EXPECT_LT(*latency, *sw_pll) << "flash wait states before the switch";
    EXPECT_LT(*ppre1, *sw_pll) << "APB1 divider before the switch";
    EXPECT_LT(*ppre2, *sw_pll) << "APB2 divider before the switch";

    // ADC1's edge enable follows the regular init that clears it.
    const auto adc1_cr2 = REG(ADC1_BASE, ADC_TypeDef, CR2);
    // Matches EXTSEL = 1010 while EXTEN, bits 28 and 29, is still zero: 0x0A000400 fits,
    // 0x1A000400 doesn't. The predicate below matches the second value.
    auto exten_cleared = b.first_write(adc1_cr2, [](std::uint32_t v) { return (v & 0x0F000000u) == 0x0A000000u && !(v & 0x30000000u); });
    auto exten_rising = b.first_write(adc1_cr2, [](std::uint32_t v) { return (v & 0x30000000u) == 0x10000000u; });
    ASSERT_TRUE(exten_cleared && exten_rising);
    EXPECT_LT(*exten_cleared, *exten_rising);

    // Compare preload on before the compare value is written.
    auto preload = b.first_write(REG(TIM5_BASE, TIM_TypeDef, CCMR1), [](std::uint32_t v) { return (v & TIM_CCMR1_OC1PE) != 0; });
    // Looks for the value 1 itself, so a write of another value doesn't count. In PWM mode 1 it
    // keeps the output high for one tick, at CNT = 0, which gives one rising edge in each timer
    // period.
    auto compare = b.first_write(REG(TIM5_BASE, TIM_TypeDef, CCR1), [](std::uint32_t v) { return v == 1; });
    ASSERT_TRUE(preload && compare);
    EXPECT_LT(*preload, *compare);

    // The common block is written once, while ADC2 is not yet clocked.
    auto ccr = b.writes_to(REG(ADC123_COMMON_BASE, ADC_Common_TypeDef, CCR));
    // In the one value written, ADCPRE = 01 divides PCLK2's 84 MHz by 4, to 21 MHz, and MULTI =
    // 00110 couples the converters, so that ADC1's trigger starts both.
    ASSERT_EQ(ccr.size(), 1u);
    EXPECT_EQ(ccr[0].value, 0x00010006u);
    auto ccr_at = b.first_write(REG(ADC123_COMMON_BASE, ADC_Common_TypeDef, CCR), [](std::uint32_t) { return true; });
    auto adc2_clock = b.first_write(REG(RCC_BASE, RCC_TypeDef, APB2ENR), [](std::uint32_t v) { return (v & (1u << 9)) != 0; });
    ASSERT_TRUE(ccr_at && adc2_clock);
    EXPECT_LT(*ccr_at, *adc2_clock);

    // The LED pins are driven low before they become outputs, so no LED
    // flashes at power-up.
    auto leds_low = b.first_write(REG(GPIOD_BASE, GPIO_TypeDef, BSRR), [](std::uint32_t v) { return (v & 0xF0000000u) == 0xF0000000u; });
    // Pins 12 to 15 take bits 24 to 31, two a pin. Any nonzero mode counts, so even one LED pin
    // configured too early is caught.
    auto leds_out = b.first_write(REG(GPIOD_BASE, GPIO_TypeDef, MODER), [](std::uint32_t v) { return (v & 0xFF000000u) != 0; });
    ASSERT_TRUE(leds_low && leds_out);
    EXPECT_LT(*leds_low, *leds_out);

    // The timer's set-up leaves the trigger output off; main turns it on
    // only once the converters are on.
    auto cc1e = b.first_write(REG(TIM5_BASE, TIM_TypeDef, CCER), [](std::uint32_t v) { return (v & TIM_CCER_CC1E) != 0; });
    auto adc2_on = b.first_write(REG(ADC2_BASE, ADC_TypeDef, CR2), [](std::uint32_t v) { return (v & ADC_CR2_ADON) != 0; });
    ASSERT_TRUE(cc1e && adc2_on);
    EXPECT_GT(*cc1e, *adc2_on);

    // The sampling clock starts last, after the receive interrupt.
    auto rxneie = b.first_write(REG(USART3_BASE, USART_TypeDef, CR1), [](std::uint32_t v) { return (v & USART_CR1_RXNEIE) != 0; });
    auto cen = b.first_write(REG(TIM5_BASE, TIM_TypeDef, CR1), [](std::uint32_t v) { return (v & TIM_CR1_CEN) != 0; });
    ASSERT_TRUE(rxneie && cen);
    EXPECT_LT(*rxneie, *cen);
}

TEST(ClockSetUp, MovesTheGettersFromHsiTo168MHz) {
    board::Board board;
    host::Runner runner(board);
    LL_RCC_ClocksTypeDef before{};
    LL_RCC_GetSystemClocksFreq(&before);
    EXPECT_EQ(before.SYSCLK_Frequency, 16000000u);
    EXPECT_EQ(before.HCLK_Frequency, 16000000u);
    EXPECT_EQ(before.PCLK1_Frequency, 16000000u);
    EXPECT_EQ(before.PCLK2_Frequency, 16000000u);
    EXPECT_EQ(SystemCoreClock, 16000000u);

    // SystemClock_Config runs on its own here, so the PWR clock has to be switched on by hand
    // first: a peripheral without its bus clock ignores register writes, and PWR holds the voltage
    // scale bit.
    LL_APB1_GRP1_EnableClock(LL_APB1_GRP1_PERIPH_PWR);
    SystemClock_Config();

    LL_RCC_ClocksTypeDef after{};
    LL_RCC_GetSystemClocksFreq(&after);
    EXPECT_EQ(after.SYSCLK_Frequency, 168000000u);
    EXPECT_EQ(after.HCLK_Frequency, 168000000u);
    EXPECT_EQ(after.PCLK1_Frequency, 42000000u);
    EXPECT_EQ(after.PCLK2_Frequency, 84000000u);
    EXPECT_EQ(SystemCoreClock, 168000000u);
    // And the board runs at that speed: the model's clock tree agrees.
    EXPECT_EQ(board.clocks().hclk_hz, 168000000u);
    // An APB timer runs at twice its bus clock when the bus divider isn't 1: 2 * 42 = 84 MHz, the
    // clock that TIM5 counts.
    EXPECT_EQ(board.clocks().apb1_timer_hz, 84000000u);
}

TEST(ClockSetUp, WithoutACrystalTheBoardStaysInTheWaitOnHsi) {
    board::BoardConfig no_crystal;
    no_crystal.crystal_fitted = false;
    Bench b(no_crystal);
    // A plain boot and a fixed time, since there is no start of sampling to wait for: the set-up
    // hangs on HSERDY, which stays clear.
    b.runner.boot();
    b.runner.run_for_seconds(0.05);
    EXPECT_FALSE(b.reg(REG(RCC_BASE, RCC_TypeDef, CR)) & RCC_CR_HSERDY);
    EXPECT_EQ(b.reg(REG(RCC_BASE, RCC_TypeDef, CFGR)) & 0xFu, 0u);  // HSI selected and in use
    EXPECT_EQ(b.board.clocks().hclk_hz, 16000000u);
    EXPECT_EQ(SystemCoreClock, 16000000u);
    EXPECT_EQ(b.reg(REG(GPIOD_BASE, GPIO_TypeDef, MODER)), 0u);  // nothing configured after it
    EXPECT_EQ(b.reg(REG(USART3_BASE, USART_TypeDef, CR1)), 0u);
    EXPECT_FALSE(b.sampling());
    EXPECT_TRUE(b.sent().empty());
}

TEST(SamplingClock, TriggersEvery8401TimerTicksTheFirstWithinOnePeriod) {
    // Declared before the bench, so it is destroyed after it, and the reference held by the
    // voltage function stays valid as long as the bench lives.
    std::vector<double> sampled_at;
    Bench b;
    // The voltage of PA2 is asked for once per conversion, so the time passed in is the time of
    // the sample.
    b.board.set_voltage({'A', 2}, [&](double t) {
        sampled_at.push_back(t);
        return 1.0;
    });
    b.boot_until_sampling();
    const double started = b.board.seconds();
    // The first trigger comes within one period, so 100 periods hold 100 samples. The extra cycle
    // lets in one that falls exactly on the end; the 101st is still far off.
    b.runner.run_for(100 * b.sample_period() + 1);
    ASSERT_EQ(sampled_at.size(), 100u);
    const double tick_s = 1.0 / 84e6;  // one tick of the timer clock
    EXPECT_GT(sampled_at[0] - started, 0.0);
    EXPECT_LE(std::llround((sampled_at[0] - started) / tick_s), std::int64_t{bench::kTimerPeriodTicks});
    for (std::size_t k = 1; k < sampled_at.size(); ++k)
        ASSERT_EQ(std::llround((sampled_at[k] - sampled_at[k - 1]) / tick_s), std::int64_t{bench::kTimerPeriodTicks}) << "between samples " << k - 1 << " and " << k;
}

// With the sample interrupt masked nobody reads the results, so every
// conversion overruns the last: the main loop clears OVR in both converters
// and writes the other flags back as they were.
TEST(MainLoop, ClearsTheConvertersOverrunFlagsAndKeepsTheOthers) {
    Bench b;
    b.boot_until_sampling();
    // ICER0 disables the interrupts whose bits are written as 1 and ignores zeros, so USART3 isn't
    // affected.
    b.set_reg(0xE000E180u, 1u << ADC_IRQn);  // NVIC ICER0, as from a debugger
    b.board.record_accesses(true);
    // The first conversion sets EOC, the second finds the result unread and sets OVR, and the
    // third period leaves the main loop more time to see the flag and clear it.
    b.runner.run_for(3 * b.sample_period());

    for (const std::uint32_t adc : {static_cast<std::uint32_t>(ADC1_BASE), static_cast<std::uint32_t>(ADC2_BASE)}) {
        const std::uint32_t sr = adc + offsetof(ADC_TypeDef, SR);
        bool seen_overrun = false, cleared = false;
        for (const auto& a : b.board.accesses()) {
            if (a.address != sr) continue;
            if (!a.write && (a.value & ADC_SR_OVR)) seen_overrun = true;
            if (a.write && seen_overrun) {
                // SR's flags are cleared by writing 0 and left alone by writing 1, so the value
                // written must have OVR at 0 but EOC and STRT at 1. A 0 for EOC would drop the
                // mark of an unread result.
                EXPECT_EQ(a.value & (ADC_SR_OVR | ADC_SR_EOC | ADC_SR_STRT), ADC_SR_EOC | ADC_SR_STRT) << std::hex << "SR 0x" << sr;
                cleared = true;
            }
        }
        EXPECT_TRUE(seen_overrun) << std::hex << "no overrun in SR 0x" << sr;
        EXPECT_TRUE(cleared) << std::hex << "SR 0x" << sr;
        // The results are still unread: EOC stays, OVR is gone until the next conversion.
        EXPECT_EQ(b.reg(sr) & (ADC_SR_OVR | ADC_SR_EOC), ADC_SR_EOC) << std::hex << "SR 0x" << sr;
    }
}

}  // namespace
