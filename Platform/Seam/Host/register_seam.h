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

// Host address of a device address inside a window, and back.
void* host_address(std::uint32_t device_address);
std::uint32_t device_address(const void* host_address);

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
