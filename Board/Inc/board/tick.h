// Simulated time: CPU (HCLK) cycles since reset.
#pragma once

#include <cstdint>
#include <limits>

namespace board {

using Tick = std::uint64_t;
inline constexpr Tick kNever = std::numeric_limits<Tick>::max();

}  // namespace board
