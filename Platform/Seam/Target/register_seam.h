// Register access on the chip: a register is a volatile word at its address,
// so every access compiles to one plain load or store.
#pragma once

#include <cstdint>

namespace quarnel::seam {

using Reg32 = volatile std::uint32_t;
using Reg8 = volatile std::uint8_t;

template <typename Block>
inline Block* block_at(std::uintptr_t device_address) {
    return reinterpret_cast<Block*>(device_address);
}

}  // namespace quarnel::seam
