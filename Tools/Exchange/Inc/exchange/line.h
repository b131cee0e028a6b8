// What the host's side of the protocol runs over: a line to the recorder
// and a clock. A serial port of this machine comes with the monotonic
// clock; the emulated board's bench, in the same process, with the board's
// own device time, so that an exchange takes what the processor needs and
// no load on the host can change its outcome.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace exchange {

// A line that cannot carry a byte; the message names it.
class LineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The host's end of the recorder's serial line, at the recorder's settings
// (921600 baud, 8N1, no flow control), opened and flushed by its owner.
class Line {
public:
    virtual ~Line() = default;
    // Puts one byte on the line and returns once it has left; throws LineError.
    virtual void send(std::uint8_t byte) = 0;
    // Appends what has come and waits unread, at most `most` bytes: their
    // count, 0 for none, or -1 when the line is gone (lost_reason() says why).
    virtual long take(std::vector<std::uint8_t>& into, std::size_t most) = 0;
    virtual const std::string& lost_reason() const = 0;
};

// Seconds as the exchange counts them.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() = 0;
    enum class Wake { time, bytes, interrupted, failed };
    // Returns at `until` (time), sooner once bytes may wait on the line
    // (bytes), when a signal came (interrupted) or when the wait failed
    // (failed, with an errno value in `error`).
    virtual Wake wait(double until, int& error) = 0;
};

enum class End { complete, quiet, time_up, lost, interrupted };

// Appends what arrives to `into` until it holds `want` bytes, the line
// stays quiet for `quiet_seconds`, `total_seconds` pass, the line goes away
// (`lost`, the reason in `lost_reason`), or `stop` is set (`interrupted`).
// `progress` sees the count after every read.
End receive(Line& line, Clock& clock, const volatile std::sig_atomic_t* stop, std::vector<std::uint8_t>& into,
            std::size_t want, double quiet_seconds, double total_seconds, std::string& lost_reason,
            const std::function<void(std::size_t)>& progress = {});

}  // namespace exchange
