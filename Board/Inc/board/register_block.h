// A peripheral model as the bus sees it: 32-bit registers at offsets from the
// block's base. The bus turns byte and half-word accesses into word accesses.
#pragma once

#include <cstdint>

namespace board {

class RegisterBlock {
public:
    virtual ~RegisterBlock() = default;
    virtual std::uint32_t read(std::uint32_t offset) = 0;
    virtual void write(std::uint32_t offset, std::uint32_t value) = 0;

    // A byte or half-word store: only the bytes in `mask` are written. The
    // default keeps the other bytes as a word read gives them, which suits
    // plain storage; a block whose registers act on written ones (set/clear,
    // write-one-to-clear) or whose reads have side effects overrides it.
    virtual void write_part(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) {
        write(offset, (read(offset) & ~mask) | (value & mask));
    }
};

}  // namespace board
