// Level changes of the board's pins as a listener gets them, for the tests
// of the GPIO outputs and of the serial lines' pins.
#pragma once

#include <ostream>
#include <vector>

#include "board/board.h"

namespace board_test {

struct PinChange {
    char port;
    int pin;
    board::Tick at;
    bool high;
    bool operator==(const PinChange&) const = default;
};

inline void PrintTo(const PinChange& c, std::ostream* os) {
    *os << "P" << c.port << c.pin << (c.high ? " high @" : " low @") << c.at;
}

// Every change from its creation to its end.
struct PinWatch {
    explicit PinWatch(board::Board& b)
        : pins(b.pins()),
          handle(pins.watch([this](board::PinName p, board::Tick at, bool high) {
              seen.push_back({p.port, p.number, at, high});
          })) {}
    ~PinWatch() { pins.unwatch(handle); }
    PinWatch(const PinWatch&) = delete;   // the listener holds this one
    PinWatch& operator=(const PinWatch&) = delete;

    board::Pins& pins;
    board::Pins::Handle handle;
    std::vector<PinChange> seen;
};

}  // namespace board_test
