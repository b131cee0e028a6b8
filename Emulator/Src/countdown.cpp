#include "emulator/countdown.h"

namespace emulator {

std::optional<Countdown> decode_countdown(std::uint16_t first, std::uint16_t second) {
    constexpr std::uint16_t kBneBack = 0xD1FD;   // BNE to the instruction before it
    if (second != kBneBack) return std::nullopt;
    if ((first & 0xF800) == 0x3800)              // SUBS Rdn, #imm8
        return Countdown{(first >> 8) & 7u, first & 0xFFu};
    if ((first & 0xFE00) == 0x1E00 && ((first >> 3) & 7u) == (first & 7u))   // SUBS Rd, Rn, #imm3, Rd = Rn
        return Countdown{first & 7u, (first >> 6) & 7u};
    return std::nullopt;
}

std::uint64_t passes_to_zero(std::uint32_t value, std::uint32_t step) {
    if (step == 0) return value == 0 ? 1 : 0;
    if (step == 1) return value == 0 ? std::uint64_t{1} << 32 : value;
    // value - i * step = 0 modulo 2^32: with step = 2^s * m, m odd, value
    // must be a multiple of 2^s, and then i = (value / 2^s) / m modulo 2^(32 - s).
    unsigned s = 0;
    while (!((step >> s) & 1u)) ++s;
    if (value & ((1u << s) - 1u)) return 0;
    const std::uint32_t m = step >> s;
    std::uint32_t inverse = m;   // Newton's iteration: each doubles the correct low bits
    for (int k = 0; k < 5; ++k) inverse *= 2u - m * inverse;
    const std::uint64_t period = std::uint64_t{1} << (32 - s);
    const std::uint64_t i = (std::uint64_t{value >> s} * inverse) & (period - 1);
    return i == 0 ? period : i;
}

CountdownRun run_countdown(const Countdown& loop, std::uint32_t value, std::uint64_t max_passes) {
    const std::uint64_t to_zero = passes_to_zero(value, loop.step);
    const bool finished = to_zero != 0 && to_zero <= max_passes;
    const std::uint64_t passes = finished ? to_zero : max_passes;
    return {passes, finished, value - static_cast<std::uint32_t>(passes) * loop.step};   // modulo 2^32
}

}  // namespace emulator
