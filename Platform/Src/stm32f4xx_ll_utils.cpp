/*
 * Starts the millisecond SysTick and records the core clock, independently.
 */
#include "stm32f4xx_ll_utils.h"

void LL_Init1msTick(uint32_t HCLKFrequency) { LL_InitTick(HCLKFrequency, 1000u); }

void LL_SetSystemCoreClock(uint32_t HCLKFrequency) { SystemCoreClock = HCLKFrequency; }
