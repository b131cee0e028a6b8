/*
 * Programs a disabled USART's frame format, then its baud-rate divisor from the current bus clock,
 * and leaves enabling it to the caller.
 */
#include "stm32f4xx_ll_usart.h"

#include "stm32f4xx_ll_rcc.h"

namespace {

// USART1 and USART6 sit on APB2, the others on APB1; 0 for anything else.
uint32_t bus_clock_of(const USART_TypeDef* USARTx) {
    LL_RCC_ClocksTypeDef clocks;
    // The clocks are worked out from the RCC settings at this moment, so a later prescaler change
    // needs a new divisor.
    LL_RCC_GetSystemClocksFreq(&clocks);
    if (USARTx == USART1 || USARTx == USART6) return clocks.PCLK2_Frequency;
    if (USARTx == USART2 || USARTx == USART3 || USARTx == UART4 || USARTx == UART5) return clocks.PCLK1_Frequency;
    return 0u;
}

}  // namespace

ErrorStatus LL_USART_Init(USART_TypeDef* USARTx, const LL_USART_InitTypeDef* USART_InitStruct) {
    // The frame format may only change while the USART is disabled.
    if (LL_USART_IsEnabled(USARTx)) return ERROR;

    USARTx->CR1 = (USARTx->CR1 & ~(USART_CR1_M | USART_CR1_PCE | USART_CR1_PS | USART_CR1_TE | USART_CR1_RE |
                                   USART_CR1_OVER8)) |
                  (USART_InitStruct->DataWidth | USART_InitStruct->Parity | USART_InitStruct->TransferDirection |
                   USART_InitStruct->OverSampling);
    LL_USART_SetStopBitsLength(USARTx, USART_InitStruct->StopBits);
    LL_USART_SetHWFlowCtrl(USARTx, USART_InitStruct->HardwareFlowControl);

    const uint32_t pclk = bus_clock_of(USARTx);
    // CR1, CR2 and CR3 are already written when this returns ERROR; the test also keeps a zero
    // baud rate out of the division.
    if (pclk == 0u || USART_InitStruct->BaudRate == 0u) return ERROR;
    // For 42 MHz, 115200 baud and 16 samples the divider is 22.78, giving 22 * 16 + 12 = 0x016C.
    LL_USART_SetBaudRate(USARTx, pclk, USART_InitStruct->OverSampling, USART_InitStruct->BaudRate);
    return SUCCESS;
}
