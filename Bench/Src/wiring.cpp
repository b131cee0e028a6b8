#include "bench/wiring.h"

#include <stdexcept>

#include "board/timer.h"

namespace bench {

void connect(board::Board& board, const Inputs& inputs) {
    if (inputs.pa2) board.set_voltage(kRecordedInput, inputs.pa2);
    if (inputs.pa1) board.set_voltage(kSecondInput, inputs.pa1);
}

namespace {
board::Timer& tim5_of(board::Board& board) {
    board::Timer* t = board.model<board::Timer>("TIM5");
    if (!t) throw std::logic_error("the board has no TIM5 to probe");
    return *t;
}
}  // namespace

TriggerProbe::TriggerProbe(board::Board& board, std::function<void(board::Tick, bool)> edge)
    : tim5_(tim5_of(board)), handle_(tim5_.cc1_output.add(std::move(edge))) {}

TriggerProbe::~TriggerProbe() { tim5_.cc1_output.remove(handle_); }

}  // namespace bench
