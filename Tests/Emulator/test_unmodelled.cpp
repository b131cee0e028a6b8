// What the emulated board says when firmware reaches past the model: each
// access it does not cover, and each fault, with the peripheral, the
// register and field, the access, and the instruction and its function.
// A small image (images/reach.s) makes the accesses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "emulator/emulator.h"

namespace {

using board::Gap;
using emulator::Emulator;
using emulator::Report;

// The clock-enable word and bit that the USART3 cases hand to the image. With the bit left clear,
// their accesses would be told as gated instead of as a reserved offset or an unmodelled field.
constexpr std::uint32_t kApb1enr = 0x40023840, kUsart3En = 1u << 18;
// The number goes into the image's "write" word as it stands. The expectations read it too:
// anything but kRead is a write, and kByteWrite is one byte where the others are four.
enum Op : std::uint32_t { kRead = 0, kWrite = 1, kByteWrite = 2 };

// An emulator with the image loaded, steered through the image's own variables: the test writes
// the parameters by symbol, runs, then reads "done" back.
struct Reach {
    explicit Reach(bool strict = false) : emu(REACH_TEST_IMAGE, config(strict)) {}
    // Static because it is called while emu, the one data member, is still being built.
    static emulator::EmulatorConfig config(bool strict) {
        emulator::EmulatorConfig c;
        c.board.strict = strict;
        return c;
    }
    void set(const char* symbol, std::uint32_t v) { emu.write_word(emu.address_of(symbol), v); }
    std::uint32_t word(const char* symbol) const { return emu.read_word(emu.address_of(symbol)); }
    // Runs until the image parks (or the core sits in its fault handler).
    void run(std::uint32_t target, Op op, std::uint32_t value = 0, std::uint32_t enable = 0, std::uint32_t bits = 0,
             std::uint32_t times = 1) {
        set("target", target);
        set("write", op);
        set("value", value);
        set("enable", enable);
        set("enable_bits", bits);
        set("times", times);
        set("done", 0);
        // A fixed budget, not a wait for "done". The flag was cleared just before, so a 1 found
        // afterwards belongs to this run even when a Reach is used twice, and a 0 means the access
        // never got through.
        emu.run_for(20000);
    }
    std::uint32_t pc_of_access() const {
        // The one load or store in reach's loop that touches the target.
        return emu.reports().empty() ? 0 : emu.reports().front().pc;
    }
    Emulator emu;
};

// One access and the report expected of it. The name becomes part of the test's name, so it has to
// be unique and made of letters and digits.
struct GapCase {
    const char* name;
    std::uint32_t target;
    Op op;
    std::uint32_t value;
    std::uint32_t enable, bits;
    Gap gap;
    const char* peripheral;
    const char* reg;
    // For a gated access this is the enable bit that is clear, not a field of the register
    // accessed.
    const char* fields;
    const char* text;   // what the line says the model did
};

class Unmodelled : public testing::TestWithParam<GapCase> {};

TEST_P(Unmodelled, IsReportedOnceWithTheAccessAndTheInstructionAndTheBoardGoesOn) {
    const GapCase& c = GetParam();
    Reach r;
    r.run(c.target, c.op, c.value, c.enable, c.bits, 3);
    EXPECT_EQ(r.word("done"), 1u) << "the access took no fault";
    const auto& gaps = r.emu.board().unmodelled();
    // Fatal on a mismatch, because the first element is taken next.
    ASSERT_EQ(gaps.size(), 1u) << "three accesses from one instruction: one report";
    const board::UnmodelledAccess& a = gaps[0];
    EXPECT_EQ(a.gap, c.gap);
    EXPECT_EQ(a.address, c.target);
    EXPECT_EQ(a.write, c.op != kRead);
    EXPECT_EQ(a.size, c.op == kByteWrite ? 1u : 4u);
    // Holds for the reads too: their rows carry 0, which is also what the model gave them.
    EXPECT_EQ(a.value, c.value);
    EXPECT_EQ(a.peripheral, c.peripheral);
    EXPECT_EQ(a.reg, c.reg);
    EXPECT_EQ(a.fields, c.fields);
    const std::uint32_t reach = r.emu.address_of("reach");
    // The instruction is placed by a window of 0x40 bytes from the symbol, so the image can be
    // rearranged a little without touching the test.
    EXPECT_GE(a.pc, reach);
    EXPECT_LT(a.pc, reach + 0x40);
    ASSERT_EQ(r.emu.reports().size(), 1u);
    const Report& line = r.emu.reports()[0];
    EXPECT_EQ(line.kind, Report::Kind::unmodelled);
    EXPECT_EQ(line.function, "reach");
    // A substring match: rows may leave out the start of the line, such as "4-byte", and the pc
    // that is looked for separately below.
    EXPECT_NE(line.text.find(c.text), std::string::npos) << line.text;
    char pc[32];
    std::snprintf(pc, sizeof pc, "pc 0x%08x in reach", a.pc);
    EXPECT_NE(line.text.find(pc), std::string::npos) << line.text;
}

// Offsets count from the block's base: USART3 starts at 0x40004800, so 0x4000481C is reported as
// USART3+0x01c. In the CR3 row 0x80 sets bit 7 alone, DMAT, which is therefore the one field
// named.
INSTANTIATE_TEST_SUITE_P(
    EachKind, Unmodelled,
    testing::Values(
        GapCase{"PeripheralTheModelLacksRead", 0x40026400, kRead, 0, 0, 0, Gap::peripheral, "DMA2", "LISR", "",
                "4-byte read of DMA2 LISR (0x40026400), which gave 0x00000000: the model lacks DMA2"},
        GapCase{"PeripheralTheModelLacksWrite", 0x40011004, kWrite, 0x55, 0, 0, Gap::peripheral, "USART1", "DR", "",
                "4-byte write of 0x00000055 to USART1 DR (0x40011004): the model lacks USART1"},
        GapCase{"ReservedOffsetInAModelledBlock", 0x4000481C, kRead, 0, kApb1enr, kUsart3En, Gap::reserved, "USART3",
                "", "", "read of USART3+0x01c (0x4000481c), which gave 0x00000000: no register there"},
        GapCase{"ReservedOffsetByteStore", 0x40004820, kByteWrite, 0x7E, kApb1enr, kUsart3En, Gap::reserved, "USART3",
                "", "", "1-byte write of 0x7e to USART3+0x020 (0x40004820): no register there in the model, the write is lost"},
        GapCase{"FieldTheModelDoesNotImplement", 0x40004814, kWrite, 0x80, kApb1enr, kUsart3En, Gap::field, "USART3",
                "CR3", "DMAT", "write of 0x00000080 to USART3 CR3 (0x40004814): the model stores DMAT but does nothing"},
        GapCase{"WriteWhileTheClockIsOff", 0x40000000, kWrite, 1, 0, 0, Gap::gated, "TIM2", "CR1", "RCC APB1ENR TIM2EN",
                "write of 0x00000001 to TIM2 CR1 (0x40000000) while its clock is off (RCC APB1ENR TIM2EN clear)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Unmodelled, ModelledAccessesAndFieldsLeftAtResetMakeNoReport) {
    Reach r;
    // 0x401 is bits 0 and 10. DMAT, bit 7, stays 0 as at reset, so the write that is reported with
    // 0x80 passes silently here.
    r.run(0x40004814, kWrite, 0x401, kApb1enr, kUsart3En, 2);   // CR3: EIE and CTSIE, both modelled
    EXPECT_EQ(r.word("done"), 1u);
    // The message is evaluated only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(r.emu.reports().empty()) << r.emu.reports().front().text;
    r.run(0x40000000, kRead, 0, 0, 0, 1);   // a read while gated gives 0, as on the chip
    EXPECT_TRUE(r.emu.reports().empty()) << r.emu.reports().front().text;
}

TEST(Unmodelled, AddressWhereTheChipHasNothingTakesTheBusFaultAndReportsIt) {
    Reach r;
    r.run(0x40008000, kRead);
    EXPECT_EQ(r.word("done"), 0u);
    EXPECT_TRUE(r.emu.board().unmodelled().empty()) << "not the model's gap: the chip's";
    EXPECT_TRUE(r.emu.pc_in("Fault_Handler"));
    ASSERT_EQ(r.emu.reports().size(), 1u);
    const Report& f = r.emu.reports()[0];
    EXPECT_EQ(f.kind, Report::Kind::fault);
    // The report keeps the original cause although the core entered HardFault: a BusFault whose
    // handler is not enabled escalates.
    EXPECT_EQ(f.exception, board::kBusFault);
    EXPECT_EQ(f.address, 0x40008000u);
    EXPECT_EQ(f.function, "reach");
    // Compares just the part before the first semicolon, leaving the rest of the line free to
    // change.
    EXPECT_EQ(f.text.substr(0, f.text.find(";")),
              "fault: BusFault at 0x40008000 (a load or store where the chip has nothing): the core took HardFault");
}

// In strict mode one load yields two reports, in this order: the gap in the model, then the fault
// that refuses the access. Unlike the address with nothing behind it, the gap is still recorded as
// unmodelled.
TEST(Unmodelled, StrictBoardFaultsOnTheAccessAfterReportingIt) {
    Reach r(/*strict=*/true);
    r.run(0x40026400, kRead);
    EXPECT_EQ(r.word("done"), 0u);
    EXPECT_TRUE(r.emu.pc_in("Fault_Handler"));
    ASSERT_EQ(r.emu.reports().size(), 2u);
    EXPECT_EQ(r.emu.reports()[0].kind, Report::Kind::unmodelled);
    EXPECT_NE(r.emu.reports()[0].text.find("DMA2 LISR"), std::string::npos);
    EXPECT_EQ(r.emu.reports()[1].kind, Report::Kind::fault);
    EXPECT_EQ(r.emu.reports()[1].address, 0x40026400u);
    EXPECT_EQ(r.emu.reports()[1].pc, r.emu.reports()[0].pc) << "the same instruction";
    EXPECT_NE(r.emu.reports()[1].text.find("BusFault at 0x40026400 (an access the model does not cover, refused by --strict)"),
              std::string::npos) << r.emu.reports()[1].text;
}

// Strict is the harder setting: an access taken for the firmware's would be both reported and
// refused, so success with no reports rules out both.
TEST(Unmodelled, DebuggerAccessesAreNotTheFirmwaresAndAreNotReported) {
    Reach r(/*strict=*/true);
    std::uint8_t word[4] = {1, 2, 3, 4};
    EXPECT_TRUE(r.emu.debug_read(0x40026400, word));
    // The buffer started as 1, 2, 3, 4, whose OR is 7, so a read that left it untouched would fail
    // here. The OR is 0 only when all four bytes are.
    EXPECT_EQ(word[0] | word[1] | word[2] | word[3], 0) << "DMA2 reads as at reset";
    EXPECT_TRUE(r.emu.debug_write(0x40011004, word));
    EXPECT_TRUE(r.emu.reports().empty());
}

}  // namespace
