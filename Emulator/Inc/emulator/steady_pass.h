// Passes of a loop that change nothing, worked out instead of run. A pass
// runs from a register access to the next one by the same instruction. When
// every access in it was quiet (a read with no side effect of a register
// that holds its content until the next event, a write that leaves the
// register as it was), no store changed RAM, no instruction in it reached
// state beyond the core registers and flags (system registers, the
// floating-point unit, the exclusive monitor: code_table.h), and the core
// registers and flags at its end are those at its start, the next pass starts from the
// same state against the same board, so it makes the same accesses with the
// same answers and ends the same way: so does every pass up to the board's
// next event. Those are accounted for in one step; the core then carries on
// from the access that ends the last of them, at its own tick. Nothing here
// knows an address or a symbol: any loop of this kind is recognised by what
// it does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "emulator/exception_model.h"

namespace emulator {

// What a pass must leave as it found it, besides memory and the board: the
// core registers and flags (the rest only changes by instructions that keep
// a pass from being steady).
struct CoreState {
    std::array<std::uint32_t, 16> words{};   // r0-r12, SP, LR, xPSR
    bool operator==(const CoreState&) const = default;

    void read(const RegisterFile& core);
};

// The board, asked what an access would give without making it
// (board::Board::quiet_now).
class QuietBoard {
public:
    virtual bool quiet_now(std::uint32_t address, unsigned size, bool write, std::uint32_t& value) = 0;

protected:
    ~QuietBoard() = default;
};

// An access of a steady pass: `offset` instructions after the pass's first.
struct PassAccess {
    std::uint64_t offset;
    std::uint32_t address, value;
    unsigned size;
    bool write;
};

class SteadyPasses {
public:
    struct Skip {
        std::uint64_t passes = 0;   // whole passes worked out
        std::uint64_t length = 0;   // instructions of each
        // The accesses of one such pass on the board's record, [from, to):
        // the one run before them.
        std::size_t record_from = 0, record_to = 0;
        // Or a pass remembered from before, which the first of them repeats
        // from the access about to be made on; its accesses in order.
        const PassAccess* remembered = nullptr;
        std::size_t remembered_accesses = 0;
    };

    // With a board to ask, a steady pass that reads no RAM is remembered
    // across runs and events: met again at its first access with the same
    // registers, and every access of it quiet with the same answers now, it
    // is steady again at once, without a pass run to find it so.
    explicit SteadyPasses(const RegisterFile& core, QuietBoard* board = nullptr) : core_(core), board_(board) {}

    // A run of the engine starts: what the last one saw no longer holds.
    void restart();
    // Nothing more this run (a debugger, or a watch, looks at every pass).
    void stop() { done_ = true; }
    bool stopped() const { return done_; }

    // Before the access of the instruction at `pc`, the `begun`-th of the
    // run; `room`: instructions that may still begin in the run after it;
    // `changes`: a running count of what a steady pass may not hold (stores
    // that changed RAM, instructions beyond the core registers); `record`:
    // how many accesses the board has on record.
    // `stores`: store instructions run while RAM stores are not watched;
    // `memory_ops`: a running count of load and store instructions that may
    // reach RAM, watched or not.
    Skip before_access(std::uint32_t pc, std::uint64_t begun, std::uint64_t room, std::uint64_t changes,
                       std::size_t record, std::uint64_t stores = 0, std::uint64_t memory_ops = 0);
    // A pass was steady but for its stores, which only a watch of RAM can
    // tell apart from changes.
    bool wants_ram_watch() const { return wants_ram_watch_; }
    // After it: whether it was quiet, and its instruction, whose store went
    // to the board and not to RAM (or whose load came from it), and what it
    // was (size 0: not told, and the pass is not remembered).
    void after_access(bool quiet, bool write = false, std::uint64_t begun = 0, std::uint32_t address = 0,
                      unsigned size = 0, std::uint32_t value = 0);
    // Passes remembered so far are forgotten (the code changed).
    void forget() { remembered_count_ = 0; }
    // How many times a remembered pass was met again and taken as steady.
    std::uint64_t recalled() const { return recalled_; }

private:
    static constexpr std::size_t kPassAccesses = 8, kRemembered = 4;
    struct Remembered {
        std::uint32_t pc;
        std::uint64_t length;
        CoreState state;
        std::array<PassAccess, kPassAccesses> accesses;
        std::size_t count;
    };

    void anchor(std::uint32_t pc, std::uint64_t begun, std::uint64_t changes, std::uint64_t stores, std::uint64_t memory_ops,
                std::size_t record);
    Skip recall(std::uint32_t pc, std::uint64_t room, bool& state_read);
    bool holds_now(const Remembered& r);
    void remember(std::uint64_t length);

    const RegisterFile& core_;
    QuietBoard* board_;
    bool done_ = false;
    bool anchored_ = false;
    bool quiet_ = false;
    std::uint32_t pc_ = 0;
    std::uint64_t begun_ = 0, changes_ = 0, stores_ = 0;
    std::uint64_t board_stores_ = 0, last_write_ = 0;   // store instructions of the pass that wrote a register
    std::uint64_t board_loads_ = 0, last_read_ = 0;   // load instructions of the pass that read a register
    std::uint64_t memory_ops_ = 0;
    std::array<PassAccess, kPassAccesses> pass_{};   // the accesses of the pass since the anchor
    std::size_t pass_count_ = 0;
    bool pass_told_ = true;   // every access of it told and kept
    std::array<Remembered, kRemembered> remembered_{};
    std::size_t remembered_count_ = 0, next_slot_ = 0;
    std::uint64_t recalled_ = 0;
    bool wants_ram_watch_ = false;
    std::size_t record_ = 0;
    CoreState state_{}, now_{};
    // The last pass measured, across runs: a run with room for too few
    // passes of that length is not worth reading the core for.
    std::uint64_t last_length_ = 0;
};

}  // namespace emulator
