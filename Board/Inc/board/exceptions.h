// The interrupt controller (NVIC registers) and the core's exception state as
// the front ends need it. Exception numbers are the core's: 2 NMI,
// 3 HardFault, 4..6 faults, 11 SVCall, 12 DebugMonitor, 14 PendSV,
// 15 SysTick, 16 + n device interrupt n.
//
// Device lines are levels: while a peripheral holds its line high and the
// interrupt is not active, it is pending; when its handler returns with the
// line still high, it is pending again.
#pragma once

#include <array>
#include <cstdint>

#include "board/register_block.h"

namespace board {

inline constexpr int kDeviceInterrupts = 82;
inline constexpr int kExceptionCount = 16 + kDeviceInterrupts;
inline constexpr int kNoException = 0;

class Exceptions : public RegisterBlock {
public:
    // NVIC registers, offsets from 0xE000E100 (ISER .. IP, STIR at 0xE00).
    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;

    // Set by the board from the peripherals' interrupt outputs.
    void set_line(int irq, bool high);

    // Core exceptions raised by the core or by software (NMI, HardFault,
    // PendSV, SysTick); device interrupts pend through their lines or ISPR.
    void pend(int exception);
    void unpend(int exception);

    // The exception the core takes now, or kNoException: the most urgent
    // pending and enabled one whose group priority is above the execution
    // priority; among equals the lower number.
    int next_to_take(bool primask_set = false) const;
    void enter(int exception);   // pending -> active
    void leave(int exception);   // active cleared; a line still high pends again

    int execution_priority() const;   // 256 in thread mode with nothing active
    bool active(int exception) const;
    bool pending(int exception) const;
    bool enabled(int irq) const;
    std::uint8_t priority_byte(int irq) const;

    // Priority grouping and system exception priorities live in the SCB;
    // the board gives the controller the view it needs.
    void set_prigroup(unsigned prigroup) { prigroup_ = prigroup & 7u; }
    void set_system_priority(int exception, std::uint8_t byte);

private:
    int priority_of(int exception) const;     // -3, -2, -1 or the byte
    int group_priority(int priority) const;

    std::array<bool, kExceptionCount> pending_{};
    std::array<bool, kExceptionCount> active_{};
    std::array<bool, kDeviceInterrupts> enabled_{};
    std::array<bool, kDeviceInterrupts> line_{};
    std::array<std::uint8_t, 240> ip_{};
    std::array<std::uint8_t, 16> system_priority_{};
    unsigned prigroup_ = 0;
};

}  // namespace board
