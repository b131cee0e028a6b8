// The host end of the recorder's serial line and bench signals, as the
// quarnel-emu command and the benchmark use them: a signal for PA2 from a
// short description, the "a" / "b" exchange, and the dump as records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bench/serial_adapter.h"
#include "board/board.h"
#include "board/tick.h"
#include "tools/dump_format.h"

namespace emulator {

class Emulator;

inline constexpr double kSupplyVolts = 3.3;

// A PA2 signal: "KIND[:key=value,...]" with KIND sine, square, ramp (a
// sawtooth), noise (uniform, a new value every microsecond) or mix (the
// default: a 300 Hz sine of 1 V around 1.65 V plus a slow sawtooth of
// +-0.3 V over 4 s). Keys: freq (Hz), amp (peak volts), offset (volts),
// seed (noise). The signal must stay within 0 to 3.3 V.
struct SignalShape {
    enum class Kind { mix, sine, square, ramp, noise };
    Kind kind = Kind::mix;
    double frequency = 300.0;
    double amplitude = 1.0;
    double offset = 1.65;
    std::uint32_t seed = 1;
};

// Throws std::invalid_argument with a message that names what is wrong.
SignalShape parse_signal(std::string_view text);
board::Signal make_signal(const SignalShape& shape);
std::string describe(const SignalShape& shape);

// What the host saw of one download.
struct Download {
    board::Tick command = 0;             // "b" started on the line
    std::vector<board::LineByte> bytes;  // everything that arrived after it
    bool complete() const { return bytes.size() == tools::kDumpBytes; }
};

// Sends "b" and runs until 65536 bytes have arrived or `timeout_seconds` of
// device time have passed.
Download download(Emulator& emulator, bench::SerialAdapter& host, double timeout_seconds = 1.0);

// The 32768 big-endian records of a dump, in order.
std::vector<std::uint16_t> decode_records(const std::vector<board::LineByte>& bytes);

}  // namespace emulator
