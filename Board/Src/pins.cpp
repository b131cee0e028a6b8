/*
 * Keeps the level of each GPIO pin as one bit in a 16-bit word per port, with a queue of changes
 * stamped for later ticks. A change that is due goes straight through apply(), which tells the
 * listeners; a later one waits in pending_ until settle() finds that the clock has reached it.
 * Serial lines are tied to pins here and feed their edges in through set().
 */
#include "board/pins.h"

#include <stdexcept>
#include <string>

#include "board/serial_line.h"
#include "board/sim_clock.h"

namespace board {

Pins::Pins(const SimClock& clock) : clock_(clock) {}

// A to E map to 0..4 and H to 5, so the array needs no gap for the letters between; any other
// letter throws.
int Pins::port_index(char port) {
    if (port >= 'A' && port <= 'E') return port - 'A';
    if (port == 'H') return 5;
    throw std::invalid_argument(std::string("no GPIO port ") + port);
}

void Pins::check(PinName pin) {
    port_index(pin.port);
    if (pin.number < 0 || pin.number > 15) throw std::invalid_argument("no pin " + std::to_string(pin.number));
}

Pins::Handle Pins::watch(Listener listener) { return listeners_.add(std::move(listener)); }

void Pins::unwatch(Handle handle) { listeners_.remove(handle); }

// Changes that are due but not yet settled count too, so a read is current without calling
// listeners. The last due change of the pin wins, and stopping early relies on the queue being
// sorted.
bool Pins::level(PinName pin) const {
    check(pin);
    bool high = (levels_[static_cast<std::size_t>(port_index(pin.port))] >> pin.number) & 1u;
    const Tick now = clock_.now();
    for (const Change& c : pending_) {
        if (c.at > now) break;
        if (c.pin == pin) high = c.high;
    }
    return high;
}

void Pins::apply(const Change& c) {
    std::uint16_t& port = levels_[static_cast<std::size_t>(port_index(c.pin.port))];
    const auto bit = static_cast<std::uint16_t>(1u << c.pin.number);
    // A pin already at that level is left alone, so listeners hear only real edges.
    if (((port & bit) != 0) == c.high) return;
    port = static_cast<std::uint16_t>(c.high ? port | bit : port & ~bit);
    listeners_(c.pin, c.at, c.high);
}

void Pins::settle() {
    const Tick now = clock_.now();
    std::size_t done = 0;
    while (done < pending_.size() && pending_[done].at <= now) apply(pending_[done++]);
    if (done) pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
}

void Pins::set(PinName pin, Tick at, bool high) {
    if (at <= clock_.now()) {
        // Older queued changes go first; otherwise one of them could later overwrite this newer
        // level.
        settle();
        apply(Change{at, pin, high});
        return;
    }
    // Few are ever waiting (the edges of a frame or two): keep them sorted,
    // equal ticks in the order they came.
    auto it = pending_.end();
    while (it != pending_.begin() && (it - 1)->at > at) --it;
    pending_.insert(it, Change{at, pin, high});
}

void Pins::add_line(PinName pin, SerialLine& line) {
    check(pin);
    lines_.emplace_back(pin, &line);
    line.attach_pin(this, pin);
    // A serial line idles high.
    std::uint16_t& port = levels_[static_cast<std::size_t>(port_index(pin.port))];
    // Written straight into the word, so no listener takes the idle level for an edge.
    port = static_cast<std::uint16_t>(port | (1u << pin.number));
}

SerialLine& Pins::line(PinName pin) const {
    for (const auto& [p, l] : lines_)
        if (p == pin) return *l;
    throw std::invalid_argument(std::string("no serial line on P") + pin.port + std::to_string(pin.number));
}

}  // namespace board
