// A countdown loop the emulator may skip instead of running: two Thumb
// instructions, SUBS Rd, #imm (either 16-bit form, Rd the source too) and a
// BNE back to it. They touch no memory and nothing outside Rd and the flags,
// so whole passes can be worked out at once: Rd and the instruction count
// come out as if the core had run them (the flags are those of the last
// SUBS, which the emulator leaves to the core).
#pragma once

#include <cstdint>
#include <optional>

namespace emulator {

struct Countdown {
    unsigned rd;          // r0..r7
    std::uint32_t step;   // subtracted each pass
};

// The loop whose SUBS is `first`, BNE `second`, or nothing.
std::optional<Countdown> decode_countdown(std::uint16_t first, std::uint16_t second);

// Passes from Rd = `value` until Rd reaches 0 (the BNE falls through), or 0
// when it never does (the loop is endless).
std::uint64_t passes_to_zero(std::uint32_t value, std::uint32_t step);

struct CountdownRun {
    std::uint64_t passes;   // whole passes made, SUBS and BNE each
    bool finished;          // the last one fell through the BNE
    std::uint32_t value;    // Rd after them
};

// At most `max_passes` (at least 1) whole passes from Rd = `value`.
CountdownRun run_countdown(const Countdown& loop, std::uint32_t value, std::uint64_t max_passes);

}  // namespace emulator
