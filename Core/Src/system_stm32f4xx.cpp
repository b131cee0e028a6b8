// Early system set-up and the core clock variables the drivers read.
#include "stm32f4xx.h"

#if !defined(VECT_TAB_OFFSET)
#define VECT_TAB_OFFSET 0x00u  // vector table at the start of flash
#endif

uint32_t SystemCoreClock = 16000000;  // HSI until the clock set-up switches to the PLL
const uint8_t AHBPrescTable[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
const uint8_t APBPrescTable[8] = {0, 0, 0, 0, 1, 2, 3, 4};

void SystemInit(void) {
    // Full access to the FPU (CP10 and CP11) before any floating-point code.
    SCB->CPACR |= (3UL << 20) | (3UL << 22);
    SCB->VTOR = FLASH_BASE | VECT_TAB_OFFSET;
}
