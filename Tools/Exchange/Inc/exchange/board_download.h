// "b" to the real image on the emulated board, from the host's adapter on
// its serial line, and the dump as records.
#pragma once

#include <cstdint>
#include <vector>

#include "bench/serial_adapter.h"
#include "board/board.h"
#include "board/tick.h"
#include "tools/dump_format.h"

namespace emulator {
class Emulator;
}

namespace exchange {

// What the host saw of one download.
struct Download {
    board::Tick command = 0;             // "b" started on the line
    std::vector<board::LineByte> bytes;  // everything that arrived after it
    bool complete() const { return bytes.size() == tools::kDumpBytes; }
};

// Sends "b" and runs until 65536 bytes have arrived or `timeout_seconds` of
// device time have passed.
Download download(emulator::Emulator& emulator, bench::SerialAdapter& host, double timeout_seconds = 1.0);

// The 32768 big-endian records of a dump, in order.
std::vector<std::uint16_t> decode_records(const std::vector<board::LineByte>& bytes);

}  // namespace exchange
