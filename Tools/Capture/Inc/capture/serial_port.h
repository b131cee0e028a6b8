// The host end of the recorder's serial line: a serial device (a USB-serial
// adapter, or the pseudo-terminal of the emulated board) held by this
// program alone, raw, 8N1, 921600 baud, no flow control.
#pragma once

#include <termios.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace capture {

// A port that cannot be opened, set up or used; the message names it.
class PortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SerialPort {
public:
    explicit SerialPort(std::string path);
    ~SerialPort();   // puts the line settings back as they were
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    const std::string& path() const { return path_; }

    // Sends one byte and waits until it has left.
    void send(std::uint8_t byte);

    // A flag a signal handler sets: receive() ends as `interrupted` soon
    // after it is set, wherever the signal found the program.
    void stop_on(const volatile std::sig_atomic_t* flag) { stop_flag_ = flag; }

    enum class End { complete, quiet, time_up, lost, interrupted };
    // Appends what arrives to `into` until it holds `want` bytes, the line
    // stays quiet for `quiet_seconds`, `total_seconds` pass, or the port goes
    // away (`lost`; lost_reason() says why), or a signal arrives
    // (`interrupted`). `progress` sees the count after every read.
    End receive(std::vector<std::uint8_t>& into, std::size_t want, double quiet_seconds, double total_seconds,
                const std::function<void(std::size_t)>& progress = {});
    const std::string& lost_reason() const { return lost_reason_; }

private:
    std::string path_;
    int fd_ = -1;
    termios saved_{};
    std::string lost_reason_;
    const volatile std::sig_atomic_t* stop_flag_ = nullptr;
};

}  // namespace capture
