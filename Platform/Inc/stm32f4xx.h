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

// Access qualifiers of register-style declarations.
#ifndef __IO
#define __I volatile const
#define __O volatile
#define __IO volatile
#endif

// Register helpers; with the host seam each read and write still goes
// through the bus.
#define SET_BIT(REG, BIT) ((REG) |= (BIT))
#define CLEAR_BIT(REG, BIT) ((REG) &= ~(BIT))
#define READ_BIT(REG, BIT) ((REG) & (BIT))
#define CLEAR_REG(REG) ((REG) = 0x0u)
#define WRITE_REG(REG, VAL) ((REG) = (VAL))
#define READ_REG(REG) (static_cast<uint32_t>(REG))
#define MODIFY_REG(REG, CLEARMASK, SETMASK) WRITE_REG((REG), (((READ_REG(REG)) & (~(CLEARMASK))) | (SETMASK)))
#define POSITION_VAL(VAL) (static_cast<uint32_t>(__builtin_ctz(VAL)))
