/*
 * Carries bytes between the host and the board through two time-stamped queues, with the board's
 * own time as the clock. run_to() advances that time, then polls the adapter and passes on the
 * commands that are due. Bytes from the board enter through the adapter's callback and arrived(),
 * and wait in to_host_ until take() finds them due; the host's bytes wait in to_board_ for
 * pass_commands().
 */
#include "exchange/bench_line.h"

#include <algorithm>

namespace exchange {

BenchLine::BenchLine(board::Board& board, Runner run, double slice_seconds)
    : board_(board), run_(std::move(run)), slice_(slice_seconds), adapter_(board) {
    handle_ = adapter_.on_receive([this](const bench::HostByte& b) {
        // What a UART makes of a broken frame reaches the host as a value too.
        arrived(b.line_break ? 0 : b.value, board_.clock().seconds_at(b.at));
    });
}

BenchLine::~BenchLine() { adapter_.remove(handle_); }

void BenchLine::deliver(std::uint8_t byte, double seconds) {
    // Keeps the queue in time order, so that flush(), take() and wait() need to look only at its
    // front. A byte for 2.0 ms behind one for 2.5 ms moves to 2.5 ms.
    if (!to_host_.empty()) seconds = std::max(seconds, to_host_.back().at);
    to_host_.push_back({seconds, byte});
}

void BenchLine::flush() {
    adapter_.poll();
    // Bytes due later than this are still on their way and stay queued.
    const double t = board_.seconds();
    while (!to_host_.empty() && to_host_.front().at <= t) to_host_.pop_front();
}

void BenchLine::run_to(double seconds) {
    if (seconds > board_.seconds()) board_.run_until_seconds(seconds, run_);
    adapter_.poll();
    pass_commands();
    interrupt_if_due();
}

bool BenchLine::interrupt_if_due() {
    if (!interrupt_at_ || board_.seconds() < *interrupt_at_) return false;
    *interrupt_flag_ = 1;
    interrupt_at_.reset();
    interrupt_flag_ = nullptr;
    return true;
}

void BenchLine::pass_commands() {
    const double t = board_.seconds();
    while (!to_board_.empty() && to_board_.front().at <= t) {
        const std::uint8_t byte = to_board_.front().byte;
        to_board_.pop_front();
        // This is the time of the look, not the due time: in idle() a byte can go up to a slice
        // late, while wait() aims its step at the due time.
        reached_[byte] = t;
        passed(byte);
        if (on_command) on_command(byte);
        adapter_.send(byte);
    }
}

void BenchLine::idle(double seconds) {
    const double until = board_.seconds() + seconds;
    while (board_.seconds() < until) {
        run_to(std::min(until, board_.seconds() + slice_));
        flush();
    }
}

bool BenchLine::idle_until_passed(double longest_seconds) {
    const double until = board_.seconds() + longest_seconds;
    while (on_the_way() > 0 && board_.seconds() < until) {
        run_to(std::min(until, board_.seconds() + slice_));
        flush();
    }
    return on_the_way() == 0;
}

// The flag is kept by address and must live until it is set; a second call replaces the first.
void BenchLine::interrupt_at(double seconds, volatile std::sig_atomic_t& flag) {
    interrupt_at_ = seconds;
    interrupt_flag_ = &flag;
}

void BenchLine::send(std::uint8_t byte) {
    sent_[byte] = board_.seconds();
    // A line keeps the order of its bytes: none overtakes one held back.
    double at = board_.seconds() + command_delay(byte);
    if (!to_board_.empty()) at = std::max(at, to_board_.back().at);
    to_board_.push_back({at, byte});
    // With no delay and nothing held back, the byte is due now and reaches the adapter before
    // send() returns.
    pass_commands();
}

long BenchLine::take(std::vector<std::uint8_t>& into, std::size_t most) {
    const double t = board_.seconds();
    long n = 0;
    while (!to_host_.empty() && to_host_.front().at <= t && static_cast<std::size_t>(n) < most) {
        into.push_back(to_host_.front().byte);
        last_arrival_ = to_host_.front().at;
        to_host_.pop_front();
        ++n;
    }
    return n;
}

double BenchLine::now() { return board_.seconds(); }

Clock::Wake BenchLine::wait(double until, int& error) {
    error = 0;
    for (;;) {
        const double t = board_.seconds();
        if (interrupt_if_due()) return Wake::interrupted;
        // Tested before the time limit, so a byte due exactly at `until` is reported as bytes.
        if (!to_host_.empty() && to_host_.front().at <= t) return Wake::bytes;
        if (t >= until) return Wake::time;
        // The next look: a slice on, or sooner for what is due before it.
        double next = std::min(until, t + slice_);
        if (!to_host_.empty()) next = std::min(next, std::max(to_host_.front().at, t));
        if (!to_board_.empty()) next = std::min(next, std::max(to_board_.front().at, t));
        if (interrupt_at_) next = std::min(next, std::max(*interrupt_at_, t));
        // A step of no length would leave the board where it is and the loop spinning.
        if (next <= t) next = std::min(until, t + slice_);
        run_to(next);
    }
}

}  // namespace exchange
