#include "board/systick.h"

#include "board/exceptions.h"

namespace board {
namespace {
constexpr std::uint32_t kMask24 = 0x00FFFFFF;
}  // namespace

SysTick::SysTick(SimClock& clock, Exceptions& exceptions)
    : clock_(clock), exceptions_(exceptions), slot_(clock.add_slot([this](Tick t) { wrap(t); })) {}

// Each edge: a count of 0 reloads from LOAD, any other count steps down and
// raises COUNTFLAG on reaching 0. So a LOAD of N wraps every N + 1 edges, and
// a LOAD of 0 never wraps.
SysTick::State SysTick::at(Tick t) const {
    State s{val_, false, t};
    if (!running()) return s;   // a stopped counter keeps its count; edges start at the enable
    s.anchor = anchor_;
    Tick edges = (t - anchor_) / divider();
    s.anchor = anchor_ + edges * divider();
    if (edges == 0) return s;
    if (s.val != 0) {
        if (edges < s.val) {
            s.val -= static_cast<std::uint32_t>(edges);
            return s;
        }
        edges -= s.val;
        s.val = 0;
        s.counted_to_zero = true;
    }
    if (load_ == 0) return s;
    Tick period = Tick{load_} + 1;
    if (edges >= period) s.counted_to_zero = true;
    Tick phase = edges % period;
    s.val = phase == 0 ? 0 : static_cast<std::uint32_t>(period - phase);
    return s;
}

void SysTick::settle() {
    State s = at(clock_.now());
    val_ = s.val;
    count_flag_ = count_flag_ || s.counted_to_zero;
    anchor_ = s.anchor;
}

void SysTick::plan() {
    if (!running() || !(ctrl_ & kTickInt)) {
        clock_.cancel(slot_);
        return;
    }
    Tick edges = val_ != 0 ? val_ : (load_ != 0 ? Tick{load_} + 1 : 0);
    if (edges == 0) {
        clock_.cancel(slot_);
        return;
    }
    clock_.schedule(slot_, anchor_ + edges * divider());
}

void SysTick::wrap(Tick) {
    settle();
    exceptions_.pend(kSysTick);
    plan();
}

std::uint32_t SysTick::peek(std::uint32_t offset) const {
    State s = at(clock_.now());
    switch (offset) {
        case kCtrl: return ctrl_ | ((count_flag_ || s.counted_to_zero) ? kCountFlag : 0);
        case kLoad: return load_;
        case kVal: return s.val;
        case kCalib: return kCalibValue;
        default: return 0;
    }
}

std::uint32_t SysTick::read(std::uint32_t offset) {
    std::uint32_t v = peek(offset);
    if (offset == kCtrl) {
        settle();
        count_flag_ = false;
    }
    return v;
}

void SysTick::write(std::uint32_t offset, std::uint32_t value) {
    settle();
    switch (offset) {
        case kCtrl: ctrl_ = value & (kEnable | kTickInt | kClkSource); break;
        case kLoad: load_ = value & kMask24; break;
        case kVal:
            val_ = 0;   // any write clears the count and the flag
            count_flag_ = false;
            break;
        default: break;
    }
    plan();
}

void SysTick::write_part(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) {
    write(offset, (peek(offset) & ~mask) | (value & mask));
}

}  // namespace board
