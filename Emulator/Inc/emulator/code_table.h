// What each halfword of flash starts, as the engine's instruction hook needs
// it: a countdown loop's SUBS (countdown.h), an instruction that reaches
// state beyond the core registers and flags (which a steady pass may not
// hold, steady_pass.h), a store, a debugger's breakpoint, or anything else. Worked
// out from the code the first time an instruction runs, and again after the
// code around it is written. A load tells a pass that may read RAM, which a
// handler between two of them may have changed.
#pragma once

#include <cstdint>
#include <vector>

namespace emulator {

enum class CodeKind : std::uint8_t {
    unknown,      // not looked at yet
    other,
    countdown,    // a SUBS with its BNE back, outside an IT block
    special,      // system registers, the floating-point unit, the exclusive monitor, hints, calls
    store,        // may write memory (a core register store; the FPU's are special)
    load,         // may read RAM (a core register load but for one from the literal pool in flash)
    breakpoint,   // a debugger's; what lies there is looked at afresh once it goes
};

// The kind of the instruction whose halfwords are `first` and `second`
// (the halfword after a 16-bit one), never breakpoint; `in_it_reach`: an
// IT instruction may lie close enough before it to hold it.
CodeKind classify(std::uint16_t first, std::uint16_t second, bool in_it_reach);

class CodeTable {
public:
    // Over the flash bytes, which stay where they are.
    explicit CodeTable(const std::vector<std::uint8_t>& flash);

    // At a flash offset; an unknown one is worked out now.
    CodeKind kind(std::uint32_t offset) {
        CodeKind& k = kinds_[offset / 2];
        if (k == CodeKind::unknown) k = look_at(offset);
        return k;
    }
    // As it is now, without looking.
    CodeKind known(std::uint32_t offset) const { return kinds_[offset / 2]; }

    // An IT instruction may lie close enough before `offset` to hold the
    // instruction there (any halfword that reads as one counts).
    bool in_it_reach(std::uint32_t offset) const;

    // True when the mark is new.
    bool mark_breakpoint(std::uint32_t offset);
    // True when there was one.
    bool clear_breakpoint(std::uint32_t offset);
    void clear_breakpoints();

    // The code in [begin, end) changed: it and what depends on it (a SUBS
    // reads the BNE after it and up to 14 bytes before it) are looked at
    // afresh. Breakpoints stay.
    void changed(std::uint32_t begin, std::uint32_t end);

private:
    CodeKind look_at(std::uint32_t offset) const;

    const std::vector<std::uint8_t>& flash_;
    std::vector<CodeKind> kinds_;
};

}  // namespace emulator
