// The adapter to the Unicorn engine: a Cortex-M4 in Thumb state on the
// memories of a Memory, the peripheral and system spaces handed to a Bus,
// runs bounded by instruction counts, and the engine's ways of stopping
// read as what the core would do (a sleep, an exception return, a fault).
#pragma once

#include <cstdint>
#include <iterator>
#include <set>
#include <memory>
#include <vector>

#include "emulator/code_table.h"
#include "emulator/exception_model.h"
#include "emulator/memory_map.h"

struct uc_struct;

namespace emulator {

class Engine final : public RegisterFile, public CoreMemory {
public:
    // Register accesses, at the instruction that makes them.
    class Bus {
    public:
        virtual std::uint32_t read(std::uint32_t address, unsigned size) = 0;
        virtual void write(std::uint32_t address, unsigned size, std::uint32_t value) = 0;
        // The run has spent its budget, before the instruction begun() counts:
        // true when the bus has raised the budget (limit) and the run goes
        // on from there, false to end it.
        virtual bool carry_on() { return false; }
        // The core branched to `exc_return` in the run: none to leave it to
        // the end of the run, which then says so (Stop::exception_return).
        enum class Return { none, done, done_stop };
        virtual Return exception_return(std::uint32_t /*exc_return*/) { return Return::none; }

    protected:
        ~Bus() = default;
    };

    // Why a run ended, as the core sees it.
    struct Stop {
        enum class Kind { none, sleep, exception_return, fault };
        Kind kind = Kind::none;
        Fault fault{};                  // kind fault; PC already at its return address
        std::uint32_t exc_return = 0;   // kind exception_return
        std::uint32_t pc = 0;           // where PC goes first (a failed fetch's address), 0 to leave it
    };

    // What the engine leaves when a run ends, as the core's view of it is
    // worked out from.
    struct Ending {
        // The exceptions the engine raises, in QEMU's numbering.
        static constexpr int kSvc = 2, kPrefetchAbort = 3, kDataAbort = 4, kBkpt = 7, kExceptionExit = 8,
                             kNoCp = 17, kInvState = 18, kUnaligned = 22;
        // The engine's errors a run ends with, by the engine's numbers
        // (checked against its header in engine.cpp).
        static constexpr int kOk = 0, kNoMemory = 1, kReadUnmapped = 6, kWriteUnmapped = 7, kFetchUnmapped = 8,
                             kInvalidInstruction = 10, kWriteProt = 12, kReadProt = 13, kFetchProt = 14,
                             kEngineException = 21;
        int engine_exception = -1;     // -1: none
        int error = kOk;
        bool stopped = false;          // by the instruction hook (budget, watch, breakpoint)
        bool after_wfi = false;        // the instruction before end_pc is a WFI
        std::uint32_t end_pc = 0;
        std::uint32_t bad_address = 0;   // of a failed access or fetch
        bool thumb = true;             // xPSR.T
        bool handler_mode = false;
    };
    // The translation itself: no engine needed, nothing changed. Throws
    // std::runtime_error for an ending the core has no view of.
    static Stop translate(const Ending& e);

    static constexpr std::uint32_t kNoWatch = 1;   // odd, so no Thumb PC ever matches it

    Engine(Memory& memory, Bus& bus);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Registers by name (CoreReg, exception_model.h).
    void read(const CoreReg* regs, std::uint32_t* values, std::size_t n) const override;
    void write(const CoreReg* regs, const std::uint32_t* values, std::size_t n) override;
    std::uint32_t pc() const { return get(CoreReg::pc); }

    // Memory for the exception model: reads from the host buffers; frames
    // go to SRAM or CCM RAM only.
    bool load(std::uint32_t address, void* to, std::uint32_t n) const override;
    bool store(std::uint32_t address, const void* from, std::uint32_t n) override;
    // A debugger's write to flash or RAM, through the engine, which drops
    // code it translated from there.
    bool write_memory(std::uint32_t address, const void* from, std::uint32_t n);

    // Runs from PC for at most `budget` instructions, fewer when the bus
    // lowers the budget or PC reaches the watched address; returns how many
    // executed. Then `stop` says why it ended.
    std::uint64_t run(std::uint64_t budget);
    Stop stop(bool handler_mode);

    // From the bus during a run: the instructions begun so far (the one
    // making the access included), where that one is, and a lower budget,
    // which ends the run before the next instruction at the earliest.
    std::uint64_t begun() const { return counter_; }
    std::uint32_t current_pc() const { return last_hooked_; }
    void limit(std::uint64_t budget) { budget_ = budget; }
    // Instructions that may still begin in this run after the current one.
    std::uint64_t room() const { return budget_ > counter_ ? budget_ - counter_ : 0; }
    // Instructions worked out rather than run (whole passes of a loop that
    // changes nothing): counted as begun, before the current one.
    void account(std::uint64_t instructions) {
        counter_ += instructions;
        worked_out_ += instructions;
    }
    std::uint64_t worked_out() const { return worked_out_; }
    // Whether the instruction the hook is at may be inside an IT block, whose
    // state xPSR does not show while the engine runs; code outside flash may.
    bool maybe_in_it_block() const;
    // From carry_on: the instruction the hook is at did not run, the core
    // went elsewhere (an exception entered), and the run goes on from there.
    void redirected() {
        --counter_;
        last_hooked_ = kNoWatch;
    }
    // Instructions run that reach state beyond the core registers and flags
    // (code_table.h), and, once RAM stores are watched, stores that changed
    // SRAM or CCM RAM, since power-up: a pass that adds to them is not steady.
    std::uint64_t state_changes() const { return ram_changes_ + specials_; }
    // Until then every store instruction run counts, in here.
    std::uint64_t stores() const { return ram_watched_ ? 0 : stores_; }
    // Load and store instructions run that may have reached RAM
    // (code_table.h), since power-up, whether RAM stores are watched or not;
    // code outside flash counts as a state change instead.
    std::uint64_t memory_instructions() const { return loads_ + stores_; }
    // Watches RAM stores from the next run on: each is compared with what
    // the memory holds. Not from inside a run (the translated code goes).
    void watch_ram_stores();
    bool ram_stores_watched() const { return ram_watched_; }

    void watch(std::uint32_t pc) { watch_pc_ = pc; }
    std::uint32_t watched() const { return watch_pc_; }

    // Countdown loops in flash (countdown.h) done in one step instead of
    // pass by pass, within the run's budget; off, every pass runs.
    void skip_countdowns(bool on) { skip_countdowns_ = on; }
    std::uint64_t skipped() const { return skipped_; }

    // --- under a debugger ---------------------------------------------------
    // RAM accesses inside a watched range, as they happen during a run.
    class Watcher {
    public:
        virtual void watched(bool write, std::uint32_t address, std::uint32_t size) = 0;

    protected:
        ~Watcher() = default;
    };

    // Breakpoints in flash are marked in the table of what each flash
    // halfword starts, which the instruction hook looks up anyway: code
    // elsewhere in flash runs as fast as without them. Those outside flash
    // (code in SRAM) are looked up in a set. A run ends before the
    // instruction there executes, except the first one of a run that starts
    // on it after skip_breakpoint_once(), and except in runs while
    // breakpoints are ignored (single steps, which end on their count).
    bool add_breakpoint(std::uint32_t address);
    void remove_breakpoint(std::uint32_t address);
    void remove_all_breakpoints();
    bool breakpoint_at(std::uint32_t address) const;
    std::size_t breakpoint_count() const { return breakpoint_count_; }
    void skip_breakpoint_once(std::uint32_t address) { skip_breakpoint_ = address; }
    void ignore_breakpoints(bool on) { ignore_breakpoints_ = on; }
    // The breakpoint that ended the last run, or kNoWatch.
    std::uint32_t breakpoint_hit() const { return breakpoint_hit_; }

    // Watches [begin, end) of SRAM or CCM RAM; returns an id for removal,
    // 0 when the engine refused.
    std::uint64_t add_memory_watch(std::uint32_t begin, std::uint32_t end, bool reads, bool writes, Watcher& watcher);
    void remove_memory_watch(std::uint64_t id);

    // The core's registers as a power-on reset leaves them, but for SP, PC,
    // xPSR and CONTROL, which the exception model's reset takes from the
    // vector table: r0-r12 and PSP zero, LR all ones, the masks clear, the
    // floating-point registers and FPSCR zero.
    void reset_core();

    // Code translated from [begin, end) is dropped: flash programmed, RAM
    // refilled.
    void drop_code(std::uint32_t begin, std::uint64_t end);
    bool code_in_sram() const { return code_in_sram_; }
    // How many times flash was written (by a debugger) since power-up.
    std::uint64_t flash_changes() const { return flash_changes_; }

private:
    struct Hooks;   // the engine's callbacks
    friend struct Hooks;
    bool after_wfi(std::uint32_t pc) const;
    bool look_closer(std::uint32_t address);
    void skip_countdown(std::uint32_t address, std::uint32_t offset);
    void code_changed(std::uint32_t begin, std::uint64_t end);
    void retranslate_all();

    struct Window {
        Engine* engine;
        std::uint32_t base;
    };

    Memory& memory_;
    Bus& bus_;
    uc_struct* uc_ = nullptr;
    Window windows_[std::size(kRegisterWindows)]{};

    // One run.
    std::uint64_t counter_ = 0;   // instructions hooked so far
    std::uint64_t budget_ = 0;    // the run stops at the hook after this many
    std::uint32_t last_hooked_ = 0;
    std::uint32_t watch_pc_ = kNoWatch;
    bool stopping_ = false;
    int engine_exception_ = -1;
    int err_ = 0;
    std::uint32_t end_pc_ = 0;
    std::uint32_t bad_address_ = 0;
    bool code_in_sram_ = false;   // the engine has translated code from SRAM
    std::uint64_t flash_changes_ = 0;

    // What each halfword of flash starts, looked up on every instruction.
    CodeTable code_;
    bool skip_countdowns_ = true;
    std::uint64_t skipped_ = 0;
    std::uint64_t worked_out_ = 0;
    std::uint64_t ram_changes_ = 0;
    std::uint64_t specials_ = 0;
    std::uint64_t stores_ = 0;
    std::uint64_t loads_ = 0;
    bool ram_watched_ = false;

    bool hit_breakpoint(std::uint32_t address);
    std::set<std::uint32_t> other_breakpoints_;     // outside flash (code in SRAM)
    std::size_t breakpoint_count_ = 0;
    std::uint32_t skip_breakpoint_ = kNoWatch;
    std::uint32_t breakpoint_hit_ = kNoWatch;
    bool ignore_breakpoints_ = false;
    Watcher* watcher_ = nullptr;
};

}  // namespace emulator
