// A general-purpose timer (TIM2..TIM5): edge-aligned up or down counter with
// prescaler, auto-reload and four compare channels. The count is worked out
// from the simulated time when asked; the clock only holds the next moment
// something happens (a wrap, or a compare match that sets a flag or moves an
// output), never an event per count.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "board/clock_tree.h"
#include "board/register_table.h"
#include "board/sim_clock.h"
#include "board/tick.h"

namespace board {

class Timer : public TableBlock<Timer> {
public:
    enum class Width { Bits16, Bits32 };   // TIM3/TIM4 16-bit, TIM2/TIM5 32-bit

    // Clocked by the APB1 timer clock of `clocks`.
    Timer(SimClock& clock, const ClockTree& clocks, Width width = Width::Bits32);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    static constexpr std::uint32_t kSpan = 0x54;   // CR1 0x00 .. OR 0x50

    std::uint32_t read(std::uint32_t offset) override;
    bool read_quietly(std::uint32_t, std::uint32_t&) override { return false; }   // the counter catches up
    bool write_quietly(std::uint32_t, std::uint32_t, std::uint32_t) override { return false; }
    void write(std::uint32_t offset, std::uint32_t value) override;
    void write_part(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;

    // Interrupt output: a status flag with its enable in DIER.
    bool irq() const;

    // Channel 1's output (OC1REF through CC1P) changes while CC1E is set:
    // `rising` true for a rising edge. The converters' external trigger
    // "TIM5 CC1" hangs here.
    std::function<void(Tick at, bool rising)> on_cc1_edge;

    // The board calls this at the moment the RCC changes the timer clock, so
    // the count so far is kept at the old rate and continues at the new one.
    void clocks_changed();

    // The RCC enable bit: an unclocked timer holds its count.
    void set_clocked(bool clocked);

    // For tests that look closely.
    std::uint32_t counter() const;                 // CNT now
    std::uint32_t compare_active(int channel) const;  // 1..4: the value compared now
    bool oc1_output() const;                       // level of channel 1's output now

private:
    static const Row kRegisters[];
    std::uint32_t cnt(std::uint32_t) const { return counter(); }
    std::uint32_t& ccr(std::uint32_t offset) { return ccr_[(offset - 0x34) / 4]; }
    void cr1_written(std::uint32_t, std::uint32_t, std::uint32_t);
    void egr_written(std::uint32_t, std::uint32_t, std::uint32_t value);
    void cnt_written(std::uint32_t, std::uint32_t, std::uint32_t value);
    void arr_written(std::uint32_t, std::uint32_t, std::uint32_t);
    void ccr_written(std::uint32_t offset, std::uint32_t, std::uint32_t);

    struct Position {
        std::uint32_t cnt;
        std::uint32_t pc;     // prescaler count, 0..PSC
        Tick edge;            // the timer clock edge this position was reached at
    };
    Position position_at(Tick t) const;
    void sync(Tick t);                   // move the anchor to the last timer clock edge
    void catch_up(Tick t);
    void apply_run_state(Tick now);               // run an event due now that has not fired yet
    void on_event(Tick at);
    void wrap();
    void update_event(bool from_counter);
    void reinit_counter();
    void matches_at_arrival();
    void refresh_outputs(Tick at);
    void plan();
    bool counting_up() const;
    std::uint32_t top() const;           // largest count of the counter
    unsigned oc_mode(int ch) const;
    bool oc_is_output(int ch) const;
    bool pwm_ref(int ch, std::uint32_t cnt) const;
    bool output1_level(bool ref) const;
    bool needs_match_event(int ch) const;

    SimClock& clock_;
    const ClockTree& clocks_;
    SimClock::Slot slot_;
    std::uint32_t width_mask_;

    std::uint32_t cr1_, cr2_, smcr_, dier_, sr_;
    std::uint32_t ccmr1_, ccmr2_, ccer_;
    std::uint32_t psc_, psc_active_ = 0;
    std::uint32_t arr_, arr_active_;
    std::array<std::uint32_t, 4> ccr_, ccr_active_{};
    std::uint32_t dcr_, dmar_, or_;

    // Counting state: the position at `anchor_`, a timer clock edge.
    bool clocked_ = true;
    bool running_ = false;               // CEN and clocked
    std::uint32_t cnt_ = 0, pc_ = 0;
    Tick anchor_ = 0;
    Tick cycles_per_tick_ = 1;
    Tick next_at_ = kNever;

    std::array<bool, 4> ref_{};          // OCxREF as last worked out
    bool out1_ = false;                  // channel 1's output as last reported
};

}  // namespace board
