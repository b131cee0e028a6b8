// System module: early set-up called from the reset handler, and the core
// clock variables the drivers read. Defined by the application.
#pragma once

#include <stdint.h>

extern "C" {

extern uint32_t SystemCoreClock;          // HCLK in Hz
extern const uint8_t AHBPrescTable[16];   // right shift SYSCLK -> HCLK per HPRE code
extern const uint8_t APBPrescTable[8];    // right shift HCLK -> PCLKx per PPREx code

void SystemInit(void);

}  // extern "C"
