#include "bench/serial_adapter.h"

#include "bench/wiring.h"

namespace bench {

SerialAdapter::SerialAdapter(board::Board& board, HostLine line)
    : board_(board),
      line_(line),
      out_(board.pins().line(kHostTx)),
      tx_slot_(board.clock().add_slot([this](board::Tick at) { frame_done(at); })) {
    receiver_ = std::make_unique<board::FrameReceiver>(
        board.clock(), board.pins().line(kHostRx),
        [this] {
            board::FrameFormat f = line_.format;
            f.oversampling = 16;
            return board::FrameReceiver::Timing{f, bit_time()};
        },
        [] { return true; }, [this](const board::ReceivedFrame& f, board::Tick at) { received(f, at); },
        /*lazy=*/true);
}

SerialAdapter::~SerialAdapter() { board_.clock().release_slot(tx_slot_); }

board::BitTime SerialAdapter::bit_time() const {
    return board::BitTime{board_.clocks().hclk_hz, line_.baud == 0 ? 1 : line_.baud};
}

void SerialAdapter::poll() { receiver_->catch_up(board_.now()); }

void SerialAdapter::send(std::uint8_t byte) {
    waiting_.push_back(byte);
    if (!sending_) start_frame(board_.now());
}

// Up to kBurst waiting bytes go on the line back to back in one go, so the
// line costs one event per burst rather than one a byte; a flush then spares
// those already on their way, as a UART's shift register and FIFO would.
void SerialAdapter::start_frame(board::Tick at) {
    if (waiting_.empty()) return;
    sending_ = true;
    for (int k = 0; k < kBurst && !waiting_.empty(); ++k) {
        at = out_.send_frame(at, line_.format, bit_time(), waiting_.front());
        waiting_.pop_front();
    }
    board_.clock().schedule(tx_slot_, at);
}

void SerialAdapter::frame_done(board::Tick at) {
    sending_ = false;
    start_frame(at);
}

void SerialAdapter::received(const board::ReceivedFrame& f, board::Tick at) {
    const HostByte b{static_cast<std::uint8_t>(f.data()), f.start, at,
                     f.framing_error, f.parity_error, f.line_break};
    listeners_(b);
}

SerialAdapter::Handle SerialAdapter::on_receive(std::function<void(const HostByte&)> listener) {
    return listeners_.add(std::move(listener));
}

void SerialAdapter::remove(Handle handle) { listeners_.remove(handle); }

}  // namespace bench
