// What a person at the bench sees of a board, whichever core runs on it:
// line timing, whether it samples.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "board/board.h"

namespace bench {

// Volts on a pin that convert to `code` (the middle of its step).
inline double volts_for_code(int code) { return (code + 0.5) * 3.3 / 4096.0; }

// One 10-bit character at the USART3 rate that BRR gives, in CPU cycles.
board::Tick byte_time(board::Board& board);

// The sampling clock (TIM5) runs.
bool sampling(board::Board& board);

}  // namespace bench
