/*
 * Carries bytes between the tool's pseudo-terminal and the recorder's port on one thread, each
 * byte waiting in a queue until its due time. Faults armed by a test become active when the next
 * "b" is written to the recorder, and are then matched against the index of each byte that comes
 * back. Settings, logs and time stamps are shared with the test under the mutex and the counters
 * are atomic; the queues, the active faults and the hold belong to the thread alone.
 */
#include "relay.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace capture_test {

Relay::Relay(const std::string& recorder_port) {
    // O_NONBLOCK lets serve() read until nothing is left; a blocking read would stall both
    // directions.
    recorder_ = ::open(recorder_port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (recorder_ < 0) throw std::runtime_error("cannot open " + recorder_port);
    termios t{};
    tcgetattr(recorder_, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B921600);
    cfsetospeed(&t, B921600);
    tcsetattr(recorder_, TCSANOW, &t);
    // Started last, with the port set up: if opening it throws, there is no thread to join.
    thread_ = std::thread([this] { serve(); });
}

Relay::~Relay() {
    stop_ = true;
    thread_.join();
    ::close(recorder_);
}

void Relay::on_next_dump(std::vector<Fault> faults, std::size_t later) {
    std::lock_guard lock(mutex_);
    armed_ = std::move(faults);
    armed_later_ = later;
}

void Relay::delay_command(char command, double seconds) {
    std::lock_guard lock(mutex_);
    delayed_command_ = command;
    command_delay_ = seconds;
}

std::size_t Relay::dump_bytes() const { return dump_index_; }

bool Relay::wait_for_dump_bytes(std::size_t n, double seconds) const {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (dump_bytes() < n) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool Relay::wait_until_passed(double seconds) const {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // held_ is a count taken at the end of each turn of serve(), not a live view of the
        // queues.
        if (held_ == 0) return true;
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string Relay::from_tool() const {
    std::lock_guard lock(mutex_);
    return from_tool_;
}

double Relay::apart(const std::array<Clock::time_point, 256>& times, char first, char then) const {
    std::lock_guard lock(mutex_);
    // Negative when the latest `then` came before the latest `first`.
    return std::chrono::duration<double>(times[static_cast<std::uint8_t>(then)] - times[static_cast<std::uint8_t>(first)])
        .count();
}

// A byte due at 100 ms behind one due at 500 ms is itself put off to 500 ms.
void Relay::queue(std::deque<Timed>& q, Clock::time_point due, std::uint8_t byte) {
    // A line keeps the order of its bytes: none overtakes one held back.
    if (!q.empty()) due = std::max(due, q.back().due);
    q.push_back({due, byte});
}

void Relay::from_recorder(std::uint8_t byte, Clock::time_point now) {
    const std::size_t index = dump_index_++;
    int copies = 1;
    for (const Fault& f : active_) {
        if (f.at != index) continue;
        if (f.kind == Fault::drop) copies = 0;
        if (f.kind == Fault::repeat) copies = 2;
        // Holds add up for the rest of the dump: two of 0.5 s make the bytes after the second 1 s
        // late.
        if (f.kind == Fault::hold) hold_ += std::chrono::duration<double>(f.seconds);
    }
    const auto due = now + std::chrono::duration_cast<Clock::duration>(hold_);
    for (int k = 0; k < copies; ++k) queue(to_tool_, due, byte);
    for (const Fault& f : active_)
        if (f.kind == Fault::insert && f.at == index + 1)
            for (const char c : f.bytes) queue(to_tool_, due, static_cast<std::uint8_t>(c));
}

void Relay::pass_to_tool(Clock::time_point now) {
    pollfd p{tool_side_.master(), POLLOUT, 0};
    ::poll(&p, 1, 0);
    const bool tool_listens = !(p.revents & POLLHUP);
    while (!to_tool_.empty() && to_tool_.front().due <= now) {
        std::uint8_t chunk[4096];
        std::size_t n = 0;
        for (; n < sizeof chunk && n < to_tool_.size() && to_tool_[n].due <= now; ++n) chunk[n] = to_tool_[n].byte;
        // With the tool's end closed the bytes count as written, so they are dropped here instead
        // of piling up for the next open.
        const ssize_t w = tool_listens ? ::write(tool_side_.master(), chunk, n) : static_cast<ssize_t>(n);
        if (w <= 0) break;   // the tool's buffer is full: keep them
        to_tool_.erase(to_tool_.begin(), to_tool_.begin() + w);
    }
}

void Relay::pass_to_recorder(Clock::time_point now) {
    while (!to_recorder_.empty() && to_recorder_.front().due <= now) {
        const std::uint8_t b = to_recorder_.front().byte;
        if (::write(recorder_, &b, 1) != 1) break;
        to_recorder_.pop_front();
        {
            std::lock_guard lock(mutex_);
            passed_[b] = Clock::now();
        }
        if (b == 'b') {
            // Bytes from here on belong to the dump this "b" asks for.
            dump_index_ = 0;
            hold_ = {};
            std::lock_guard lock(mutex_);
            active_.clear();
            // With armed_later_ at 2, two dumps pass clean and the third gets the faults. Moving
            // them out of armed_ makes them serve for one dump only.
            if (armed_later_ > 0) {
                --armed_later_;
            } else {
                active_ = std::move(armed_);
                armed_.clear();
            }
        }
    }
}

void Relay::serve() {
    std::uint8_t buffer[4096];
    while (!stop_) {
        // A master whose far end is closed polls as hung up at once: leave it
        // out then, or the loop would spin.
        pollfd tool{tool_side_.master(), POLLIN, 0};
        ::poll(&tool, 1, 0);
        pollfd p[2] = {{recorder_, POLLIN, 0}, tool};
        ::poll(p, (tool.revents & POLLHUP) ? 1 : 2, 1);
        const auto now = Clock::now();
        // The recorder is read before any "b" is passed on below, so bytes already waiting are
        // still counted to the earlier dump.
        for (ssize_t n; (n = ::read(recorder_, buffer, sizeof buffer)) > 0;)
            for (ssize_t k = 0; k < n; ++k) from_recorder(buffer[k], now);
        // With the tool's end closed the read fails (EIO): nothing to take.
        for (ssize_t n; (n = ::read(tool_side_.master(), buffer, sizeof buffer)) > 0;) {
            std::lock_guard lock(mutex_);
            for (ssize_t k = 0; k < n; ++k) {
                const auto c = static_cast<char>(buffer[k]);
                from_tool_ += c;
                sent_[buffer[k]] = now;
                const double delay = c == delayed_command_ ? command_delay_ : 0.0;
                queue(to_recorder_, now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay)),
                      buffer[k]);
            }
        }
        pass_to_recorder(now);
        // A fresh time lets bytes that fell due during this turn go out now.
        pass_to_tool(Clock::now());
        held_ = to_tool_.size() + to_recorder_.size();
    }
}

}  // namespace capture_test
