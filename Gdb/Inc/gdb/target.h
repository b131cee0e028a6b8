// What the GDB server needs of a debug target: registers in the target
// description's order, memory, flash programming, break- and watchpoints
// and a power-on reset. Running and stopping belong to the run loop that
// owns the target: it calls Server::halted() when the core stops and
// Server::poll() while it runs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gdb {

// Register numbers as the target description gives them (description.h).
enum Register : int {
    kR0 = 0, kSp = 13, kLr = 14, kPc = 15, kXpsr = 16,
    kMsp, kPsp, kPrimask, kBasepri, kFaultmask, kControl,
    kD0, kFpscr = kD0 + 16,
    kRegisterCount
};

enum class BreakKind { software = 0, hardware = 1, write = 2, read = 3, access = 4 };

struct MemoryRegion {
    enum class Type { ram, rom, flash };
    Type type;
    std::uint32_t start;
    std::uint32_t length;
    std::uint32_t block = 0;   // flash: erase block size
};

// Why the core stopped.
struct Stop {
    enum class Kind {
        halted,        // at power-up or reset, or on a new debugger's arrival
        breakpoint,    // software or hardware: `address` is the PC
        watchpoint,    // after an access: `watch` says which kind, `address` what it touched
        step,          // one instruction done (or an exception entered)
        interrupted,   // Ctrl-C
        fault,         // a fault handler was entered: `note` says which and why
        lockup,        // the core stopped for good: a fault it could not take
    };
    Kind kind = Kind::halted;
    BreakKind watch = BreakKind::write;
    std::uint32_t address = 0;
    std::string note;
};

class DebugTarget {
public:
    virtual ~DebugTarget() = default;

    // Register `n` (32 bits, or 64 for d0-d15); nothing for a number the
    // description does not have.
    virtual std::optional<std::uint64_t> read_register(int n) = 0;
    virtual bool write_register(int n, std::uint64_t value) = 0;

    // Memory as the core sees it; false when any byte has nothing behind it
    // (or, for writes, cannot be written with a plain store, as flash).
    virtual bool read_memory(std::uint32_t address, std::span<std::uint8_t> to) = 0;
    virtual bool write_memory(std::uint32_t address, std::span<const std::uint8_t> from) = 0;

    virtual std::vector<MemoryRegion> memory_map() const = 0;
    // Flash programming as a probe does it: erase whole blocks, program
    // (bits only go from 1 to 0), and at the end make the core see it.
    virtual bool erase_flash(std::uint32_t address, std::uint32_t length) = 0;
    virtual bool program_flash(std::uint32_t address, std::span<const std::uint8_t> data) = 0;
    virtual void flash_done() = 0;

    // False when it cannot be set (a code address with no memory, too many).
    virtual bool insert(BreakKind kind, std::uint32_t address, std::uint32_t length) = 0;
    virtual bool remove(BreakKind kind, std::uint32_t address, std::uint32_t length) = 0;
    virtual void remove_all() = 0;

    // Power-on reset of the whole board; the core waits at its reset vector.
    virtual void power_on_reset() = 0;
    // One line for `monitor` commands and stop notes: where the core is.
    virtual std::string describe_state() = 0;

    // For `monitor unmodelled`: what the target met that its model does not
    // cover, and the faults it took, a line each.
    virtual std::string unmodelled() { return "this target keeps no such list\n"; }
    // For `monitor peripheral NAME`: its registers and their fields with
    // their values, read without side effects; nothing for a name it does
    // not know.
    virtual std::optional<std::string> peripheral(std::string_view) { return std::nullopt; }
    // What follows "no modelled peripheral NAME" for a name `peripheral`
    // does not know: why, and which it knows.
    virtual std::string peripheral_hint(std::string_view) { return ""; }
};

}  // namespace gdb
