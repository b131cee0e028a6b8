/*
 * Feeds the bench's voltages to the analogue pins and ties each probe's callback to a chip model's
 * listener list for the probe's lifetime.
 */
#include "bench/wiring.h"

#include <stdexcept>
#include <string>
#include <string_view>

#include "board/timer.h"
#include "board/usart.h"

namespace bench {

void connect(board::Board& board, const Inputs& inputs) {
    // An empty signal is skipped, so the pin keeps what it had.
    if (inputs.pa2) board.set_voltage(kRecordedInput, inputs.pa2);
    if (inputs.pa1) board.set_voltage(kSecondInput, inputs.pa1);
}

namespace {
template <class Model>
Model& probed(board::Board& board, std::string_view name) {
    // Null when no row of that name has this class; the probes' reference members need a real
    // object.
    Model* m = board.model<Model>(name);
    if (!m) throw std::logic_error("the board has no " + std::string(name) + " to probe");
    return *m;
}
}  // namespace

// tim5_ is declared before handle_, so it is bound before the listener is added through it.
TriggerProbe::TriggerProbe(board::Board& board, std::function<void(board::Tick, bool)> edge)
    : tim5_(probed<board::Timer>(board, "TIM5")), handle_(tim5_.cc1_output.add(std::move(edge))) {}

TriggerProbe::~TriggerProbe() { tim5_.cc1_output.remove(handle_); }

ReceiverProbe::ReceiverProbe(board::Board& board, std::function<void(const board::ReceivedFrame&)> frame)
    : uart_(probed<board::Usart>(board, kHostUart)), handle_(uart_.frames_received.add(std::move(frame))) {}

// Uses the model again, so the board must outlive the probe.
ReceiverProbe::~ReceiverProbe() { uart_.frames_received.remove(handle_); }

}  // namespace bench
