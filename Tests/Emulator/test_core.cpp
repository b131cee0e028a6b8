// The emulated core's exception model, on a small hand-written image: what a
// debugger on the board would see of frames, priorities, faults and sleep.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "emulator/emulator.h"
#include "emulator/engine.h"

namespace {

using emulator::CoreReg;
using emulator::Emulator;
using Kind = emulator::ExceptionEvent::Kind;

// Runs small scenarios on an emulated Cortex-M core and checks what it leaves in registers, RAM,
// stacked frames, system registers and the exception trace. A CoreImage owns one emulator and
// writes the scenario number into the image's RAM before the core is run; a test then runs to a
// label or for a number of ticks, often pends an interrupt through the board's bus, and compares.
// The tests of countdown loops and polling loops run the same code twice, with the shortcuts on
// and off, and demand the same state and times. The translation of engine endings is checked
// without an image, from values built by hand.
constexpr std::uint32_t kIser0 = 0xE000E100, kIspr0 = 0xE000E200, kIpr = 0xE000E400, kAircr = 0xE000ED0C,
                        kCfsr = 0xE000ED28, kHfsr = 0xE000ED2C, kBfar = 0xE000ED38;
// FORCED in HFSR: a configurable fault that could not be taken at its own level was escalated to
// HardFault.
constexpr std::uint32_t kHfsrForced = 1u << 30;
// Bits of xPSR. Bit 24 is the Thumb state; bit 9 means something only in a stacked xPSR, where it
// records that entry skipped four bytes to align the frame.
constexpr std::uint32_t kThumb = 1u << 24, kRealigned = 1u << 9;

// These values are stored as they stand in the image's scenario word, so they have to agree with
// the numbers the image was built with.
enum Scenario : std::uint32_t {
    kFramesAligned = 0,
    kFramesOffBy4 = 1,
    kFramesWithFp = 2,
    kInterrupts = 3,
    kNmi = 4,
    kFaults = 5,
    kSleep = 6,
    kCountdowns = 7,
    kPolls = 8,
};

// The test image with a scenario chosen, as a debugger would set it up.
struct CoreImage {
    // fast: the steady passes and the runs through events too.
    explicit CoreImage(Scenario s, bool skip_countdowns = true, bool fast = true)
        : emu(CORE_TEST_IMAGE, traced(skip_countdowns, fast)) {
        set("scenario", s);
        // With these at zero a test need set only the words it is about. Zero in chain_from
        // matches no handler, as handlers are known by exception numbers such as 17.
        for (const char* word : {"fault_kind", "chain_from", "chain_to", "nmi_fault"}) set(word, 0);
    }

    // Static because it is called in the initialiser list, before emu exists. Countdown skipping
    // has its own switch; the other three shortcuts go on and off together, so a run with nothing
    // skipped needs both arguments false.
    static emulator::EmulatorConfig traced(bool skip_countdowns, bool fast) {
        emulator::EmulatorConfig c;
        c.trace_exceptions = true;
        c.skip_countdowns = skip_countdowns;
        c.skip_steady_passes = c.run_through_events = c.return_inside_runs = fast;
        return c;
    }
    std::uint32_t at(const char* symbol) const { return emu.address_of(symbol); }
    std::uint32_t word(const char* symbol) const { return emu.read_word(at(symbol)); }
    void set(const char* symbol, std::uint32_t v) { emu.write_word(at(symbol), v); }
    // log_count says how many words of log are filled, and they lie 4 bytes apart. The core stands
    // still while this reads, so count and words belong together.
    std::vector<std::uint32_t> log() const {
        std::vector<std::uint32_t> words;
        for (std::uint32_t k = 0; k < word("log_count"); ++k) words.push_back(emu.read_word(at("log") + 4 * k));
        return words;
    }
    // Drops the times, so that expected sequences can be written as plain pairs. Tests that
    // measure cycles go to exception_trace() itself.
    std::vector<std::pair<Kind, int>> trace() const {
        std::vector<std::pair<Kind, int>> t;
        for (const auto& e : emu.exception_trace()) t.emplace_back(e.kind, e.exception);
        return t;
    }
    // Reads upwards from the address. For an exception frame the words come out as R0, R1, R2, R3,
    // R12, LR, return address, xPSR, which is why callers take element 6 for the return address.
    std::vector<std::uint32_t> frame(std::uint32_t address, int words) const {
        std::vector<std::uint32_t> f;
        for (int k = 0; k < words; ++k) f.push_back(emu.read_word(address + 4u * static_cast<std::uint32_t>(k)));
        return f;
    }
    // System registers such as CFSR are reached through the board, as a load by the core would be,
    // and not through the memory access that word() uses.
    std::uint32_t bus(std::uint32_t address) { return emu.board().read(address, 4).value; }
    // ASSERT_TRUE leaves just this helper, so after a refused write the test is marked failed but
    // its next lines still run.
    void bus_write(std::uint32_t address, std::uint32_t value) { ASSERT_TRUE(emu.board().write(address, 4, value)); }

    Emulator emu;
};

// --- exception entry and return --------------------------------------------

struct FrameCase {
    const char* name;
    Scenario scenario;
    // EXC_RETURN as the handler finds it in LR. 0xFFFFFFF9 returns to thread mode on the main
    // stack with a basic frame; 0xFFFFFFE9 has bit 4 clear, which marks a frame with
    // floating-point state.
    std::uint32_t exc_return;
    // 0x20 is the eight basic words. 0x68 is 26 words: those eight, S0 to S15, FPSCR and one
    // reserved word.
    std::uint32_t frame_bytes;
    // True where SP is not a multiple of 8 at entry, so that four more bytes are skipped below it.
    bool realigned;
    bool fp;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FrameCase; without it a failure would print the parameter as raw bytes.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }


class ExceptionFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ExceptionFrame, InterruptedCodeGetsItsRegistersBackFromTheStackedFrame) {
    const FrameCase c = GetParam();
    CoreImage img(c.scenario);
    // By the label the thread has loaded the values to be preserved. The second argument is a
    // point on the board's clock and not a duration, hence the calls elsewhere that add now().
    ASSERT_TRUE(img.emu.run_until_pc(img.at("frames_spin"), 100000));

    // The order fixes the indices used below: 0 to 12 are R0 to R12, 13 is SP, 14 LR, 15 xPSR, 16
    // to 31 S0 to S15 and 32 FPSCR. A register put in the middle would shift the frame checks.
    std::vector<CoreReg> regs;
    for (int k = 0; k <= 12; ++k) regs.push_back(emulator::r_reg(k));
    regs.insert(regs.end(), {CoreReg::sp, CoreReg::lr, CoreReg::xpsr});
    if (c.fp) {
        for (int k = 0; k < 16; ++k) regs.push_back(emulator::s_reg(k));
        regs.push_back(CoreReg::fpscr);
    }
    std::vector<std::uint32_t> before;
    for (CoreReg r : regs) before.push_back(img.emu.reg(r));
    const std::uint32_t sp = img.emu.reg(CoreReg::sp);

    img.bus_write(kIspr0, 1);   // IRQ0 pending, as a peripheral would raise it
    // Looked at the moment the handler has returned, before the thread runs on.
    ASSERT_TRUE(img.emu.run_until([&] { return img.emu.exception_trace().size() == 2; }, img.emu.board().now() + 2000));

    // External interrupts start at exception 16, so IRQ0 shows as 16.
    ASSERT_EQ(img.trace(), (std::vector<std::pair<Kind, int>>{{Kind::entry, 16}, {Kind::exit, 16}}));
    EXPECT_EQ(img.emu.ipsr(), 0);
    EXPECT_EQ(img.emu.pc(), img.at("frames_spin"));
    for (std::size_t k = 0; k < regs.size(); ++k)
        EXPECT_EQ(img.emu.reg(regs[k]), before[k]) << "register #" << k << " of the list";

    EXPECT_EQ(img.word("seen_lr"), c.exc_return);
    const std::uint32_t frame = img.word("seen_sp");
    // With SP four bytes off, SP - 0x20 would still be 4 modulo 8; taking four more gives a
    // multiple of 8. The aligned cases lose just the frame: 0x20 bytes, or 0x68 with floating
    // point.
    EXPECT_EQ(frame, sp - c.frame_bytes - (c.realigned ? 4u : 0u));
    EXPECT_EQ(frame % 8, 0u);
    const std::vector<std::uint32_t> f = img.frame(frame, static_cast<int>(c.frame_bytes / 4));
    EXPECT_EQ(std::vector<std::uint32_t>(f.begin(), f.begin() + 5),
              (std::vector<std::uint32_t>{before[0], before[1], before[2], before[3], before[12]}));
    EXPECT_EQ(f[5], before[14]);                 // LR
    EXPECT_EQ(f[6], img.at("frames_spin"));      // return address
    // Bit 9 in the stacked copy tells the return to add the four bytes back. That is how SP comes
    // out equal to its old value in the loop above.
    EXPECT_EQ(f[7], before[15] | (c.realigned ? kRealigned : 0u));
    // The mask takes all four condition flags, so Z and V must be clear as well. Flags that are
    // not all alike show that the stacked word is the thread's own.
    EXPECT_EQ(f[7] & (kThumb | 0xF0000000u), kThumb | 0xA0000000u);   // N and C set by the thread
    if (c.fp) {
        // Seventeen words, 8 to 24 of the frame. Word 25 is the reserved one and is not compared.
        for (std::size_t k = 0; k < 17; ++k) EXPECT_EQ(f[8 + k], before[16 + k]) << "S0..S15, FPSCR: word " << k;
    }
}

// The lambda makes the case name part of the test name, so names must be unique and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Frames, ExceptionFrame,
    ::testing::Values(FrameCase{"AlignedStack", kFramesAligned, 0xFFFFFFF9, 0x20, false, false},
                      FrameCase{"StackFourBytesOff", kFramesOffBy4, 0xFFFFFFF9, 0x20, true, false},
                      FrameCase{"FloatingPointStateInUse", kFramesWithFp, 0xFFFFFFE9, 0x68, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- priorities, tail-chaining, pre-emption ----------------------------------

struct OrderCase {
    const char* name;
    std::uint32_t pend;          // ISPR0 bits the test sets
    // A lower value is more urgent: 0x00 goes before 0x20. On a tie the lower exception number
    // goes first.
    std::uint8_t irq1_priority, irq2_priority;
    // Sets how many priority bits count for pre-emption. At 7 none do, and the priorities only
    // order interrupts that are waiting.
    std::uint32_t prigroup;
    // The two are numbered differently: chain_from is an exception number, chain_to an interrupt
    // number. 17 and 2 mean that the handler of IRQ1 pends IRQ2, which is exception 18.
    std::uint32_t chain_from, chain_to;   // this handler pends that interrupt
    // A handler logs its exception number on the way in and that plus 0x100 on the way out, so 17
    // is followed by 0x111. A pair enclosed in another pair is a nested handler.
    std::vector<std::uint32_t> log;
    std::vector<std::pair<Kind, int>> trace;
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }


class InterruptOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(InterruptOrder, HandlersRunInPriorityOrderAndNestOnlyAboveTheRunningOne) {
    const OrderCase& c = GetParam();
    CoreImage img(kInterrupts);
    img.set("chain_from", c.chain_from);
    img.set("chain_to", c.chain_to);
    // The core ignores a write to AIRCR without 0x05FA in its upper half. PRIGROUP starts at bit
    // 8.
    img.bus_write(kAircr, 0x05FA0000u | (c.prigroup << 8));
    // One priority byte per interrupt: IRQ1's is bits 8 to 15 and IRQ2's bits 16 to 23. A priority
    // of 0x20 for IRQ1 alone gives 0x2000.
    img.bus_write(kIpr, std::uint32_t{c.irq1_priority} << 8 | std::uint32_t{c.irq2_priority} << 16);
    ASSERT_TRUE(img.emu.run_until_pc(img.at("interrupts_loop"), 10000));

    // One write pends both interrupts at the same moment, so the order of the handlers comes from
    // priority and number and not from arrival.
    img.bus_write(kIspr0, c.pend);
    img.emu.run_for(3000);

    EXPECT_EQ(img.log(), c.log);
    EXPECT_EQ(img.trace(), c.trace);
    EXPECT_EQ(img.emu.ipsr(), 0);
    EXPECT_GT(img.emu.reg(CoreReg::r4), 0u);   // thread mode runs on afterwards
}

constexpr std::uint32_t kIrq1 = 1u << 1, kIrq2 = 1u << 2;
// The second handler starts with tail_chain instead of entry because the frame already on the
// stack is used again.
const std::vector<std::pair<Kind, int>> kTailChain12 = {
    {Kind::entry, 17}, {Kind::exit, 17}, {Kind::tail_chain, 18}, {Kind::exit, 18}};
const std::vector<std::pair<Kind, int>> kTailChain21 = {
    {Kind::entry, 18}, {Kind::exit, 18}, {Kind::tail_chain, 17}, {Kind::exit, 17}};

// The last two cases differ only in PRIGROUP. With 0 the more urgent IRQ2 cuts into IRQ1's handler
// and the log reads 17, 18, 0x112, 0x111; with 7 it has to wait until that handler returns.
INSTANTIATE_TEST_SUITE_P(
    Order, InterruptOrder,
    ::testing::Values(
        OrderCase{"BothPendingLowerNumberFirst", kIrq1 | kIrq2, 0, 0, 0, 0, 0,
                  {17, 0x111, 18, 0x112}, kTailChain12},
        OrderCase{"BothPendingMoreUrgentFirst", kIrq1 | kIrq2, 0x20, 0x00, 0, 0, 0,
                  {18, 0x112, 17, 0x111}, kTailChain21},
        OrderCase{"EqualPriorityPendedInsideWaits", kIrq1, 0, 0, 0, 17, 2,
                  {17, 0x111, 18, 0x112}, kTailChain12},
        OrderCase{"LowerNumberPendedInsideWaits", kIrq2, 0, 0, 0, 18, 1,
                  {18, 0x112, 17, 0x111}, kTailChain21},
        OrderCase{"MoreUrgentPendedInsidePreempts", kIrq1, 0x20, 0x00, 0, 17, 2,
                  {17, 18, 0x112, 0x111},
                  {{Kind::entry, 17}, {Kind::entry, 18}, {Kind::exit, 18}, {Kind::exit, 17}}},
        OrderCase{"NoPreemptionBitsUnderGrouping7", kIrq1, 0x20, 0x00, 7, 17, 2,
                  {17, 0x111, 18, 0x112}, kTailChain12}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TailChain, NextHandlerStartsSixCyclesAfterTheFirstReturnsWithoutUnstacking) {
    CoreImage img(kInterrupts);
    ASSERT_TRUE(img.emu.run_until_pc(img.at("interrupts_loop"), 10000));
    const std::uint32_t sp = img.emu.reg(CoreReg::sp);
    const std::uint64_t thread_before = img.emu.stats(emulator::kThread).instructions;
    img.bus_write(kIspr0, kIrq1 | kIrq2);
    // Has to be a reference to the live trace: the condition below reads its size again as the
    // core runs, and a copy would stay as it was here.
    const auto& t = img.emu.exception_trace();
    // Both handlers, and not a single thread instruction after them yet.
    ASSERT_TRUE(img.emu.run_until([&] { return t.size() >= 4; }, img.emu.board().now() + 3000));

    ASSERT_EQ(t.size(), 4u);
    // Element 1 is the first handler's exit and element 2 the tail-chain into the second.
    EXPECT_EQ(t[2].at - t[1].at, 6u);
    EXPECT_EQ(img.emu.stats(emulator::kThread).instructions, thread_before);   // no instruction between
    // Two handlers but one stacking and one unstacking, so SP is back where the thread had it.
    EXPECT_EQ(img.emu.reg(CoreReg::sp), sp);
}

// --- NMI ----------------------------------------------------------------------

TEST(Nmi, PendedThroughIcsrIsTakenRightAfterTheStoreAndReturnsToThread) {
    CoreImage img(kNmi);
    img.emu.run_for(3000);

    EXPECT_EQ(img.log(), std::vector<std::uint32_t>{2});
    EXPECT_EQ(img.trace(), (std::vector<std::pair<Kind, int>>{{Kind::entry, 2}, {Kind::exit, 2}}));
    EXPECT_EQ(img.word("seen_lr"), 0xFFFFFFF9u);
    // Word 6 is the return address. The label right behind the store shows that no further thread
    // instruction ran before the NMI was taken.
    EXPECT_EQ(img.frame(img.word("seen_sp"), 8)[6], img.at("nmi_after_store"));
    EXPECT_EQ(img.emu.ipsr(), 0);
    const std::uint32_t pc = img.emu.pc();
    // The run ends on its tick budget, anywhere in the thread's loop, so a range of four bytes is
    // accepted.
    EXPECT_TRUE(pc >= img.at("nmi_after_store") && pc < img.at("nmi_after_store") + 4) << std::hex << pc;
    EXPECT_GT(img.emu.reg(CoreReg::r4), 100u);
}

// --- faults -------------------------------------------------------------------

struct FaultCase {
    const char* name;
    std::uint32_t kind;
    const char* at;              // the instruction the frame returns to, or
    std::uint32_t at_address;    // an address when no label names it
    // Compared with the whole register, so an extra status bit fails the case too.
    std::uint32_t cfsr;
    bool bfar_valid;
    std::uint32_t bfar;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }


class Fault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Fault, EndsInHardFaultHandlerForGoodWithTheFaultingInstructionStacked) {
    const FaultCase& c = GetParam();
    CoreImage img(kFaults);
    img.set("fault_kind", c.kind);
    img.emu.run_for(5000);

    ASSERT_EQ(img.emu.ipsr(), emulator::kHardFault);
    EXPECT_TRUE(img.emu.pc_in("HardFault_Handler"));
    // SP is read inside the handler and taken as the frame's address. This holds as long as the
    // handler has pushed nothing of its own.
    const std::uint32_t return_address = img.frame(img.emu.reg(CoreReg::sp), 8)[6];
    EXPECT_EQ(return_address, c.at ? img.at(c.at) : c.at_address);
    EXPECT_EQ(img.bus(kCfsr), c.cfsr);
    EXPECT_EQ(img.bus(kHfsr), kHfsrForced);   // escalated: the configurable faults are off
    if (c.bfar_valid) {
        EXPECT_EQ(img.bus(kBfar), c.bfar);
    }

    // Nothing of configurable priority runs any more.
    img.bus_write(kIser0, kIrq1);
    // Enabled and pending, IRQ1 would be taken if its priority allowed. HardFault's fixed priority
    // of -1 keeps it waiting, and the log stays empty.
    img.bus_write(kIspr0, kIrq1);
    img.emu.run_for(100000);
    EXPECT_EQ(img.emu.ipsr(), emulator::kHardFault);
    EXPECT_TRUE(img.emu.pc_in("HardFault_Handler"));
    EXPECT_TRUE(img.log().empty());
}

constexpr std::uint32_t kPreciseBusError = (1u << 9) | (1u << 15);   // PRECISERR, BFARVALID

// CFSR holds the bus fault bits in its second byte and the usage fault bits in its upper half,
// hence shifts from 8 and from 16. Execution in peripheral space has no label to return to and
// gives the address itself.
INSTANTIATE_TEST_SUITE_P(
    Faults, Fault,
    ::testing::Values(
        FaultCase{"ReadOfUnmappedMemory", 0, "fault_read_at", 0, kPreciseBusError, true, 0x30000000},
        FaultCase{"WriteToUnmappedMemory", 1, "fault_write_at", 0, kPreciseBusError, true, 0x30000000},
        FaultCase{"ReadWhereNoRegisterIs", 2, "fault_no_register_at", 0, kPreciseBusError, true, 0x40007C00},
        FaultCase{"StoreToFlash", 3, "fault_flash_write_at", 0, kPreciseBusError, true, 0x08000000},
        FaultCase{"UndefinedInstruction", 4, "fault_undefined_at", 0, 1u << 16, false, 0},
        FaultCase{"ExecutionInPeripheralSpace", 5, nullptr, 0x40000000, 1u << 8, false, 0},
        FaultCase{"BranchOutOfThumbState", 6, "fault_arm_target", 0, 1u << 17, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// NMI has priority -2, above HardFault's -1, so a fault inside it cannot escalate any further. The
// core stops in the NMI, and the instruction count must not move over another 100000 ticks.
TEST(FaultInNmi, LocksTheCoreUp) {
    CoreImage img(kFaults);
    img.set("fault_kind", 7);
    img.emu.run_for(5000);
    ASSERT_TRUE(img.emu.locked_up());
    EXPECT_EQ(img.emu.ipsr(), emulator::kNmi);
    const std::uint64_t executed = img.emu.instructions();
    img.emu.run_for(100000);
    EXPECT_EQ(img.emu.instructions(), executed);
    EXPECT_TRUE(img.log().empty());
}

// --- sleep --------------------------------------------------------------------

TEST(Sleep, WfiWaitsForEachSysTickWrapEveryThousandCycles) {
    CoreImage img(kSleep);
    // About ten periods of 1000 cycles. The odd 500 ends the run well away from a wrap, when the
    // core is back asleep.
    img.emu.run_for(10500);

    std::vector<board::Tick> entries;
    for (const auto& e : img.emu.exception_trace())
        if (e.kind == Kind::entry && e.exception == 15) entries.push_back(e.at);
    ASSERT_GE(entries.size(), 9u);
    for (std::size_t k = 1; k < entries.size(); ++k) EXPECT_EQ(entries[k] - entries[k - 1], 1000u) << "entry " << k;
    EXPECT_TRUE(img.emu.sleeping());
    // Asleep the core runs nothing: set-up and about 30 instructions per tick.
    EXPECT_LT(img.emu.instructions(), 30u + 40u * entries.size());
    const std::vector<std::uint32_t> log = img.log();
    // Two words per entry also shows that the last handler ran to its end.
    ASSERT_EQ(log.size(), 2 * entries.size());
    for (std::size_t k = 0; k < log.size(); k += 2) EXPECT_EQ(log[k] + 0x100, log[k + 1]);
    EXPECT_EQ(log[0], 15u);
}

// --- countdown loops ----------------------------------------------------------

// What the core shows after countdown loops that SysTick keeps interrupting,
// passes skipped or run one by one.
struct CountdownState {
    board::Tick now;
    std::uint64_t instructions;
    // Filled as R0 to R7, SP, PC, xPSR, so regs[2] is R2 and regs[6] is R6.
    std::vector<std::uint32_t> regs;
    std::uint32_t tick_sum;
    std::vector<std::pair<board::Tick, int>> entries;

    // Memberwise, so a field added above takes part in the comparison by itself.
    bool operator==(const CountdownState&) const = default;
};
void PrintTo(const CountdownState& s, std::ostream* os) {
    *os << "tick " << s.now << ", " << s.instructions << " instructions, " << s.entries.size()
        << " entries, tick_sum 0x" << std::hex << s.tick_sum << ", registers";
    for (std::uint32_t r : s.regs) *os << " 0x" << r;
}

CountdownState countdown_state(CoreImage& img) {
    CountdownState s{img.emu.board().now(), img.emu.instructions(), {}, img.word("tick_sum"), {}};
    for (CoreReg r : {CoreReg::r0, CoreReg::r1, CoreReg::r2, CoreReg::r3, CoreReg::r4, CoreReg::r5, CoreReg::r6,
                      CoreReg::r7, CoreReg::sp, CoreReg::pc, CoreReg::xpsr})
        s.regs.push_back(img.emu.reg(r));
    for (const auto& e : img.emu.exception_trace())
        if (e.kind == Kind::entry) s.entries.emplace_back(e.at, e.exception);
    return s;
}

TEST(Countdowns, SkippedPassesLeaveTheStateAndTimesThatRunningThemLeaves) {
    // The first image has the shortcuts on. The second needs both arguments false, since fast
    // defaults to true.
    CoreImage skipped(kCountdowns, true), run(kCountdowns, false, false);
    for (CoreImage* img : {&skipped, &run})
        ASSERT_TRUE(img->emu.run_until_pc(img->at("countdown_endless"), 2000000));
    const CountdownState at_last_loop = countdown_state(run);
    EXPECT_EQ(countdown_state(skipped), at_last_loop);
    EXPECT_EQ(at_last_loop.regs[2], 0u);   // R2 counted down by threes from 9
    EXPECT_EQ(at_last_loop.regs[6], 4u);   // R6's SUB in an IT block: one pass, the CMP's flags
    EXPECT_GT(at_last_loop.entries.size(), 500u);   // SysTick interrupted the long one many times

    // The endless one, stopped by the run's end and by interrupts only.
    for (CoreImage* img : {&skipped, &run}) img->emu.run_for(54321);
    // The odd length of the run can end it at any point of a pass, so skipping must stop at the
    // same instruction and tick as single passes do.
    EXPECT_EQ(countdown_state(skipped), countdown_state(run));
    EXPECT_GT(skipped.emu.skipped_instructions(), 150000u);   // most of the long one
    EXPECT_EQ(run.emu.skipped_instructions(), 0u);
}

// The loop is two halfwords, a SUBS at the label and a BNE two bytes on. R7 may have dropped by
// one step of 4 only; skipping that overlooked the watched address would have taken many steps off
// it.
TEST(Countdowns, AWatchedBranchInsideTheLoopIsStillReachedOnTheFirstPass) {
    CoreImage img(kCountdowns);
    ASSERT_TRUE(img.emu.run_until_pc(img.at("countdown_endless"), 2000000));
    const std::uint32_t r7 = img.emu.reg(CoreReg::r7);
    ASSERT_TRUE(img.emu.run_until_pc(img.at("countdown_endless") + 2, img.emu.board().now() + 1000));   // the BNE
    EXPECT_EQ(img.emu.reg(CoreReg::r7), r7 - 4);
}

// --- steady passes -------------------------------------------------------------

// A polling loop under a SysTick every 1000 cycles, the fast paths on (its
// passes worked out, runs through events) or off: what the core, RAM and
// the board's record show afterwards.
struct PollCase {
    const char* name;
    std::uint32_t kind;   // poll_kind in the image
    // Whether a pass leaves registers and RAM as it found them. If so, more than half of the
    // instructions must have been worked out; if not, none may be.
    bool changes_nothing;
};
void PrintTo(const PollCase& c, std::ostream* os) { *os << c.name; }

struct PollState {
    CountdownState core;
    std::uint32_t poll_word, s0;
    std::vector<board::Access> accesses;
};

PollState poll_state(CoreImage& img) {
    return {countdown_state(img), img.word("poll_word"), img.emu.reg(CoreReg::s0), img.emu.board().accesses()};
}

class SteadyPolls : public ::testing::TestWithParam<PollCase> {};

TEST_P(SteadyPolls, AreWorkedOutOnlyWhenAPassChangesNothingAndThenLeaveWhatRunningThemLeaves) {
    auto run = [](bool fast) {
        auto img = std::make_unique<CoreImage>(kPolls, fast, fast);
        img->set("poll_kind", GetParam().kind);
        // Turned on before the first instruction, so that both lists cover the whole run.
        img->emu.board().record_accesses(true);
        img->emu.run_for(200000);
        return img;
    };
    const auto worked = run(true), each = run(false);
    const PollState a = poll_state(*worked), b = poll_state(*each);
    EXPECT_EQ(a.core, b.core);
    EXPECT_EQ(a.poll_word, b.poll_word);
    EXPECT_EQ(a.s0, b.s0);
    EXPECT_GT(a.core.entries.size(), 150u);   // SysTick ran all along
    // Has to be an ASSERT: the loop indexes both lists by the length of the first.
    ASSERT_EQ(a.accesses.size(), b.accesses.size());
    for (std::size_t k = 0; k < a.accesses.size(); ++k) {
        const board::Access &x = a.accesses[k], &y = b.accesses[k];
        // Stops at the first access that differs, since those after it would mostly differ too and
        // bury the cause.
        ASSERT_TRUE(x.at == y.at && x.address == y.address && x.size == y.size && x.value == y.value &&
                    x.write == y.write)
            << "access " << k << " at tick " << y.at << " to 0x" << std::hex << y.address;
    }
    EXPECT_EQ(each->emu.steady_instructions(), 0u);
    // The else belongs to this if even without braces, because GoogleTest's macros are written to
    // be complete statements.
    if (GetParam().changes_nothing) EXPECT_GT(worked->emu.steady_instructions(), worked->emu.instructions() / 2);
    else EXPECT_EQ(worked->emu.steady_instructions(), 0u);
}

// The false cases change something on each pass: a register, a word of RAM, an FPU register, or
// the value read from a counter.
INSTANTIATE_TEST_SUITE_P(
    Loops, SteadyPolls,
    ::testing::Values(PollCase{"ReadAndWriteBack", 0, true}, PollCase{"CountingInARegister", 1, false},
                      PollCase{"CountingInRam", 2, false}, PollCase{"StoringTheSameWordToRam", 3, true},
                      PollCase{"AddingInTheFpu", 4, false}, PollCase{"ReadingACounter", 5, false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- how the engine's endings read as the core's ----------------------------

TEST(EngineEndings, ReadAsTheCoreWouldSeeThem) {
    using E = emulator::Engine::Ending;
    using Kind = emulator::Engine::Stop::Kind;
    // All but the last are CFSR bits; kDebugEvt is bit 31 of HFSR.
    constexpr std::uint32_t kIbus = 1u << 8, kPrecise = 1u << 9, kUndef = 1u << 16, kInvState = 1u << 17,
                            kNoCp = 1u << 19, kUnaligned = 1u << 24, kDebugEvt = 1u << 31;
    struct Case {
        const char* what;
        E ending;
        // Engine::Stop::Kind here: the local alias hides the one for exception events at the top.
        Kind kind;
        int exception;   // of a fault
        std::uint32_t cfsr, hfsr, exc_return, pc;
        bool bus_address;
    };
    // An engine_exception of -1 means the engine raised none, and error alone tells why it
    // stopped. The bad address is set in every ending, so cases without bus_address show that it
    // is not reported by mistake.
    auto ending = [](int exception, int error, std::uint32_t end_pc = 0x08000100, bool handler = true) {
        E e;
        e.engine_exception = exception;
        e.error = error;
        e.end_pc = end_pc;
        e.bad_address = 0x60000000;
        e.handler_mode = handler;
        return e;
    };
    // The copies are made before any flag is set, so wfi stays without stopped while the other two
    // get it below.
    E budget = ending(-1, E::kOk), wfi = budget, wfi_on_budget = budget, arm = ending(-1, E::kInvalidInstruction);
    budget.stopped = wfi_on_budget.stopped = true;
    wfi.after_wfi = wfi_on_budget.after_wfi = true;
    arm.thumb = false;
    // The engine's end_pc comes with bit 0 clear, and the translation sets it again: 0xFFFFFFF8
    // must read as 0xFFFFFFF9. The same value in thread mode is no return but a failed fetch. A
    // fetch from nothing likewise gives the bad address with bit 0 set, 0x60000001.
    const Case cases[] = {
        {"the budget spent", budget, Kind::none, 0, 0, 0, 0, 0, false},
        {"after a WFI", wfi, Kind::sleep, 0, 0, 0, 0, 0, false},
        {"the budget spent right after a WFI", wfi_on_budget, Kind::none, 0, 0, 0, 0, 0, false},
        {"exception exit flagged", ending(E::kExceptionExit, E::kEngineException, 0xFFFFFFF8), Kind::exception_return,
         0, 0, 0, 0xFFFFFFF9, 0, false},
        {"EXC_RETURN not fetched", ending(E::kPrefetchAbort, E::kEngineException, 0xFFFFFFE8), Kind::exception_return,
         0, 0, 0, 0xFFFFFFE9, 0, false},
        {"EXC_RETURN in thread mode", ending(E::kPrefetchAbort, E::kEngineException, 0xFFFFFFF8, false), Kind::fault,
         board::kBusFault, kIbus, 0, 0, 0, false},
        {"SVC", ending(E::kSvc, E::kEngineException), Kind::fault, board::kSvCall, 0, 0, 0, 0, false},
        {"BKPT", ending(E::kBkpt, E::kEngineException), Kind::fault, board::kNoException, 0, kDebugEvt, 0, 0, false},
        {"no coprocessor", ending(E::kNoCp, E::kEngineException), Kind::fault, board::kUsageFault, kNoCp, 0, 0, 0, false},
        {"invalid state", ending(E::kInvState, E::kEngineException), Kind::fault, board::kUsageFault, kInvState, 0, 0, 0,
         false},
        {"unaligned", ending(E::kUnaligned, E::kEngineException), Kind::fault, board::kUsageFault, kUnaligned, 0, 0, 0,
         false},
        {"data abort", ending(E::kDataAbort, E::kEngineException), Kind::fault, board::kBusFault, kPrecise, 0, 0, 0, false},
        {"a read of nothing", ending(-1, E::kReadUnmapped), Kind::fault, board::kBusFault, kPrecise, 0, 0, 0, true},
        {"a write to flash", ending(-1, E::kWriteProt), Kind::fault, board::kBusFault, kPrecise, 0, 0, 0, true},
        {"a fetch from nothing", ending(-1, E::kFetchUnmapped), Kind::fault, board::kBusFault, kIbus, 0, 0,
         0x60000001, false},
        {"an undefined instruction", ending(-1, E::kInvalidInstruction), Kind::fault, board::kUsageFault, kUndef, 0, 0, 0,
         false},
        {"a branch out of Thumb state", arm, Kind::fault, board::kUsageFault, kInvState, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        const emulator::Engine::Stop s = emulator::Engine::translate(c.ending);
        EXPECT_EQ(s.kind, c.kind) << c.what;
        EXPECT_EQ(s.pc, c.pc) << c.what;
        if (c.kind == Kind::exception_return) {
            EXPECT_EQ(s.exc_return, c.exc_return) << c.what;
        }
        // The fault fields are compared for faults only; the other kinds end here.
        if (c.kind != Kind::fault) continue;
        EXPECT_EQ(s.fault.exception, c.exception) << c.what;
        EXPECT_EQ(s.fault.cfsr, c.cfsr) << c.what;
        EXPECT_EQ(s.fault.hfsr, c.hfsr) << c.what;
        EXPECT_EQ(s.fault.bus_address, c.bus_address) << c.what;
        if (c.bus_address) {
            EXPECT_EQ(s.fault.address, 0x60000000u) << c.what;
        }
    }
    // Running out of memory is a failure of the engine and nothing a core could see, so it throws
    // instead of becoming a fault.
    EXPECT_THROW(emulator::Engine::translate(ending(-1, E::kNoMemory)), std::runtime_error);
}

// --- under a debugger ---------------------------------------------------------

// A debugger that lets the core run on at every stop and keeps the stops.
struct StopLog final : emulator::Debugger {
    // Keeps a copy of the stop and lets the core go on, so one run can collect several.
    Resume stopped(const emulator::DebugStop& stop) override {
        stops.push_back(stop);
        return Resume::run;
    }
    bool poll() override { return false; }
    std::vector<emulator::DebugStop> stops;
};

// Code written into flash around a breakpoint (the same code again, as a
// loader putting the image back writes it) keeps the breakpoint.
TEST(Breakpoints, StayWhenTheCodeAroundThemIsWrittenAgain) {
    CoreImage img(kCountdowns);
    const std::uint32_t loop = img.at("countdown_endless");
    ASSERT_TRUE(img.emu.run_until_pc(loop, 2000000));
    StopLog debugger;
    img.emu.attach(&debugger);
    ASSERT_TRUE(img.emu.set_breakpoint(loop + 2, true));   // the BNE
    // The word covers both halfwords of the loop, the BNE with the breakpoint included. It must
    // come after set_breakpoint, or nothing would be written over it.
    img.emu.write_word(loop, img.emu.read_word(loop));
    img.emu.run_for(100);
    // debugger is destroyed before img, so it is detached while it still exists.
    img.emu.attach(nullptr);

    ASSERT_GE(debugger.stops.size(), 2u);
    EXPECT_EQ(debugger.stops[0].kind, emulator::DebugStop::Kind::halted);   // on attaching
    EXPECT_EQ(debugger.stops[1].kind, emulator::DebugStop::Kind::breakpoint);
    EXPECT_EQ(debugger.stops[1].address, loop + 2);
}

// Code reading the chip's identity, as start-up code that checks its part
// does: the debug unit's ID code and the flash size, from the core's loads.
TEST(Identity, TheCoreLoadsTheIdCodeAndTheFlashSize) {
    CoreImage img(kSleep);
    constexpr std::uint32_t code = 0x20010000;
    // ldr r0, [r1]; ldrh r2, [r3]; b .
    const std::uint8_t program[] = {0x08, 0x68, 0x1A, 0x88, 0xFE, 0xE7};
    // The bytes are little-endian halfwords: 0x08, 0x68 is 0x6808. The branch to itself lies at
    // offset 4, where the PC must end up.
    ASSERT_TRUE(img.emu.debug_write(code, program));
    img.emu.set_reg(CoreReg::r1, 0xE0042000);
    img.emu.set_reg(CoreReg::r3, 0x1FFF7A22);
    img.emu.set_reg(CoreReg::pc, code);
    img.emu.run_for(30);
    EXPECT_EQ(img.emu.pc(), code + 4) << "no fault: spinning on the branch";
    EXPECT_EQ(img.emu.reg(CoreReg::r0), 0x10076413u);
    EXPECT_EQ(img.emu.reg(CoreReg::r2), 1024u);
}

// A power-on reset leaves every core register as the core does at power-up,
// whatever it held: the stack pointer and PC from the vector table, LR all
// ones, the rest zero (the floating-point registers too).
TEST(Reset, LeavesTheCoreRegistersAsAtPowerUp) {
    CoreImage img(kFramesWithFp);
    ASSERT_TRUE(img.emu.run_until_pc(img.at("frames_spin"), 100000));
    // Serves twice: as the list of registers to fill with junk and as the values they must have
    // after the reset.
    std::vector<std::pair<CoreReg, std::uint32_t>> expected;
    for (int k = 0; k <= 12; ++k) expected.emplace_back(emulator::r_reg(k), 0);
    for (int k = 0; k < 32; ++k) expected.emplace_back(emulator::s_reg(k), 0);
    expected.insert(expected.end(), {{CoreReg::lr, 0xFFFFFFFF}, {CoreReg::psp, 0}, {CoreReg::primask, 0},
                                     {CoreReg::basepri, 0}, {CoreReg::faultmask, 0}, {CoreReg::fpscr, 0},
                                     {CoreReg::control, 0}});
    // Counting up gives each register a different value that is neither zero nor all ones, so one
    // that the reset misses cannot pass.
    std::uint32_t junk = 0x5A5A0001;
    for (const auto& [r, v] : expected) img.emu.set_reg(r, junk++);
    img.emu.set_reg(CoreReg::sp, 0x20000400);

    img.emu.power_on_reset();
    for (const auto& [r, v] : expected)
        EXPECT_EQ(img.emu.reg(r), v) << "register #" << static_cast<int>(r) << " of CoreReg";
    EXPECT_EQ(img.emu.reg(CoreReg::sp), img.emu.read_word(0));
    EXPECT_EQ(img.emu.reg(CoreReg::msp), img.emu.read_word(0));
    // Bit 0 of the reset vector goes to the Thumb bit and not into the PC.
    EXPECT_EQ(img.emu.pc(), img.emu.read_word(4) & ~1u);
    EXPECT_EQ(img.emu.reg(CoreReg::xpsr), kThumb);
    EXPECT_EQ(img.emu.ipsr(), 0);
}

}  // namespace
