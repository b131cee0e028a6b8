// The recorder as a whole, seen from outside: a board model with firmware
// running on it. The host build and the real image on the emulated board
// both stand behind this, so the same scenarios run against both.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/logs.h"
#include "bench/serial_adapter.h"
#include "board/board.h"

namespace bench {

// The bench around a board since power-up: the host's adapter on USART3,
// the bytes that left PC10, the LEDs' edges (PD12 to PD15).
struct Instruments {
    explicit Instruments(board::Board& board);
    SerialAdapter host;
    LineLog line;
    PinLog leds;
};

class Machine {
public:
    virtual ~Machine() = default;
    virtual std::string name() const = 0;
    virtual board::Board& board() = 0;
    // The bench around it since power-up.
    SerialAdapter& host() { return instruments().host; }
    const std::vector<board::LineByte>& sent() { return instruments().line.bytes(); }
    PinLog& leds() { return instruments().leds; }
    // Runs the firmware for device time; the clock switch on the way is fine.
    virtual void run_for_seconds(double seconds) = 0;
    // Runs until the condition holds (checked often, at least every few
    // microseconds of device time) or the limit passes.
    bool run_until(const std::function<bool()>& condition, double max_seconds);
    // The capture buffer and its index, as the core sees them in RAM.
    virtual std::vector<std::uint8_t> buffer() = 0;
    virtual std::int32_t index() = 0;

protected:
    virtual Instruments& instruments() = 0;
    // The same up to a tick; true when the condition stopped the run.
    virtual bool run_until_tick(const std::function<bool()>& condition, board::Tick limit) = 0;
};

// Powers the board up and starts the firmware from reset.
// Powers the board up with the bench's signals on its inputs and starts the
// firmware from reset.
using MachineFactory = std::function<std::unique_ptr<Machine>(Inputs)>;

std::unique_ptr<Machine> boot_host_build(Inputs inputs);

}  // namespace bench
