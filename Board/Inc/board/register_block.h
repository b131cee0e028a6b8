// A peripheral model as the bus sees it: 32-bit registers at offsets from the
// block's base. The bus turns byte and half-word loads into word reads, and
// byte and half-word stores into write_part. Models describe their registers
// as a table (board/register_table.h), which implements all three.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "board/field.h"

namespace board {

// What an access met that the model does not cover.
enum class Gap : std::uint8_t {
    peripheral,   // a peripheral the chip has and the model lacks: reads as at reset, takes writes
    reserved,     // an offset inside a modelled block with no register there: reads 0, writes lost
    field,        // a write that sets a field the model does not implement: stored, no effect
    gated,        // a register written while its peripheral's clock is off: the write is lost
};

class RegisterBlock;

// Where a block tells of an access it does not cover; the board listens.
class GapSink {
public:
    // `fields`: for Gap::field, the bits written away from their reset value
    // in fields the model does not implement.
    virtual void gap(const RegisterBlock& block, std::uint32_t offset, Gap gap, std::uint32_t fields) = 0;

protected:
    ~GapSink() = default;
};

// One register as a debugger lists it.
struct RegisterView {
    std::uint32_t offset;
    std::string name;                // the chip's, one word of an array numbered ("CCR3")
    std::span<const Field> fields;   // empty: the register is one value
};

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

    // Power-on reset: every register from its row's reset value, and the
    // model's own state as at power-up; its events are the board's to drop.
    virtual void reset() = 0;

    // The register at `offset` as a debugger lists it; false where there is none.
    virtual bool view(std::uint32_t offset, RegisterView& out) const = 0;
    // Its content without the side effects of a read.
    virtual std::uint32_t peek(std::uint32_t offset) const = 0;
    // The field or fields in `mask` of the register at `offset`, by name.
    std::string field_names(std::uint32_t offset, std::uint32_t mask) const;

    // Accesses this block does not cover go to `sink` (null: nowhere).
    void report_gaps(GapSink* sink) { sink_ = sink; }

protected:
    void gap(std::uint32_t offset, Gap g, std::uint32_t fields = 0) const {
        if (sink_) sink_->gap(*this, offset, g, fields);
    }

private:
    GapSink* sink_ = nullptr;
};

}  // namespace board
