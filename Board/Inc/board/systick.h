// The core's system tick timer at 0xE000E010. The count is not stepped cycle
// by cycle: it is worked out from the clock when read, and an event is
// planned for the next wrap only while the tick interrupt is enabled.
#pragma once

#include <cstdint>

#include "board/register_table.h"
#include "board/sim_clock.h"

namespace board {

class Exceptions;

class SysTick : public TableBlock<SysTick> {
public:
    static constexpr std::uint32_t kBase = 0xE000E010;   // where the block sits
    // Offsets from kBase.
    static constexpr std::uint32_t kCtrl = 0x0, kLoad = 0x4, kVal = 0x8, kCalib = 0xC;
    static constexpr std::uint32_t kSpan = 0x10;
    // The fields, each once.
    using A = FieldAccess;
    static constexpr Field kEnable{"ENABLE", 0, 1, A::rw}, kTickInt{"TICKINT", 1, 1, A::rw},
        kClkSource{"CLKSOURCE", 2, 1, A::rw}, kCountFlag{"COUNTFLAG", 16, 1, A::ro};
    static constexpr Field kCtrlFields[] = {kEnable, kTickInt, kClkSource, kCountFlag};
    static constexpr Field kLoadFields[] = {{"RELOAD", 0, 24, A::rw}};
    static constexpr Field kValFields[] = {{"CURRENT", 0, 24, A::ro}};   // any write clears it
    static constexpr Field kCalibFields[] = {{"TENMS", 0, 24, A::ro}, {"SKEW", 30, 1, A::ro}, {"NOREF", 31, 1, A::ro}};
    // 1 ms of the 21 MHz reference (HCLK/8 at 168 MHz).
    static constexpr std::uint32_t kCalibValue = 21000;

    SysTick(SimClock& clock, Exceptions& exceptions);
    void reset() override;

    // Every write first folds the elapsed edges in, then plans the next wrap.
    void write(std::uint32_t offset, std::uint32_t value) override;
    bool write_quietly(std::uint32_t, std::uint32_t, std::uint32_t) override { return false; }

private:
    static const Row kRegisters[];
    std::uint32_t ctrl(std::uint32_t) const;
    std::uint32_t val(std::uint32_t) const { return at(clock_.now()).val; }
    std::uint32_t calib(std::uint32_t) const { return kCalibValue; }
    void ctrl_read(std::uint32_t);
    void val_written(std::uint32_t, std::uint32_t, std::uint32_t);

    struct State {
        std::uint32_t val;
        bool counted_to_zero;   // COUNTFLAG raised since the anchor
        Tick anchor;            // time of the last settled state, on an edge
    };
    Tick divider() const { return (ctrl_ & kClkSource) ? 1 : 8; }   // the reference is HCLK/8
    bool running() const { return (ctrl_ & kEnable) != 0; }
    State at(Tick t) const;      // the counter as it stands at t
    void settle();               // fold the elapsed edges into val_ and the flag
    void plan();                 // next wrap event, while TICKINT is on
    void wrap(Tick at);

    SimClock& clock_;
    Exceptions& exceptions_;
    SimClock::Slot slot_;
    std::uint32_t ctrl_;         // ENABLE, TICKINT, CLKSOURCE; COUNTFLAG kept apart
    std::uint32_t load_;
    std::uint32_t val_ = 0;
    bool count_flag_ = false;
    Tick anchor_ = 0;
};

}  // namespace board
