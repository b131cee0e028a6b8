// The chip's pins as the bench sees them: the level each pin carries over
// time, the serial wires on the USART pins, and the voltages driven into the
// analogue inputs.
//
// To observe pins, register a listener:
//
//     board.pins().watch([](board::PinName pin, board::Tick at, bool high) { ... });
//
// It gets every level change with its tick: the GPIO outputs (any pin in
// output mode, as its output data register drives it), a UART's TX pin as
// its transmitter drives the line and its RX pin as the bench drives it.
// Changes reach listeners in tick order across all pins.
// A serial frame's edges are known when the frame starts and are handed on
// once time has passed them: at the latest when the frame ends, earlier when
// another pin changes or an event fires after them. Call settle() to have
// everything up to the present tick delivered (say, before closing a trace).
// Nothing here keeps a history; a listener keeps what it needs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "board/listeners.h"
#include "board/tick.h"

namespace board {

class SerialLine;
class SimClock;

struct PinName {
    char port;     // 'A'..'E', 'H'
    int number;    // 0..15
    bool operator==(const PinName&) const = default;
};

// The pins the model puts a peripheral's signal on. The chip lets a GPIO
// port's MODER and AFR choose them (USART3's TX in alternate function 7 on
// PB10, PC10 or PD8); the model has no multiplexer, so each signal here is
// on its pin whatever those registers hold, and on no other.
struct FixedFunction {
    std::string_view peripheral;   // its row's name
    std::string_view signal;
    PinName pin;
    int alternate_function;        // AFRx for the pin on the chip
};
inline constexpr FixedFunction kFixedFunctions[] = {
    {"USART3", "TX", {'C', 10}, 7},
    {"USART3", "RX", {'C', 11}, 7},
};
// A signal's pin from the table; a pair not in it does not compile.
consteval PinName fixed_pin(std::string_view peripheral, std::string_view signal) {
    for (const FixedFunction& f : kFixedFunctions)
        if (f.peripheral == peripheral && f.signal == signal) return f.pin;
    throw "no such signal in kFixedFunctions";
}

// Volts at a pin as a function of device seconds since reset.
using Signal = std::function<double(double seconds)>;

class Pins {
public:
    using Listener = std::function<void(PinName pin, Tick at, bool high)>;
    using Handle = std::size_t;

    explicit Pins(const SimClock& clock);
    Pins(const Pins&) = delete;
    Pins& operator=(const Pins&) = delete;

    Handle watch(Listener listener);
    void unwatch(Handle handle);

    // The level a pin carries now.
    bool level(PinName pin) const;
    // Hands on every change up to the present tick.
    void settle();

    // The serial wire on a pin (a UART's in kFixedFunctions); throws
    // std::invalid_argument for a pin that has none.
    SerialLine& line(PinName pin) const;

    // The chip side. A change at a tick ahead of now waits until time gets
    // there.
    void set(PinName pin, Tick at, bool high);
    void add_line(PinName pin, SerialLine& line);

    // Throws std::invalid_argument for a port or pin the chip does not have.
    static int port_index(char port);
    static void check(PinName pin);

private:
    struct Change {
        Tick at;
        PinName pin;
        bool high;
    };
    void apply(const Change& c);

    const SimClock& clock_;
    std::array<std::uint16_t, 6> levels_{};
    std::vector<Change> pending_;   // ahead of the last tick handed on, in tick order
    Listeners<PinName, Tick, bool> listeners_;
    std::vector<std::pair<PinName, SerialLine*>> lines_;
};

}  // namespace board
