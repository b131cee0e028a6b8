// One wire of an asynchronous serial link as levels over time, and the frame
// a UART puts on it or reads from it.
//
// The line idles high and has one driver. A transmitter states the levels of
// a whole frame when the frame starts, so edges may lie ahead of the present
// tick; a receiver reads the levels back once time has passed them. That
// costs one event per frame at each end (the transmitter's end of frame, the
// receiver's decode), not one per bit. Only the edges a receiver may still
// sample are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "board/listeners.h"
#include "board/pins.h"
#include "board/sim_clock.h"
#include "board/tick.h"

namespace board {

struct LineByte {    // a character as its transmitter sent it
    std::uint8_t value;
    Tick start;      // start bit begins
    Tick end;        // stop bit ends
};

enum class Parity { none, even, odd };

struct FrameFormat {
    int data_bits = 8;          // 5 to 9, the parity bit not counted
    Parity parity = Parity::none;
    int stop_half_bits = 2;     // 1, 2, 3 or 4: 0.5, 1, 1.5 or 2 stop bits
    int oversampling = 16;      // receiver's samples per bit: 16 or 8

    int word_bits() const { return data_bits + (parity == Parity::none ? 0 : 1); }
    int half_bits() const { return 2 * (1 + word_bits()) + stop_half_bits; }
    bool operator==(const FrameFormat&) const = default;
};

// Length of one bit in CPU cycles, as a fraction: a UART's divider gives a
// whole number of bus cycles, a host's baud rate rarely does.
struct BitTime {
    Tick cycles = 1;
    Tick per = 1;
    // Ticks from the start edge to a point `num / den` bits into the frame.
    Tick offset(Tick num, Tick den) const { return (num * cycles + den * per / 2) / (den * per); }
    bool operator==(const BitTime&) const = default;
};

// What a UART's receiver made of one frame.
struct ReceivedFrame {
    Tick start = 0;              // the falling edge it began with
    bool started = false;        // the start bit held; otherwise a glitch, no data
    std::uint16_t word = 0;      // data bits, then the parity bit above them
    bool noise = false;          // the samples of some bit disagreed
    bool framing_error = false;  // the (first) stop bit read low
    bool parity_error = false;
    bool line_break = false;     // every bit, stop bit included, low
    Tick stop_sample = 0;        // after this the receiver looks for the next start
    std::uint16_t data() const;  // the data bits alone
    int data_bits = 8;
};

class SerialLine {
public:
    using Handle = std::size_t;

    // The level as a pin: every change is also reported there.
    void attach_pin(Pins* pins, const PinName& pin);

    // Driver side. `at` is not before the last edge driven.
    void drive(Tick at, bool high);
    // A whole frame from its start edge at `start`; returns the tick its stop
    // bits end.
    Tick send_frame(Tick start, const FrameFormat& format, const BitTime& bit, std::uint16_t word);
    // The transmitter tells who listens that a frame has left (at its end).
    void frame_sent(const LineByte& byte);

    // Receiver side.
    bool level_at(Tick t) const;
    // The first change to low at or after `t` (kNever if none is driven yet).
    Tick falling_edge_from(Tick t) const;
    // Samples a frame whose start edge is at `start`, the way a UART does:
    // three samples in the middle of each bit, by majority.
    ReceivedFrame sample_frame(Tick start, const FrameFormat& format, const BitTime& bit) const;
    // The receiver will not look before `t` again.
    void release_before(Tick t);
    // Called for each edge as it is driven (possibly ahead of now).
    void on_drive(std::function<void(Tick at, bool high)> receiver) { receiver_ = std::move(receiver); }

    // Frames as their transmitter sent them, for whoever asks (a log, a trace).
    Handle watch_frames(std::function<void(const LineByte&)> listener);
    void unwatch_frames(Handle h);

    std::size_t edges_kept() const { return edges_.size() - first_; }

private:
    struct Edge {
        Tick at;
        bool high;
    };
    class Reader;
    // The first kept edge after `t`, and the level before it.
    std::vector<Edge>::const_iterator edge_after(Tick t, bool& level) const;
    struct SamplePlan {
        bool valid = false;
        FrameFormat format;
        BitTime bit;
        Tick start_early[3], start_mid[3];
        Tick word[10][3];          // data bits, then the parity bit
        Tick stop[3];
        Tick glitch_end;           // a start bit that failed: look on from here
        Tick stop_sample;
    };
    const SamplePlan& plan(const FrameFormat& format, const BitTime& bit) const;
    mutable SamplePlan plan_;
    // Edges from first_ on are kept; those before it are released, and go
    // once they are the larger part, so the kept ones stay in one array.
    std::vector<Edge> edges_;
    std::size_t first_ = 0;
    bool level_before_ = true;   // before the first edge kept
    bool last_level_ = true;
    Pins* pins_ = nullptr;
    PinName pin_{'C', 0};
    std::function<void(Tick, bool)> receiver_;
    Listeners<const LineByte&> frame_listeners_;
};

// The receiving half of a UART on a line: waits for a falling edge, samples
// the frame it starts once its stop bits are over (one event per frame), and
// looks for the next start bit from the stop bit's sample on, so a sender a
// little faster than the receiver still gets every frame.
class FrameReceiver {
public:
    struct Timing {
        FrameFormat format;
        BitTime bit;
    };
    // `timing` is asked at each start bit; `enabled` at each edge and frame
    // end; `received` gets each frame that held its start bit and the tick at
    // which its stop bits ended. A receiver whose flags nobody polls in device
    // time (the host's) can be `lazy`: it takes no event, and frames are
    // decoded when the next one starts or when catch_up() is called.
    FrameReceiver(SimClock& clock, SerialLine& line, std::function<Timing()> timing, std::function<bool()> enabled,
                  std::function<void(const ReceivedFrame&, Tick at)> received, bool lazy = false);
    ~FrameReceiver();
    FrameReceiver(const FrameReceiver&) = delete;
    FrameReceiver& operator=(const FrameReceiver&) = delete;

    bool busy() const { return busy_; }   // a frame is being received
    Tick frame_start() const { return start_; }
    // Decodes every frame that has ended by `now` (lazy receivers).
    void catch_up(Tick now);
    // Idle, as made: a frame under way is dropped.
    void reset();

private:
    void edge(Tick at, bool high);
    void start(Tick at);
    void end(Tick at);

    SimClock& clock_;
    SerialLine& line_;
    std::function<Timing()> timing_;
    std::function<bool()> enabled_;
    std::function<void(const ReceivedFrame&, Tick)> received_;
    SimClock::Slot slot_;
    bool busy_ = false;
    Tick start_ = 0;
    Tick look_from_ = 0;   // a falling edge before this belongs to the last frame
    Timing frame_;
    bool lazy_;
    Tick end_ = kNever;    // of the frame being received
};

}  // namespace board
