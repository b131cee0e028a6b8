#include "machine.h"

namespace bench {

Instruments::Instruments(board::Board& board)
    : host(board), line(board), leds(board, {std::begin(bench::kLeds), std::end(bench::kLeds)}) {}

bool Machine::run_until(const std::function<bool()>& condition, double max_seconds) {
    const double limit = board().seconds() + max_seconds;
    // HCLK may change on the way; go in slices of a millisecond.
    while (board().seconds() < limit) {
        const auto slice = static_cast<board::Tick>(board().clocks().hclk_hz / 1000);
        if (run_until_tick(condition, board().now() + slice)) return true;
    }
    return condition();
}

}  // namespace bench
