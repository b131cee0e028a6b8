#include "bench/wiring.h"

#include <stdexcept>
#include <string>

#include "board/timer.h"
#include "board/usart.h"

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
board::Usart& host_uart_of(board::Board& board) {
    board::Usart* u = board.model<board::Usart>(kHostUart);
    if (!u) throw std::logic_error("the board has no " + std::string(kHostUart) + " to probe");
    return *u;
}
}  // namespace

TriggerProbe::TriggerProbe(board::Board& board, std::function<void(board::Tick, bool)> edge)
    : tim5_(tim5_of(board)), handle_(tim5_.cc1_output.add(std::move(edge))) {}

TriggerProbe::~TriggerProbe() { tim5_.cc1_output.remove(handle_); }

ReceiverProbe::ReceiverProbe(board::Board& board, std::function<void(const board::ReceivedFrame&)> frame)
    : uart_(host_uart_of(board)), handle_(uart_.frames_received.add(std::move(frame))) {}

ReceiverProbe::~ReceiverProbe() { uart_.frames_received.remove(handle_); }

}  // namespace bench
