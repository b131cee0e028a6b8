// Timer set-up: time base with its closing update event and the output
// compare channels.
#include "recording_bus.h"
#include "stm32f4xx_ll_tim.h"

namespace platform_test {
namespace {

LL_TIM_InitTypeDef sampling_period() {
    LL_TIM_InitTypeDef init{};
    init.Prescaler = 0;
    init.CounterMode = LL_TIM_COUNTERMODE_UP;
    // The counter runs from 0 through 8400, so one period is 8401 timer ticks.
    init.Autoreload = 8400;
    init.ClockDivision = LL_TIM_CLOCKDIVISION_DIV1;
    return init;
}

// Both outputs are off and the polarity is high, which leaves the CCER bits of the channel at 0;
// tests that need an active output change the returned struct.
LL_TIM_OC_InitTypeDef pwm1_compare(std::uint32_t value) {
    LL_TIM_OC_InitTypeDef init{};
    init.OCMode = LL_TIM_OCMODE_PWM1;
    init.OCState = LL_TIM_OCSTATE_DISABLE;
    init.OCNState = LL_TIM_OCSTATE_DISABLE;
    init.CompareValue = value;
    init.OCPolarity = LL_TIM_OCPOLARITY_HIGH;
    return init;
}

using TimInit = PlatformTest;

TEST_F(TimInit, TimeBaseEndsWithAnUpdateEvent) {
    // Direction, alignment and clock division start set so that the up-counting, undivided set-up
    // has to clear them, while ARPE and OPM are neighbours that must survive.
    bus().preset(&TIM5->CR1, TIM_CR1_DIR | TIM_CR1_CMS | TIM_CR1_CKD_1 | TIM_CR1_ARPE | TIM_CR1_OPM);
    const LL_TIM_InitTypeDef init = sampling_period();
    EXPECT_EQ(LL_TIM_Init(TIM5, &init), SUCCESS);

    EXPECT_EQ(bus().peek(&TIM5->CR1), TIM_CR1_ARPE | TIM_CR1_OPM);
    EXPECT_EQ(bus().peek(&TIM5->ARR), 8400u);
    // A prescaler of 0 equals the empty bus, so the peek below would pass without any write; this
    // check closes that gap.
    EXPECT_TRUE(bus().written(&TIM5->PSC));
    EXPECT_EQ(bus().peek(&TIM5->PSC), 0u);
    EXPECT_FALSE(bus().touched(&TIM5->RCR));
    EXPECT_FALSE(bus().touched(&TIM5->CNT));
    // An assertion that ends the test, because calling back() on an empty vector is undefined.
    ASSERT_FALSE(bus().writes().empty());
    // The prescaler is buffered and taken over at an update event, so UG has to come after the
    // other writes to load the new values.
    EXPECT_EQ(bus().writes().back(), write_of(&TIM5->EGR, TIM_EGR_UG));
}

TEST_F(TimInit, AdvancedTimerAlsoGetsTheRepetitionCounter) {
    LL_TIM_InitTypeDef init = sampling_period();
    init.RepetitionCounter = 7;
    LL_TIM_Init(TIM1, &init);
    EXPECT_EQ(bus().peek(&TIM1->RCR), 7u);
    EXPECT_EQ(bus().writes().back(), write_of(&TIM1->EGR, TIM_EGR_UG));
}

TEST_F(TimInit, CompareChannelOneKeepsItsPreloadAndLeavesCr2Alone) {
    bus().preset(&TIM5->CCMR1, 0x00007C01u);  // channel 2 set up, channel 1 as input
    bus().preset(&TIM5->CR2, LL_TIM_TRGO_UPDATE);
    // The preload bit, 0x08, is set before the channel is initialised, so the 0x68 expected below
    // is that bit kept plus PWM mode 1 as 0x60, with the input selection 0x01 gone. The upper byte
    // 0x7C, channel 2, stays as preset.
    LL_TIM_OC_EnablePreload(TIM5, LL_TIM_CHANNEL_CH1);
    const LL_TIM_OC_InitTypeDef oc = pwm1_compare(1);
    EXPECT_EQ(LL_TIM_OC_Init(TIM5, LL_TIM_CHANNEL_CH1, &oc), SUCCESS);
    LL_TIM_OC_DisableFast(TIM5, LL_TIM_CHANNEL_CH1);

    EXPECT_EQ(bus().peek(&TIM5->CCMR1), 0x00007C68u);
    EXPECT_EQ(bus().peek(&TIM5->CCR1), 1u);
    EXPECT_EQ(bus().peek(&TIM5->CCER), 0u);
    // Reading CR2 is allowed here, only a write would fail.
    EXPECT_FALSE(bus().written(&TIM5->CR2));
    EXPECT_EQ(bus().peek(&TIM5->CR2), LL_TIM_TRGO_UPDATE);
}

TEST_F(TimInit, EachCompareChannelUsesItsOwnFields) {
    struct Case {
        std::uint32_t channel;
        const void* ccmr;
        // One CCMR register holds two channels of eight bits each, while CCER gives each channel
        // four bits.
        unsigned ccmr_shift;
        const void* ccr;
        unsigned ccer_shift;
    };
    const Case cases[] = {
        {LL_TIM_CHANNEL_CH1, &TIM3->CCMR1, 0, &TIM3->CCR1, 0},
        {LL_TIM_CHANNEL_CH2, &TIM3->CCMR1, 8, &TIM3->CCR2, 4},
        {LL_TIM_CHANNEL_CH3, &TIM3->CCMR2, 0, &TIM3->CCR3, 8},
        {LL_TIM_CHANNEL_CH4, &TIM3->CCMR2, 8, &TIM3->CCR4, 12},
    };
    for (const Case& c : cases) {
        // Channels share CCMR and CCER registers, so without this the bits of the previous channel
        // would still be there and break the exact comparisons.
        bus().reset();
        LL_TIM_OC_InitTypeDef oc = pwm1_compare(1234);
        oc.OCState = LL_TIM_OCSTATE_ENABLE;
        oc.OCPolarity = LL_TIM_OCPOLARITY_LOW;
        EXPECT_EQ(LL_TIM_OC_Init(TIM3, c.channel, &oc), SUCCESS);
        EXPECT_EQ(bus().peek(c.ccmr), 0x60u << c.ccmr_shift) << "channel 0x" << std::hex << c.channel;
        EXPECT_EQ(bus().peek(c.ccr), 1234u) << "channel 0x" << std::hex << c.channel;
        // Enable is bit 0 and low polarity bit 1 of the channel's field, together 0x3; for channel
        // 4 that becomes 0x3000.
        EXPECT_EQ(bus().peek(&TIM3->CCER), 0x3u << c.ccer_shift) << "channel 0x" << std::hex << c.channel;
    }
}

TEST_F(TimInit, UnknownChannelIsRefusedWithoutAWrite) {
    const LL_TIM_OC_InitTypeDef oc = pwm1_compare(1);
    // A complementary output, two channels at once and a bit that names no channel.
    for (std::uint32_t channel : {LL_TIM_CHANNEL_CH1N, LL_TIM_CHANNEL_CH1 | LL_TIM_CHANNEL_CH2, 0x2u}) {
        EXPECT_EQ(LL_TIM_OC_Init(TIM5, channel, &oc), ERROR);
    }
    // The whole log is empty, so a refused channel causes no register read either.
    EXPECT_TRUE(bus().log().empty());
}

TEST_F(TimInit, PausingTheCounterLeavesTheCountAlone) {
    // URS is set as a neighbour in CR1: stopping and restarting may change CEN only.
    bus().preset(&TIM5->CR1, TIM_CR1_CEN | TIM_CR1_URS);
    bus().preset(&TIM5->CNT, 4321u);
    LL_TIM_DisableCounter(TIM5);
    EXPECT_EQ(bus().peek(&TIM5->CR1), TIM_CR1_URS);
    LL_TIM_EnableCounter(TIM5);
    EXPECT_EQ(bus().peek(&TIM5->CR1), TIM_CR1_URS | TIM_CR1_CEN);
    EXPECT_FALSE(bus().touched(&TIM5->CNT));
}

}  // namespace
}  // namespace platform_test
