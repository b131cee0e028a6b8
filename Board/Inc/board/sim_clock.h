// The simulated clock and its event queue. Peripherals own event slots and
// (re)schedule them; advancing time fires due events in time order, ties in
// slot order, so a run is the same every time. The scheduled slots are kept
// in a heap ordered by (time, slot): the next event is its top, never the
// result of a scan.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "board/tick.h"

namespace board {

class SimClock {
public:
    using Slot = std::size_t;
    using Handler = std::function<void(Tick at)>;

    Slot add_slot(Handler handler);
    // Slots handed out so far (released ones included): those a set of
    // models adds lie between two readings.
    std::size_t slot_count() const { return slots_.size(); }
    // A slot's owner goes away: the slot never fires again.
    void release_slot(Slot slot);
    void schedule(Slot slot, Tick at);  // replaces an earlier time of the slot
    void cancel(Slot slot);
    bool scheduled(Slot slot) const;

    Tick now() const { return now_; }
    Tick next_event() const { return next_at_; }

    // Called after every fired event, e.g. to sample interrupt lines.
    void set_observer(std::function<void()> after_each_event);

    // Fires every event due at or before `until`, each with now() at its own
    // time, then leaves now() at `until`. Time never goes back.
    void run_until(Tick until) {
        // Most steps of a front end end before the next event.
        if (until >= now_ && until < next_at_) now_ = until;
        else fire_until(until);
    }

    // Device seconds: HCLK changes at the clock switch, so seconds are kept
    // piecewise from the frequency in force over each stretch of cycles,
    // for any tick since reset.
    void set_hclk(std::uint32_t hz);
    std::uint32_t hclk_hz() const { return hclk_hz_; }
    double seconds() const { return seconds_at(now_); }
    double seconds_at(Tick t) const;

private:
    static constexpr std::size_t kNotQueued = static_cast<std::size_t>(-1);
    struct Entry {
        Handler handler;
        Tick at = kNever;
        std::size_t place = kNotQueued;   // index in heap_
    };
    bool before(Slot a, Slot b) const {
        return slots_[a].at < slots_[b].at || (slots_[a].at == slots_[b].at && a < b);
    }
    void fire_until(Tick until);
    void place(std::size_t index, Slot slot);
    void sift_up(std::size_t index);
    void sift_down(std::size_t index);
    void remove(Slot slot);

    std::vector<Entry> slots_;
    std::vector<Slot> heap_;   // scheduled slots, earliest first at the top
    // The top's time, kept beside now_: every step of a front end compares
    // with it.
    Tick next_at_ = kNever;
    std::function<void()> observer_;
    Tick now_ = 0;
    std::uint32_t hclk_hz_ = 16000000;
    Tick base_tick_ = 0;
    double base_seconds_ = 0.0;
    struct Stretch {
        Tick from;
        double seconds;
        std::uint32_t hz;
    };
    std::vector<Stretch> earlier_;   // before base_tick_, in order
};

}  // namespace board
