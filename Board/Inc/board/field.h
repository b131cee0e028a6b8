// A field of a register, declared once with its place and its access kind;
// models use it as its mask (it converts to one), tables list it with its
// register, and the debugger and the reports name it.
#pragma once

#include <cstdint>

namespace board {

// How software sees a field.
enum class FieldAccess : std::uint8_t {
    rw,     // read-write storage
    ro,     // read-only: a write leaves it (status, or content the model works out)
    w1c,    // flags a written one clears (rc_w1)
    w0c,    // flags a written zero clears (rc_w0)
    rc,     // flags a read clears
    set,    // set-only: a written one acts (starts, sets, pends), a zero does nothing
};

struct Field {
    const char* name;
    std::uint8_t lsb;
    std::uint8_t width;
    FieldAccess access;
    // False: the chip has the field and the model stores it but does nothing
    // with it; a write that takes it away from its reset value is reported.
    bool modelled = true;

    constexpr std::uint32_t mask() const {
        return (width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1u) << lsb;
    }
    constexpr operator std::uint32_t() const { return mask(); }
    constexpr std::uint32_t of(std::uint32_t reg) const { return (reg & mask()) >> lsb; }
};

// The same field, not modelled.
constexpr Field unmodelled(Field f) {
    f.modelled = false;
    return f;
}

}  // namespace board
