// The core under a debugger. A debugger attached to the emulator
// (Emulator::attach) is asked what to do whenever the core halts (it blocks
// there: device time stands still while it does) and is polled now and then
// while the core runs.
#pragma once

#include <cstdint>

namespace emulator {

enum class WatchKind { write, read, access };

struct DebugStop {
    enum class Kind {
        halted,        // a debugger attached, or asked for a halt
        breakpoint,    // before the instruction at `address`
        watchpoint,    // after the instruction whose access touched `address`
        step,          // one instruction done, or an exception entered instead
        fault,         // the core entered the handler of fault `exception`
        lockup,        // the core stopped for good (a fault in HardFault or NMI)
    };
    Kind kind = Kind::halted;
    WatchKind watch = WatchKind::write;
    std::uint32_t address = 0;
    int exception = 0;
};

class Debugger {
public:
    enum class Resume { run, step };
    // The core has halted; returns when the debugger resumes it.
    virtual Resume stopped(const DebugStop& stop) = 0;
    // While the core runs, about once a millisecond of device time: true
    // halts it before its next instruction.
    virtual bool poll() = 0;

protected:
    ~Debugger() = default;
};

}  // namespace emulator
