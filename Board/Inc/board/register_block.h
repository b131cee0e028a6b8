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
};

}  // namespace board
