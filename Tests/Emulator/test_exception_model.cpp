// The core's exception model on its own, over a register file and a memory
// of plain arrays: no engine runs, so what it stacks, where it returns and
// when is all there is to see.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "board/board.h"
#include "emulator/exception_model.h"

namespace {

using emulator::CoreReg;
using emulator::ExceptionEvent;
using Kind = ExceptionEvent::Kind;

constexpr std::uint32_t kIser0 = 0xE000E100, kIspr0 = 0xE000E200, kCfsr = 0xE000ED28;
constexpr std::uint32_t kRamBase = 0x20000000, kRamSize = 0x400;
// Bit 0 marks Thumb code in a vector. The tests expect pc to keep it, so pc is compared with these
// odd values as they stand.
constexpr std::uint32_t kHandler0 = 0x08000101, kHandler1 = 0x08000201, kUsageHandler = 0x08000301;
constexpr std::uint32_t kThreadPc = 0x08000400;

// A flat array indexed by CoreReg, so copying the struct snapshots every register at once.
struct Registers : emulator::RegisterFile {
    std::array<std::uint32_t, static_cast<std::size_t>(CoreReg::count)> r{};
    // regs and values run in parallel: values[k] belongs to regs[k], in whatever order the caller
    // lists them.
    void read(const CoreReg* regs, std::uint32_t* values, std::size_t n) const override {
        for (std::size_t k = 0; k < n; ++k) values[k] = r[static_cast<std::size_t>(regs[k])];
    }
    void write(const CoreReg* regs, const std::uint32_t* values, std::size_t n) override {
        for (std::size_t k = 0; k < n; ++k) r[static_cast<std::size_t>(regs[k])] = values[k];
    }
    std::uint32_t& operator[](CoreReg reg) { return r[static_cast<std::size_t>(reg)]; }
};

// A vector table at 0 and a little RAM for the stack.
struct Memories : emulator::CoreMemory {
    std::array<std::uint32_t, 32> vectors{};
    // The fill makes a stack word that was never stored read as 0xA5A5A5A5, which matches no value
    // a test expects in a frame.
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(kRamSize, 0xA5);
    bool load(std::uint32_t address, void* to, std::uint32_t n) const override {
        // The table spans 128 bytes from address 0, so a 4-byte load at 0x40 gives vectors[16],
        // the entry of IRQ0.
        if (address + n <= sizeof vectors) {
            std::memcpy(to, reinterpret_cast<const std::uint8_t*>(vectors.data()) + address, n);
            return true;
        }
        // The lower bound comes first so the subtraction cannot wrap. A word at 0x200003FC still
        // fits (0x3FC + 4 = 0x400); one at 0x20000400 does not.
        if (address < kRamBase || address - kRamBase + n > kRamSize) return false;
        std::memcpy(to, ram.data() + (address - kRamBase), n);
        return true;
    }
    // Only RAM can be written: a store to the vector table at 0 returns false like any other
    // address outside RAM.
    bool store(std::uint32_t address, const void* from, std::uint32_t n) override {
        if (address < kRamBase || address - kRamBase + n > kRamSize) return false;
        std::memcpy(ram.data() + (address - kRamBase), from, n);
        return true;
    }
    // A failed load marks the test as failed but lets it go on, with 0 as the word.
    std::uint32_t word(std::uint32_t address) const {
        std::uint32_t v = 0;
        EXPECT_TRUE(load(address, &v, 4)) << std::hex << address;
        return v;
    }
};

struct Core {
    Core() : model(board, regs, memory, emulator::ExceptionTiming{}, true) {
        memory.vectors[0] = kRamBase + kRamSize;
        memory.vectors[1] = kThreadPc | 1u;
        memory.vectors[board::kUsageFault] = kUsageHandler;
        memory.vectors[16] = kHandler0;
        memory.vectors[17] = kHandler1;
        // The vectors have to be filled in before this, since reset loads the stack pointer from
        // word 0 and pc from word 1.
        model.reset();
        // Each register gets its own value, r0 = 0x1000 up to r12 = 0x100C, so a swapped or
        // skipped word in a frame shows up.
        for (int k = 0; k <= 12; ++k) regs.r[static_cast<std::size_t>(k)] = 0x1000u + static_cast<std::uint32_t>(k);
        regs[CoreReg::lr] = 0x08000555;
        regs[CoreReg::xpsr] = emulator::kThumb | 0xA0000000u;   // N and C set
    }
    // Bit k stands for IRQ k, which is exception 16 + k: 0b11 pends 16 and 17. Nothing is entered
    // until take_pending is called. A failed ASSERT here leaves only this helper, not the test
    // that called it.
    void pend(std::uint32_t irqs) {
        ASSERT_TRUE(board.write(kIser0, 4, irqs));
        ASSERT_TRUE(board.write(kIspr0, 4, irqs));
    }
    std::vector<std::pair<Kind, int>> trace() const {
        std::vector<std::pair<Kind, int>> t;
        for (const ExceptionEvent& e : model.trace()) t.emplace_back(e.kind, e.exception);
        return t;
    }

    // board, regs and memory stay above model: members are constructed in declaration order, and
    // the model's constructor is handed all three.
    board::Board board;
    Registers regs;
    Memories memory;
    emulator::ExceptionModel model;
};

TEST(ExceptionModel, ResetTakesStackAndEntryFromTheVectorTable) {
    Core c;
    EXPECT_EQ(c.regs[CoreReg::msp], kRamBase + kRamSize);
    EXPECT_EQ(c.regs[CoreReg::pc], kThreadPc | 1u);
    EXPECT_EQ(c.model.ipsr(), 0);
    EXPECT_FALSE(c.model.locked());
}

struct FrameCase {
    const char* name;
    std::uint32_t sp;
    bool fp;
    std::uint32_t frame;        // where the frame goes
    // Bit 4 is clear when the frame also holds FP state: 0xFFFFFFE9 against 0xFFFFFFF9. Both
    // return to thread mode on the main stack.
    std::uint32_t exc_return;
};
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class ExceptionModelFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ExceptionModelFrame, EntryStacksTheFrameAndReturnRestoresEveryRegister) {
    const FrameCase fc = GetParam();
    Core c;
    c.regs[CoreReg::sp] = fc.sp;
    c.regs[CoreReg::pc] = kThreadPc | 1u;
    if (fc.fp) {
        // This bit says an FP context is live, which makes the entry stack the longer frame.
        c.regs[CoreReg::control] = emulator::kFpca;
        for (int k = 0; k < 16; ++k) c.regs[emulator::s_reg(k)] = 0x3F800000u + static_cast<std::uint32_t>(k);
        c.regs[CoreReg::fpscr] = 0x03000000;
    }
    // Taken after the last register is set up, because the end of the test compares the whole file
    // with it.
    const Registers before = c.regs;
    const board::Tick t0 = c.board.now();

    c.pend(1u);
    c.model.take_pending();
    EXPECT_EQ(c.board.now() - t0, 12u);   // stacking and vector fetch
    EXPECT_EQ(c.model.ipsr(), 16);
    EXPECT_EQ(c.regs[CoreReg::sp], fc.frame);
    EXPECT_EQ(c.regs[CoreReg::lr], fc.exc_return);
    EXPECT_EQ(c.regs[CoreReg::pc], kHandler0);
    EXPECT_EQ(c.regs[CoreReg::xpsr], emulator::kThumb | 0xA0000000u | 16u);
    // Entry clears the bit, so the handler starts with no FP context; the final comparison checks
    // that the return sets it again.
    EXPECT_EQ(c.regs[CoreReg::control] & emulator::kFpca, 0u);

    // The frame must start on a multiple of 8. With sp at 0x20000304 four bytes are skipped, and a
    // bit in the stacked xpsr records it so the return can add them back.
    const bool realigned = fc.sp % 8 != 0;
    const std::uint32_t expected[8] = {0x1000, 0x1001, 0x1002, 0x1003, 0x100C, 0x08000555, kThreadPc | 1u,
                                       emulator::kThumb | 0xA0000000u | (realigned ? emulator::kRealigned : 0u)};
    for (std::uint32_t k = 0; k < 8; ++k) EXPECT_EQ(c.memory.word(fc.frame + 4 * k), expected[k]) << "word " << k;
    if (fc.fp) {
        // s0 to s15 follow the 32 bytes of the basic frame and end at byte 96, where fpscr sits.
        // One reserved word brings the total to 104 bytes, 0x68.
        for (std::uint32_t k = 0; k < 16; ++k) EXPECT_EQ(c.memory.word(fc.frame + 32 + 4 * k), 0x3F800000u + k);
        EXPECT_EQ(c.memory.word(fc.frame + 96), 0x03000000u);
    }

    // The handler clobbers the caller-saved registers (the FP ones only
    // where they were stacked), then returns.
    for (CoreReg r : {CoreReg::r0, CoreReg::r1, CoreReg::r2, CoreReg::r3, CoreReg::r12}) c.regs[r] = 0xDEAD;
    if (fc.fp) c.regs[emulator::s_reg(0)] = c.regs[CoreReg::fpscr] = 0xDEAD;
    c.board.exceptions().unpend(16);
    c.model.exception_return(c.regs[CoreReg::lr], kHandler0 + 0x10);
    // 12 ticks for the entry plus 10 for the return.
    EXPECT_EQ(c.board.now() - t0, 22u);   // and unstacking
    EXPECT_EQ(c.model.ipsr(), 0);
    // Compares all registers, not just the stacked ones, so sp, control and the exception number
    // in xpsr must be back as well.
    EXPECT_EQ(c.regs.r, before.r);
    EXPECT_EQ(c.trace(), (std::vector<std::pair<Kind, int>>{{Kind::entry, 16}, {Kind::exit, 16}}));
}

// OffBy4 rounds 0x304 down to 0x300 and then takes off 0x20, landing on the same frame as Aligned;
// the FP pair does the same with 0x68.
INSTANTIATE_TEST_SUITE_P(
    Stacks, ExceptionModelFrame,
    ::testing::Values(FrameCase{"Aligned", kRamBase + 0x300, false, kRamBase + 0x300 - 0x20, 0xFFFFFFF9},
                      FrameCase{"OffBy4", kRamBase + 0x304, false, kRamBase + 0x300 - 0x20, 0xFFFFFFF9},
                      FrameCase{"WithFp", kRamBase + 0x300, true, kRamBase + 0x300 - 0x68, 0xFFFFFFE9},
                      FrameCase{"WithFpOffBy4", kRamBase + 0x304, true, kRamBase + 0x300 - 0x68, 0xFFFFFFE9}),
    [](const ::testing::TestParamInfo<FrameCase>& i) { return i.param.name; });

TEST(ExceptionModel, ReturnWithAnotherPendingChainsStraightIntoItOnTheSameFrame) {
    Core c;
    c.regs[CoreReg::sp] = kRamBase + 0x300;
    c.pend(0b11u);   // equal priority: IRQ0 first, IRQ1 cannot preempt it
    c.model.take_pending();
    ASSERT_EQ(c.model.ipsr(), 16);
    const std::uint32_t frame = c.regs[CoreReg::sp];
    const board::Tick t0 = c.board.now();

    c.model.exception_return(0xFFFFFFF9, kHandler0 + 0x10);
    // A chained entry neither unstacks nor stacks again, so it costs 6 ticks instead of 10 + 12.
    EXPECT_EQ(c.board.now() - t0, 6u);
    EXPECT_EQ(c.model.ipsr(), 17);
    EXPECT_EQ(c.regs[CoreReg::pc], kHandler1);
    EXPECT_EQ(c.regs[CoreReg::sp], frame);
    // The second handler gets the same return value as the first, since the frame below it still
    // belongs to thread mode.
    EXPECT_EQ(c.regs[CoreReg::lr], 0xFFFFFFF9u);

    c.model.exception_return(0xFFFFFFF9, kHandler1 + 0x10);
    EXPECT_EQ(c.model.ipsr(), 0);
    // Only this last return pops the frame, moving sp from 0x200002E0 back to 0x20000300.
    EXPECT_EQ(c.regs[CoreReg::sp], kRamBase + 0x300);
    EXPECT_EQ(c.trace(), (std::vector<std::pair<Kind, int>>{
                             {Kind::entry, 16}, {Kind::exit, 16}, {Kind::tail_chain, 17}, {Kind::exit, 17}}));
}

// What a trace of handler mode is told: each event with the context the
// core runs after it (0: thread mode), a tail-chain staying in handler mode.
TEST(ExceptionModel, ObserverSeesTheContextAfterEachEntryReturnAndReset) {
    Core c;
    c.regs[CoreReg::sp] = kRamBase + 0x300;
    struct Seen {
        Kind kind;
        int exception, context;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    // Registered before anything is pended so the first entry is seen. The lambda holds seen by
    // reference, so seen must be alive whenever the model reports an event.
    c.model.observe([&](const ExceptionEvent& e, int context) { seen.push_back({e.kind, e.exception, context}); });
    c.pend(0b11u);
    c.model.take_pending();
    c.model.exception_return(0xFFFFFFF9, kHandler0 + 0x10);
    c.model.exception_return(0xFFFFFFF9, kHandler1 + 0x10);
    c.pend(0b01u);
    c.model.take_pending();
    c.model.reset();   // a debugger's reset while in the handler
    // The first exit reports context 16, not 0, because another exception is chained; the exit
    // that the reset causes reports 0.
    EXPECT_EQ(seen, (std::vector<Seen>{{Kind::entry, 16, 16},
                                       {Kind::exit, 16, 16},
                                       {Kind::tail_chain, 17, 17},
                                       {Kind::exit, 17, 0},
                                       {Kind::entry, 16, 16},
                                       {Kind::exit, 16, 0}}));
}

TEST(ExceptionModel, MalformedExcReturnIsAnInvalidPcFaultAtTheBranch) {
    Core c;
    c.regs[CoreReg::sp] = kRamBase + 0x300;
    // While disabled, a UsageFault escalates to HardFault, which has no handler in this vector
    // table.
    ASSERT_TRUE(c.board.write(0xE000ED24, 4, 1u << 18));   // SHCSR: UsageFault enabled
    ASSERT_TRUE(c.board.write(0xE000E400, 4, 0x10));        // IRQ0 below it, so it preempts
    c.pend(1u);
    c.model.take_pending();
    c.board.exceptions().unpend(16);

    // The second argument is the address of the branch itself, and the fault stacks it as its
    // return address.
    c.model.exception_return(0xFFFFFFF5, kHandler0 + 0x10);   // kind 5 is no return
    EXPECT_EQ(c.model.ipsr(), board::kUsageFault);
    EXPECT_EQ(c.regs[CoreReg::pc], kUsageHandler);
    // Byte 24 is the seventh word of the frame, after r0 to r3, r12 and lr.
    EXPECT_EQ(c.memory.word(c.regs[CoreReg::sp] + 24), (kHandler0 + 0x10) | 1u);   // the stacked return address
    EXPECT_EQ(c.board.read(kCfsr, 4).value, emulator::kInvPc);
}

TEST(ExceptionModel, StackingOutsideRamLocksTheCore) {
    Core c;
    // The frame would start at 0x2FFFFFE0, where store returns false. The core then locks up
    // without entering the handler, so ipsr stays 0.
    c.regs[CoreReg::sp] = 0x30000000;
    c.pend(1u);
    c.model.take_pending();
    EXPECT_TRUE(c.model.locked());
    EXPECT_EQ(c.model.ipsr(), 0);
}

}  // namespace
