// The Cortex-M4 exception model the engine lacks: reset, entry with its
// stacked frame, tail-chaining, return through EXC_RETURN, synchronous
// faults with their escalation, and sleep. It works on the core through two
// small interfaces (the register file and the memory the frames go to), so
// it runs over the engine and, in tests, over plain arrays.
//
// Left out, since the firmware uses none of it: the process stack, BASEPRI
// and FAULTMASK, and the bus faults of stacking and of vector fetches (the
// core is taken as locked up instead). Floating-point state is stacked at
// entry rather than lazily, with the same registers back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "board/board.h"
#include "board/exceptions.h"
#include "board/tick.h"

namespace emulator {

// The core registers by name: those the exception model reads and writes,
// the rest of the state a pass of a loop may change, and what a debugger
// sees besides (the process stack pointer). D0-D15 are the pairs of S
// registers, S2k in the low half of Dk.
enum class CoreReg : std::uint8_t {
    r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, sp, lr, pc,
    xpsr, control, primask, msp,
    s0, s15 = s0 + 15, fpscr,
    basepri, faultmask, s16, s31 = s16 + 15,
    psp,
    count
};
inline constexpr CoreReg r_reg(int k) { return static_cast<CoreReg>(static_cast<int>(CoreReg::r0) + k); }
inline constexpr CoreReg s_reg(int k) {
    return static_cast<CoreReg>(k < 16 ? static_cast<int>(CoreReg::s0) + k : static_cast<int>(CoreReg::s16) + k - 16);
}

class RegisterFile {
public:
    // Several at once, in order: one call into an engine instead of many.
    virtual void read(const CoreReg* regs, std::uint32_t* values, std::size_t n) const = 0;
    virtual void write(const CoreReg* regs, const std::uint32_t* values, std::size_t n) = 0;

    std::uint32_t get(CoreReg r) const {
        std::uint32_t v = 0;
        read(&r, &v, 1);
        return v;
    }
    void set(CoreReg r, std::uint32_t v) { write(&r, &v, 1); }
    // PC writes keep the Thumb bit set, as a branch would (an engine takes
    // bit 0 of a PC write as the Thumb state).
    void set_pc(std::uint32_t address) { set(CoreReg::pc, address | 1u); }

protected:
    ~RegisterFile() = default;
};

// The memories the core stacks frames on and fetches vectors from.
class CoreMemory {
public:
    virtual bool load(std::uint32_t address, void* to, std::uint32_t n) const = 0;
    virtual bool store(std::uint32_t address, const void* from, std::uint32_t n) = 0;

protected:
    ~CoreMemory() = default;
};

// The fault exceptions, HardFault to UsageFault.
inline bool is_fault(int exception) { return exception >= board::kHardFault && exception <= board::kUsageFault; }

// Fault status bits (CFSR, HFSR).
inline constexpr std::uint32_t kIbusErr = 1u << 8, kPreciseErr = 1u << 9, kUndefInstr = 1u << 16,
                               kInvState = 1u << 17, kInvPc = 1u << 18, kNoCp = 1u << 19, kUnaligned = 1u << 24;
inline constexpr std::uint32_t kHfsrForced = 1u << 30, kHfsrDebugEvt = 1u << 31;

// xPSR, CONTROL and EXC_RETURN bits, and the two frame sizes.
inline constexpr std::uint32_t kThumb = 1u << 24, kRealigned = 1u << 9, kIpsrMask = 0x1FF,
                               kApsrKept = 0xF80F0000;   // NZCVQ and GE survive entry
inline constexpr std::uint32_t kFpca = 1u << 2, kSpsel = 1u << 1;
inline constexpr std::uint32_t kExcReturnBasicFrame = 1u << 4, kExcReturnThread = 1u << 3,
                               kExcReturnProcess = 1u << 2;
inline constexpr std::uint32_t kBasicFrame = 0x20, kExtendedFrame = 0x68;   // with S0-S15, FPSCR

// A synchronous fault or call, with what the fault status registers record.
struct Fault {
    int exception;        // board::kNoException: HardFault with only HFSR bits
    std::uint32_t cfsr;
    std::uint32_t hfsr;
    bool bus_address;     // BFAR holds `address`
    std::uint32_t address;
};

struct ExceptionEvent {
    enum class Kind { entry, tail_chain, exit };
    board::Tick at;
    int exception;     // the one entered, or the one left
    Kind kind;
};

// Work done in one exception (or in thread mode, index 0).
struct ContextStats {
    std::uint64_t entries = 0;        // entries, tail-chained ones included
    std::uint64_t instructions = 0;   // executed while it was the current context
};

struct ExceptionTiming {
    board::Tick entry = 12;        // stacking, vector fetch
    board::Tick exit = 10;         // unstacking
    board::Tick tail_chain = 6;    // return straight into the next handler
};

class ExceptionModel {
public:
    ExceptionModel(board::Board& board, RegisterFile& regs, CoreMemory& memory, ExceptionTiming timing,
                   bool trace_exceptions);

    // Power-up: SP from word 0, PC from word 1 of the table at address 0.
    void reset();
    // A fault taken before the next instruction; the controller decides
    // whether it escalates to HardFault or locks the core.
    void raise(Fault f);
    // Takes every pending exception that may preempt now (entries, nested).
    void take_pending();
    // A branch to `exc_return` (bit 0 set) in handler mode; `branch_pc` is
    // where the branch is, the return address of a fault on a bad value.
    void exception_return(std::uint32_t exc_return, std::uint32_t branch_pc);

    bool primask() const { return regs_.get(CoreReg::primask) & 1u; }
    int ipsr() const { return ipsr_; }
    bool asleep() const { return asleep_; }
    void sleep() { asleep_ = true; }
    void wake() { asleep_ = false; }
    bool locked() const { return locked_; }

    // Instructions executed in the current context, for the statistics.
    void count(std::uint64_t instructions) { stats_[static_cast<std::size_t>(ipsr_)].instructions += instructions; }
    const ContextStats& stats(int exception) const { return stats_.at(static_cast<std::size_t>(exception)); }
    const std::vector<ExceptionEvent>& trace() const { return trace_; }

    // Every entry, tail-chain and return as it happens, with the exception
    // the core runs after it (0: thread mode); for a trace of handler mode.
    using Observer = std::function<void(const ExceptionEvent& event, int context)>;
    void observe(Observer observer) { observer_ = std::move(observer); }

private:
    void enter(int e);
    struct HandlerStart {
        std::uint32_t xpsr, control;   // before the handler's IPSR and FPCA
        std::uint32_t sp, lr;
        bool stacked;                  // SP moved (an entry; a tail-chain keeps the frame)
    };
    void start_handler(int e, ExceptionEvent::Kind kind, const HandlerStart& start);

    board::Board& board_;
    RegisterFile& regs_;
    CoreMemory& memory_;
    ExceptionTiming timing_;
    bool trace_exceptions_;

    int ipsr_ = 0;
    bool asleep_ = false;
    bool locked_ = false;
    std::array<ContextStats, board::kExceptionCount> stats_{};
    std::vector<ExceptionEvent> trace_;
    Observer observer_;
};

}  // namespace emulator
