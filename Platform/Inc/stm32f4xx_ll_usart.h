// USART: frame format, baud-rate divisor and the run-time switches.
#pragma once

#include "stm32f4xx.h"

inline constexpr uint32_t LL_USART_DATAWIDTH_8B = 0u;
inline constexpr uint32_t LL_USART_DATAWIDTH_9B = USART_CR1_M;

inline constexpr uint32_t LL_USART_PARITY_NONE = 0u;
inline constexpr uint32_t LL_USART_PARITY_EVEN = USART_CR1_PCE;
inline constexpr uint32_t LL_USART_PARITY_ODD = USART_CR1_PCE | USART_CR1_PS;

inline constexpr uint32_t LL_USART_DIRECTION_NONE = 0u;
inline constexpr uint32_t LL_USART_DIRECTION_RX = USART_CR1_RE;
inline constexpr uint32_t LL_USART_DIRECTION_TX = USART_CR1_TE;
inline constexpr uint32_t LL_USART_DIRECTION_TX_RX = USART_CR1_TE | USART_CR1_RE;

inline constexpr uint32_t LL_USART_OVERSAMPLING_16 = 0u;
inline constexpr uint32_t LL_USART_OVERSAMPLING_8 = USART_CR1_OVER8;

inline constexpr uint32_t LL_USART_STOPBITS_0_5 = USART_CR2_STOP_0;
inline constexpr uint32_t LL_USART_STOPBITS_1 = 0u;
inline constexpr uint32_t LL_USART_STOPBITS_1_5 = USART_CR2_STOP_0 | USART_CR2_STOP_1;
inline constexpr uint32_t LL_USART_STOPBITS_2 = USART_CR2_STOP_1;

inline constexpr uint32_t LL_USART_HWCONTROL_NONE = 0u;
inline constexpr uint32_t LL_USART_HWCONTROL_RTS = USART_CR3_RTSE;
inline constexpr uint32_t LL_USART_HWCONTROL_CTS = USART_CR3_CTSE;
inline constexpr uint32_t LL_USART_HWCONTROL_RTS_CTS = USART_CR3_RTSE | USART_CR3_CTSE;

typedef struct {
    uint32_t BaudRate;             // bit/s
    uint32_t DataWidth;            // LL_USART_DATAWIDTH_x
    uint32_t StopBits;             // LL_USART_STOPBITS_x
    uint32_t Parity;               // LL_USART_PARITY_x
    uint32_t TransferDirection;    // LL_USART_DIRECTION_x
    uint32_t HardwareFlowControl;  // LL_USART_HWCONTROL_x
    uint32_t OverSampling;         // LL_USART_OVERSAMPLING_x
} LL_USART_InitTypeDef;

namespace quarnel::ll {
// Baud-rate register value: the divider PCLK / (16 or 8 x baud) to the
// hundredth, cut off (not rounded), then the hundredths turned into the
// nearest sixteenth (eighth), halves upward. A fraction that rounds up to a
// whole carries into the mantissa. The cut-off is why 42 MHz / 921600 gives
// 0x002D and not the nearer 0x002E.
constexpr uint32_t usart_div100(uint32_t pclk, uint32_t baud, uint32_t samples_quarter) {
    return static_cast<uint32_t>((static_cast<uint64_t>(pclk) * 25u) / (static_cast<uint64_t>(baud) * samples_quarter));
}
constexpr uint32_t usart_div_sampling16(uint32_t pclk, uint32_t baud) {
    const uint32_t div100 = usart_div100(pclk, baud, 4u);
    const uint32_t mant = div100 / 100u;
    const uint32_t fraq = ((div100 - mant * 100u) * 16u + 50u) / 100u;
    return static_cast<uint16_t>((mant << 4) + fraq);   // a fraction rounded up to 16 carries into the mantissa
}
// With 8 samples per bit the fraction has 3 bits and BRR bit 3 stays clear.
constexpr uint32_t usart_div_sampling8(uint32_t pclk, uint32_t baud) {
    const uint32_t div100 = usart_div100(pclk, baud, 2u);
    const uint32_t mant = div100 / 100u;
    const uint32_t fraq = ((div100 - mant * 100u) * 8u + 50u) / 100u;
    return static_cast<uint16_t>((mant << 4) + ((fraq & 0xF8u) << 1) + (fraq & 0x07u));
}
}  // namespace quarnel::ll

#define __LL_USART_DIV_SAMPLING16(PERIPHCLK, BAUDRATE) \
    (::quarnel::ll::usart_div_sampling16((PERIPHCLK), (BAUDRATE)))
#define __LL_USART_DIV_SAMPLING8(PERIPHCLK, BAUDRATE) \
    (::quarnel::ll::usart_div_sampling8((PERIPHCLK), (BAUDRATE)))

static inline void LL_USART_Enable(USART_TypeDef* USARTx) { USARTx->CR1 |= USART_CR1_UE; }
static inline uint32_t LL_USART_IsEnabled(USART_TypeDef* USARTx) {
    return (USARTx->CR1 & USART_CR1_UE) == USART_CR1_UE ? 1u : 0u;
}

static inline void LL_USART_SetStopBitsLength(USART_TypeDef* USARTx, uint32_t StopBits) {
    USARTx->CR2 = (USARTx->CR2 & ~USART_CR2_STOP) | StopBits;
}
static inline void LL_USART_SetHWFlowCtrl(USART_TypeDef* USARTx, uint32_t HardwareFlowControl) {
    USARTx->CR3 = (USARTx->CR3 & ~(USART_CR3_RTSE | USART_CR3_CTSE)) | HardwareFlowControl;
}
static inline void LL_USART_SetBaudRate(USART_TypeDef* USARTx, uint32_t PeriphClk, uint32_t OverSampling,
                                        uint32_t BaudRate) {
    USARTx->BRR = OverSampling == LL_USART_OVERSAMPLING_8 ? __LL_USART_DIV_SAMPLING8(PeriphClk, BaudRate)
                                                          : __LL_USART_DIV_SAMPLING16(PeriphClk, BaudRate);
}

// Plain asynchronous mode: no LIN, clock output, smartcard, IrDA or half duplex.
static inline void LL_USART_ConfigAsyncMode(USART_TypeDef* USARTx) {
    USARTx->CR2 &= ~(USART_CR2_LINEN | USART_CR2_CLKEN);
    USARTx->CR3 &= ~(USART_CR3_SCEN | USART_CR3_IREN | USART_CR3_HDSEL);
}

static inline void LL_USART_EnableIT_RXNE(USART_TypeDef* USARTx) { USARTx->CR1 |= USART_CR1_RXNEIE; }
static inline void LL_USART_EnableIT_TXE(USART_TypeDef* USARTx) { USARTx->CR1 |= USART_CR1_TXEIE; }
static inline void LL_USART_DisableIT_TXE(USART_TypeDef* USARTx) { USARTx->CR1 &= ~USART_CR1_TXEIE; }

// While UE is clear: CR1 frame bits, CR2 stop bits, CR3 flow control, and BRR
// from the bus clock of this USART (PCLK2 for USART1 and USART6, PCLK1 for
// the others). With UE set nothing is written and the result is ERROR; with a
// bus clock or baud rate of 0, BRR is left alone and the result is ERROR.
ErrorStatus LL_USART_Init(USART_TypeDef* USARTx, const LL_USART_InitTypeDef* USART_InitStruct);
