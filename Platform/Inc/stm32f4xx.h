// Umbrella header of the STM32F4 family: picks the device header and adds the
// status types and register helper macros the drivers share.
#pragma once

#include <stdint.h>  // the application uses the plain uint32_t names

#if defined(STM32F407xx)
#include "stm32f407xx.h"
#else
#error "Define the device: this platform layer supports STM32F407xx only"
#endif

typedef enum { RESET = 0, SET = 1 } FlagStatus, ITStatus;
typedef enum { DISABLE = 0, ENABLE = 1 } FunctionalState;
typedef enum { SUCCESS = 0, ERROR = 1 } ErrorStatus;

