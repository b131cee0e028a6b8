// A peripheral model as the bus sees it: 32-bit registers at offsets from the
// block's base. The bus turns byte and half-word loads into word reads, and
// byte and half-word stores into write_part. Models describe their registers
// as a table (board/register_table.h), which implements all three.
#pragma once

#include <cstdint>

namespace board {

class RegisterBlock {
public:
    virtual ~RegisterBlock() = default;
    virtual std::uint32_t read(std::uint32_t offset) = 0;
    virtual void write(std::uint32_t offset, std::uint32_t value) = 0;
    // A byte or half-word store: only the bytes in `mask` are written.
    virtual void write_part(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) = 0;
    // A read that only returns what is stored: true, with the register's
    // content in `value`, when nothing in the model changes by reading
    // `offset` (so its interrupt line stays as it was); otherwise false and
    // nothing is read. A model whose read does more than its registers say
    // answers false.
    virtual bool read_quietly(std::uint32_t, std::uint32_t&) { return false; }
    // A store that would change nothing: true when the register already
    // holds what writing `value` into the bytes of `mask` leaves in it and
    // no hook acts on the write; then nothing is done, as nothing would be.
    // A model whose write does more than its registers say answers false.
    virtual bool write_quietly(std::uint32_t, std::uint32_t, std::uint32_t) { return false; }
};

}  // namespace board
