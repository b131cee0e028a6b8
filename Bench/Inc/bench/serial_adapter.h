// The host's USB-serial adapter on the recorder's USART3: a UART of its own
// at the host's settings, its RX on PC10 and its TX on PC11.
//
// It samples the board's frames off the PC10 line as a UART does, so a host
// at another rate, word length or parity than the board's gets what a real
// line would give it (other values, framing and parity errors, breaks), and
// it puts the host's bytes on PC11 at the host's own rate and format, back
// to back, for the board's receiver to make of them what it can. Nothing is
// kept: bytes go to whoever listens as they arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "board/board.h"
#include "board/serial_line.h"

namespace bench {

// Line settings as the host sets them on its port.
struct HostLine {
    std::uint32_t baud = 921600;   // the recorder's nominal rate
    board::FrameFormat format{};   // 8N1
};

// A frame as the host's UART received it.
struct HostByte {
    std::uint8_t value;            // its data bits
    board::Tick start;             // the falling edge that started it
    board::Tick at;                // when the UART had the whole frame
    bool framing_error;
    bool parity_error;
    bool line_break;               // all low, stop bit included
};

class SerialAdapter {
public:
    // Takes the host's end of the board's USART3 line (PC10 in, PC11 out);
    // one adapter at a time.
    explicit SerialAdapter(board::Board& board, HostLine line = {});
    ~SerialAdapter();
    SerialAdapter(const SerialAdapter&) = delete;
    SerialAdapter& operator=(const SerialAdapter&) = delete;

    // New settings apply from the next frame on, either way.
    void configure(const HostLine& line) { line_ = line; }
    const HostLine& settings() const { return line_; }

    // Host to board. The byte waits in the adapter until the line is free.
    void send(std::uint8_t byte);
    std::size_t waiting() const { return waiting_.size(); }   // not yet started on the line
    void discard_waiting() { waiting_.clear(); }
    bool sending() const { return sending_; }

    // Board to host: each frame goes to the listeners once the next one
    // starts, or when poll() is called.
    void poll();
    using Handle = std::size_t;
    Handle on_receive(std::function<void(const HostByte&)> listener);
    void remove(Handle handle);

    board::BitTime bit_time() const;

private:
    static constexpr int kBurst = 16;
    void start_frame(board::Tick at);
    void frame_done(board::Tick at);
    void received(const board::ReceivedFrame& f, board::Tick at);

    board::Board& board_;
    HostLine line_;
    board::SerialLine& out_;           // PC11
    board::SimClock::Slot tx_slot_;
    std::deque<std::uint8_t> waiting_;
    bool sending_ = false;
    board::Listeners<const HostByte&> listeners_;
    std::unique_ptr<board::FrameReceiver> receiver_;   // on PC10
};

}  // namespace bench
