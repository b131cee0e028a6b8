#include "board/systick.h"

#include "board/exceptions.h"

namespace board {

// COUNTFLAG is raised by the count and cleared by a read of CTRL; any write
// to VAL clears the count and the flag.
const SysTick::Row SysTick::kRegisters[] = {
    {.offset = kCtrl, .name = "CTRL", .store = &SysTick::ctrl_, .value = &SysTick::ctrl, .after_read = &SysTick::ctrl_read,
     .fields = kCtrlFields},
    {.offset = kLoad, .name = "LOAD", .store = &SysTick::load_, .fields = kLoadFields},
    {.offset = kVal, .name = "VAL", .value = &SysTick::val, .after_write = &SysTick::val_written, .fields = kValFields},
    {.offset = kCalib, .name = "CALIB", .value = &SysTick::calib, .fields = kCalibFields},
};

SysTick::SysTick(SimClock& clock, Exceptions& exceptions)
    : TableBlock(kRegisters),
      clock_(clock),
      exceptions_(exceptions),
      slot_(clock.add_slot([this](Tick t) { wrap(t); })) {
    reset();
}

void SysTick::reset() {
    reset_registers();
    clock_.cancel(slot_);
    val_ = 0;
    count_flag_ = false;
    anchor_ = 0;
}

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

std::uint32_t SysTick::ctrl(std::uint32_t) const {
    return ctrl_ | ((count_flag_ || at(clock_.now()).counted_to_zero) ? kCountFlag : 0);
}

void SysTick::ctrl_read(std::uint32_t) {
    settle();
    count_flag_ = false;
}

void SysTick::val_written(std::uint32_t, std::uint32_t, std::uint32_t) {
    val_ = 0;
    count_flag_ = false;
}

void SysTick::write(std::uint32_t offset, std::uint32_t value) {
    settle();
    write_row(offset, value);
    plan();
}

}  // namespace board
