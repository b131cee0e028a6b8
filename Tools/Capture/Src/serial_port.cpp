#include "capture/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace capture {
namespace {

using Clock = std::chrono::steady_clock;

std::string reason(int error) { return std::strerror(error); }

int milliseconds_until(Clock::time_point t) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
    return ms < 0 ? 0 : static_cast<int>(ms);
}

Clock::time_point after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

SerialPort::SerialPort(std::string path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        const int e = errno;
        if (e == EBUSY) throw PortError(path_ + " is busy: another program has it open");
        throw PortError("cannot open " + path_ + ": " + reason(e) +
                        (e == EACCES ? " (is this user in the dialout group?)" : ""));
    }
    auto fail = [&](const std::string& message) {
        ::close(fd_);
        fd_ = -1;
        throw PortError(message);
    };
    // flock keeps out programs that lock too (and root, whom TIOCEXCL lets in).
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0)
        fail(errno == EWOULDBLOCK ? path_ + " is busy: another program has it open"
                                  : "cannot lock " + path_ + ": " + reason(errno));
    if (tcgetattr(fd_, &saved_) != 0)
        fail(errno == ENOTTY ? path_ + " is not a serial port" : "cannot read the settings of " + path_ + ": " + reason(errno));
    ioctl(fd_, TIOCEXCL);

    termios t = saved_;
    cfmakeraw(&t);              // 8 data bits, no parity, no echo, no translation
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CRTSCTS | PARENB);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B921600);
    cfsetospeed(&t, B921600);
    if (tcsetattr(fd_, TCSANOW, &t) != 0) fail("cannot set up " + path_ + ": " + reason(errno));
    termios now{};
    if (tcgetattr(fd_, &now) != 0 || cfgetospeed(&now) != B921600)
        fail(path_ + " does not take 921600 baud");
    tcflush(fd_, TCIOFLUSH);
}

SerialPort::~SerialPort() {
    if (fd_ < 0) return;
    tcsetattr(fd_, TCSANOW, &saved_);
    ioctl(fd_, TIOCNXCL);
    ::close(fd_);
}

void SerialPort::send(std::uint8_t byte) {
    const auto until = after(1.0);
    for (;;) {
        const ssize_t n = ::write(fd_, &byte, 1);
        if (n == 1) break;
        if (n < 0 && errno != EAGAIN && errno != EINTR) throw PortError("cannot send on " + path_ + ": " + reason(errno));
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, milliseconds_until(until)) == 0) throw PortError("cannot send on " + path_ + ": the line is blocked");
    }
    tcdrain(fd_);
}

SerialPort::End SerialPort::receive(std::vector<std::uint8_t>& into, std::size_t want, double quiet_seconds,
                                    double total_seconds, const std::function<void(std::size_t)>& progress) {
    const auto end = after(total_seconds);
    auto quiet_end = after(quiet_seconds);
    std::uint8_t buffer[4096];
    while (into.size() < want) {
        // A signal that came between two polls interrupts none: look at the
        // flag each time, and poll in short steps.
        if (stop_flag_ && *stop_flag_) return End::interrupted;
        const auto limit = std::min(end, quiet_end);
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, std::min(milliseconds_until(limit), 100));
        if (ready < 0 && errno == EINTR) return End::interrupted;
        if (ready < 0) {
            lost_reason_ = reason(errno);
            return End::lost;
        }
        if (ready == 0) {
            if (Clock::now() < limit) continue;
            return limit == end ? End::time_up : End::quiet;
        }
        const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, want - into.size()));
        if (n > 0) {
            into.insert(into.end(), buffer, buffer + n);
            quiet_end = after(quiet_seconds);
            if (progress) progress(into.size());
        } else if (n < 0 && errno == EINTR) {
            return End::interrupted;
        } else if (n == 0 || errno != EAGAIN) {
            // A pseudo-terminal whose other end closed reads as EIO or end of file.
            lost_reason_ = n == 0 ? "the other end closed" : reason(errno);
            return End::lost;
        }
    }
    return End::complete;
}

}  // namespace capture
