// Steady passes recognised at the accesses of a made-up run, over a register
// file of plain arrays: which passes count as changing nothing, and how many
// of them fit before the run must end.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "emulator/code_table.h"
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
        std::uint64_t changes_after;   // the engine's count at the pass's end
        CoreReg changed;           // set to 1 during the pass, unless r0
        std::uint32_t value;
    };
    for (const Case c : {Case{"a write that did something", false, 0, CoreReg::r0, 0},
                         Case{"a store that changed RAM, or a system instruction", true, 1, CoreReg::r0, 0},
                         Case{"a register", true, 0, CoreReg::r5, 1},
                         Case{"the stack pointer", true, 0, CoreReg::sp, 0x20000100},
                         Case{"the flags", true, 0, CoreReg::xpsr, 0x40000000}}) {
        SCOPED_TRACE(c.what);
        PassRun run;
        EXPECT_EQ(run.access(kLoad, 10, 1000).passes, 0u);
        EXPECT_EQ(run.access(kStore, 12, 1000, 0, c.quiet).passes, 0u);
        run.regs[c.changed] = c.value;
        EXPECT_EQ(run.access(kLoad, 30, 1000, c.changes_after).passes, 0u);
        EXPECT_EQ(run.access(kStore, 32, 1000, c.changes_after).passes, 0u);
        EXPECT_GT(run.access(kLoad, 50, 1000, c.changes_after).passes, 0u);   // as the last one left it
    }
}

// Until RAM stores are watched a store may have changed anything: the pass
// is not steady, and asks for the watch.
// Stores that wrote a register are the board's, told apart by its accesses.
TEST(SteadyPasses, StoresThatWroteARegisterLeaveThePassSteady) {
    PassRun run;
    EXPECT_EQ(run.steady.before_access(kLoad, 10, 1000, 0, 0, 5).passes, 0u);
    run.steady.after_access(true, false, 10);
    EXPECT_EQ(run.steady.before_access(kStore, 12, 1000, 0, 1, 6).passes, 0u);   // its own store counted
    run.steady.after_access(true, true, 12);
    EXPECT_GT(run.steady.before_access(kLoad, 30, 1000, 0, 2, 6).passes, 0u);
    EXPECT_FALSE(run.steady.wants_ram_watch());
}

TEST(SteadyPasses, APassWithStoresIsNotRepeatedUntilRamIsWatched) {
    PassRun run;
    EXPECT_EQ(run.steady.before_access(kLoad, 10, 1000, 0, 0, 5).passes, 0u);
    run.steady.after_access(true);
    EXPECT_EQ(run.steady.before_access(kLoad, 30, 1000, 0, 1, 6).passes, 0u);
    EXPECT_TRUE(run.steady.wants_ram_watch());
    // Watched from the next run on: the count of stores no longer comes,
    // changes of RAM do.
    run.steady.restart();
    EXPECT_EQ(run.steady.before_access(kLoad, 50, 1000, 0, 2, 0).passes, 0u);
    run.steady.after_access(true);
    EXPECT_GT(run.steady.before_access(kLoad, 70, 1000, 0, 3, 0).passes, 0u);
}

// Reading the core costs: a run with room for only a few passes of the
// length last measured runs them.
TEST(SteadyPasses, ARunWithRoomForFewPassesOfTheLoopLastMeasuredIsNotLookedAt) {
    PassRun run;
    run.pass(0);
    EXPECT_GT(run.access(kLoad, 30, 1000).passes, 0u);
    run.steady.restart();
    run.record = 0;
    EXPECT_EQ(run.access(kLoad, 10, 70).passes, 0u);   // 70: three and a half passes
    EXPECT_EQ(run.access(kStore, 12, 68).passes, 0u);
    EXPECT_EQ(run.access(kLoad, 30, 50).passes, 0u);
    run.steady.restart();
    run.pass(0);
    EXPECT_EQ(run.access(kLoad, 30, 60).passes, 3u);   // 80 at the start: looked at
}

TEST(SteadyPasses, AccessesOfOneInstructionAndRunsTooShortMakeNoPass) {
    PassRun run;
    EXPECT_EQ(run.access(kLoad, 10, 1000).passes, 0u);
    EXPECT_EQ(run.access(kLoad, 10, 1000).passes, 0u);   // a load multiple's second word
    EXPECT_EQ(run.access(kStore, 12, 1000).passes, 0u);
    EXPECT_EQ(run.access(kLoad, 30, 19).passes, 0u);      // no room for another 20
    EXPECT_EQ(run.access(kLoad, 50, 1000).passes, 0u);    // and done for this run
}

// A status register the loop reads and writes back with a flag cleared
// that is clear already: the board's answers to a pass asked without making
// it.
constexpr std::uint32_t kStatus = 0x40012000;
struct StatusRegister : emulator::QuietBoard {
    std::uint32_t value = 0x10;
    bool quiet = true;
    bool quiet_now(std::uint32_t address, unsigned size, bool write, std::uint32_t& v) override {
        if (!quiet || address != kStatus || size != 4) return false;
        if (!write) v = value;
        return true;
    }
};

// The loop's pass of 20 instructions: the load at 10 + 20k reads the status,
// the store two on writes it back; `ram_ops` more load or store
// instructions reach RAM. RAM stores are watched, so a store that leaves
// RAM as it was keeps the pass steady.
struct RememberingRun {
    PassRegisters regs;
    StatusRegister board;
    SteadyPasses steady{regs, &board};
    std::uint64_t loads = 0, stores = 0, ram_ops = 0;

    SteadyPasses::Skip load(std::uint64_t begun, std::uint64_t room) {
        ++loads;
        const SteadyPasses::Skip s = steady.before_access(kLoad, begun, room, 0, 0, 0, loads + stores + ram_ops);
        steady.after_access(true, false, begun, kStatus, 4, board.value);
        return s;
    }
    SteadyPasses::Skip store(std::uint64_t begun, std::uint64_t room) {
        ++stores;
        const SteadyPasses::Skip s = steady.before_access(kStore, begun, room, 0, 0, 0, loads + stores + ram_ops);
        steady.after_access(true, true, begun, kStatus, 4, board.value);
        return s;
    }
    // A pass found steady by running one, as without a board.
    void find(std::uint64_t ram_loads = 0, std::uint64_t ram_stores = 0) {
        EXPECT_EQ(load(10, 1000).passes, 0u);
        EXPECT_EQ(store(12, 1000).passes, 0u);
        ram_ops += ram_loads + ram_stores;
        EXPECT_EQ(load(30, 1000).passes, 50u);
        steady.restart();   // an event, an interrupt taken and left
    }
};

TEST(SteadyPasses, APassThatReadsOnlyTheBoardIsMetAgainAfterAnEventWithoutRunningOne) {
    RememberingRun run;
    run.find();
    const SteadyPasses::Skip s = run.load(410, 95);
    EXPECT_EQ(s.passes, 4u);   // from this access on, four of 20 in 95
    EXPECT_EQ(s.length, 20u);
    ASSERT_EQ(s.remembered_accesses, 2u);
    EXPECT_EQ(s.remembered[0].offset, 0u);
    EXPECT_EQ(s.remembered[0].write, false);
    EXPECT_EQ(s.remembered[1].offset, 2u);
    EXPECT_EQ(s.remembered[1].write, true);
    EXPECT_EQ(s.remembered[1].value, 0x10u);
    EXPECT_EQ(run.steady.recalled(), 1u);
    EXPECT_EQ(run.load(490, 1000).passes, 0u);   // once done, nothing more this run
}

TEST(SteadyPasses, ARememberedPassIsNotTakenAgainWhereItCouldGoOtherwise) {
    struct Case {
        const char* what;
        void (*change)(RememberingRun&);
        std::uint64_t ram_loads, ram_stores, room;
        bool at_store;
    };
    const Case cases[] = {
        {"a register differs", [](RememberingRun& r) { r.regs[CoreReg::r5] = 1; }, 0, 0, 95, false},
        {"the flags differ", [](RememberingRun& r) { r.regs[CoreReg::xpsr] = 0x40000000; }, 0, 0, 95, false},
        {"the board answers otherwise", [](RememberingRun& r) { r.board.value = 0x12; }, 0, 0, 95, false},
        {"an access would not be quiet", [](RememberingRun& r) { r.board.quiet = false; }, 0, 0, 95, false},
        {"the pass read RAM, which may have changed", [](RememberingRun&) {}, 1, 0, 95, false},
        {"the pass stored to RAM what it held then", [](RememberingRun&) {}, 0, 1, 95, false},
        {"no room for a whole pass", [](RememberingRun&) {}, 0, 0, 19, false},
        {"met at another instruction", [](RememberingRun&) {}, 0, 0, 95, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RememberingRun run;
        run.find(c.ram_loads, c.ram_stores);
        c.change(run);
        const SteadyPasses::Skip s = c.at_store ? run.store(412, c.room) : run.load(410, c.room);
        EXPECT_EQ(s.passes, 0u);
        EXPECT_EQ(run.steady.recalled(), 0u);
    }
    // Forgotten, as when the code changes.
    RememberingRun run;
    run.find();
    run.steady.forget();
    EXPECT_EQ(run.load(410, 95).passes, 0u);
}

// What the instruction hook learns of each instruction from its encoding:
// whatever reaches beyond the core registers and flags is special, so a
// pass that runs it is never worked out; a store keeps it from being worked
// out until RAM stores are watched; a load that may read RAM from being
// remembered across events (a literal load reads flash).
TEST(CodeTable, InstructionsThatReachBeyondTheCoreRegistersAreSpecialAndStoresAreTold) {
    using emulator::CodeKind;
    const struct {
        const char* what;
        std::uint16_t first, second;
        CodeKind kind;
    } cases[] = {
        {"cpsid i", 0xB672, 0, CodeKind::special},
        {"cpsie i", 0xB662, 0, CodeKind::special},
        {"msr primask, r0", 0xF380, 0x8810, CodeKind::special},
        {"msr basepri, r1", 0xF381, 0x8811, CodeKind::special},
        {"vadd.f32 s0, s0, s1", 0xEE30, 0x0A20, CodeKind::special},
        {"vmsr fpscr, r0", 0xEEE1, 0x0A10, CodeKind::special},
        {"vldr s0, [r0]", 0xED90, 0x0A00, CodeKind::special},
        {"ldrex r0, [r1]", 0xE851, 0x0F00, CodeKind::special},
        {"strex r2, r0, [r1]", 0xE841, 0x0200, CodeKind::special},
        {"strexb r2, r0, [r1]", 0xE8C1, 0x0F42, CodeKind::special},
        {"clrex", 0xF3BF, 0x8F2F, CodeKind::special},
        {"wfi", 0xBF30, 0, CodeKind::special},
        {"wfe", 0xBF20, 0, CodeKind::special},
        {"sev", 0xBF40, 0, CodeKind::special},
        {"svc 0", 0xDF00, 0, CodeKind::special},
        {"bkpt 0", 0xBE00, 0, CodeKind::special},
        {"ldr r3, [r6]", 0x6833, 0, CodeKind::load},
        {"ldr r3, [pc, #124] (the literal pool in flash)", 0x4B1F, 0, CodeKind::other},
        {"ldr.w r0, [pc, #8]", 0xF8DF, 0x0008, CodeKind::other},
        {"ldrsh r0, [r1, r2]", 0x5E88, 0, CodeKind::load},
        {"ldr r0, [sp, #4]", 0x9801, 0, CodeKind::load},
        {"str r3, [r6]", 0x6033, 0, CodeKind::store},
        {"strb r4, [r2, r3]", 0x54D4, 0, CodeKind::store},
        {"strh r0, [r1, #2]", 0x8048, 0, CodeKind::store},
        {"str r3, [sp, #4]", 0x9301, 0, CodeKind::store},
        {"stmia r0!, {r1, r2}", 0xC006, 0, CodeKind::store},
        {"str.w r3, [r8, #12]", 0xF8C8, 0x300C, CodeKind::store},
        {"strd r0, r1, [r2]", 0xE9C2, 0x0100, CodeKind::store},
        {"push.w {r4-r11, lr}", 0xE92D, 0x4FF0, CodeKind::store},
        {"ldr.w r3, [r8, #12]", 0xF8D8, 0x300C, CodeKind::load},
        {"ldrsb.w r0, [r1, #1]", 0xF991, 0x0001, CodeKind::load},
        {"ldrb r0, [r0, r2]", 0x5C80, 0, CodeKind::load},
        {"pop {r4, pc}", 0xBD10, 0, CodeKind::load},
        {"ldmia r0, {r1, r2}", 0xC806, 0, CodeKind::load},
        {"pop.w {r4-r11, pc}", 0xE8BD, 0x8FF0, CodeKind::load},
        {"bic.w r3, r3, #32", 0xF023, 0x0320, CodeKind::other},
        {"mrs r0, primask", 0xF3EF, 0x8010, CodeKind::other},
        {"nop", 0xBF00, 0, CodeKind::other},
        {"it eq", 0xBF08, 0, CodeKind::other},
        {"push {r4, lr}", 0xB510, 0, CodeKind::store},
        {"ldrd r0, r1, [r2]", 0xE9D2, 0x0100, CodeKind::load},
        {"b.n back", 0xE7DA, 0, CodeKind::other},
        {"subs r3, #1; bne back", 0x3B01, 0xD1FD, CodeKind::countdown},
    };
    for (const auto& c : cases) EXPECT_EQ(emulator::classify(c.first, c.second, false), c.kind) << c.what;
    // A SUBS that may end an IT block sets no flags there: not a countdown.
    EXPECT_EQ(emulator::classify(0x3B01, 0xD1FD, true), CodeKind::other);
}

}  // namespace
