// Records of what the bench saw, for whoever asks for one (a test, a
// command that fetches one dump): each keeps what happened while it exists.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "board/board.h"
#include "board/pins.h"
#include "board/serial_line.h"
#include "bench/wiring.h"

namespace bench {

// The frames a transmitter put on a serial line, with their ticks: USART3's
// output (PC10) by default.
class LineLog {
public:
    explicit LineLog(board::Board& board, board::PinName pin = kHostRx);
    ~LineLog();
    LineLog(const LineLog&) = delete;
    LineLog& operator=(const LineLog&) = delete;

    const std::vector<board::LineByte>& bytes() const { return bytes_; }
    std::vector<std::uint8_t> values() const;
    void clear() { bytes_.clear(); }

private:
    board::SerialLine& line_;
    board::SerialLine::Handle handle_;
    std::vector<board::LineByte> bytes_;
};

// Level changes of chosen pins, with their ticks.
class PinLog {
public:
    struct Edge {
        board::PinName pin;
        board::Tick at;
        bool high;
    };
    PinLog(board::Board& board, std::vector<board::PinName> pins);
    ~PinLog();
    PinLog(const PinLog&) = delete;
    PinLog& operator=(const PinLog&) = delete;

    // Everything up to the board's present tick.
    const std::vector<Edge>& edges();
    // One pin's changes: ticks at which it went high / low.
    std::vector<std::pair<board::Tick, bool>> edges(board::PinName pin);

private:
    board::Pins& pins_;
    board::Pins::Handle handle_;
    std::vector<board::PinName> watched_;
    std::vector<Edge> edges_;
};

}  // namespace bench
