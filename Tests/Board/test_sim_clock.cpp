// The event queue: its next event and the order events fire in, against a
// plain scan of every slot, over schedules, reschedules, cancels and
// handlers that schedule again.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "board/sim_clock.h"

namespace sim_clock_test {

using board::kNever;
using board::SimClock;
using board::Tick;

constexpr int kSlots = 9;

// A handler that fires at a tick a multiple of 3 schedules its slot again,
// as a periodic model does; the scan below follows the same rule.
Tick again_after(std::size_t slot, Tick at) { return at % 3 == 0 ? at + 1 + slot % 4 : kNever; }

struct Scan {
    std::vector<Tick> at = std::vector<Tick>(kSlots, kNever);
    Tick next() const {
        Tick t = kNever;
        for (Tick a : at) t = std::min(t, a);
        return t;
    }
    // Fires in time order, ties in slot order, as the clock must.
    void run_until(Tick until, std::vector<std::pair<std::size_t, Tick>>& fired) {
        for (;;) {
            std::size_t due = kSlots;
            for (std::size_t s = 0; s < kSlots; ++s)
                if (at[s] <= until && (due == kSlots || at[s] < at[due])) due = s;
            if (due == kSlots) return;
            const Tick t = at[due];
            fired.emplace_back(due, t);
            at[due] = again_after(due, t);
        }
    }
};

TEST(SimClock, NextEventAndFiringOrderMatchAScanOfEverySlot) {
    SimClock clock;
    std::vector<SimClock::Slot> slots;
    std::vector<std::pair<std::size_t, Tick>> fired, expected;
    for (std::size_t s = 0; s < kSlots; ++s) {
        slots.push_back(clock.add_slot([&clock, &fired, s](Tick at) {
            fired.emplace_back(s, at);
            const Tick next = again_after(s, at);
            if (next != kNever) clock.schedule(s, next);
        }));
        ASSERT_EQ(slots.back(), s) << "a new clock hands out slots 0, 1, ...";
    }
    Scan scan;
    EXPECT_EQ(clock.next_event(), kNever);
    std::mt19937 random(7);
    for (int step = 0; step < 20000; ++step) {
        const std::size_t s = random() % kSlots;
        switch (random() % 4) {
            case 0:
            case 1: {   // often a tie with what is there
                const Tick at = clock.now() + random() % 12;
                clock.schedule(slots[s], at);
                scan.at[s] = at;
                break;
            }
            case 2:
                clock.cancel(slots[s]);
                scan.at[s] = kNever;
                break;
            default: {
                const Tick until = clock.now() + random() % 10;
                clock.run_until(until);
                scan.run_until(until, expected);
                ASSERT_EQ(clock.now(), until);
            }
        }
        ASSERT_EQ(clock.next_event(), scan.next()) << "step " << step;
        ASSERT_EQ(fired, expected) << "step " << step;
    }
    EXPECT_GT(fired.size(), 1000u) << "too few events fired to tell";
}

}  // namespace sim_clock_test
