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

#include "exchange/line.h"

namespace capture {

// A port that cannot be opened, set up or used; the message names it.
class PortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SerialPort final : public exchange::Line {
public:
    explicit SerialPort(std::string path);
    ~SerialPort() override;   // puts the line settings back as they were
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    const std::string& path() const { return path_; }

    // Sends one byte and waits until it has left; throws PortError.
    void send(std::uint8_t byte) override;
    long take(std::vector<std::uint8_t>& into, std::size_t most) override;
    const std::string& lost_reason() const override { return lost_reason_; }

    // Waits up to `ms` for bytes to read: true when some wait. Sets `error`
    // (an errno value, EINTR for a signal) when the wait failed.
    bool wait_readable(int ms, int& error);

    // One way of talking to a device; the two kinds are in serial_port.cpp.
    class Device;

private:
    std::string path_;
    std::unique_ptr<Device> device_;
    std::string lost_reason_;
};

// The monotonic clock, waiting on a port for bytes.
class PortClock final : public exchange::Clock {
public:
    explicit PortClock(SerialPort& port) : port_(port) {}
    double now() override;
    Wake wait(double until, int& error) override;

private:
    SerialPort& port_;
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
