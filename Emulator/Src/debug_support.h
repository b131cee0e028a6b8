// What the emulator does for a debugger, beside the run loop: halting the
// core for it (at attach, when its poll asks, at a breakpoint, watchpoint,
// fault or lock-up), single steps, the breakpoints and watchpoints, and
// memory and flash as a debugger reads and writes them. The run loop asks
// it little while no debugger is attached: whether one is, whether a
// watchpoint covers the register spaces, and whether a halt is due.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "board/board.h"
#include "emulator/debugger.h"
#include "emulator/engine.h"
#include "emulator/exception_model.h"
#include "emulator/memory_map.h"

namespace emulator {

class DebugSupport final : public Engine::Watcher {
public:
    // The run loop's steps, as the debugger's support drives them.
    class RunLoop {
    public:
        // What a step does with no debugger attached.
        virtual void step_core(board::Tick horizon) = 0;
        // One run of the engine of at most `instructions`.
        virtual void run_once(board::Tick horizon, std::uint64_t instructions) = 0;

    protected:
        ~RunLoop() = default;
    };

    DebugSupport(board::Board& board, Memory& memory, Engine& engine, ExceptionModel& model, RunLoop& loop)
        : board_(board), memory_(memory), engine_(engine), model_(model), loop_(loop) {}

    // --- for the run loop -------------------------------------------------------
    bool attached() const { return debugger_ != nullptr; }
    // A watchpoint covers part of the peripheral or system spaces: the run
    // loop hands every register access to watched().
    bool watches_bus() const { return bus_watches_; }
    // A halt is due once the run ends: no run goes on through events.
    bool halt_due() const { return hit_.has_value(); }
    // A step with a debugger attached: polls it, halts for it, runs one
    // instruction or as far as the run loop goes, and halts where due.
    void step(board::Tick horizon);
    // An access a watchpoint covers (a register from the run loop, RAM from
    // the engine) ends the run after its instruction.
    void watched(bool write, std::uint32_t address, std::uint32_t size) override;
    // After a run of the engine (inline: once a run), and after the core
    // took a fault (the debugger sees it at its handler's first instruction).
    void run_ended() {
        if (debugger_ && !hit_ && engine_.breakpoint_hit() != Engine::kNoWatch)
            hit_ = DebugStop{DebugStop::Kind::breakpoint, WatchKind::write, engine_.breakpoint_hit(), 0};
    }
    void fault_taken();
    // A power-on reset: no halt due, no step under way, no lock-up seen.
    void reset();

    // --- for the emulator's interface (emulator.h) -----------------------------
    void attach(Debugger* debugger);
    bool set_breakpoint(std::uint32_t address, bool on);
    bool set_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length, bool on);
    void clear_points();
    std::size_t breakpoint_count() const { return engine_.breakpoint_count(); }
    std::size_t watchpoint_count() const { return watches_.size(); }
    bool read(std::uint32_t address, std::span<std::uint8_t> to);
    bool write(std::uint32_t address, std::span<const std::uint8_t> from);
    bool erase_flash(std::uint32_t address, std::uint32_t length);
    bool program_flash(std::uint32_t address, std::span<const std::uint8_t> data);
    void flash_programmed();

private:
    void halt(const DebugStop& s);
    board::Tick poll_interval() const;
    void single_step(board::Tick horizon);
    std::uint64_t entries() const;

    struct Watch {
        WatchKind kind;
        std::uint32_t begin, end;
        std::uint64_t hook;   // 0 for the peripheral and system spaces, watched on the bus
    };

    board::Board& board_;
    Memory& memory_;
    Engine& engine_;
    ExceptionModel& model_;
    RunLoop& loop_;

    Debugger* debugger_ = nullptr;
    bool halt_wanted_ = false;
    bool stepping_ = false;
    bool lock_reported_ = false;
    std::optional<DebugStop> hit_;
    std::vector<Watch> watches_;
    bool bus_watches_ = false;
    board::Tick next_poll_ = 0;
};

}  // namespace emulator
