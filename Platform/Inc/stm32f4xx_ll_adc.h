// Analogue-to-digital converters: converter, regular group and common
// (multi-mode) set-up, plus the run-time switches.
#pragma once

#include "stm32f4xx.h"

// Channels. Bits 4..0: channel number. Bits 24..20: bit offset of the
// channel's 3-bit sampling-time field. Bit 25: field in SMPR2 (channels 0..9)
// when set, in SMPR1 (channels 10..18) when clear.
inline constexpr uint32_t LL_ADC_CHANNEL_0 = 0x02000000u;
// The sampling offset grows by 3 with the channel number: 0x023 in the top twelve bits is bit 25
// plus offset 3, so channel 1 owns bits 5..3 of SMPR2. Channel 9 ends that register at offset 27.
inline constexpr uint32_t LL_ADC_CHANNEL_1 = 0x02300001u;
inline constexpr uint32_t LL_ADC_CHANNEL_2 = 0x02600002u;
inline constexpr uint32_t LL_ADC_CHANNEL_3 = 0x02900003u;
inline constexpr uint32_t LL_ADC_CHANNEL_4 = 0x02C00004u;
inline constexpr uint32_t LL_ADC_CHANNEL_5 = 0x02F00005u;
inline constexpr uint32_t LL_ADC_CHANNEL_6 = 0x03200006u;
inline constexpr uint32_t LL_ADC_CHANNEL_7 = 0x03500007u;
inline constexpr uint32_t LL_ADC_CHANNEL_8 = 0x03800008u;
inline constexpr uint32_t LL_ADC_CHANNEL_9 = 0x03B00009u;
// Offsets restart at 0 here and bit 25 is clear, since ten 3-bit fields use up 30 bits of SMPR2.
// Channel 18 therefore sits at (18 - 10) * 3 = 24, the 0x018 of its constant.
inline constexpr uint32_t LL_ADC_CHANNEL_10 = 0x0000000Au;
inline constexpr uint32_t LL_ADC_CHANNEL_11 = 0x0030000Bu;
inline constexpr uint32_t LL_ADC_CHANNEL_12 = 0x0060000Cu;
inline constexpr uint32_t LL_ADC_CHANNEL_13 = 0x0090000Du;
inline constexpr uint32_t LL_ADC_CHANNEL_14 = 0x00C0000Eu;
inline constexpr uint32_t LL_ADC_CHANNEL_15 = 0x00F0000Fu;
inline constexpr uint32_t LL_ADC_CHANNEL_16 = 0x01200010u;
inline constexpr uint32_t LL_ADC_CHANNEL_17 = 0x01500011u;
inline constexpr uint32_t LL_ADC_CHANNEL_18 = 0x01800012u;

// Regular sequence ranks. Bits 4..0: bit offset of the rank's 5-bit field.
// Bits 9..8: register, counted from SQR1 (0 SQR1, 1 SQR2, 2 SQR3).
inline constexpr uint32_t LL_ADC_REG_RANK_1 = 0x200u;
// Ranks step by 5 bits, and the registers run backwards: ranks 1 to 6 are in SQR3, 7 to 12 in SQR2
// and 13 to 16 in SQR1.
inline constexpr uint32_t LL_ADC_REG_RANK_2 = 0x205u;
inline constexpr uint32_t LL_ADC_REG_RANK_3 = 0x20Au;
inline constexpr uint32_t LL_ADC_REG_RANK_4 = 0x20Fu;
inline constexpr uint32_t LL_ADC_REG_RANK_5 = 0x214u;
inline constexpr uint32_t LL_ADC_REG_RANK_6 = 0x219u;
// Rank 6 ends at bit 29 of SQR3, which leaves no room for another 5-bit field, so rank 7 starts
// again at offset 0 in SQR2.
inline constexpr uint32_t LL_ADC_REG_RANK_7 = 0x100u;
inline constexpr uint32_t LL_ADC_REG_RANK_8 = 0x105u;
inline constexpr uint32_t LL_ADC_REG_RANK_9 = 0x10Au;
inline constexpr uint32_t LL_ADC_REG_RANK_10 = 0x10Fu;
inline constexpr uint32_t LL_ADC_REG_RANK_11 = 0x114u;
inline constexpr uint32_t LL_ADC_REG_RANK_12 = 0x119u;
// Register index 0 with offset 0 makes this constant plain zero, so a zeroed rank variable means
// rank 13, not rank 1.
inline constexpr uint32_t LL_ADC_REG_RANK_13 = 0x000u;
inline constexpr uint32_t LL_ADC_REG_RANK_14 = 0x005u;
inline constexpr uint32_t LL_ADC_REG_RANK_15 = 0x00Au;
inline constexpr uint32_t LL_ADC_REG_RANK_16 = 0x00Fu;

// Sampling time, the 3-bit field value.
inline constexpr uint32_t LL_ADC_SAMPLINGTIME_3CYCLES = 0u;
// These values are not shifted into place, because the position depends on the channel;
// LL_ADC_SetChannelSamplingTime does the shift.
inline constexpr uint32_t LL_ADC_SAMPLINGTIME_15CYCLES = 1u;
inline constexpr uint32_t LL_ADC_SAMPLINGTIME_28CYCLES = 2u;
inline constexpr uint32_t LL_ADC_SAMPLINGTIME_56CYCLES = 3u;
inline constexpr uint32_t LL_ADC_SAMPLINGTIME_84CYCLES = 4u;
inline constexpr uint32_t LL_ADC_SAMPLINGTIME_112CYCLES = 5u;
inline constexpr uint32_t LL_ADC_SAMPLINGTIME_144CYCLES = 6u;
inline constexpr uint32_t LL_ADC_SAMPLINGTIME_480CYCLES = 7u;

// The RES code counts up as the resolution goes down, 0 for 12 bits to 3 for 6 bits. The values
// are already in their CR1 position.
inline constexpr uint32_t LL_ADC_RESOLUTION_12B = 0u;
inline constexpr uint32_t LL_ADC_RESOLUTION_10B = ADC_CR1_RES_0;
inline constexpr uint32_t LL_ADC_RESOLUTION_8B = ADC_CR1_RES_1;
inline constexpr uint32_t LL_ADC_RESOLUTION_6B = ADC_CR1_RES_1 | ADC_CR1_RES_0;

// A 12-bit regular result occupies bits 11..0 of the data register when right aligned and bits
// 15..4 when left aligned, so readers of the data depend on this choice.
inline constexpr uint32_t LL_ADC_DATA_ALIGN_RIGHT = 0u;
inline constexpr uint32_t LL_ADC_DATA_ALIGN_LEFT = ADC_CR2_ALIGN;

inline constexpr uint32_t LL_ADC_SEQ_SCAN_DISABLE = 0u;
// SCAN lets the converter walk through the ranks; the number of ranks comes separately from the L
// field in SQR1. A multi-rank sequence needs both settings to agree.
inline constexpr uint32_t LL_ADC_SEQ_SCAN_ENABLE = ADC_CR1_SCAN;

// Regular trigger: EXTSEL selection with a default rising edge in EXTEN.
inline constexpr uint32_t LL_ADC_REG_TRIG_SOFTWARE = 0u;
// Bits 27..24 are EXTSEL and bit 28 is the rising edge. This source has EXTSEL 0, so the edge bit
// is what tells it apart from LL_ADC_REG_TRIG_SOFTWARE.
inline constexpr uint32_t LL_ADC_REG_TRIG_EXT_TIM1_CH1 = 0x10000000u;
inline constexpr uint32_t LL_ADC_REG_TRIG_EXT_TIM1_CH2 = 0x11000000u;
inline constexpr uint32_t LL_ADC_REG_TRIG_EXT_TIM1_CH3 = 0x12000000u;
inline constexpr uint32_t LL_ADC_REG_TRIG_EXT_TIM2_CH2 = 0x13000000u;
inline constexpr uint32_t LL_ADC_REG_TRIG_EXT_TIM2_CH3 = 0x14000000u;
inline constexpr uint32_t LL_ADC_REG_TRIG_EXT_TIM2_CH4 = 0x15000000u;
inline constexpr uint32_t LL_ADC_REG_TRIG_EXT_TIM2_TRGO = 0x16000000u;
inline constexpr uint32_t LL_ADC_REG_TRIG_EXT_TIM3_CH1 = 0x17000000u;
inline constexpr uint32_t LL_ADC_REG_TRIG_EXT_TIM3_TRGO = 0x18000000u;
inline constexpr uint32_t LL_ADC_REG_TRIG_EXT_TIM4_CH4 = 0x19000000u;
inline constexpr uint32_t LL_ADC_REG_TRIG_EXT_TIM5_CH1 = 0x1A000000u;
inline constexpr uint32_t LL_ADC_REG_TRIG_EXT_TIM5_CH2 = 0x1B000000u;
inline constexpr uint32_t LL_ADC_REG_TRIG_EXT_TIM5_CH3 = 0x1C000000u;
inline constexpr uint32_t LL_ADC_REG_TRIG_EXT_TIM8_CH1 = 0x1D000000u;
inline constexpr uint32_t LL_ADC_REG_TRIG_EXT_TIM8_TRGO = 0x1E000000u;
inline constexpr uint32_t LL_ADC_REG_TRIG_EXT_EXTI_LINE11 = 0x1F000000u;

// Trigger edge, ORed into EXTEN by LL_ADC_REG_StartConversionExtTrig.
inline constexpr uint32_t LL_ADC_REG_TRIG_EXT_RISING = ADC_CR2_EXTEN_0;
inline constexpr uint32_t LL_ADC_REG_TRIG_EXT_FALLING = ADC_CR2_EXTEN_1;
// Both EXTEN bits together select both edges, which is also what results from ORing the rising and
// falling values one after the other.
inline constexpr uint32_t LL_ADC_REG_TRIG_EXT_RISINGFALLING = ADC_CR2_EXTEN_1 | ADC_CR2_EXTEN_0;

// Sequence length, the SQR1 L field in place.
inline constexpr uint32_t LL_ADC_REG_SEQ_SCAN_DISABLE = 0u;
// The L field holds the number of ranks minus one: 2 ranks store 1, 16 ranks store 15, and the
// zero of the disabled case means a single conversion.
inline constexpr uint32_t LL_ADC_REG_SEQ_SCAN_ENABLE_2RANKS = 1u << ADC_SQR1_L_Pos;
inline constexpr uint32_t LL_ADC_REG_SEQ_SCAN_ENABLE_3RANKS = 2u << ADC_SQR1_L_Pos;
inline constexpr uint32_t LL_ADC_REG_SEQ_SCAN_ENABLE_4RANKS = 3u << ADC_SQR1_L_Pos;
inline constexpr uint32_t LL_ADC_REG_SEQ_SCAN_ENABLE_5RANKS = 4u << ADC_SQR1_L_Pos;
inline constexpr uint32_t LL_ADC_REG_SEQ_SCAN_ENABLE_6RANKS = 5u << ADC_SQR1_L_Pos;
inline constexpr uint32_t LL_ADC_REG_SEQ_SCAN_ENABLE_7RANKS = 6u << ADC_SQR1_L_Pos;
inline constexpr uint32_t LL_ADC_REG_SEQ_SCAN_ENABLE_8RANKS = 7u << ADC_SQR1_L_Pos;
inline constexpr uint32_t LL_ADC_REG_SEQ_SCAN_ENABLE_9RANKS = 8u << ADC_SQR1_L_Pos;
inline constexpr uint32_t LL_ADC_REG_SEQ_SCAN_ENABLE_10RANKS = 9u << ADC_SQR1_L_Pos;
inline constexpr uint32_t LL_ADC_REG_SEQ_SCAN_ENABLE_11RANKS = 10u << ADC_SQR1_L_Pos;
inline constexpr uint32_t LL_ADC_REG_SEQ_SCAN_ENABLE_12RANKS = 11u << ADC_SQR1_L_Pos;
inline constexpr uint32_t LL_ADC_REG_SEQ_SCAN_ENABLE_13RANKS = 12u << ADC_SQR1_L_Pos;
inline constexpr uint32_t LL_ADC_REG_SEQ_SCAN_ENABLE_14RANKS = 13u << ADC_SQR1_L_Pos;
inline constexpr uint32_t LL_ADC_REG_SEQ_SCAN_ENABLE_15RANKS = 14u << ADC_SQR1_L_Pos;
inline constexpr uint32_t LL_ADC_REG_SEQ_SCAN_ENABLE_16RANKS = 15u << ADC_SQR1_L_Pos;

inline constexpr uint32_t LL_ADC_REG_SEQ_DISCONT_DISABLE = 0u;
// DISCNUM holds the group size minus one, so a group of one adds nothing to the count and differs
// from the disabled value by DISCEN alone. Three ranks give DISCEN with a count of 2.
inline constexpr uint32_t LL_ADC_REG_SEQ_DISCONT_1RANK = ADC_CR1_DISCEN | (0u << ADC_CR1_DISCNUM_Pos);
inline constexpr uint32_t LL_ADC_REG_SEQ_DISCONT_2RANKS = ADC_CR1_DISCEN | (1u << ADC_CR1_DISCNUM_Pos);
inline constexpr uint32_t LL_ADC_REG_SEQ_DISCONT_3RANKS = ADC_CR1_DISCEN | (2u << ADC_CR1_DISCNUM_Pos);
inline constexpr uint32_t LL_ADC_REG_SEQ_DISCONT_4RANKS = ADC_CR1_DISCEN | (3u << ADC_CR1_DISCNUM_Pos);
inline constexpr uint32_t LL_ADC_REG_SEQ_DISCONT_5RANKS = ADC_CR1_DISCEN | (4u << ADC_CR1_DISCNUM_Pos);
inline constexpr uint32_t LL_ADC_REG_SEQ_DISCONT_6RANKS = ADC_CR1_DISCEN | (5u << ADC_CR1_DISCNUM_Pos);
inline constexpr uint32_t LL_ADC_REG_SEQ_DISCONT_7RANKS = ADC_CR1_DISCEN | (6u << ADC_CR1_DISCNUM_Pos);
inline constexpr uint32_t LL_ADC_REG_SEQ_DISCONT_8RANKS = ADC_CR1_DISCEN | (7u << ADC_CR1_DISCNUM_Pos);

inline constexpr uint32_t LL_ADC_REG_CONV_SINGLE = 0u;
inline constexpr uint32_t LL_ADC_REG_CONV_CONTINUOUS = ADC_CR2_CONT;

inline constexpr uint32_t LL_ADC_REG_DMA_TRANSFER_NONE = 0u;
inline constexpr uint32_t LL_ADC_REG_DMA_TRANSFER_LIMITED = ADC_CR2_DMA;
// DDS keeps DMA requests coming after the last transfer of the DMA stream, which a circular buffer
// needs. With DMA alone, requests stop there.
inline constexpr uint32_t LL_ADC_REG_DMA_TRANSFER_UNLIMITED = ADC_CR2_DMA | ADC_CR2_DDS;

inline constexpr uint32_t LL_ADC_REG_FLAG_EOC_SEQUENCE_CONV = 0u;
// EOCS moves the end-of-conversion flag from the end of the sequence to the end of each regular
// conversion. With 4 ranks that is four events instead of one.
inline constexpr uint32_t LL_ADC_REG_FLAG_EOC_UNITARY_CONV = ADC_CR2_EOCS;

// Common block
inline constexpr uint32_t LL_ADC_CLOCK_SYNC_PCLK_DIV2 = 0u;
// Prescaler code n divides the bus clock by 2 * (n + 1): code 1 gives 4, code 3 gives 8. The
// setting lies in the common block, so the converters share it.
inline constexpr uint32_t LL_ADC_CLOCK_SYNC_PCLK_DIV4 = ADC_CCR_ADCPRE_0;
inline constexpr uint32_t LL_ADC_CLOCK_SYNC_PCLK_DIV6 = ADC_CCR_ADCPRE_1;
inline constexpr uint32_t LL_ADC_CLOCK_SYNC_PCLK_DIV8 = ADC_CCR_ADCPRE_1 | ADC_CCR_ADCPRE_0;

// These are raw MULTI field values starting at bit 0. Bit 4 separates triple from dual modes: dual
// regular simultaneous is 0x06 and its triple counterpart is 0x16.
inline constexpr uint32_t LL_ADC_MULTI_INDEPENDENT = 0x00u;
inline constexpr uint32_t LL_ADC_MULTI_DUAL_REG_SIM_INJ_SIM = 0x01u;
inline constexpr uint32_t LL_ADC_MULTI_DUAL_REG_SIM_INJ_ALT = 0x02u;
inline constexpr uint32_t LL_ADC_MULTI_DUAL_INJ_SIMULT = 0x05u;
inline constexpr uint32_t LL_ADC_MULTI_DUAL_REG_SIMULT = 0x06u;
inline constexpr uint32_t LL_ADC_MULTI_DUAL_REG_INTERL = 0x07u;
inline constexpr uint32_t LL_ADC_MULTI_DUAL_INJ_ALTERN = 0x09u;
inline constexpr uint32_t LL_ADC_MULTI_TRIPLE_REG_SIM_INJ_SIM = 0x11u;
inline constexpr uint32_t LL_ADC_MULTI_TRIPLE_REG_SIM_INJ_ALT = 0x12u;
inline constexpr uint32_t LL_ADC_MULTI_TRIPLE_INJ_SIMULT = 0x15u;
inline constexpr uint32_t LL_ADC_MULTI_TRIPLE_REG_SIMULT = 0x16u;
inline constexpr uint32_t LL_ADC_MULTI_TRIPLE_REG_INTERL = 0x17u;
inline constexpr uint32_t LL_ADC_MULTI_TRIPLE_INJ_ALTERN = 0x19u;

// Zero leaves the common DMA mode off, so requests follow the DMA setting of the individual
// converters in their own CR2.
inline constexpr uint32_t LL_ADC_MULTI_REG_DMA_EACH_ADC = 0u;
inline constexpr uint32_t LL_ADC_MULTI_REG_DMA_LIMIT_1 = ADC_CCR_DMA_0;
inline constexpr uint32_t LL_ADC_MULTI_REG_DMA_LIMIT_2 = ADC_CCR_DMA_1;
inline constexpr uint32_t LL_ADC_MULTI_REG_DMA_LIMIT_3 = ADC_CCR_DMA_1 | ADC_CCR_DMA_0;
// The trailing digit is the value of the DMA field, as in the LIMIT group; DDS is what makes the
// requests continue after the last transfer.
inline constexpr uint32_t LL_ADC_MULTI_REG_DMA_UNLMT_1 = ADC_CCR_DDS | ADC_CCR_DMA_0;
inline constexpr uint32_t LL_ADC_MULTI_REG_DMA_UNLMT_2 = ADC_CCR_DDS | ADC_CCR_DMA_1;
inline constexpr uint32_t LL_ADC_MULTI_REG_DMA_UNLMT_3 = ADC_CCR_DDS | ADC_CCR_DMA_1 | ADC_CCR_DMA_0;

// The field stores the delay minus 5 cycles: 5 cycles is code 0, 12 cycles is code 7 and 20 cycles
// is code 15.
inline constexpr uint32_t LL_ADC_MULTI_TWOSMP_DELAY_5CYCLES = 0u << ADC_CCR_DELAY_Pos;
inline constexpr uint32_t LL_ADC_MULTI_TWOSMP_DELAY_6CYCLES = 1u << ADC_CCR_DELAY_Pos;
inline constexpr uint32_t LL_ADC_MULTI_TWOSMP_DELAY_7CYCLES = 2u << ADC_CCR_DELAY_Pos;
inline constexpr uint32_t LL_ADC_MULTI_TWOSMP_DELAY_8CYCLES = 3u << ADC_CCR_DELAY_Pos;
inline constexpr uint32_t LL_ADC_MULTI_TWOSMP_DELAY_9CYCLES = 4u << ADC_CCR_DELAY_Pos;
inline constexpr uint32_t LL_ADC_MULTI_TWOSMP_DELAY_10CYCLES = 5u << ADC_CCR_DELAY_Pos;
inline constexpr uint32_t LL_ADC_MULTI_TWOSMP_DELAY_11CYCLES = 6u << ADC_CCR_DELAY_Pos;
inline constexpr uint32_t LL_ADC_MULTI_TWOSMP_DELAY_12CYCLES = 7u << ADC_CCR_DELAY_Pos;
inline constexpr uint32_t LL_ADC_MULTI_TWOSMP_DELAY_13CYCLES = 8u << ADC_CCR_DELAY_Pos;
inline constexpr uint32_t LL_ADC_MULTI_TWOSMP_DELAY_14CYCLES = 9u << ADC_CCR_DELAY_Pos;
inline constexpr uint32_t LL_ADC_MULTI_TWOSMP_DELAY_15CYCLES = 10u << ADC_CCR_DELAY_Pos;
inline constexpr uint32_t LL_ADC_MULTI_TWOSMP_DELAY_16CYCLES = 11u << ADC_CCR_DELAY_Pos;
inline constexpr uint32_t LL_ADC_MULTI_TWOSMP_DELAY_17CYCLES = 12u << ADC_CCR_DELAY_Pos;
inline constexpr uint32_t LL_ADC_MULTI_TWOSMP_DELAY_18CYCLES = 13u << ADC_CCR_DELAY_Pos;
inline constexpr uint32_t LL_ADC_MULTI_TWOSMP_DELAY_19CYCLES = 14u << ADC_CCR_DELAY_Pos;
inline constexpr uint32_t LL_ADC_MULTI_TWOSMP_DELAY_20CYCLES = 15u << ADC_CCR_DELAY_Pos;

// The members carry register bits already in position, so they take the constants of this header
// and not plain numbers such as 12 for the resolution.
typedef struct {
    uint32_t Resolution;          // LL_ADC_RESOLUTION_x
    uint32_t DataAlignment;       // LL_ADC_DATA_ALIGN_x
    uint32_t SequencersScanMode;  // LL_ADC_SEQ_SCAN_x
} LL_ADC_InitTypeDef;

// Set-up of the regular group, applied by LL_ADC_REG_Init. The channels themselves are not part of
// it; they are assigned rank by rank with LL_ADC_REG_SetSequencerRanks.
typedef struct {
    uint32_t TriggerSource;     // LL_ADC_REG_TRIG_x; only the selection is used
    uint32_t SequencerLength;   // LL_ADC_REG_SEQ_SCAN_x
    uint32_t SequencerDiscont;  // LL_ADC_REG_SEQ_DISCONT_x; ignored without a sequence
    uint32_t ContinuousMode;    // LL_ADC_REG_CONV_x
    uint32_t DMATransfer;       // LL_ADC_REG_DMA_TRANSFER_x
} LL_ADC_REG_InitTypeDef;

// Settings of the CCR register that the three converters share, so one structure describes all of
// them together.
typedef struct {
    uint32_t CommonClock;            // LL_ADC_CLOCK_SYNC_PCLK_DIVx
    uint32_t Multimode;              // LL_ADC_MULTI_x
    uint32_t MultiDMATransfer;       // LL_ADC_MULTI_REG_DMA_x
    uint32_t MultiTwoSamplingDelay;  // LL_ADC_MULTI_TWOSMP_DELAY_x
} LL_ADC_CommonInitTypeDef;

namespace quarnel::ll {
// Masks off the sampling-time information in the upper bits: 0x02F00005 becomes 5, the number a
// sequence field expects.
constexpr uint32_t adc_channel_number(uint32_t Channel) { return Channel & 0x1Fu; }
// The 5-bit mask also drops bit 25, the register selector. For channel 4, 0x02C00004 >> 20 is
// 0x2C, and the mask leaves 12.
constexpr uint32_t adc_smp_shift(uint32_t Channel) { return (Channel >> 20) & 0x1Fu; }
constexpr bool adc_smp_in_smpr2(uint32_t Channel) { return (Channel & (1u << 25)) != 0u; }
constexpr uint32_t adc_rank_shift(uint32_t Rank) { return Rank & 0x1Fu; }
// Yields 0 to 2 for the rank constants. Rank 8, 0x105, gives register 1, and adc_rank_shift gives
// offset 5.
constexpr uint32_t adc_rank_register(uint32_t Rank) { return (Rank >> 8) & 0x3u; }
}  // namespace quarnel::ll

// Comes after the LL_ADC_*Init calls, which refuse to write while ADON is set. The analogue part
// needs its stabilisation time before the first conversion.
static inline void LL_ADC_Enable(ADC_TypeDef* ADCx) { ADCx->CR2 |= ADC_CR2_ADON; }
static inline uint32_t LL_ADC_IsEnabled(ADC_TypeDef* ADCx) {
    return (ADCx->CR2 & ADC_CR2_ADON) == ADC_CR2_ADON ? 1u : 0u;
}

// The interrupt follows the EOC flag, so LL_ADC_REG_SetFlagEndOfConversion decides whether it
// comes per conversion or per sequence.
static inline void LL_ADC_EnableIT_EOCS(ADC_TypeDef* ADCx) { ADCx->CR1 |= ADC_CR1_EOCIE; }

static inline void LL_ADC_REG_SetFlagEndOfConversion(ADC_TypeDef* ADCx, uint32_t EocSelection) {
    // Clearing EOCS first lets the zero value select end of sequence again; a plain OR could not
    // go back.
    ADCx->CR2 = (ADCx->CR2 & ~ADC_CR2_EOCS) | EocSelection;
}
// Arms the external trigger: the edge is ORed into EXTEN.
static inline void LL_ADC_REG_StartConversionExtTrig(ADC_TypeDef* ADCx, uint32_t ExternalTriggerEdge) {
    // ORing cannot remove an edge, so this relies on LL_ADC_REG_Init having cleared EXTEN. For
    // TIM2_TRGO it leaves EXTSEL at 0x06000000, and arming the falling edge gives 0x26000000. Had
    // the default rising bit stayed, both edges would trigger.
    ADCx->CR2 |= ExternalTriggerEdge;
}

// The rank's 5-bit field in SQR1, SQR2 or SQR3 takes the channel number.
static inline void LL_ADC_REG_SetSequencerRanks(ADC_TypeDef* ADCx, uint32_t Rank, uint32_t Channel) {
    const uint32_t shift = quarnel::ll::adc_rank_shift(Rank);
    // Channel 5 on rank 8 gives 5 << 5 = 0xA0, which goes into SQR2.
    const uint32_t value = quarnel::ll::adc_channel_number(Channel) << shift;
    switch (quarnel::ll::adc_rank_register(Rank)) {
        // SQR1 also holds the sequence length above the rank fields. Clearing just the five bits
        // of this rank keeps that length and the other ranks.
        case 0: ADCx->SQR1 = (ADCx->SQR1 & ~(0x1Fu << shift)) | value; break;
        case 1: ADCx->SQR2 = (ADCx->SQR2 & ~(0x1Fu << shift)) | value; break;
        default: ADCx->SQR3 = (ADCx->SQR3 & ~(0x1Fu << shift)) | value; break;
    }
}

// The channel's 3-bit field in SMPR1 or SMPR2 takes the sampling time.
static inline void LL_ADC_SetChannelSamplingTime(ADC_TypeDef* ADCx, uint32_t Channel, uint32_t SamplingTime) {
    // Channel 3 with 84 cycles: the shift is 9 and bit 25 is set, so 4 << 9 = 0x800 lands in
    // SMPR2.
    const uint32_t shift = quarnel::ll::adc_smp_shift(Channel);
    if (quarnel::ll::adc_smp_in_smpr2(Channel)) {
        // SamplingTime is not masked, so it must stay within 0 to 7; a larger value would spill
        // into the field of the next channel.
        ADCx->SMPR2 = (ADCx->SMPR2 & ~(7u << shift)) | (SamplingTime << shift);
    } else {
        ADCx->SMPR1 = (ADCx->SMPR1 & ~(7u << shift)) | (SamplingTime << shift);
    }
}

// Each writes only while the converters concerned are off (ADON clear);
// otherwise nothing is written and the result is ERROR.
//  LL_ADC_Init: CR1 RES and SCAN, CR2 ALIGN.
//  LL_ADC_REG_Init: CR1 DISCEN/DISCNUM (cleared without a sequence), CR2
//  EXTSEL from the trigger with EXTEN cleared (the edge is armed later by
//  LL_ADC_REG_StartConversionExtTrig), CONT, DMA/DDS; SQR1 L.
//  LL_ADC_CommonInit: CCR ADCPRE, MULTI, DMA, DDS, DELAY; needs all of
//  ADC1, ADC2 and ADC3 off.
ErrorStatus LL_ADC_Init(ADC_TypeDef* ADCx, const LL_ADC_InitTypeDef* ADC_InitStruct);
// Check the result: after ERROR the registers still hold the previous set-up. Call it before
// LL_ADC_Enable, and before arming a trigger, since it clears EXTEN.
ErrorStatus LL_ADC_REG_Init(ADC_TypeDef* ADCx, const LL_ADC_REG_InitTypeDef* ADC_REG_InitStruct);
// CCR affects all three converters, so call this before the first LL_ADC_Enable on any of them; a
// single running converter is enough to get ERROR.
ErrorStatus LL_ADC_CommonInit(ADC_Common_TypeDef* ADCxy_COMMON, const LL_ADC_CommonInitTypeDef* ADC_CommonInitStruct);
