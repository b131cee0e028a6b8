#include "emulator/code_table.h"

#include <algorithm>
#include <cstring>

#include "emulator/countdown.h"

namespace emulator {
namespace {

bool wide(std::uint16_t first) { return (first >> 11) >= 0x1D; }

// A superset is safe here: an instruction taken as special only keeps the
// passes that run it from being worked out.
bool special(std::uint16_t first, std::uint16_t second) {
    if (!wide(first)) {
        if ((first & 0xFFE0) == 0xB660) return true;                        // CPSIE, CPSID
        if ((first & 0xFF00) == 0xDF00 || (first & 0xFF00) == 0xBE00) return true;   // SVC, BKPT
        return (first & 0xFF0F) == 0xBF00 && first != 0xBF00;               // YIELD, WFE, WFI, SEV
    }
    if ((first & 0xEC00) == 0xEC00) return true;                            // coprocessors: the FPU
    if ((first & 0xFFE0) == 0xF380 && (second & 0xD000) == 0x8000) return true;   // MSR
    if (first == 0xF3AF || first == 0xF3BF) return true;                    // hints, barriers, CLREX
    return (first & 0xFFE0) == 0xE840 || (first & 0xFFE0) == 0xE8C0;        // LDREX, STREX and kin (and TBB, TBH)
}

// A superset too: a load taken as a store only asks for the RAM watch.
bool store(std::uint16_t first) {
    if (!wide(first)) {
        switch (first >> 12) {
            case 0x5: return ((first >> 9) & 7u) <= 2;               // STR, STRH, STRB (register)
            case 0x6: case 0x7: case 0x8: case 0x9: return !(first & 0x0800);   // STR, STRB, STRH, STR SP (immediate)
            case 0xB: return (first & 0xFE00) == 0xB400;             // PUSH
            case 0xC: return !(first & 0x0800);                      // STM
            default: return false;
        }
    }
    if ((first & 0xFE00) == 0xE800) return !(first & 0x0010);        // STM, PUSH.W, STRD
    return (first & 0xFF10) == 0xF800;                               // STR, STRB, STRH (wide)
}

// A superset too: a store or a literal load taken as a load only keeps a
// pass from being remembered across events. Literal loads read flash, which
// only a debugger changes (and the code table is looked at afresh then).
bool load(std::uint16_t first) {
    if (!wide(first)) {
        switch (first >> 12) {
            case 0x5: return ((first >> 9) & 7u) >= 3;              // LDRSB, LDR, LDRH, LDRB, LDRSH (register)
            case 0x6: case 0x7: case 0x8: case 0x9: return (first & 0x0800) != 0;   // LDR, LDRB, LDRH, LDR SP (immediate)
            case 0xB: return (first & 0xFE00) == 0xBC00;             // POP
            case 0xC: return (first & 0x0800) != 0;                  // LDM
            default: return false;
        }
    }
    if ((first & 0xFE00) == 0xE800) return (first & 0x0010) != 0;  // LDM, POP.W, LDRD
    return (first & 0xFE10) == 0xF810 && (first & 0x000F) != 0xF;    // LDR, LDRB, LDRH, LDRSB, LDRSH (wide), not literal
}

}  // namespace

CodeKind classify(std::uint16_t first, std::uint16_t second, bool in_it_reach) {
    // In an IT block the SUBS would set no flags; and while the engine runs,
    // xPSR does not show the IT state. So a SUBS that may end one is left
    // to the engine.
    if (decode_countdown(first, second)) return in_it_reach ? CodeKind::other : CodeKind::countdown;
    if (special(first, second)) return CodeKind::special;
    if (store(first)) return CodeKind::store;
    return load(first) ? CodeKind::load : CodeKind::other;
}

CodeTable::CodeTable(const std::vector<std::uint8_t>& flash) : flash_(flash), kinds_(flash.size() / 2, CodeKind::unknown) {}

CodeKind CodeTable::look_at(std::uint32_t offset) const {
    std::uint16_t code[2] = {0xFFFF, 0xFFFF};
    std::memcpy(code, flash_.data() + offset, std::min<std::size_t>(4, flash_.size() - offset));
    return classify(code[0], code[1], in_it_reach(offset));
}

// An IT block holds at most four instructions after the IT, so an IT lies
// at most 14 bytes before any of them. Any halfword there that reads as an
// IT counts, whatever it really is.
bool CodeTable::in_it_reach(std::uint32_t offset) const {
    for (std::uint32_t back = 2; back <= 14 && back <= offset; back += 2) {
        std::uint16_t h;
        std::memcpy(&h, flash_.data() + offset - back, 2);
        if ((h & 0xFF00) == 0xBF00 && (h & 0x000F) != 0) return true;
    }
    return false;
}

bool CodeTable::mark_breakpoint(std::uint32_t offset) {
    CodeKind& k = kinds_[offset / 2];
    const bool fresh = k != CodeKind::breakpoint;
    k = CodeKind::breakpoint;
    return fresh;
}

bool CodeTable::clear_breakpoint(std::uint32_t offset) {
    CodeKind& k = kinds_[offset / 2];
    if (k != CodeKind::breakpoint) return false;
    k = CodeKind::unknown;
    return true;
}

void CodeTable::clear_breakpoints() {
    for (CodeKind& k : kinds_)
        if (k == CodeKind::breakpoint) k = CodeKind::unknown;
}

void CodeTable::changed(std::uint32_t begin, std::uint32_t end) {
    const std::uint32_t first = begin >= 2 ? (begin & ~1u) - 2 : 0;
    const std::uint32_t last = static_cast<std::uint32_t>(std::min<std::size_t>(std::uint64_t{end} + 14, kinds_.size() * 2));
    for (std::uint32_t a = first; a < last; a += 2)
        if (kinds_[a / 2] != CodeKind::breakpoint) kinds_[a / 2] = CodeKind::unknown;
}

}  // namespace emulator
