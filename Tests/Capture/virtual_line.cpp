/*
 * Runs quarnel-capture's command code in the test's process and gives it a recorder whose time
 * moves only when it is waited on. capture_over builds an argv, hands the command a connection
 * over the caller's line and clock, and collects both output streams in memory. VirtualRecorder is
 * line and clock at once: send() queues the dump with a due time for each byte, wait() moves now_
 * on to the next event, and take() hands over what is due by now_. A byte still due later
 * therefore needs a wait() before take() can give it.
 */
#include "virtual_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "exchange/capture.h"
#include "tools/dump_format.h"

namespace capture_test {
namespace {

// What a memory stream holds once closed.
class Captured {
public:
    Captured() : file_(open_memstream(&data_, &size_)) {}
    // The stream is closed before the buffer is freed, since fclose still writes to it; after that
    // the buffer is the caller's to free.
    ~Captured() {
        if (file_) std::fclose(file_);
        std::free(data_);
    }
    std::FILE* file() const { return file_; }
    std::string text() {
        // open_memstream brings data_ and size_ up to date at a flush or close, so without this
        // the text could be stale.
        std::fflush(file_);
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    // Declared last, as members are initialized in order: data_ and size_ have their defaults
    // before open_memstream gets their addresses.
    std::FILE* file_;
};

struct Fixed final : exchange::Connection {
    explicit Fixed(exchange::Link l) : link_(l) {}
    exchange::Link link() override { return link_; }
    exchange::Link link_;
};

// The recorder's line: 10 bits a byte at 933,333 bit/s.
constexpr double kByteSeconds = tools::kDumpSeconds / tools::kDumpBytes;

}  // namespace

Outcome capture_over(exchange::Line& line, exchange::Clock& clock, const std::vector<std::string>& args,
                     const volatile std::sig_atomic_t* stop, const std::function<void()>& on_open) {
    std::vector<std::string> words{"quarnel-capture"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of `words`, so `words` must not grow or change from here on.
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    Captured out, err;
    exchange::Command command;
    // The port's name is ignored. on_open runs before the connection exists, so ahead of any byte
    // the command moves.
    command.open = [&](const std::string&) -> std::unique_ptr<exchange::Connection> {
        if (on_open) on_open();
        return std::make_unique<Fixed>(exchange::Link{line, clock, stop});
    };
    command.list_ports = [] {
        ADD_FAILURE() << "--list-ports reached an in-process capture";
        return 1;
    };
    command.io.out = out.file();
    command.io.err = err.file();
    Outcome r;
    r.status = exchange::capture_command(static_cast<int>(words.size()), argv.data(), command);
    r.out = out.text();
    r.err = err.text();
    return r;
}

VirtualRecorder::VirtualRecorder(std::vector<std::uint8_t> dump) : dump_(std::move(dump)) {}

void VirtualRecorder::queue(double at, std::uint8_t byte, bool dump) {
    // Most bytes come after all that waits (a dump, in order): appended
    // without a search through the queue.
    if (to_host_.empty() || !(at < to_host_.back().at)) {
        to_host_.push_back({at, byte, dump});
        return;
    }
    // upper_bound places a byte after those due at the same time, so equal times keep their order
    // of arrival.
    const auto place = std::upper_bound(to_host_.begin(), to_host_.end(), at, [](double t, const Timed& e) { return t < e.at; });
    to_host_.insert(place, {at, byte, dump});
}

void VirtualRecorder::chatter(double after, double seconds) {
    const std::uint8_t burst[10] = {0x55, 0xAA, 0x00, 0xFF, 0x61, 0x13, 0x37, 0x62, 0x0F, 0xF0};
    std::size_t k = 0;
    // Times are worked out from k rather than summed, so rounding does not build up. The bytes are
    // marked as no part of the dump and do not count towards hang_up_after_.
    for (double t = after; t < after + seconds; t = after + static_cast<double>(++k) * 100e-6) queue(t, burst[k % 10], false);
}

void VirtualRecorder::interrupt_after(char command, int nth, double delay, volatile std::sig_atomic_t& flag) {
    interrupt_command_ = command;
    interrupt_nth_ = nth;
    interrupt_delay_ = delay;
    interrupt_flag_ = &flag;
}

void VirtualRecorder::send(std::uint8_t byte) {
    received_ += static_cast<char>(byte);
    // Only matching bytes count down, and the count passes 0 once, so one call arms one interrupt;
    // wait() raises the flag.
    if (interrupt_flag_ && byte == static_cast<std::uint8_t>(interrupt_command_) && --interrupt_nth_ == 0)
        interrupt_at_ = now_ + interrupt_delay_;
    if (byte != 'b') return;
    // The dump starts once "b" has arrived, back to back.
    for (std::size_t k = 0; k < dump_.size(); ++k) queue(now_ + static_cast<double>(k + 2) * kByteSeconds, dump_[k], true);
}

bool VirtualRecorder::hung_up() const { return hang_up_after_ && dump_sent_ >= *hang_up_after_; }

long VirtualRecorder::take(std::vector<std::uint8_t>& into, std::size_t most) {
    long n = 0;
    // A hang-up can fall in mid-call: the bytes taken before it are still returned, and -1 comes
    // from the next call.
    while (!to_host_.empty() && to_host_.front().at <= now_ && static_cast<std::size_t>(n) < most && !hung_up()) {
        into.push_back(to_host_.front().byte);
        if (to_host_.front().dump) ++dump_sent_;
        to_host_.pop_front();
        ++n;
    }
    if (n == 0 && hung_up()) {
        lost_reason_ = "the other end closed";
        return -1;
    }
    return n;
}

exchange::Clock::Wake VirtualRecorder::wait(double until, int& error) {
    error = 0;
    // An interrupt due by `until` goes ahead of waiting bytes, which stay queued. std::max keeps
    // time from running backwards when the event was already due.
    if (interrupt_at_ && *interrupt_at_ <= until) {
        now_ = std::max(now_, *interrupt_at_);
        interrupt_at_.reset();
        *interrupt_flag_ = 1;
        return Wake::interrupted;
    }
    if (hung_up()) return Wake::bytes;   // a hang-up reads as ready
    if (!to_host_.empty() && to_host_.front().at <= until) {
        now_ = std::max(now_, to_host_.front().at);
        return Wake::bytes;
    }
    now_ = std::max(now_, until);
    return Wake::time;
}

}  // namespace capture_test
