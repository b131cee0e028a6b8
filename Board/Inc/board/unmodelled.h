// Accesses the board model does not cover, as the bus met them: kept once
// per place (what was met, the address, read or write, and the
// instruction), so a firmware change that reaches past the model says so
// instead of waiting on a flag that never comes.
#pragma once

#include <cstdint>
#include <string>

#include "board/register_block.h"
#include "board/tick.h"

namespace board {

struct UnmodelledAccess {
    Gap gap;
    bool write;
    unsigned size;            // bytes
    std::uint32_t address;
    std::uint32_t value;      // written, or what the read gave
    std::string peripheral;   // "DMA2", "USART3"
    std::string reg;          // the register's name where one is known, else ""
    std::string fields;       // Gap::field: the fields set; Gap::gated: the clock's enable
    std::uint32_t pc;         // the instruction, where the front end knows it (else 0)
    Tick at;
};

// One line: the access, where it went and what the model did with it.
std::string describe(const UnmodelledAccess& a);

}  // namespace board
