// The host end of the recorder's serial line: a serial device (a USB-serial
// adapter, or the pseudo-terminal of the emulated board) held by this
// program alone, raw, 8N1, 921600 baud, no flow control. Ports go through
// libserialport, the serial library of the sigrok project, which also
// names the attached adapters; a pseudo-terminal, which it does not know,
// goes through the terminal interface of POSIX.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

    // One way of talking to a device; the two kinds are in serial_port.cpp.
    class Line;

private:
    std::string path_;
    std::unique_ptr<Line> line_;
    std::string lost_reason_;
    const volatile std::sig_atomic_t* stop_flag_ = nullptr;
};

// A serial port of this machine as libserialport finds it.
struct PortListing {
    std::string name;           // what to give the tool, e.g. /dev/ttyUSB0
    std::string transport;      // "USB", "native" or "Bluetooth"
    std::string description;    // the device's own words
    std::string manufacturer, product, serial_number;   // USB only; empty when the device gives none
    int vendor_id = -1, product_id = -1;                 // USB only
};

// Every serial port libserialport finds (pseudo-terminals are not among
// them). Throws PortError when the system will not say.
std::vector<PortListing> list_ports();

}  // namespace capture
