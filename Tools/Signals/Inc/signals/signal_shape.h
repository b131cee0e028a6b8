// A signal for an analogue pin from a short description, as quarnel-emu's
// --signal and --pa1 take it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "board/board.h"
#include "chip/recorder.h"

namespace signals {

inline constexpr double kSupplyVolts = chip::recorder::kReferenceVolts;

// A PA2 signal: "KIND[:key=value,...]" with KIND sine, square, ramp (a
// rising sawtooth), noise (uniform, a new value every microsecond) or mix
// (the default: a 300 Hz sine of 1 V peak around 1.65 V plus a slow sine of
// 0.3 V peak over 4 s). Keys: freq (Hz), amp (peak volts: each kind spans
// offset - amp to offset + amp; for mix, the fast sine's), offset (volts),
// seed (noise), noise (white Gaussian noise added, RMS volts, from seed)
// and h2 to h10 (a sine at that multiple of freq added in phase, peak
// volts). The signal must stay within 0 to 3.3 V, the Gaussian noise taken
// to its limit of 5 times its RMS.
struct SignalShape {
    enum class Kind { mix, sine, square, ramp, noise };
    static constexpr int kHighestHarmonic = 10;
    Kind kind = Kind::mix;
    double frequency = 300.0;
    double amplitude = 1.0;
    double offset = 1.65;
    std::uint32_t seed = 1;
    double noise_rms = 0;
    std::array<double, kHighestHarmonic + 1> harmonics{};   // peak volts by order, 2 to 10
};

// Throws std::invalid_argument with a message that names what is wrong.
SignalShape parse_signal(std::string_view text);
board::Signal make_signal(const SignalShape& shape);
std::string describe(const SignalShape& shape);

}  // namespace signals
