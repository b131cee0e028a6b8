#include "board/serial_line.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <stdexcept>

#include "board/pins.h"

namespace board {
namespace {

// Sample n (1-based) of a bit at 16- or 8-times oversampling, in 32nds of
// the bit: the middle of the n-th sampling period.
constexpr Tick sample_at(int oversampling, int n) {
    return static_cast<Tick>((2 * n - 1) * (16 / oversampling));
}

}  // namespace

std::uint16_t ReceivedFrame::data() const { return static_cast<std::uint16_t>(word & ((1u << data_bits) - 1u)); }

void SerialLine::attach_pin(Pins* pins, const PinName& pin) {
    pins_ = pins;
    pin_ = pin;
}

void SerialLine::drive(Tick at, bool high) {
    if (high == last_level_) return;
    if (edges_.size() > first_ && at < edges_.back().at) at = edges_.back().at;
    // Nobody samples this line: only its level matters.
    if (receiver_) edges_.push_back(Edge{at, high});
    else level_before_ = high;
    last_level_ = high;
    if (pins_) pins_->set(pin_, at, high);
    if (receiver_) receiver_(at, high);
}

Tick SerialLine::send_frame(Tick start, const FrameFormat& f, const BitTime& bit, std::uint16_t data) {
    data = static_cast<std::uint16_t>(data & ((1u << f.data_bits) - 1u));
    std::uint32_t word = data;
    if (f.parity != Parity::none) {
        const bool odd_ones = (std::popcount(static_cast<unsigned>(data)) & 1) != 0;
        const bool parity_bit = f.parity == Parity::even ? odd_ones : !odd_ones;
        if (parity_bit) word |= 1u << f.data_bits;
    }
    drive(start, false);
    for (int k = 0; k < f.word_bits(); ++k) drive(start + bit.offset(static_cast<Tick>(1 + k), 1), (word >> k) & 1u);
    drive(start + bit.offset(static_cast<Tick>(1 + f.word_bits()), 1), true);
    return start + bit.offset(static_cast<Tick>(f.half_bits()), 2);
}

void SerialLine::frame_sent(const LineByte& byte) { frame_listeners_(byte); }

std::vector<SerialLine::Edge>::const_iterator SerialLine::edge_after(Tick t, bool& level) const {
    const auto begin = edges_.begin() + static_cast<std::ptrdiff_t>(first_);
    const auto after = std::upper_bound(begin, edges_.end(), t, [](Tick v, const Edge& e) { return v < e.at; });
    level = after == begin ? level_before_ : (after - 1)->high;
    return after;
}

bool SerialLine::level_at(Tick t) const {
    bool level = true;
    edge_after(t, level);
    return level;
}

Tick SerialLine::falling_edge_from(Tick t) const {
    auto it = std::lower_bound(edges_.begin() + static_cast<std::ptrdiff_t>(first_), edges_.end(), t,
                               [](const Edge& e, Tick v) { return e.at < v; });
    for (; it != edges_.end(); ++it)
        if (!it->high) return it->at;
    return kNever;
}

// The levels a receiver samples within one frame, at ticks that only go
// forward: one walk over the edges instead of a search per sample.
class SerialLine::Reader {
public:
    explicit Reader(const SerialLine& line) : line_(line) {}

    bool level_at(Tick t) {
        if (t < last_) return line_.level_at(t);   // not the order a frame is sampled in
        if (!started_) {
            started_ = true;
            next_ = line_.edge_after(t, level_);
        }
        for (; next_ != line_.edges_.end() && next_->at <= t; ++next_) level_ = next_->high;
        last_ = t;
        return level_;
    }

    // How many of a bit's three samples, at base + at[k] in rising order,
    // find the line low: one look where no edge falls up to the last of
    // them, as in most bits of a frame.
    int lows(Tick base, const Tick (&at)[3]) {
        const Tick last = base + at[2];
        if (started_ && base + at[0] >= last_ && (next_ == line_.edges_.end() || next_->at > last)) {
            last_ = last;
            return level_ ? 0 : 3;
        }
        int n = 0;
        for (Tick t : at) n += level_at(base + t) ? 0 : 1;
        return n;
    }

private:
    const SerialLine& line_;
    std::vector<Edge>::const_iterator next_;
    bool started_ = false;
    bool level_ = true;
    Tick last_ = 0;
};

// Where a frame is sampled, in ticks from its start edge. A receiver keeps
// its settings from frame to frame, so the plan is worked out once for them.
const SerialLine::SamplePlan& SerialLine::plan(const FrameFormat& f, const BitTime& bit) const {
    if (plan_.valid && plan_.format == f && plan_.bit == bit) return plan_;
    if (f.word_bits() > static_cast<int>(std::size(plan_.word))) throw std::invalid_argument("more than 10 bits in a word");
    SamplePlan& p = plan_;
    p.valid = true;
    p.format = f;
    p.bit = bit;
    const int os = f.oversampling == 8 ? 8 : 16;
    // Data samples: 8, 9, 10 of 16 (4, 5, 6 of 8); the start bit is also
    // checked earlier, at 3, 5, 7 of 16 (2, 3, 4 of 8).
    const int mid[3] = {os / 2, os / 2 + 1, os / 2 + 2};
    const int early[3] = {os == 16 ? 3 : 2, os == 16 ? 5 : 3, os == 16 ? 7 : 4};
    auto at = [&](Tick (&to)[3], int bit_index, const int (&samples)[3], Tick scale_num = 1, Tick scale_den = 1) {
        for (int k = 0; k < 3; ++k) {
            const Tick pos = 32 * static_cast<Tick>(bit_index) * scale_den + sample_at(os, samples[k]) * scale_num;
            to[k] = bit.offset(pos, 32 * scale_den);
        }
    };
    at(p.start_early, 0, early);
    at(p.start_mid, 0, mid);
    p.glitch_end = bit.offset(sample_at(os, mid[2]), 32);
    for (int k = 0; k < f.word_bits(); ++k) at(p.word[k], 1 + k, mid);
    // A half stop bit is sampled in its own (shorter) middle.
    const int stop_bit = 1 + f.word_bits();
    const Tick half = f.stop_half_bits == 1 ? 1 : 2;
    at(p.stop, stop_bit, mid, half, 2);
    p.stop_sample = bit.offset(32 * static_cast<Tick>(stop_bit) * 2 + sample_at(os, mid[2]) * half, 64);
    return p;
}

ReceivedFrame SerialLine::sample_frame(Tick start, const FrameFormat& f, const BitTime& bit) const {
    ReceivedFrame r;
    r.start = start;
    r.data_bits = f.data_bits;
    const SamplePlan& p = plan(f, bit);
    Reader line(*this);
    auto lows = [&](const Tick (&at)[3]) { return line.lows(start, at); };
    const int start_early = lows(p.start_early), start_mid = lows(p.start_mid);
    if (start_early < 2 || start_mid < 2) {
        r.stop_sample = start + p.glitch_end;
        return r;   // a glitch: back to waiting for a falling edge
    }
    r.started = true;
    r.noise = start_early != 3 || start_mid != 3;
    bool all_low = true;
    for (int k = 0; k < f.word_bits(); ++k) {
        const int n = lows(p.word[k]);
        if (n != 0 && n != 3) r.noise = true;
        if (n < 2) {
            r.word = static_cast<std::uint16_t>(r.word | (1u << k));
            all_low = false;
        }
    }
    const int stop_lows = lows(p.stop);
    if (stop_lows != 0 && stop_lows != 3) r.noise = true;
    r.framing_error = stop_lows >= 2;
    r.line_break = r.framing_error && all_low;
    if (f.parity != Parity::none) {
        const bool odd_ones = (std::popcount(static_cast<unsigned>(r.word)) & 1) != 0;
        r.parity_error = f.parity == Parity::even ? odd_ones : !odd_ones;
    }
    r.stop_sample = start + p.stop_sample;
    return r;
}

void SerialLine::release_before(Tick t) {
    for (; first_ < edges_.size() && edges_[first_].at < t; ++first_) level_before_ = edges_[first_].high;
    if (first_ >= 64 && 2 * first_ >= edges_.size()) {
        edges_.erase(edges_.begin(), edges_.begin() + static_cast<std::ptrdiff_t>(first_));
        first_ = 0;
    }
}

SerialLine::Handle SerialLine::watch_frames(std::function<void(const LineByte&)> listener) {
    return frame_listeners_.add(std::move(listener));
}

void SerialLine::unwatch_frames(Handle h) { frame_listeners_.remove(h); }

FrameReceiver::FrameReceiver(SimClock& clock, SerialLine& line, std::function<Timing()> timing,
                             std::function<bool()> enabled, std::function<void(const ReceivedFrame&, Tick)> received,
                             bool lazy)
    : clock_(clock),
      line_(line),
      timing_(std::move(timing)),
      enabled_(std::move(enabled)),
      received_(std::move(received)),
      slot_(clock.add_slot([this](Tick at) { end(at); })),
      lazy_(lazy) {
    line_.on_drive([this](Tick at, bool high) { edge(at, high); });
}

FrameReceiver::~FrameReceiver() {
    line_.on_drive(nullptr);
    clock_.release_slot(slot_);
}

void FrameReceiver::reset() {
    clock_.cancel(slot_);
    busy_ = false;
    start_ = 0;
    look_from_ = 0;
    end_ = kNever;
}

void FrameReceiver::edge(Tick at, bool high) {
    if (lazy_) catch_up(clock_.now());
    if (busy_) return;
    if (!high && at >= look_from_ && enabled_()) start(at);
    else line_.release_before(at);
}

void FrameReceiver::start(Tick at) {
    busy_ = true;
    start_ = at;
    frame_ = timing_();
    end_ = at + frame_.bit.offset(static_cast<Tick>(frame_.format.half_bits()), 2);
    if (!lazy_) clock_.schedule(slot_, end_);
}

void FrameReceiver::catch_up(Tick now) {
    while (busy_ && end_ <= now) end(end_);
}

void FrameReceiver::end(Tick at) {
    busy_ = false;
    const ReceivedFrame f = line_.sample_frame(start_, frame_.format, frame_.bit);
    look_from_ = f.stop_sample;
    line_.release_before(look_from_);
    const bool on = enabled_();
    // The next falling edge may lie in the past. If it is only a glitch and
    // that shows already, look on from where its start bit failed, so that
    // a receiver on a line it cannot follow keeps up with the present.
    for (Tick next = line_.falling_edge_from(look_from_); on && next != kNever;) {
        const FrameFormat& fmt = frame_.format;
        const Tick decided = next + frame_.bit.offset(static_cast<Tick>(fmt.oversampling == 8 ? 22 : 19), 32);
        if (decided <= at) {
            const ReceivedFrame g = line_.sample_frame(next, fmt, frame_.bit);
            if (!g.started) {
                look_from_ = g.stop_sample;
                line_.release_before(look_from_);
                next = line_.falling_edge_from(look_from_);
                continue;
            }
        }
        start(next);   // it ends after `at`: it began after this frame did
        break;
    }
    if (on && f.started) received_(f, at);
}

}  // namespace board
