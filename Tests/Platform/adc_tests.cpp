// Converter set-up: the sampling chain's register image, the guard against
// reconfiguring a running converter, and the channel/rank encodings.
#include "recording_bus.h"
#include "stm32f4xx_ll_adc.h"

namespace platform_test {
namespace {

LL_ADC_InitTypeDef converter_12bit() {
    LL_ADC_InitTypeDef init{};
    init.Resolution = LL_ADC_RESOLUTION_12B;
    init.DataAlignment = LL_ADC_DATA_ALIGN_RIGHT;
    init.SequencersScanMode = LL_ADC_SEQ_SCAN_DISABLE;
    return init;
}

// The defaults describe one software-paced rank without DMA; the tests vary the trigger and
// overwrite single fields for their own case.
LL_ADC_REG_InitTypeDef single_conversion(std::uint32_t trigger) {
    LL_ADC_REG_InitTypeDef init{};
    init.TriggerSource = trigger;
    init.SequencerLength = LL_ADC_REG_SEQ_SCAN_DISABLE;
    init.SequencerDiscont = LL_ADC_REG_SEQ_DISCONT_DISABLE;
    init.ContinuousMode = LL_ADC_REG_CONV_SINGLE;
    init.DMATransfer = LL_ADC_REG_DMA_TRANSFER_NONE;
    return init;
}

// In the common register this comes to 0x00010006: the clock divider gives 0x10000 and the
// simultaneous mode 6, while the DMA and delay choices are encoded as 0.
LL_ADC_CommonInitTypeDef dual_simultaneous() {
    LL_ADC_CommonInitTypeDef init{};
    init.CommonClock = LL_ADC_CLOCK_SYNC_PCLK_DIV4;
    init.Multimode = LL_ADC_MULTI_DUAL_REG_SIMULT;
    init.MultiDMATransfer = LL_ADC_MULTI_REG_DMA_EACH_ADC;
    init.MultiTwoSamplingDelay = LL_ADC_MULTI_TWOSMP_DELAY_5CYCLES;
    return init;
}

using AdcInit = PlatformTest;

// The order of calls matters. LL_ADC_REG_Init clears the trigger edge, so
// LL_ADC_REG_StartConversionExtTrig, which sets it, has to come afterwards. None of the calls
// turns the converter on, so the settings are still accepted throughout.
TEST_F(AdcInit, MasterConverterSequenceLeavesTheChainImage) {
    const LL_ADC_InitTypeDef adc = converter_12bit();
    const LL_ADC_REG_InitTypeDef reg = single_conversion(LL_ADC_REG_TRIG_EXT_TIM5_CH1);
    const LL_ADC_CommonInitTypeDef common = dual_simultaneous();
    EXPECT_EQ(LL_ADC_Init(ADC1, &adc), SUCCESS);
    EXPECT_EQ(LL_ADC_REG_Init(ADC1, &reg), SUCCESS);
    LL_ADC_REG_SetFlagEndOfConversion(ADC1, LL_ADC_REG_FLAG_EOC_UNITARY_CONV);
    EXPECT_EQ(LL_ADC_CommonInit(ADC123_COMMON, &common), SUCCESS);
    LL_ADC_REG_StartConversionExtTrig(ADC1, LL_ADC_REG_TRIG_EXT_RISING);
    LL_ADC_REG_SetSequencerRanks(ADC1, LL_ADC_REG_RANK_1, LL_ADC_CHANNEL_1);
    LL_ADC_SetChannelSamplingTime(ADC1, LL_ADC_CHANNEL_1, LL_ADC_SAMPLINGTIME_3CYCLES);

    EXPECT_EQ(bus().peek(&ADC1->CR1), 0u);
    // 0x0A000000 selects TIM5 channel 1 as the trigger, 0x10000000 is the rising edge and 0x400
    // the end-of-conversion flag for each conversion.
    EXPECT_EQ(bus().peek(&ADC1->CR2), 0x1A000400u);
    EXPECT_EQ(bus().peek(&ADC1->SQR1), 0u);
    EXPECT_EQ(bus().peek(&ADC1->SQR3), 1u);
    EXPECT_EQ(bus().peek(&ADC1->SMPR2), 0u);
    // Three cycles are encoded as 0, the value the field already had, so only the record of a
    // write proves that the call did something.
    EXPECT_TRUE(bus().written(&ADC1->SMPR2));
    EXPECT_EQ(bus().peek(&ADC123_COMMON->CCR), 0x00010006u);
    EXPECT_EQ(bus().at(&ADC123_COMMON->CCR).size(), 2u);  // one read-modify-write
}

TEST_F(AdcInit, RegularInitClearsEdgeAndDiscontinuousModeWithoutASequence) {
    // Mixes the bits the call must clear with bits it does not own, so that a plain overwrite of
    // the register fails just as a missed clear does.
    bus().preset(&ADC1->CR1, ADC_CR1_DISCEN | ADC_CR1_DISCNUM | ADC_CR1_EOCIE);
    bus().preset(&ADC1->CR2, ADC_CR2_EXTEN | ADC_CR2_EXTSEL_0 | ADC_CR2_CONT | ADC_CR2_DMA | ADC_CR2_DDS |
                                 ADC_CR2_EOCS | ADC_CR2_ALIGN);
    // The length field starts at bit 20 and holds the number of ranks less one, so 5 means six
    // ranks. The low 0x3 belongs to a rank field and has to survive.
    bus().preset(&ADC1->SQR1, (5u << 20) | 0x3u);
    LL_ADC_REG_InitTypeDef reg = single_conversion(LL_ADC_REG_TRIG_EXT_TIM5_CH1);
    reg.SequencerDiscont = LL_ADC_REG_SEQ_DISCONT_3RANKS;  // ignored: one rank only
    EXPECT_EQ(LL_ADC_REG_Init(ADC1, &reg), SUCCESS);

    EXPECT_EQ(bus().peek(&ADC1->CR1), ADC_CR1_EOCIE);
    // The trigger selection is replaced, not merged: the old EXTSEL_0 bit is gone and 0x0A000000
    // is TIM5 channel 1. Edge, continuous mode and both DMA bits are cleared.
    EXPECT_EQ(bus().peek(&ADC1->CR2), 0x0A000000u | ADC_CR2_EOCS | ADC_CR2_ALIGN);
    EXPECT_EQ(bus().peek(&ADC1->SQR1), 0x3u);
}

TEST_F(AdcInit, RegularInitKeepsDiscontinuousModeForASequence) {
    LL_ADC_REG_InitTypeDef reg = single_conversion(LL_ADC_REG_TRIG_SOFTWARE);
    reg.SequencerLength = LL_ADC_REG_SEQ_SCAN_ENABLE_4RANKS;
    reg.SequencerDiscont = LL_ADC_REG_SEQ_DISCONT_3RANKS;
    LL_ADC_REG_Init(ADC2, &reg);
    // Both counts are stored less one: groups of 3 ranks give 2 at bit 13, and a sequence of 4
    // ranks gives 3 at bit 20.
    EXPECT_EQ(bus().peek(&ADC2->CR1), ADC_CR1_DISCEN | (2u << 13));
    EXPECT_EQ(bus().peek(&ADC2->SQR1), 3u << 20);
}

TEST_F(AdcInit, ConverterSettingsWriteNothingWhileTheConverterIsOn) {
    bus().preset(&ADC2->CR2, ADC_CR2_ADON);
    const LL_ADC_InitTypeDef adc = converter_12bit();
    const LL_ADC_REG_InitTypeDef reg = single_conversion(LL_ADC_REG_TRIG_EXT_TIM5_CH1);
    EXPECT_EQ(LL_ADC_Init(ADC2, &adc), ERROR);
    EXPECT_EQ(LL_ADC_REG_Init(ADC2, &reg), ERROR);
    // The error code alone would not rule out a partial set-up, so the log must hold no write to
    // any register.
    EXPECT_TRUE(bus().writes().empty());
}

TEST_F(AdcInit, CommonSettingsWriteNothingWhileAnyConverterIsOn) {
    const LL_ADC_CommonInitTypeDef common = dual_simultaneous();
    // The common register serves all three converters, so any one of them being on blocks the
    // change. The reset leaves only the current one running, so each round tests a separate check.
    for (ADC_TypeDef* running : {ADC1, ADC2, ADC3}) {
        bus().reset();
        bus().preset(&running->CR2, ADC_CR2_ADON);
        EXPECT_EQ(LL_ADC_CommonInit(ADC123_COMMON, &common), ERROR);
        EXPECT_TRUE(bus().writes().empty()) << "converter at 0x" << std::hex << address_of(running);
    }
}

TEST_F(AdcInit, IndependentModeSetsTheClockAndClearsTheMultiModeFields) {
    // Presets stale DMA, delay and mode bits beside the temperature sensor enable. Only the enable
    // may remain, joined by the new clock divider.
    bus().preset(&ADC123_COMMON->CCR, ADC_CCR_TSVREFE | ADC_CCR_DMA | ADC_CCR_DELAY | 0x16u);
    LL_ADC_CommonInitTypeDef common = dual_simultaneous();
    common.Multimode = LL_ADC_MULTI_INDEPENDENT;
    common.MultiDMATransfer = LL_ADC_MULTI_REG_DMA_LIMIT_2;  // ignored in independent mode
    LL_ADC_CommonInit(ADC123_COMMON, &common);
    EXPECT_EQ(bus().peek(&ADC123_COMMON->CCR), ADC_CCR_TSVREFE | LL_ADC_CLOCK_SYNC_PCLK_DIV4);
}

// sqr and shift say where the rank's 5-bit field lies. Six ranks share a register, with ranks 1 to
// 6 in SQR3, 7 to 12 in SQR2 and 13 to 16 in SQR1; rank 12 is thus at (12 - 7) * 5 = bit 25 of
// SQR2.
struct RankCase {
    std::uint32_t rank;
    std::uint32_t channel;
    int sqr;  // 1, 2 or 3
    unsigned shift;
};

TEST_F(AdcInit, SequencerRankFieldTakesTheChannelNumber) {
    const RankCase cases[] = {
        {LL_ADC_REG_RANK_1, LL_ADC_CHANNEL_1, 3, 0},    {LL_ADC_REG_RANK_2, LL_ADC_CHANNEL_2, 3, 5},
        {LL_ADC_REG_RANK_6, LL_ADC_CHANNEL_17, 3, 25},  {LL_ADC_REG_RANK_7, LL_ADC_CHANNEL_5, 2, 0},
        {LL_ADC_REG_RANK_12, LL_ADC_CHANNEL_10, 2, 25}, {LL_ADC_REG_RANK_13, LL_ADC_CHANNEL_0, 1, 0},
        {LL_ADC_REG_RANK_16, LL_ADC_CHANNEL_18, 1, 15},
    };
    for (const RankCase& c : cases) {
        bus().reset();
        // All 30 bits of the six fields start as ones, so a channel number merely OR-ed in would
        // leave 31 in the field.
        for (const void* r : {(const void*)&ADC1->SQR1, (const void*)&ADC1->SQR2, (const void*)&ADC1->SQR3})
            bus().preset(r, 0x3FFFFFFFu);
        const void* target = c.sqr == 1 ? (const void*)&ADC1->SQR1
                             : c.sqr == 2 ? (const void*)&ADC1->SQR2
                                          : (const void*)&ADC1->SQR3;
        LL_ADC_REG_SetSequencerRanks(ADC1, c.rank, c.channel);
        // The channel number is in the low five bits of the constant; the mask removes whatever
        // else it carries.
        const std::uint32_t number = c.channel & 0x1Fu;
        EXPECT_EQ(bus().peek(target), (0x3FFFFFFFu & ~(0x1Fu << c.shift)) | (number << c.shift))
            << "rank 0x" << std::hex << c.rank;
        // A single write means the other two sequence registers were left alone.
        EXPECT_EQ(bus().writes().size(), 1u) << "rank 0x" << std::hex << c.rank;
    }
}

// Each channel has a 3-bit field: channels 0 to 9 in SMPR2 at 3 * channel, channels 10 to 18 in
// SMPR1 at 3 * (channel - 10). Channel 13 is therefore at bit 9 of SMPR1.
struct SamplingCase {
    std::uint32_t channel;
    bool smpr2;
    unsigned shift;
};

TEST_F(AdcInit, SamplingTimeLandsInTheChannelsField) {
    const SamplingCase cases[] = {
        {LL_ADC_CHANNEL_0, true, 0},   {LL_ADC_CHANNEL_1, true, 3},   {LL_ADC_CHANNEL_2, true, 6},
        {LL_ADC_CHANNEL_9, true, 27},  {LL_ADC_CHANNEL_10, false, 0}, {LL_ADC_CHANNEL_13, false, 9},
        {LL_ADC_CHANNEL_18, false, 24},
    };
    for (const SamplingCase& c : cases) {
        bus().reset();
        // Nine fields make 27 one bits here and ten make 30 in SMPR2. Starting from ones shows
        // that the old time is cleared: 28 cycles is code 2, and OR-ing it in would leave 7.
        bus().preset(&ADC1->SMPR1, 0x07FFFFFFu);
        bus().preset(&ADC1->SMPR2, 0x3FFFFFFFu);
        LL_ADC_SetChannelSamplingTime(ADC1, c.channel, LL_ADC_SAMPLINGTIME_28CYCLES);
        const void* target = c.smpr2 ? (const void*)&ADC1->SMPR2 : (const void*)&ADC1->SMPR1;
        const std::uint32_t before = c.smpr2 ? 0x3FFFFFFFu : 0x07FFFFFFu;
        EXPECT_EQ(bus().peek(target), (before & ~(7u << c.shift)) | (2u << c.shift))
            << "channel " << (c.channel & 0x1Fu);
        EXPECT_EQ(bus().writes().size(), 1u) << "channel " << (c.channel & 0x1Fu);
    }
}

}  // namespace
}  // namespace platform_test
