// The host's end of the board's serial line in the same process: the
// bench's USB-serial adapter on USART3 as a Line, and the board's device
// time as the Clock. Waiting runs the board (through `run`, a front end's
// run to a tick: the emulator's or the host runner's), so an exchange takes
// what the processor needs, and its times are the board's, exactly.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/serial_adapter.h"
#include "board/board.h"
#include "exchange/line.h"

namespace exchange {

class BenchLine : public Line, public Clock {
public:
    using Runner = std::function<void(board::Tick)>;
    // Takes the board's adapter. Bytes from the board are looked at every
    // `slice_seconds` of device time while the host waits, as a USB
    // adapter hands them on in bursts.
    BenchLine(board::Board& board, Runner run, double slice_seconds = 1e-3);
    ~BenchLine() override;
    BenchLine(const BenchLine&) = delete;
    BenchLine& operator=(const BenchLine&) = delete;

    // What a host's open of the port does: what waits unread is dropped.
    void flush();
    // Runs the board for `seconds` with nobody at the host's end: bytes
    // from the board go nowhere.
    void idle(double seconds);
    // As idle, until nothing is on its way to the host any more: false when
    // something still is after `longest_seconds`.
    bool idle_until_passed(double longest_seconds);

    // Ctrl-C at a chosen device time: sets `flag` when the board reaches
    // `seconds` (once), and the wait under way returns as interrupted.
    void interrupt_at(double seconds, volatile std::sig_atomic_t& flag);

    // Line: a byte goes onto the adapter (after command_delay()).
    void send(std::uint8_t byte) override;
    long take(std::vector<std::uint8_t>& into, std::size_t most) override;
    const std::string& lost_reason() const override { return lost_reason_; }

    // Clock: device seconds since reset.
    double now() override;
    Wake wait(double until, int& error) override;

    board::Board& board() { return board_; }
    bench::SerialAdapter& adapter() { return adapter_; }
    // Device seconds of the latest byte handed to the host, and of the
    // latest of each byte value the host sent, as it reached the adapter
    // and as the host sent it.
    std::optional<double> last_arrival() const { return last_arrival_; }
    std::optional<double> reached_board(std::uint8_t byte) const { return reached_[byte]; }
    std::optional<double> sent(std::uint8_t byte) const { return sent_[byte]; }
    // Called as each byte from the host goes onto the adapter.
    std::function<void(std::uint8_t)> on_command;

protected:
    // What the line does on the way. By default each byte from the board
    // reaches the host as the adapter received it and each of the host's
    // bytes goes at once; a relay of faults changes that.
    virtual void arrived(std::uint8_t byte, double seconds) { deliver(byte, seconds); }
    virtual double command_delay(std::uint8_t /*byte*/) { return 0; }
    // A byte from the host has reached the board's line.
    virtual void passed(std::uint8_t /*byte*/) {}
    // Hands a byte to the host's side at `seconds` (no earlier than the
    // bytes before it).
    void deliver(std::uint8_t byte, double seconds);
    // Bytes on their way to the host or to the board.
    std::size_t on_the_way() const { return to_host_.size() + to_board_.size(); }

private:
    struct Timed {
        double at;
        std::uint8_t byte;
    };
    void run_to(double seconds);
    void pass_commands();
    bool interrupt_if_due();

    board::Board& board_;
    Runner run_;
    double slice_;
    bench::SerialAdapter adapter_;
    bench::SerialAdapter::Handle handle_;
    std::deque<Timed> to_host_, to_board_;
    std::optional<double> last_arrival_;
    std::optional<double> reached_[256], sent_[256];
    std::string lost_reason_;
    std::optional<double> interrupt_at_;
    volatile std::sig_atomic_t* interrupt_flag_ = nullptr;
};

}  // namespace exchange
