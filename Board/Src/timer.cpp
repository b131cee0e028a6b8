/*
 * Models a four-channel timer without stepping it count by count. cnt_ and pc_ are the counter and
 * prescaler count as of tick anchor_; position_at works out the present from them, and plan books
 * one clock event for the next wrap or compare match that matters. on_event lands on that moment,
 * raises flags, updates the outputs and plans again. A register write first runs events that are
 * due and settles the count with sync, then changes the register and plans anew, because a plan
 * holds only for the settings it was made with.
 */
#include "board/timer.h"

#include <algorithm>

namespace board {

namespace {

constexpr std::uint32_t kIrqFlags = 0x5F;     // flags with an interrupt enable at the same bit

constexpr std::uint32_t cc_flag(int ch) { return 1u << (1 + ch); }

enum : unsigned {
    kFrozen = 0,
    kActiveOnMatch = 1,
    kInactiveOnMatch = 2,
    kToggle = 3,
    kForceInactive = 4,
    kForceActive = 5,
    kPwm1 = 6,
    kPwm2 = 7,
};

}  // namespace

// Reads and writes see the counter as it stands now: the board's events up
// to now have run, and a write re-plans the next one.
const Timer::Row Timer::kRegisters[] = {
    {.offset = 0x00, .name = "CR1", .store = &Timer::cr1_, .after_write = &Timer::cr1_written, .fields = kCr1Fields},
    {.offset = 0x04, .name = "CR2", .store = &Timer::cr2_, .fields = kCr2Fields},
    {.offset = 0x08, .name = "SMCR", .store = &Timer::smcr_, .fields = kSmcrFields},
    {.offset = 0x0C, .name = "DIER", .store = &Timer::dier_, .fields = kDierFields},
    {.offset = 0x10, .name = "SR", .store = &Timer::sr_, .fields = kSrFields},
    {.offset = 0x14, .name = "EGR", .after_write = &Timer::egr_written, .fields = kEgrFields},   // write-only
    {.offset = 0x18, .name = "CCMR1", .store = &Timer::ccmr1_, .fields = kCcmr1Fields},
    {.offset = 0x1C, .name = "CCMR2", .store = &Timer::ccmr2_, .fields = kCcmr2Fields},
    {.offset = 0x20, .name = "CCER", .store = &Timer::ccer_, .fields = kCcerFields},
    {.offset = 0x24, .name = "CNT", .value = &Timer::cnt, .after_write = &Timer::cnt_written, .fields = kCntFields},
    {.offset = 0x28, .name = "PSC", .store = &Timer::psc_, .fields = kPscFields},
    // ARR's reset value is the counter's top (16 or 32 bits).
    {.offset = 0x2C, .name = "ARR", .store = &Timer::arr_, .after_write = &Timer::arr_written, .fields = kArrFields},
    {.offset = 0x34, .name = "CCR1..4", .cell = &Timer::ccr, .after_write = &Timer::ccr_written, .words = 4,
     .fields = kCcrFields},
    {.offset = 0x48, .name = "DCR", .store = &Timer::dcr_, .fields = kDcrFields},
    {.offset = 0x4C, .name = "DMAR", .store = &Timer::dmar_, .fields = kDmarFields},
    {.offset = 0x50, .name = "OR", .store = &Timer::or_, .fields = kOrFields},
};

Timer::Timer(SimClock& clock, const ClockTree& clocks, Width width)
    : TableBlock(kRegisters),
      clock_(clock),
      clocks_(clocks),
      slot_(clock.add_slot([this](Tick at) { on_event(at); })),
      width_mask_(width == Width::Bits32 ? 0xFFFFFFFFu : 0xFFFFu),
      arr_active_(width_mask_) {
    reset();
}

void Timer::reset() {
    reset_registers();
    clock_.cancel(slot_);
    arr_ = arr_active_ = width_mask_;
    psc_active_ = 0;
    ccr_active_ = {};
    clocked_ = true;
    running_ = false;
    cnt_ = pc_ = 0;
    anchor_ = 0;
    cycles_per_tick_ = 1;
    next_at_ = kNever;
    ref_ = {};
    out1_ = false;
}

bool Timer::counting_up() const { return (cr1_ & kCr1Dir) == 0; }

std::uint32_t Timer::top() const { return width_mask_; }

unsigned Timer::oc_mode(int ch) const {
    const std::uint32_t ccmr = ch < 2 ? ccmr1_ : ccmr2_;
    return (ccmr >> (4 + 8 * (ch % 2))) & 7u;
}

bool Timer::oc_is_output(int ch) const {
    const std::uint32_t ccmr = ch < 2 ? ccmr1_ : ccmr2_;
    return ((ccmr >> (8 * (ch % 2))) & 3u) == 0;
}

// Counting up, the active part lies below the compare value; counting down, it includes it. With
// CCR 30 and ARR 99 that is 30 of 100 counts going up (0 to 29) and 31 going down (30 to 0). A
// mode other than kPwm1 gets the inverse, so callers check for a PWM mode first.
bool Timer::pwm_ref(int ch, std::uint32_t cnt) const {
    const std::uint32_t ccr = ccr_active_[ch];
    const bool active = counting_up() ? cnt < ccr : cnt <= ccr;
    return oc_mode(ch) == kPwm1 ? active : !active;
}

bool Timer::output1_level(bool ref) const {
    if ((ccer_ & 1u) == 0 || !oc_is_output(0)) return false;
    const bool inverted = (ccer_ & 2u) != 0;
    return ref != inverted;
}

// Splits the whole timer clocks since anchor_ into counts and a prescaler remainder. With 2 cycles
// per timer clock, psc_active_ 1, anchor_ 100 and pc_ 0, tick 107 up-counting gives 3 clocks: one
// count, pc 1 and edge 106. Returning the edge rather than t keeps the odd cycle for the next
// call.
Timer::Position Timer::position_at(Tick t) const {
    if (!running_ || t <= anchor_) return {cnt_, pc_, anchor_};
    const Tick clocks = (t - anchor_) / cycles_per_tick_;
    const std::uint64_t total = pc_ + clocks;
    const std::uint64_t per_count = std::uint64_t{psc_active_} + 1;
    const std::uint64_t counts = total / per_count;
    const auto pc = static_cast<std::uint32_t>(total % per_count);
    // The wrap is an event, so between events the count stays within its run.
    const auto cnt = counting_up() ? static_cast<std::uint32_t>(cnt_ + counts)
                                   : static_cast<std::uint32_t>(cnt_ - counts);
    return {cnt & width_mask_, pc, anchor_ + clocks * cycles_per_tick_};
}

void Timer::sync(Tick t) {
    const Position p = position_at(t);
    cnt_ = p.cnt;
    pc_ = p.pc;
    anchor_ = p.edge;
}

// Runs events due by t that the clock has not delivered yet, such as one at the very tick of a
// register access. on_event plans the next one itself, which moves or cancels the slot, so the
// clock does not deliver the same event twice.
void Timer::catch_up(Tick t) {
    while (next_at_ <= t) on_event(next_at_);
}

std::uint32_t Timer::counter() const { return position_at(clock_.now()).cnt; }

std::uint32_t Timer::compare_active(int channel) const { return ccr_active_.at(channel - 1); }

bool Timer::oc1_output() const {
    const unsigned mode = oc_mode(0);
    const bool pwm = mode == kPwm1 || mode == kPwm2;
    return output1_level(pwm ? pwm_ref(0, counter()) : ref_[0]);
}

bool Timer::irq() const { return (sr_ & dier_ & kIrqFlags) != 0; }

void Timer::clocks_changed() {
    const Tick now = clock_.now();
    catch_up(now);
    // Settled at the old rate first, or the cycles already elapsed would be recounted at the new
    // one.
    sync(now);
    anchor_ = now;
    cycles_per_tick_ = clocks_.cycles_per_apb1_timer_tick();
    plan();
}

void Timer::set_clocked(bool clocked) {
    const Tick now = clock_.now();
    catch_up(now);
    // Must come before running_ changes: position_at returns the stored count for a stopped timer,
    // so the counts since anchor_ would be lost.
    sync(now);
    clocked_ = clocked;
    apply_run_state(now);
    plan();
}

// Counting starts with the first timer clock after CEN (and the bus clock).
void Timer::apply_run_state(Tick now) {
    const bool was_running = running_;
    running_ = clocked_ && (cr1_ & kCr1Cen) != 0;
    if (running_ && !was_running) {
        anchor_ = now;
        cycles_per_tick_ = clocks_.cycles_per_apb1_timer_tick();
    }
}

// The counter reached the end of its run: overflow (up, at ARR), underflow
// (down, at 0), or the roll-over of an up-counter left above a lowered ARR.
void Timer::wrap() {
    if (counting_up() && cnt_ > arr_active_) {
        cnt_ = 0;
        pc_ = 0;
        return;
    }
    // Comes before the reload, so that a down-counter restarts from a newly loaded ARR.
    update_event(true);
    reinit_counter();
    // One-pulse mode stops on an update event, so with kCr1Udis set the counter runs on.
    if ((cr1_ & kCr1Opm) != 0 && (cr1_ & kCr1Udis) == 0) {
        cr1_ &= ~kCr1Cen;
        running_ = false;
    }
}

// Moves preloaded values into the active copies the counter works with: the prescaler regardless,
// ARR and the CCRs only where their preload bit is set. With kCr1Urs set, an update asked for
// through EGR still loads them but does not raise kSrUif.
void Timer::update_event(bool from_counter) {
    if ((cr1_ & kCr1Udis) != 0) return;
    psc_active_ = psc_;
    if ((cr1_ & kCr1Arpe) != 0) arr_active_ = arr_;
    for (int ch = 0; ch < 4; ++ch) {
        const std::uint32_t ccmr = ch < 2 ? ccmr1_ : ccmr2_;
        const bool preload = ((ccmr >> (3 + 8 * (ch % 2))) & 1u) != 0;
        if (preload) ccr_active_[ch] = ccr_[ch];
    }
    if (from_counter || (cr1_ & kCr1Urs) == 0) sr_ |= kSrUif;
}

void Timer::reinit_counter() {
    cnt_ = counting_up() ? 0 : arr_active_;
    pc_ = 0;
}

// The counter has just arrived at cnt_: compare matches happen now.
void Timer::matches_at_arrival() {
    for (int ch = 0; ch < 4; ++ch) {
        // plan puts an event on the exact count of a match that matters, so testing for equality
        // is enough. Writing a compare value into CNT raises no match by itself, as this runs from
        // on_event alone.
        if (!oc_is_output(ch) || cnt_ != ccr_active_[ch]) continue;
        sr_ |= cc_flag(ch);
        switch (oc_mode(ch)) {
            case kActiveOnMatch: ref_[ch] = true; break;
            case kInactiveOnMatch: ref_[ch] = false; break;
            case kToggle: ref_[ch] = !ref_[ch]; break;
            default: break;
        }
    }
}

void Timer::refresh_outputs(Tick at) {
    for (int ch = 0; ch < 4; ++ch) {
        switch (oc_mode(ch)) {
            case kForceInactive: ref_[ch] = false; break;
            case kForceActive: ref_[ch] = true; break;
            case kPwm1:
            case kPwm2: ref_[ch] = pwm_ref(ch, cnt_); break;
            default: break;   // frozen and on-match modes hold their level
        }
    }
    const bool level = output1_level(ref_[0]);
    if (level != out1_) {
        out1_ = level;
        cc1_output(at, level);
    }
}

void Timer::on_event(Tick at) {
    next_at_ = kNever;
    const Tick clocks = (at - anchor_) / cycles_per_tick_;
    const std::uint64_t total = pc_ + clocks;
    const std::uint64_t per_count = std::uint64_t{psc_active_} + 1;
    const std::uint64_t counts = total / per_count;
    // An up-counter already past ARR runs on to top(). At 500 in a 16-bit timer with ARR lowered
    // to 99, the run is 65535 - 500 + 1 = 65036 counts; from 0 with ARR 99 it is 100.
    const std::uint32_t end = counting_up() ? (cnt_ <= arr_active_ ? arr_active_ : top()) : 0;
    const std::uint64_t run = counting_up() ? std::uint64_t{end} - cnt_ + 1 : std::uint64_t{cnt_} + 1;
    anchor_ += clocks * cycles_per_tick_;
    if (counts >= run) {
        wrap();
    } else {
        cnt_ = counting_up() ? cnt_ + static_cast<std::uint32_t>(counts)
                             : cnt_ - static_cast<std::uint32_t>(counts);
        pc_ = static_cast<std::uint32_t>(total % per_count);
    }
    // Follows the wrap, so a compare value of 0 (up) or ARR (down) matches on the reload, and
    // against values just taken from preload.
    matches_at_arrival();
    refresh_outputs(at);
    plan();
}

bool Timer::needs_match_event(int ch) const {
    if (!oc_is_output(ch)) return false;
    // A match that would only set a flag already set changes nothing and needs no event; a
    // register write that clears the flag plans again.
    if ((sr_ & cc_flag(ch)) == 0) return true;
    const unsigned mode = oc_mode(ch);
    if (mode == kActiveOnMatch || mode == kInactiveOnMatch || mode == kToggle) return true;
    // Channel 1's edges are planned whether anyone listens yet: a listener
    // may come at any time, and hears the next edge.
    return ch == 0 && (mode == kPwm1 || mode == kPwm2) && (ccer_ & 1u) != 0;
}

// Schedules the next moment at which the counter wraps or reaches a compare
// value that matters; nothing in between needs the clock.
void Timer::plan() {
    if (!running_) {
        next_at_ = kNever;
        clock_.cancel(slot_);
        return;
    }
    const std::uint64_t per_count = std::uint64_t{psc_active_} + 1;
    const bool up = counting_up();
    const std::uint32_t end = up ? (cnt_ <= arr_active_ ? arr_active_ : top()) : 0;
    const std::uint64_t run = up ? std::uint64_t{end} - cnt_ + 1 : std::uint64_t{cnt_} + 1;
    auto at_counts = [&](std::uint64_t counts) {
        // pc_ clocks of the current count have already passed. With psc_active_ 1, pc_ 1 and 2
        // cycles per timer clock, 3 counts end (3 * 2 - 1) * 2 = 10 ticks after anchor_.
        return anchor_ + (counts * per_count - pc_) * cycles_per_tick_;
    };
    Tick next = at_counts(run);
    for (int ch = 0; ch < 4; ++ch) {
        if (!needs_match_event(ch)) continue;
        const std::uint32_t ccr = ccr_active_[ch];
        std::uint64_t counts = 0;
        // A compare value at or behind the present count has to wait for the wrap, whose event
        // plans again.
        if (up && ccr > cnt_ && ccr <= end) counts = ccr - cnt_;
        if (!up && ccr < cnt_) counts = cnt_ - ccr;
        if (counts != 0) next = std::min(next, at_counts(counts));
    }
    next_at_ = next;
    clock_.schedule(slot_, next);
}

std::uint32_t Timer::read(std::uint32_t offset) {
    catch_up(clock_.now());
    return TableBlock::read(offset);
}

void Timer::write(std::uint32_t offset, std::uint32_t value) {
    const Tick now = clock_.now();
    catch_up(now);
    sync(now);
    // On false the old plan is kept and stays right: sync moved the reference point, not the tick
    // of the next event.
    if (!write_row(offset, value)) return;
    refresh_outputs(now);
    plan();
}

void Timer::write_part(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) {
    catch_up(clock_.now());
    TableBlock::write_part(offset, value, mask);
}

void Timer::cr1_written(std::uint32_t, std::uint32_t, std::uint32_t) { apply_run_state(clock_.now()); }

void Timer::egr_written(std::uint32_t, std::uint32_t, std::uint32_t value) {
    if ((value & kEgrUg) != 0) {
        update_event(false);
        // Runs even if kCr1Udis made update_event return early, so UG restarts the counter and the
        // prescaler count either way.
        reinit_counter();
    }
    sr_ |= (value & (kEgrCc1g | kEgrCc2g | kEgrCc3g | kEgrCc4g));   // CCxG
    if ((value & kEgrTg) != 0) sr_ |= kSrTif;
}

void Timer::cnt_written(std::uint32_t, std::uint32_t, std::uint32_t value) { cnt_ = value & width_mask_; }

void Timer::arr_written(std::uint32_t, std::uint32_t, std::uint32_t) {
    arr_ &= width_mask_;
    if ((cr1_ & kCr1Arpe) == 0) arr_active_ = arr_;
}

void Timer::ccr_written(std::uint32_t offset, std::uint32_t, std::uint32_t) {
    // Offset 0x3C gives index 2, whose preload bit is bit 3 of ccmr2_. A preloaded value waits in
    // ccr_ for the next update event.
    const int ch = static_cast<int>((offset - 0x34) / 4);
    const std::uint32_t ccmr = ch < 2 ? ccmr1_ : ccmr2_;
    const bool preload = ((ccmr >> (3 + 8 * (ch % 2))) & 1u) != 0;
    ccr_[ch] &= width_mask_;
    if (!preload) ccr_active_[ch] = ccr_[ch];
}

}  // namespace board
