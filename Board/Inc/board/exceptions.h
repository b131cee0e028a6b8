// The interrupt controller (NVIC registers) and the core's exception state as
// the front ends need it. Exception numbers are the core's: 2 NMI,
// 3 HardFault, 4..6 faults, 11 SVCall, 12 DebugMonitor, 14 PendSV,
// 15 SysTick, 16 + n device interrupt n.
//
// Device lines are levels: while a peripheral holds its line high and the
// interrupt is not active, it is pending; when its handler returns with the
// line still high, it is pending again. A line that drops before its handler
// is entered leaves the interrupt pending, as on the chip.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "board/register_table.h"

namespace board {

// The core's exception numbers.
inline constexpr int kNmi = 2, kHardFault = 3, kMemManage = 4, kBusFault = 5, kUsageFault = 6, kSvCall = 11,
                     kDebugMonitor = 12, kPendSv = 14, kSysTick = 15, kFirstDevice = 16;

inline constexpr int kDeviceInterrupts = 82;
inline constexpr int kExceptionCount = kFirstDevice + kDeviceInterrupts;
inline constexpr int kNoException = 0;
inline constexpr int kPriorityBits = 4;   // implemented bits of a priority byte (the top ones)

class Exceptions : public TableBlock<Exceptions> {
public:
    // NVIC registers, offsets from kBase (ISER .. IP, STIR at kStir).
    static constexpr std::uint32_t kBase = 0xE000E100, kStir = 0xE00;
    Exceptions();
    // Nothing pending, active or enabled, every priority 0; the watcher
    // stays.
    void reset() override;

    // Set by the board from the peripherals' interrupt outputs, after every
    // access and event, so it is kept inline.
    void set_line(int irq, bool high) {
        if (irq < 0 || irq >= kDeviceInterrupts) return;
        const int e = 16 + irq;
        put(line_, e, high);
        if (high && !get(active_, e)) set_pending(e, true);
    }
    bool line(int irq) const;

    // Called with an exception's number each time its pending or active
    // state changes, for a trace; one watcher, an empty function removes it.
    void watch(std::function<void(int exception)> watcher) { watcher_ = std::move(watcher); }

    // Core exceptions raised by the core or by software (NMI, HardFault,
    // PendSV, SysTick); device interrupts pend through their lines or ISPR.
    // A configurable fault (4..6) that is not enabled in SHCSR escalates to
    // HardFault.
    void pend(int exception);
    void unpend(int exception);

    // The exception the core takes now, or kNoException: the most urgent
    // pending and enabled one whose group priority is above the execution
    // priority; among equals the lower number. PRIMASK leaves only NMI and
    // HardFault.
    int next_to_take(bool primask_set = false) const {
        // Asked after every access: nothing pending is the usual answer.
        return pending_count_ == 0 ? kNoException : next_pending_to_take(primask_set);
    }
    // A fault the core raises synchronously (a configurable fault, SVCall or
    // HardFault itself): pended as itself when it is enabled and its group
    // priority is above the execution priority (PRIMASK counting as 0),
    // otherwise escalated to HardFault. Returns what was pended, or
    // kNoException when HardFault cannot be taken either (a fault in NMI or
    // HardFault: the core locks up).
    int raise_fault(int exception, bool primask_set = false);
    void enter(int exception);   // pending -> active
    void leave(int exception);   // active cleared; a line still high pends again

    int execution_priority() const;   // 256 in thread mode with nothing active
    int current() const;              // the exception last entered and not left, or 0
    int active_count() const { return depth_; }
    int highest_pending() const;      // most urgent pending and enabled one, or 0
    bool any_device_pending() const;
    bool active(int exception) const;
    bool pending(int exception) const;
    bool enabled(int irq) const;
    std::uint8_t priority_byte(int irq) const;
    int priority(int exception) const;   // -3, -2, -1 or the byte

    // Priority grouping and system exception priorities live in the SCB;
    // the board gives the controller the view it needs.
    void set_prigroup(unsigned prigroup) { prigroup_ = prigroup & 7u; }
    unsigned prigroup() const { return prigroup_; }
    void set_system_priority(int exception, std::uint8_t byte);
    std::uint8_t system_priority(int exception) const;
    void set_fault_enabled(int exception, bool on);   // MemManage, BusFault, UsageFault
    bool fault_enabled(int exception) const;

private:
    static const Row kRegisters[];
    std::uint32_t enabled_word(std::uint32_t offset) const;
    std::uint32_t pending_word(std::uint32_t offset) const;
    std::uint32_t active_word(std::uint32_t offset) const;
    std::uint32_t priority_word(std::uint32_t offset) const;
    void iser_written(std::uint32_t offset, std::uint32_t, std::uint32_t value);
    void icer_written(std::uint32_t offset, std::uint32_t, std::uint32_t value);
    void ispr_written(std::uint32_t offset, std::uint32_t, std::uint32_t value);
    void icpr_written(std::uint32_t offset, std::uint32_t, std::uint32_t value);
    void ip_written(std::uint32_t offset, std::uint32_t, std::uint32_t value);
    void stir_written(std::uint32_t, std::uint32_t, std::uint32_t value);

    static constexpr int kWords = (kExceptionCount + 31) / 32;
    using Bits = std::array<std::uint32_t, kWords>;
    static bool get(const Bits& b, int n) { return (b[n >> 5] >> (n & 31)) & 1u; }
    static void put(Bits& b, int n, bool v) {
        if (v) b[n >> 5] |= 1u << (n & 31);
        else b[n >> 5] &= ~(1u << (n & 31));
    }

    int next_pending_to_take(bool primask_set) const;
    int group_priority(int priority) const;
    bool takeable(int exception) const;            // enabled, or always on
    std::uint32_t device_word(const Bits& b, int word) const;

    void set_pending(int e, bool v) {
        if (get(pending_, e) == v) return;
        put(pending_, e, v);
        pending_count_ += v ? 1 : -1;
        if (watcher_) watcher_(e);
    }
    void set_active(int e, bool v) {
        if (get(active_, e) == v) return;
        put(active_, e, v);
        if (watcher_) watcher_(e);
    }

    Bits pending_{};
    int pending_count_ = 0;  // bits set in pending_
    Bits active_{};
    Bits enabled_{};         // exception-numbered; device ones from ISER
    Bits line_{};            // exception-numbered
    std::array<int, kExceptionCount> stack_{};   // active ones in order of entry
    int depth_ = 0;
    std::array<std::uint8_t, kExceptionCount> priority_{};   // bytes for 4..97
    unsigned prigroup_ = 0;
    std::function<void(int)> watcher_;
};

}  // namespace board
