/*
 * Sends "b" from the host's adapter, runs the emulator until the whole dump has arrived or time is
 * up, and turns logged bytes into records. A short download is returned as it is, for complete()
 * to tell.
 */
#include "exchange/board_download.h"

#include <algorithm>

#include "bench/logs.h"
#include "emulator/emulator.h"

namespace exchange {

Download download(emulator::Emulator& emulator, bench::SerialAdapter& host, double timeout_seconds) {
    board::Board& b = emulator.board();
    const bench::LineLog line(b);
    Download d;
    d.command = b.now();
    host.send('b');
    const double until = b.seconds() + timeout_seconds;
    // Look at the line every millisecond; the bytes carry their own ticks.
    while (line.bytes().size() < tools::kDumpBytes && b.seconds() < until)
        emulator.run_for_seconds(std::min(1e-3, until - b.seconds()));
    d.bytes = line.bytes();
    return d;
}

std::vector<std::uint16_t> decode_records(const std::vector<board::LineByte>& bytes) {
    std::vector<std::uint8_t> values;
    values.reserve(bytes.size());
    for (const board::LineByte& b : bytes) values.push_back(b.value);
    // An odd last byte is dropped: 65535 bytes give 32767 records.
    values.resize(values.size() & ~std::size_t{1});   // whole records only
    return tools::decode_dump(values).records;
}

}  // namespace exchange
