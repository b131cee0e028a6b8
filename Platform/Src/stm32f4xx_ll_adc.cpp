/*
 * Turns the ADC set-up structures into register fields by read-modify-write, keeping bits outside
 * the fields being set. Each function tests the converter enables before its first write, so an
 * ERROR leaves the registers as they were. None of them switches a converter on; that comes after
 * the set-up.
 */
#include "stm32f4xx_ll_adc.h"

ErrorStatus LL_ADC_Init(ADC_TypeDef* ADCx, const LL_ADC_InitTypeDef* ADC_InitStruct) {
    if (LL_ADC_IsEnabled(ADCx)) return ERROR;
    ADCx->CR1 = (ADCx->CR1 & ~(ADC_CR1_RES | ADC_CR1_SCAN)) |
                (ADC_InitStruct->Resolution | ADC_InitStruct->SequencersScanMode);
    ADCx->CR2 = (ADCx->CR2 & ~ADC_CR2_ALIGN) | ADC_InitStruct->DataAlignment;
    return SUCCESS;
}

ErrorStatus LL_ADC_REG_Init(ADC_TypeDef* ADCx, const LL_ADC_REG_InitTypeDef* ADC_REG_InitStruct) {
    if (LL_ADC_IsEnabled(ADCx)) return ERROR;
    // Discontinuous mode needs a sequence; with a single rank it is cleared.
    const uint32_t discont = ADC_REG_InitStruct->SequencerLength != LL_ADC_REG_SEQ_SCAN_DISABLE
                                 ? ADC_REG_InitStruct->SequencerDiscont
                                 : 0u;
    ADCx->CR1 = (ADCx->CR1 & ~(ADC_CR1_DISCEN | ADC_CR1_DISCNUM)) | discont;
    // Only the trigger selection: the edge stays off until the trigger is
    // armed with LL_ADC_REG_StartConversionExtTrig.
    ADCx->CR2 = (ADCx->CR2 & ~(ADC_CR2_EXTSEL | ADC_CR2_EXTEN | ADC_CR2_CONT | ADC_CR2_DMA | ADC_CR2_DDS)) |
                ((ADC_REG_InitStruct->TriggerSource & ADC_CR2_EXTSEL) | ADC_REG_InitStruct->ContinuousMode |
                 ADC_REG_InitStruct->DMATransfer);
    // The length goes into SQR1 in place, and the channel of each rank is not set here.
    ADCx->SQR1 = (ADCx->SQR1 & ~ADC_SQR1_L) | ADC_REG_InitStruct->SequencerLength;
    return SUCCESS;
}

ErrorStatus LL_ADC_CommonInit(ADC_Common_TypeDef* ADCxy_COMMON, const LL_ADC_CommonInitTypeDef* ADC_CommonInitStruct) {
    // The common block serves all three converters; each must be off.
    if (LL_ADC_IsEnabled(ADC1) || LL_ADC_IsEnabled(ADC2) || LL_ADC_IsEnabled(ADC3)) return ERROR;
    // Every field listed here is cleared by the write below, so a setting left out of value ends
    // up as 0.
    constexpr uint32_t fields = ADC_CCR_ADCPRE | ADC_CCR_MULTI | ADC_CCR_DMA | ADC_CCR_DDS | ADC_CCR_DELAY;
    uint32_t value = ADC_CommonInitStruct->CommonClock;
    // In independent mode the DMA and delay members of the structure are ignored, whatever they
    // hold, and those fields become 0.
    if (ADC_CommonInitStruct->Multimode != LL_ADC_MULTI_INDEPENDENT) {
        value |= ADC_CommonInitStruct->Multimode | ADC_CommonInitStruct->MultiDMATransfer |
                 ADC_CommonInitStruct->MultiTwoSamplingDelay;
    }
    ADCxy_COMMON->CCR = (ADCxy_COMMON->CCR & ~fields) | value;
    return SUCCESS;
}
