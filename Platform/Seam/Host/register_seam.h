// Register access on the host: the register blocks live in host-side address
// windows that hold no state; every load or store of a register becomes a
// call to bus_read / bus_write with the device address, which the host
// runner forwards to the board model. So a read of a data register can clear
// its flag and a write to a set/reset register can move an output, exactly
// as on the chip, with the driver and application code unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/memory_map.h"

namespace quarnel::seam {

// Defined by the host runner: one access of `size` bytes (1, 2 or 4) at a
// device address.
std::uint32_t bus_read(std::uint32_t device_address, unsigned size);
void bus_write(std::uint32_t device_address, unsigned size, std::uint32_t value);

// A host window for each device window (chip::kPeripherals, chip::kSystem).
alignas(8) inline unsigned char peripheral_window[chip::kPeripherals.size];
alignas(8) inline unsigned char system_window[chip::kSystem.size];

[[noreturn]] inline void outside_windows() { __builtin_trap(); }

// Host address of a device address inside a window, and back. Inline, as
// every register access goes through them: a block's address then folds
// to a constant.
inline void* host_address(std::uint32_t a) {
    if (a - chip::kPeripherals.base < chip::kPeripherals.size) return peripheral_window + (a - chip::kPeripherals.base);
    if (a - chip::kSystem.base < chip::kSystem.size) return system_window + (a - chip::kSystem.base);
    outside_windows();
}

inline std::uint32_t device_address(const void* p) {
    auto* b = static_cast<const unsigned char*>(p);
    if (b >= peripheral_window && b < peripheral_window + chip::kPeripherals.size)
        return chip::kPeripherals.base + static_cast<std::uint32_t>(b - peripheral_window);
    if (b >= system_window && b < system_window + chip::kSystem.size)
        return chip::kSystem.base + static_cast<std::uint32_t>(b - system_window);
    outside_windows();
}

template <typename T>
class Reg {
public:
    Reg() = delete;
    Reg(const Reg&) = delete;

    operator T() const {
        return static_cast<T>(bus_read(device_address(this), sizeof(T)));
    }
    Reg& operator=(T value) {
        bus_write(device_address(this), sizeof(T), value);
        return *this;
    }
    // Copying one register into another is a read of one and a write of the other.
    Reg& operator=(const Reg& other) { return *this = static_cast<T>(other); }

    Reg& operator|=(T v) { return *this = static_cast<T>(static_cast<T>(*this) | v); }
    Reg& operator&=(T v) { return *this = static_cast<T>(static_cast<T>(*this) & v); }

private:
    T storage_;  // never touched: it gives the register its size and offset
};

using Reg32 = Reg<std::uint32_t>;
using Reg8 = Reg<std::uint8_t>;

static_assert(sizeof(Reg32) == 4 && alignof(Reg32) == 4);
static_assert(sizeof(Reg8) == 1);

template <typename Block>
inline Block* block_at(std::uintptr_t device_address) {
    return static_cast<Block*>(host_address(static_cast<std::uint32_t>(device_address)));
}

}  // namespace quarnel::seam
