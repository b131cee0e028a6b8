// What the bench wires to the chip's pins for the recorder, by name: the
// LEDs, the analogue inputs and the host's serial adapter. The chip model
// ends at its pins; what hangs on them is said here.
#pragma once

#include <functional>

#include "board/board.h"
#include "board/listeners.h"
#include "board/pins.h"
#include "board/tick.h"
#include "chip/recorder.h"

namespace board {
class Timer;
}

namespace bench {

inline constexpr board::PinName kLd4{chip::recorder::kLedPort, chip::recorder::kLd4Pin},   // green
    kLd3{chip::recorder::kLedPort, chip::recorder::kLd3Pin},                               // orange
    kLd5{chip::recorder::kLedPort, chip::recorder::kLd5Pin},                               // red: a dump
    kLd6{chip::recorder::kLedPort, chip::recorder::kLd6Pin};                               // blue: a recording
inline constexpr board::PinName kLeds[] = {kLd4, kLd3, kLd5, kLd6};   // PD12..PD15

// The signal the recorder samples (ADC2's channel 2), and the one ADC1
// converts beside it without recording.
inline constexpr board::PinName kRecordedInput{'A', 2}, kSecondInput{'A', 1};

// The host's USB-serial adapter: its RX on USART3's TX pin, its TX on
// USART3's RX pin.
inline constexpr board::PinName kHostRx = board::kUsart3Tx, kHostTx = board::kUsart3Rx;

// What the bench plays on the analogue inputs from power-up; none given,
// the pin reads 0 V. A power-on reset of the chip keeps them.
struct Inputs {
    board::Signal pa2 = {};   // kRecordedInput
    board::Signal pa1 = {};   // kSecondInput
};
void connect(board::Board& board, const Inputs& inputs);

// A probe on TIM5's channel-1 output, the converters' trigger, which the
// chip routes to PA0 in alternate function 2: each edge while it lives. The
// firmware leaves PA0 an input, so the probe sits where the pin's
// multiplexer would take the signal.
inline constexpr board::PinName kTriggerPin{'A', 0};
class TriggerProbe {
public:
    TriggerProbe(board::Board& board, std::function<void(board::Tick at, bool rising)> edge);
    ~TriggerProbe();
    TriggerProbe(const TriggerProbe&) = delete;
    TriggerProbe& operator=(const TriggerProbe&) = delete;

private:
    board::Timer& tim5_;
    board::Listeners<board::Tick, bool>::Handle handle_;
};

}  // namespace bench
