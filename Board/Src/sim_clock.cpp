/*
 * Runs timed events in tick order. heap_ is a binary heap of slot numbers, while slots_ keeps a
 * slot's handler, its due tick and its place in the heap, so a slot can be moved or taken out
 * without a search. next_at_ mirrors the due tick at the top. fire_until moves time forward and
 * calls the handlers; seconds_at turns ticks into seconds across changes of the clock rate.
 */
#include "board/sim_clock.h"

#include <algorithm>
#include <stdexcept>

namespace board {

SimClock::Slot SimClock::add_slot(Handler handler) {
    slots_.push_back(Entry{std::move(handler), kNever, kNotQueued});
    return slots_.size() - 1;
}

// Keeps heap_ and the slot's own place in step, and next_at_ with the root. A heap move that
// skipped this would make remove take out the wrong entry.
void SimClock::place(std::size_t index, Slot slot) {
    heap_[index] = slot;
    slots_[slot].place = index;
    if (index == 0) next_at_ = slots_[slot].at;
}

void SimClock::sift_up(std::size_t index) {
    const Slot slot = heap_[index];
    while (index > 0) {
        const std::size_t parent = (index - 1) / 2;
        if (!before(slot, heap_[parent])) break;
        place(index, heap_[parent]);
        index = parent;
    }
    place(index, slot);
}

void SimClock::sift_down(std::size_t index) {
    const Slot slot = heap_[index];
    for (;;) {
        std::size_t child = 2 * index + 1;
        if (child >= heap_.size()) break;
        if (child + 1 < heap_.size() && before(heap_[child + 1], heap_[child])) ++child;
        if (!before(heap_[child], slot)) break;
        place(index, heap_[child]);
        index = child;
    }
    place(index, slot);
}

void SimClock::remove(Slot slot) {
    const std::size_t index = slots_[slot].place;
    if (index == kNotQueued) return;
    slots_[slot].place = kNotQueued;
    const Slot last = heap_.back();
    heap_.pop_back();
    if (heap_.empty()) next_at_ = kNever;
    if (last == slot) return;
    // The last slot fills the gap. It may belong higher or lower, so both sifts run, the second
    // from wherever the first left it.
    place(index, last);
    sift_up(index);
    sift_down(slots_[last].place);
}

void SimClock::schedule(Slot slot, Tick at) {
    if (at < now_) throw std::logic_error("event scheduled in the past");
    Entry& e = slots_.at(slot);
    if (at == kNever) {   // never due: not an event
        cancel(slot);
        return;
    }
    if (e.place == kNotQueued) {
        e.at = at;
        heap_.push_back(slot);
        e.place = heap_.size() - 1;
        sift_up(e.place);
        return;
    }
    const Tick old = e.at;
    e.at = at;
    if (at < old) sift_up(e.place);
    else if (at > old) sift_down(e.place);
}

void SimClock::cancel(Slot slot) {
    Entry& e = slots_.at(slot);
    remove(slot);
    e.at = kNever;
}

void SimClock::release_slot(Slot slot) {
    cancel(slot);
    // The entry stays in slots_, since erasing it would shift the numbers of later slots.
    slots_.at(slot).handler = [](Tick) {};
}

bool SimClock::scheduled(Slot slot) const { return slots_.at(slot).at != kNever; }

void SimClock::set_observer(std::function<void()> after_each_event) {
    observer_ = std::move(after_each_event);
}

void SimClock::fire_until(Tick until) {
    if (until < now_) throw std::logic_error("time cannot go back");
    while (!heap_.empty() && slots_[heap_.front()].at <= until) {
        const Slot due = heap_.front();
        const Tick at = slots_[due].at;
        // Handlers see their own tick as the present; what they schedule up to until still fires
        // in this loop.
        now_ = at;
        remove(due);
        slots_[due].at = kNever;  // the handler may schedule it again
        slots_[due].handler(at);
        if (observer_) observer_();
    }
    now_ = until;
}

void SimClock::set_hclk(std::uint32_t hz) {
    if (hz == 0) throw std::logic_error("HCLK of 0 Hz");
    // Worked out at the old rate, before the base moves. After 16 MHz from tick 0, a switch to 8
    // MHz at tick 16,000,000 stores 1 s, and tick 24,000,000 then gives 1 + 8,000,000 / 8,000,000
    // = 2 s.
    const double at = seconds_at(now_);
    if (now_ > base_tick_) earlier_.push_back({base_tick_, base_seconds_, hclk_hz_});
    base_seconds_ = at;
    base_tick_ = now_;
    hclk_hz_ = hz;
}

double SimClock::seconds_at(Tick t) const {
    if (t >= base_tick_) return base_seconds_ + static_cast<double>(t - base_tick_) / hclk_hz_;
    // A tick of an earlier stretch (say an edge handed on after the switch);
    // the first stretch starts at 0.
    auto s = std::upper_bound(earlier_.begin(), earlier_.end(), t,
                              [](Tick tick, const Stretch& e) { return tick < e.from; });
    --s;
    return s->seconds + static_cast<double>(t - s->from) / s->hz;
}

}  // namespace board
