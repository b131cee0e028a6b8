// What the bench wires to the chip's pins for the recorder, by name: the
// LEDs, the analogue inputs and the host's serial adapter. The chip model
// ends at its pins; what hangs on them is said here.
#pragma once

#include <functional>
#include <string_view>

#include "board/board.h"
#include "board/listeners.h"
#include "board/pins.h"
#include "board/serial_line.h"
#include "board/tick.h"
#include "chip/recorder.h"

namespace board {
class Timer;
class Usart;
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

// The recorder's UART to the host, by its row's name, and the host's
// USB-serial adapter on its pins: the adapter's RX on the UART's TX, its TX
// on the UART's RX.
inline constexpr std::string_view kHostUart = "USART3";
inline constexpr board::PinName kHostRx = board::fixed_pin(kHostUart, "TX"), kHostTx = board::fixed_pin(kHostUart, "RX");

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

// A probe on the host UART's receiver: each frame it takes in, errors and
// all, while the probe lives (a power-on reset of the chip keeps it).
class ReceiverProbe {
public:
    ReceiverProbe(board::Board& board, std::function<void(const board::ReceivedFrame& frame)> frame);
    ~ReceiverProbe();
    ReceiverProbe(const ReceiverProbe&) = delete;
    ReceiverProbe& operator=(const ReceiverProbe&) = delete;

private:
    board::Usart& uart_;
    board::Listeners<const board::ReceivedFrame&>::Handle handle_;
};

}  // namespace bench
