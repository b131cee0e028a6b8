/*
 * Talks to a serial device at 921600 baud, 8N1, through one of two implementations of
 * SerialPort::Device: libserialport for the ports it finds by name, direct termios calls for other
 * terminals where the platform has them. Opening locks the device, saves its settings, applies its
 * own and reads the speed back; closing restores what was saved. SerialPort passes its calls on to
 * the device, and PortClock::wait turns a deadline and an errno value into a reason for waking.
 * Failures to open or send throw PortError, while a lost line shows as -1 from take, with the
 * reason in lost_reason_.
 */
#include "capture/serial_port.h"

#include <libserialport.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

#if __has_include(<termios.h>)
#define QUARNEL_POSIX_TERMINALS 1
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace capture {
namespace {

using Clock = std::chrono::steady_clock;

// Used by LibraryLine only. TerminalLine needs the termios constant B921600, and the messages
// spell the number out, so a new speed must be changed in all these places.
constexpr int kBaud = 921600;

std::string reason(int error) { return std::strerror(error); }

int milliseconds_until(Clock::time_point t) {
    // Rounded up, so 0.3 ms left gives 1 and not 0, which would make a caller spin until the
    // deadline. A past deadline gives 0, since poll takes a negative time as no limit.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
    return ms < 0 ? 0 : static_cast<int>(ms);
}

Clock::time_point after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Takes the error as a number, saved by the caller, because later library calls may overwrite
// errno.
[[noreturn]] void cannot_open(const std::string& path, int error) {
    if (error == EBUSY || error == EWOULDBLOCK) throw PortError(path + " is busy: another program has it open");
    throw PortError("cannot open " + path + ": " + reason(error) +
                    (error == EACCES ? " (is this user in the dialout group?)" : ""));
}

}  // namespace

// What the port needs of a device, whichever library reaches it.
class SerialPort::Device {
public:
    // Virtual because devices are deleted through this base, and the derived destructors restore
    // the line's settings.
    virtual ~Device() = default;
    // Waits up to `ms` for bytes to read: true when some wait. Sets `error`
    // (an errno value, EINTR for a signal) when the wait failed.
    virtual bool wait_readable(int ms, int& error) = 0;
    // Reads what waits, at most `n` bytes: the count, 0 for none, or -1 when
    // the device is gone (`why` says how).
    virtual long read(std::uint8_t* buffer, std::size_t n, std::string& why) = 0;
    // Sends one byte and waits until it has left; throws PortError.
    virtual void send(std::uint8_t byte) = 0;
};

namespace {

// A port libserialport knows: an adapter on USB, a native or Bluetooth port.
class LibraryLine : public SerialPort::Device {
public:
    // Takes over `port` from open_device, even on failure. A constructor that throws gets no
    // destructor call, so the error paths here close and free it by hand.
    LibraryLine(const std::string& path, sp_port* port) : path_(path), port_(port) {
        if (sp_open(port_, SP_MODE_READ_WRITE) != SP_OK) {
            // Read before sp_free_port, which may change the last error.
            const int e = sp_last_error_code();
            sp_free_port(port_);
            cannot_open(path_, e);
        }
        auto fail = [&](const std::string& message) {
            sp_close(port_);
            sp_free_port(port_);
            throw PortError(message);
        };
#if QUARNEL_POSIX_TERMINALS
        // flock keeps out programs that lock too (and root, whom TIOCEXCL lets in).
        int fd = -1;
        if (sp_get_port_handle(port_, &fd) == SP_OK) {
            // LOCK_NB makes a held lock fail at once instead of waiting for the other program to
            // finish.
            if (flock(fd, LOCK_EX | LOCK_NB) != 0) fail(path_ + " is busy: another program has it open");
            ioctl(fd, TIOCEXCL);
        }
#endif
        // Saved before the first change, so the destructor can put back the settings the port had.
        if (sp_new_config(&saved_) != SP_OK || sp_get_config(port_, saved_) != SP_OK)
            fail("cannot read the settings of " + path_ + ": " + sp_last_error_message());
        if (sp_set_baudrate(port_, kBaud) != SP_OK || sp_set_bits(port_, 8) != SP_OK ||
            sp_set_parity(port_, SP_PARITY_NONE) != SP_OK || sp_set_stopbits(port_, 1) != SP_OK ||
            sp_set_flowcontrol(port_, SP_FLOWCONTROL_NONE) != SP_OK)
            fail(path_ + " does not take 921600 baud, 8 data bits, no parity, 1 stop bit: " + sp_last_error_message());
        // A driver may accept the request and still run at another speed, so the settings are read
        // back and anything but 921600 is refused.
        sp_port_config* now = nullptr;
        int baud = 0;
        const bool read_back = sp_new_config(&now) == SP_OK && sp_get_config(port_, now) == SP_OK &&
                               sp_get_config_baudrate(now, &baud) == SP_OK;
        sp_free_config(now);
        if (!read_back || baud != kBaud) fail(path_ + " does not take 921600 baud");
        // Drops bytes that arrived before the settings took effect, when the speed may have been
        // another.
        sp_flush(port_, SP_BUF_BOTH);
        if (sp_new_event_set(&events_) != SP_OK || sp_add_port_events(events_, port_, SP_EVENT_RX_READY) != SP_OK)
            fail("cannot wait on " + path_ + ": " + sp_last_error_message());
    }
    ~LibraryLine() override {
        sp_free_event_set(events_);
        // The settings go back while the port is still open; after sp_close this could no longer
        // work.
        if (saved_) sp_set_config(port_, saved_);
        sp_free_config(saved_);
        sp_close(port_);
        sp_free_port(port_);
    }

    bool wait_readable(int ms, int& error) override {
        error = 0;
        // A time-out of 0 would wait for ever.
        if (ms > 0 && sp_wait(events_, static_cast<unsigned>(ms)) != SP_OK) {
            error = sp_last_error_code();
            return false;
        }
        // sp_wait also returns SP_OK when the time runs out, so the number of waiting bytes
        // decides, not the result of the wait.
        const int waiting = sp_input_waiting(port_);
        // EIO stands in when the library gives no code, so a failure is not taken for a plain
        // time-out.
        if (waiting < 0) error = sp_last_error_code() ? sp_last_error_code() : EIO;
        return waiting > 0;
    }
    long read(std::uint8_t* buffer, std::size_t n, std::string& why) override {
        const int got = sp_nonblocking_read(port_, buffer, n);
        if (got < 0) why = sp_last_error_message();
        return got < 0 ? -1 : got;
    }
    void send(std::uint8_t byte) override {
        const int sent = sp_blocking_write(port_, &byte, 1, 1000);
        if (sent < 0) throw PortError("cannot send on " + path_ + ": " + sp_last_error_message());
        // 0 means the byte did not go out within the 1000 ms given above.
        if (sent == 0) throw PortError("cannot send on " + path_ + ": the line is blocked");
        sp_drain(port_);
    }

private:
    std::string path_;
    sp_port* port_;
    sp_port_config* saved_ = nullptr;
    sp_event_set* events_ = nullptr;
};

#if QUARNEL_POSIX_TERMINALS
// A terminal device libserialport does not list: the pseudo-terminal of
// the emulated board (or of any program that stands in for a recorder).
class TerminalLine : public SerialPort::Device {
public:
    explicit TerminalLine(const std::string& path) : path_(path) {
        // O_NOCTTY keeps the device from becoming this process's controlling terminal. O_NONBLOCK
        // keeps open from waiting for a carrier and makes read and write return EAGAIN instead of
        // blocking, which the loops below rely on.
        fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) cannot_open(path_, errno);
        auto fail = [&](const std::string& message) {
            ::close(fd_);
            throw PortError(message);
        };
        if (flock(fd_, LOCK_EX | LOCK_NB) != 0)
            fail(errno == EWOULDBLOCK ? path_ + " is busy: another program has it open"
                                      : "cannot lock " + path_ + ": " + reason(errno));
        // Also the test that this is a terminal at all: an ordinary file opens and locks but fails
        // here with ENOTTY.
        if (tcgetattr(fd_, &saved_) != 0)
            fail(errno == ENOTTY ? path_ + " is not a serial port"
                                 : "cannot read the settings of " + path_ + ": " + reason(errno));
        ioctl(fd_, TIOCEXCL);

        termios t = saved_;
        cfmakeraw(&t);              // 8 data bits, no parity, no echo, no translation
        t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CRTSCTS | PARENB);
        // CLOCAL ignores the modem control lines, so a missing carrier does not matter; CREAD
        // turns the receiver on.
        t.c_cflag |= CLOCAL | CREAD;
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        cfsetispeed(&t, B921600);
        cfsetospeed(&t, B921600);
        if (tcsetattr(fd_, TCSANOW, &t) != 0) fail("cannot set up " + path_ + ": " + reason(errno));
        // tcsetattr succeeds when it could make just some of the changes, so the speed is read
        // back.
        termios now{};
        if (tcgetattr(fd_, &now) != 0 || cfgetospeed(&now) != B921600) fail(path_ + " does not take 921600 baud");
        tcflush(fd_, TCIOFLUSH);
    }
    ~TerminalLine() override {
        tcsetattr(fd_, TCSANOW, &saved_);
        ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }

    bool wait_readable(int ms, int& error) override {
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, ms);
        error = ready < 0 ? errno : 0;
        // poll reports a hang-up or error although only POLLIN was asked for, so this is true then
        // too, and the read that follows finds out what happened.
        return ready > 0;
    }
    long read(std::uint8_t* buffer, std::size_t n, std::string& why) override {
        const ssize_t got = ::read(fd_, buffer, n);
        if (got > 0) return got;
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
        if (got < 0) {
            why = reason(errno);
            return -1;
        }
        // Nothing to read is 0 too: another program on the line may have
        // taken what the wait saw. Only a hang-up means the other end closed.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLHUP | POLLERR))) return 0;
        why = "the other end closed";
        return -1;
    }
    void send(std::uint8_t byte) override {
        // Fixed once, so all retries share one second. A full line waits in poll for room, a
        // signal just starts another round, and poll returning 0 means the second is over.
        const auto until = after(1.0);
        for (;;) {
            const ssize_t n = ::write(fd_, &byte, 1);
            if (n == 1) break;
            if (n < 0 && errno != EAGAIN && errno != EINTR) throw PortError("cannot send on " + path_ + ": " + reason(errno));
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, milliseconds_until(until)) == 0)
                throw PortError("cannot send on " + path_ + ": the line is blocked");
        }
        tcdrain(fd_);
    }

private:
    std::string path_;
    int fd_ = -1;
    termios saved_{};
};
#endif

// A name libserialport does not find is tried as a plain terminal where termios exists, and is an
// error elsewhere.
std::unique_ptr<SerialPort::Device> open_device(const std::string& path) {
    sp_port* port = nullptr;
    if (sp_get_port_by_name(path.c_str(), &port) == SP_OK) return std::make_unique<LibraryLine>(path, port);
#if QUARNEL_POSIX_TERMINALS
    return std::make_unique<TerminalLine>(path);
#else
    throw PortError("cannot open " + path + ": " + sp_last_error_message());
#endif
}

}  // namespace

// device_ is opened from path_, so the class must declare path_ first: members are initialised in
// the order of declaration.
SerialPort::SerialPort(std::string path) : path_(std::move(path)), device_(open_device(path_)) {}

SerialPort::~SerialPort() = default;

void SerialPort::send(std::uint8_t byte) { device_->send(byte); }

bool SerialPort::wait_readable(int ms, int& error) { return device_->wait_readable(ms, error); }

// Appends at most 4096 bytes a call, and no more than `most`, so 65536 bytes take at least 16
// calls. Returns the count, 0 for nothing yet, or -1 with lost_reason_ set.
long SerialPort::take(std::vector<std::uint8_t>& into, std::size_t most) {
    std::uint8_t buffer[4096];
    const long n = device_->read(buffer, std::min(sizeof buffer, most), lost_reason_);
    if (n > 0) into.insert(into.end(), buffer, buffer + n);
    return n;
}

double PortClock::now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// `until` is on the scale of now(), whose zero is arbitrary. 0.0123 s left is rounded up to 13 ms,
// so the wait does not end early; a past deadline still looks once, and bytes already there win
// over the time.
exchange::Clock::Wake PortClock::wait(double until, int& error) {
    const double left = until - now();
    const int ms = left <= 0 ? 0 : static_cast<int>(std::ceil(left * 1000));
    error = 0;
    const bool ready = port_.wait_readable(ms, error);
    if (error == EINTR) return Wake::interrupted;
    if (error != 0) return Wake::failed;
    return ready ? Wake::bytes : Wake::time;
}

std::vector<PortListing> list_ports() {
    sp_port** ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK) throw PortError(std::string("cannot list the serial ports: ") + sp_last_error_message());
    // The library gives a null pointer for a text the port does not have; it becomes an empty
    // string.
    auto text = [](const char* s) { return std::string(s ? s : ""); };
    std::vector<PortListing> found;
    for (sp_port** p = ports; *p; ++p) {
        PortListing l;
        l.name = text(sp_get_port_name(*p));
        l.description = text(sp_get_port_description(*p));
        switch (sp_get_port_transport(*p)) {
            case SP_TRANSPORT_USB: {
                l.transport = "USB";
                l.manufacturer = text(sp_get_port_usb_manufacturer(*p));
                l.product = text(sp_get_port_usb_product(*p));
                l.serial_number = text(sp_get_port_usb_serial(*p));
                // One call fetches both numbers, so when it fails both are marked unknown with -1.
                if (sp_get_port_usb_vid_pid(*p, &l.vendor_id, &l.product_id) != SP_OK) l.vendor_id = l.product_id = -1;
                break;
            }
            case SP_TRANSPORT_BLUETOOTH: l.transport = "Bluetooth"; break;
            default: l.transport = "native";
        }
        found.push_back(std::move(l));
    }
    // Frees the ports and the strings they own, so it must follow the loop, which copied them.
    sp_free_port_list(ports);
    return found;
}

}  // namespace capture
