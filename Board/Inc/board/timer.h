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
#include "board/listeners.h"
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

    // The fields, each once; the rows list them with their register. Slave
    // mode, the trigger output, input capture, centre-aligned counting and
    // DMA are not modelled: their fields are stored and reported when set.
    using A = FieldAccess;
    static constexpr Field kCr1Cen{"CEN", 0, 1, A::rw}, kCr1Udis{"UDIS", 1, 1, A::rw}, kCr1Urs{"URS", 2, 1, A::rw},
        kCr1Opm{"OPM", 3, 1, A::rw}, kCr1Dir{"DIR", 4, 1, A::rw}, kCr1Arpe{"ARPE", 7, 1, A::rw};
    static constexpr Field kCr1Fields[] = {kCr1Cen, kCr1Udis, kCr1Urs, kCr1Opm, kCr1Dir,
                                           unmodelled({"CMS", 5, 2, A::rw}), kCr1Arpe,
                                           unmodelled({"CKD", 8, 2, A::rw})};
    static constexpr Field kCr2Fields[] = {unmodelled({"CCDS", 3, 1, A::rw}), unmodelled({"MMS", 4, 3, A::rw}),
                                           unmodelled({"TI1S", 7, 1, A::rw})};
    static constexpr Field kSmcrFields[] = {unmodelled({"SMS", 0, 3, A::rw}),  unmodelled({"TS", 4, 3, A::rw}),
                                            unmodelled({"MSM", 7, 1, A::rw}),  unmodelled({"ETF", 8, 4, A::rw}),
                                            unmodelled({"ETPS", 12, 2, A::rw}), unmodelled({"ECE", 14, 1, A::rw}),
                                            unmodelled({"ETP", 15, 1, A::rw})};
    static constexpr Field kDierFields[] = {{"UIE", 0, 1, A::rw},   {"CC1IE", 1, 1, A::rw}, {"CC2IE", 2, 1, A::rw},
                                            {"CC3IE", 3, 1, A::rw}, {"CC4IE", 4, 1, A::rw}, {"TIE", 6, 1, A::rw},
                                            unmodelled({"UDE", 8, 1, A::rw}),   unmodelled({"CC1DE", 9, 1, A::rw}),
                                            unmodelled({"CC2DE", 10, 1, A::rw}), unmodelled({"CC3DE", 11, 1, A::rw}),
                                            unmodelled({"CC4DE", 12, 1, A::rw}), unmodelled({"TDE", 14, 1, A::rw})};
    static constexpr Field kSrUif{"UIF", 0, 1, A::w0c}, kSrTif{"TIF", 6, 1, A::w0c};
    static constexpr Field kSrFields[] = {kSrUif,
                                          {"CC1IF", 1, 1, A::w0c},
                                          {"CC2IF", 2, 1, A::w0c},
                                          {"CC3IF", 3, 1, A::w0c},
                                          {"CC4IF", 4, 1, A::w0c},
                                          kSrTif,
                                          {"CC1OF", 9, 1, A::w0c},
                                          {"CC2OF", 10, 1, A::w0c},
                                          {"CC3OF", 11, 1, A::w0c},
                                          {"CC4OF", 12, 1, A::w0c}};
    static constexpr Field kEgrUg{"UG", 0, 1, A::set}, kEgrCc1g{"CC1G", 1, 1, A::set}, kEgrCc2g{"CC2G", 2, 1, A::set},
        kEgrCc3g{"CC3G", 3, 1, A::set}, kEgrCc4g{"CC4G", 4, 1, A::set}, kEgrTg{"TG", 6, 1, A::set};
    static constexpr Field kEgrFields[] = {kEgrUg, kEgrCc1g, kEgrCc2g, kEgrCc3g, kEgrCc4g, kEgrTg};
    // Output compare: CCxS 0 (an output) is modelled, an input is not.
    static constexpr Field kCcmr1Fields[] = {unmodelled({"CC1S", 0, 2, A::rw}), unmodelled({"OC1FE", 2, 1, A::rw}),
                                             {"OC1PE", 3, 1, A::rw},             {"OC1M", 4, 3, A::rw},
                                             unmodelled({"OC1CE", 7, 1, A::rw}), unmodelled({"CC2S", 8, 2, A::rw}),
                                             unmodelled({"OC2FE", 10, 1, A::rw}), {"OC2PE", 11, 1, A::rw},
                                             {"OC2M", 12, 3, A::rw},             unmodelled({"OC2CE", 15, 1, A::rw})};
    static constexpr Field kCcmr2Fields[] = {unmodelled({"CC3S", 0, 2, A::rw}), unmodelled({"OC3FE", 2, 1, A::rw}),
                                             {"OC3PE", 3, 1, A::rw},             {"OC3M", 4, 3, A::rw},
                                             unmodelled({"OC3CE", 7, 1, A::rw}), unmodelled({"CC4S", 8, 2, A::rw}),
                                             unmodelled({"OC4FE", 10, 1, A::rw}), {"OC4PE", 11, 1, A::rw},
                                             {"OC4M", 12, 3, A::rw},             unmodelled({"OC4CE", 15, 1, A::rw})};
    static constexpr Field kCcerFields[] = {{"CC1E", 0, 1, A::rw},  {"CC1P", 1, 1, A::rw},  unmodelled({"CC1NP", 3, 1, A::rw}),
                                            {"CC2E", 4, 1, A::rw},  {"CC2P", 5, 1, A::rw},  unmodelled({"CC2NP", 7, 1, A::rw}),
                                            {"CC3E", 8, 1, A::rw},  {"CC3P", 9, 1, A::rw},  unmodelled({"CC3NP", 11, 1, A::rw}),
                                            {"CC4E", 12, 1, A::rw}, {"CC4P", 13, 1, A::rw}, unmodelled({"CC4NP", 15, 1, A::rw})};
    static constexpr Field kCntFields[] = {{"CNT", 0, 32, A::rw}};
    static constexpr Field kPscFields[] = {{"PSC", 0, 16, A::rw}};
    static constexpr Field kArrFields[] = {{"ARR", 0, 32, A::rw}};
    static constexpr Field kCcrFields[] = {{"CCR", 0, 32, A::rw}};
    static constexpr Field kDcrFields[] = {unmodelled({"DBA", 0, 5, A::rw}), unmodelled({"DBL", 8, 5, A::rw})};
    static constexpr Field kDmarFields[] = {unmodelled({"DMAB", 0, 16, A::rw})};
    static constexpr Field kOrFields[] = {unmodelled({"TI4_RMP", 6, 2, A::rw}), unmodelled({"ITR1_RMP", 10, 2, A::rw})};

    void reset() override;
    std::uint32_t read(std::uint32_t offset) override;
    bool read_quietly(std::uint32_t, std::uint32_t&) override { return false; }   // the counter catches up
    bool write_quietly(std::uint32_t, std::uint32_t, std::uint32_t) override { return false; }
    void write(std::uint32_t offset, std::uint32_t value) override;
    void write_part(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;

    // Interrupt output: a status flag with its enable in DIER.
    bool irq() const;

    // Channel 1's output (OC1REF through CC1P) changes while CC1E is set:
    // `rising` true for a rising edge. The converters' external trigger
    // "TIM5 CC1" hangs here, and whatever the bench puts on the pin.
    Listeners<Tick, bool> cc1_output;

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
