// The recorder's work: one handler stores samples, the other serves the
// serial line. Both run at the same priority with no pre-emption between
// them, so each read-modify-write of ResultsPointer is indivisible.
#include "stm32f4xx_it.h"

#include "main.h"

// Core exceptions. Faults stop everything; only a reset recovers.
void NMI_Handler(void) {}

void HardFault_Handler(void) {
    while (1) {
    }
}

void MemManage_Handler(void) {
    while (1) {
    }
}

void BusFault_Handler(void) {
    while (1) {
    }
}

void UsageFault_Handler(void) {
    while (1) {
    }
}

void SVC_Handler(void) {}

void DebugMon_Handler(void) {}

void PendSV_Handler(void) {}

void SysTick_Handler(void) {}

// One interrupt per conversion pair. Reading both data registers ends the
// request; only ADC2's result (PA2) is kept.
void ADC_IRQHandler(void) {
    [[maybe_unused]] volatile int Ra;  // the read ends the request; the value is not kept
    int Rb;

    Ra = static_cast<int>(ADC1->DR);
    Rb = static_cast<int>(ADC2->DR);

    // A record is only started where both of its bytes fit.
    if (ResultsPointer <= 0xFFFE) {
        Results[ResultsPointer] = static_cast<char>((Rb >> 8) & 0x0F);
        ResultsPointer++;
        Results[ResultsPointer] = static_cast<char>(Rb & 0xFF);
        ResultsPointer++;
    } else {
        GPIOD->BSRR = 0x80000000;  // LD6 off
        LL_TIM_DisableCounter(TIM5);
    }
}

// Transmit branch first: the next byte of a running dump. Then at most one
// received command byte.
void USART3_IRQHandler(void) {
    int RXch;

    if ((USART3->SR & USART_SR_TXE) && (USART3->CR1 & USART_CR1_TXEIE)) {
        if (ResultsPointer < 0x10000) {
            USART3->DR = static_cast<uint8_t>(Results[ResultsPointer]);
            ResultsPointer++;
        } else {
            LL_USART_DisableIT_TXE(USART3);
            GPIOD->BSRR = 0x40000000;  // LD5 off
        }
    }

    if (!(USART3->SR & USART_SR_RXNE)) return;
    RXch = static_cast<int>(USART3->DR);

    if (RXch == 0x61) {  // "a": record
        GPIOD->BSRR = 0x8000;  // LD6 on
        ResultsPointer = 0;
        LL_TIM_EnableCounter(TIM5);
    }
    if (RXch == 0x62) {  // "b": send the buffer
        LL_USART_EnableIT_TXE(USART3);
        ResultsPointer = 0;
        GPIOD->BSRR = 0x4000;  // LD5 on
        USART3->DR = static_cast<uint8_t>(Results[0]);
        ResultsPointer = 1;
    }
}
