// What the bench wires to the chip's pins for the recorder, by name: the
// LEDs, the analogue inputs and the host's serial adapter. The chip model
// ends at its pins; what hangs on them is said here.
#pragma once

#include "board/board.h"
#include "board/pins.h"
#include "chip/recorder.h"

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

}  // namespace bench
