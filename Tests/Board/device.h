// Registers and bits as the device header names them: the board tests take
// offsets, addresses and bit masks from there rather than typing them again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stm32f4xx.h"

// A register's offset in its block, and its address on the bus.
#define REG_OFFSET(type, field) static_cast<std::uint32_t>(offsetof(type, field))
#define REG_ADDRESS(base, type, field) (static_cast<std::uint32_t>(base) + REG_OFFSET(type, field))

// The instances are for driver code; these tests address registers by
// number, and SysTick is also the name of a test suite here.
#undef SysTick
