#include "board/sim_clock.h"

#include <stdexcept>

namespace board {

SimClock::Slot SimClock::add_slot(Handler handler) {
    slots_.push_back(Entry{std::move(handler), kNever});
    return slots_.size() - 1;
}

void SimClock::schedule(Slot slot, Tick at) {
    if (at < now_) throw std::logic_error("event scheduled in the past");
    slots_.at(slot).at = at;
    if (at < earliest_) earliest_ = at;
}

void SimClock::cancel(Slot slot) { slots_.at(slot).at = kNever; }

bool SimClock::scheduled(Slot slot) const { return slots_.at(slot).at != kNever; }

void SimClock::set_observer(std::function<void()> after_each_event) {
    observer_ = std::move(after_each_event);
}

Tick SimClock::next_event() const {
    Tick next = kNever;
    for (const Entry& e : slots_)
        if (e.at < next) next = e.at;
    earliest_ = next;
    return next;
}

void SimClock::run_until(Tick until) {
    if (until < now_) throw std::logic_error("time cannot go back");
    if (until < earliest_) {
        now_ = until;
        return;
    }
    for (;;) {
        Slot due = slots_.size();
        Tick at = kNever;
        for (Slot s = 0; s < slots_.size(); ++s)
            if (slots_[s].at < at) {
                at = slots_[s].at;
                due = s;
            }
        if (due == slots_.size() || at > until) {
            earliest_ = at;
            break;
        }
        now_ = at;
        slots_[due].at = kNever;  // the handler may schedule it again
        slots_[due].handler(at);
        if (observer_) observer_();
    }
    now_ = until;
}

void SimClock::set_hclk(std::uint32_t hz) {
    if (hz == 0) throw std::logic_error("HCLK of 0 Hz");
    base_seconds_ = seconds_at(now_);
    base_tick_ = now_;
    hclk_hz_ = hz;
}

double SimClock::seconds_at(Tick t) const {
    if (t < base_tick_) throw std::logic_error("seconds asked for before the last clock change");
    return base_seconds_ + static_cast<double>(t - base_tick_) / hclk_hz_;
}

}  // namespace board
