// Steady passes recognised at the accesses of a made-up run, over a register
// file of plain arrays: which passes count as changing nothing, and how many
// of them fit before the run must end.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "emulator/steady_pass.h"

namespace {

using emulator::CoreReg;
using emulator::SteadyPasses;

struct PassRegisters : emulator::RegisterFile {
    std::array<std::uint32_t, static_cast<std::size_t>(CoreReg::count)> r{};
    void read(const CoreReg* regs, std::uint32_t* values, std::size_t n) const override {
        for (std::size_t k = 0; k < n; ++k) values[k] = r[static_cast<std::size_t>(regs[k])];
    }
    void write(const CoreReg* regs, const std::uint32_t* values, std::size_t n) override {
        for (std::size_t k = 0; k < n; ++k) r[static_cast<std::size_t>(regs[k])] = values[k];
    }
    std::uint32_t& operator[](CoreReg reg) { return r[static_cast<std::size_t>(reg)]; }
};

constexpr std::uint32_t kLoad = 0x08000100, kStore = 0x08000104;

// Two accesses a pass, the load at instruction 10 + 20k, the store two on,
// each access putting one on the board's record.
struct PassRun {
    PassRegisters regs;
    SteadyPasses steady{regs};
    std::size_t record = 0;

    SteadyPasses::Skip access(std::uint32_t pc, std::uint64_t begun, std::uint64_t room, std::uint64_t ram = 0,
                              bool quiet = true) {
        const SteadyPasses::Skip s = steady.before_access(pc, begun, room, ram, record);
        steady.after_access(quiet);
        ++record;
        return s;
    }
    void pass(std::uint64_t k, std::uint64_t ram = 0, bool quiet = true) {
        EXPECT_EQ(access(kLoad, 10 + 20 * k, 1000, ram).passes, 0u);
        EXPECT_EQ(access(kStore, 12 + 20 * k, 1000, ram, quiet).passes, 0u);
    }
};

TEST(SteadyPasses, APassThatChangesNothingIsFollowedByAsManyMoreAsTheRunHasRoomFor) {
    PassRun run;
    run.pass(0);
    const SteadyPasses::Skip s = run.access(kLoad, 30, 95);
    EXPECT_EQ(s.passes, 4u);   // 95 instructions more: four of 20
    EXPECT_EQ(s.length, 20u);
    EXPECT_EQ(s.record_from, 0u);
    EXPECT_EQ(s.record_to, 2u);
    // Once done, nothing more this run; a new run starts afresh.
    EXPECT_EQ(run.access(kLoad, 110, 1000).passes, 0u);
    run.steady.restart();
    run.record = 0;
    run.pass(6);
    EXPECT_EQ(run.access(kLoad, 150, 1000).passes, 50u);
}

TEST(SteadyPasses, APassThatChangesAnythingIsNotRepeatedButTheNextOneMayBe) {
    struct Case {
        const char* what;
        bool quiet;
        std::uint64_t ram_after;   // the RAM change count at the pass's end
        CoreReg changed;           // set to 1 during the pass, unless r0
        std::uint32_t value;
    };
    for (const Case c : {Case{"a write that did something", false, 0, CoreReg::r0, 0},
                         Case{"a store that changed RAM", true, 1, CoreReg::r0, 0},
                         Case{"a register", true, 0, CoreReg::r5, 1},
                         Case{"the flags", true, 0, CoreReg::xpsr, 0x40000000},
                         Case{"PRIMASK", true, 0, CoreReg::primask, 1},
                         Case{"CONTROL", true, 0, CoreReg::control, 4}}) {
        SCOPED_TRACE(c.what);
        PassRun run;
        EXPECT_EQ(run.access(kLoad, 10, 1000).passes, 0u);
        EXPECT_EQ(run.access(kStore, 12, 1000, 0, c.quiet).passes, 0u);
        run.regs[c.changed] = c.value;
        EXPECT_EQ(run.access(kLoad, 30, 1000, c.ram_after).passes, 0u);
        EXPECT_EQ(run.access(kStore, 32, 1000, c.ram_after).passes, 0u);
        EXPECT_GT(run.access(kLoad, 50, 1000, c.ram_after).passes, 0u);   // as the last one left it
    }
}

TEST(SteadyPasses, FloatingPointRegistersCountWhileTheUnitHasState) {
    for (const bool fpca : {false, true}) {
        PassRun run;
        run.regs[CoreReg::control] = fpca ? 4u : 0u;
        run.pass(0);
        run.regs[emulator::s_reg(20)] = 0x3F800000;
        // Without floating-point state no instruction of the unit ran: the
        // register cannot have changed, and is not read.
        EXPECT_EQ(run.access(kLoad, 30, 1000).passes > 0, !fpca) << "FPCA " << fpca;
    }
}

TEST(SteadyPasses, AccessesOfOneInstructionAndRunsTooShortMakeNoPass) {
    PassRun run;
    EXPECT_EQ(run.access(kLoad, 10, 1000).passes, 0u);
    EXPECT_EQ(run.access(kLoad, 10, 1000).passes, 0u);   // a load multiple's second word
    EXPECT_EQ(run.access(kStore, 12, 1000).passes, 0u);
    EXPECT_EQ(run.access(kLoad, 30, 19).passes, 0u);      // no room for another 20
    EXPECT_EQ(run.access(kLoad, 50, 1000).passes, 0u);    // and done for this run
}

}  // namespace
