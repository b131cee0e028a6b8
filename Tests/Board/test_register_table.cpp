// The generic register table: what each access kind does on a word write,
// on a byte or half-word store and on a read, and what reset restores. A
// small block with one register of each kind stands in for a peripheral.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board/register_table.h"

namespace board {
namespace {

class Sample : public TableBlock<Sample> {
public:
    static constexpr std::uint32_t kData = 0x00, kFlagsW1c = 0x04, kFlagsW0c = 0x08, kStatus = 0x0C,
                                   kAction = 0x10, kCount = 0x14, kId = 0x18, kArray = 0x20, kClearOnRead = 0x30;

    Sample();

    void reset() { reset_registers(); }

    std::uint32_t data_ = 0, w1c_ = 0, w0c_ = 0, status_ = 0, rc_ = 0;
    std::vector<std::uint32_t> actions;   // words written to ACTION
    std::uint32_t count = 0;              // held by the model, not stored
    int status_reads = 0;
    std::uint32_t array_[2] = {};

private:
    static const Row kRegisters[];
    std::uint32_t& cell(std::uint32_t offset) { return array_[(offset - kArray) / 4]; }
    std::uint32_t counted(std::uint32_t) const { return count; }
    void status_read(std::uint32_t) { ++status_reads; }
    void acted(std::uint32_t, std::uint32_t, std::uint32_t value) { actions.push_back(value); }
    void count_written(std::uint32_t, std::uint32_t, std::uint32_t value) { count = value; }
};

const Sample::Row Sample::kRegisters[] = {
    {.offset = kData, .name = "DATA", .reset = 0x0000A5A5, .rw = 0x00FFFFFF, .store = &Sample::data_},
    {.offset = kFlagsW1c, .name = "W1C", .reset = 0x0000FF0F, .rw = 0x000000F0, .w1c = 0x0000FF0F,
     .store = &Sample::w1c_},
    {.offset = kFlagsW0c, .name = "W0C", .reset = 0x0000FFFF, .w0c = 0x0000FFFF, .store = &Sample::w0c_},
    {.offset = kStatus, .name = "STATUS", .reset = 0x00000303, .rc = 0x00000300, .store = &Sample::status_,
     .after_read = &Sample::status_read},
    {.offset = kAction, .name = "ACTION", .after_write = &Sample::acted},
    {.offset = kCount, .name = "COUNT", .rw = 0xFFFFFFFF, .value = &Sample::counted,
     .after_write = &Sample::count_written},
    {.offset = kId, .name = "ID", .reset = 0x12345678},
    {.offset = kArray, .name = "ARRAY0..1", .reset = 0x11, .rw = 0xFF, .cell = &Sample::cell, .words = 2},
    {.offset = kClearOnRead, .name = "RC", .reset = 0xF0, .rc = 0x30, .store = &Sample::rc_},
};

Sample::Sample() : TableBlock(kRegisters) { reset_registers(); }

TEST(RegisterTable, ResetGivesEveryStoredRegisterItsValueAndConstantsReadAsTheirs) {
    Sample s;
    EXPECT_EQ(s.read(Sample::kData), 0x0000A5A5u);
    EXPECT_EQ(s.read(Sample::kFlagsW1c), 0x0000FF0Fu);
    EXPECT_EQ(s.read(Sample::kId), 0x12345678u);
    EXPECT_EQ(s.read(Sample::kArray), 0x11u);
    EXPECT_EQ(s.read(Sample::kArray + 4), 0x11u);
    s.write(Sample::kData, 0);
    s.write(Sample::kArray + 4, 0x22);
    s.reset();
    EXPECT_EQ(s.read(Sample::kData), 0x0000A5A5u);
    EXPECT_EQ(s.read(Sample::kArray + 4), 0x11u);
}

TEST(RegisterTable, ReservedAndMisalignedOffsetsReadZeroAndIgnoreWrites) {
    Sample s;
    for (std::uint32_t offset : {0x1Cu, 0x28u, 0x100u, 0x02u}) {
        s.write(offset, 0xFFFFFFFF);
        s.write_part(offset, 0xFF, 0xFF);
        EXPECT_EQ(s.read(offset), 0u) << offset;
    }
    EXPECT_EQ(s.read(Sample::kData), 0x0000A5A5u) << "no write reached a register";
}

// The bus leaves a peripheral's interrupt line alone after a read that only
// returned a stored register; any other read may have changed the model.
TEST(RegisterTable, OnlyAReadThatReturnsAStoredRegisterChangesNothing) {
    Sample s;
    const struct {
        std::uint32_t offset;
        bool nothing;
    } cases[] = {{Sample::kData, true},        {Sample::kFlagsW1c, true}, {Sample::kFlagsW0c, true},
                 {Sample::kStatus, false},     {Sample::kClearOnRead, false}, {Sample::kCount, false},
                 {Sample::kAction, false},     {Sample::kArray, false},   {Sample::kData + 2, false},
                 {0x28, false}};
    for (const auto& c : cases) {
        std::uint32_t quiet = 0;
        EXPECT_EQ(s.read_quietly(c.offset, quiet), c.nothing) << c.offset;
        if (c.nothing) {
            EXPECT_EQ(quiet, s.peek(c.offset)) << c.offset;
        }
    }
    EXPECT_EQ(s.read(Sample::kClearOnRead), 0xF0u);
    EXPECT_EQ(s.read(Sample::kClearOnRead), 0xC0u);   // the first read cleared its flags
}

// A write that leaves the register as it holds it and that no hook acts on
// changes nothing; the bus then does nothing else either. The check itself
// writes nothing.
TEST(RegisterTable, OnlyAWriteThatLeavesAStoredRegisterAsItIsChangesNothing) {
    Sample s;
    const struct {
        const char* what;
        std::uint32_t offset, value, lanes;
        bool nothing;
    } cases[] = {
        {"data as it is", Sample::kData, 0x0000A5A5, ~0u, true},
        {"data with read-only bits other", Sample::kData, 0xFF00A5A5, ~0u, true},
        {"data changed", Sample::kData, 0x0000A5A4, ~0u, false},
        {"one-clears with zeros", Sample::kFlagsW1c, 0x000000F0 & 0x0000FF0F, ~0u, true},
        {"one-clears with a one on a set flag", Sample::kFlagsW1c, 0x00000001, ~0u, false},
        {"zero-clears with ones", Sample::kFlagsW0c, 0x0000FFFF, ~0u, true},
        {"zero-clears with a zero on a set flag", Sample::kFlagsW0c, 0x0000FFFE, ~0u, false},
        {"a byte of data as it is", Sample::kData, 0x0000A500, 0x0000FF00, true},
        {"a byte of data changed", Sample::kData, 0x0000A400, 0x0000FF00, false},
        {"a hook's register", Sample::kAction, 0, ~0u, false},
        {"a worked-out register", Sample::kCount, 0, ~0u, false},
        {"a cell", Sample::kArray, 0x11, ~0u, false},
        {"reserved", 0x28, 0, ~0u, false},
        {"misaligned", Sample::kData + 2, 0, ~0u, false},
    };
    for (const auto& c : cases) EXPECT_EQ(s.write_quietly(c.offset, c.value, c.lanes), c.nothing) << c.what;
    EXPECT_EQ(s.read(Sample::kData), 0x0000A5A5u);
    EXPECT_EQ(s.read(Sample::kFlagsW1c), 0x0000FF0Fu);
    EXPECT_EQ(s.read(Sample::kFlagsW0c), 0x0000FFFFu);
    EXPECT_TRUE(s.actions.empty());
}

struct WordCase {
    const char* name;
    std::uint32_t offset;
    std::uint32_t written;
    std::uint32_t expected;   // read back
};

class WordWrite : public ::testing::TestWithParam<WordCase> {};

TEST_P(WordWrite, EachKindOfBitTakesTheWordAsTheChipDoes) {
    const WordCase& c = GetParam();
    Sample s;
    s.write(c.offset, c.written);
    EXPECT_EQ(s.read(c.offset), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WordWrite,
    ::testing::Values(
        // Read-write bits take the word; read-only bits above them stay.
        WordCase{"ReadWriteBitsOnly", Sample::kData, 0xFFFFFFFF, 0x00FFFFFF},
        // A one clears a w1c flag, a zero leaves it; the rw nibble is stored.
        WordCase{"WriteOneClears", Sample::kFlagsW1c, 0x00000F5A, 0x0000F055},
        // A zero clears an rc_w0 flag, a one leaves it.
        WordCase{"WriteZeroClears", Sample::kFlagsW0c, 0x0000F0F0, 0x0000F0F0},
        // No storage, no content: an ID register keeps its value.
        WordCase{"ConstantIgnoresWrites", Sample::kId, 0, 0x12345678},
        // Content held by the model, written through its hook.
        WordCase{"HookHeldContent", Sample::kCount, 42, 42},
        WordCase{"ArrayCell", Sample::kArray + 4, 0x1234, 0x34}),
    [](const ::testing::TestParamInfo<WordCase>& i) { return std::string(i.param.name); });

struct PartCase {
    const char* name;
    std::uint32_t offset;
    std::uint32_t value;      // at its place in the word
    std::uint32_t lanes;      // the bytes stored
    std::uint32_t expected;   // read back
};

class PartialStore : public ::testing::TestWithParam<PartCase> {};

TEST_P(PartialStore, BytesNotStoredLeaveTheRegisterAsItWas) {
    const PartCase& c = GetParam();
    Sample s;
    s.write_part(c.offset, c.value, c.lanes);
    EXPECT_EQ(s.read(c.offset), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PartialStore,
    ::testing::Values(
        PartCase{"StorageKeepsTheOtherBytes", Sample::kData, 0x00000700, 0x0000FF00, 0x000007A5},
        // A zero in a byte not stored must not clear its rc_w0 flags.
        PartCase{"ZeroClearFlagsOutsideTheStoreStay", Sample::kFlagsW0c, 0x00000000, 0x000000FF, 0x0000FF00},
        // Nor may the ones a word read shows clear w1c flags of other bytes.
        PartCase{"OneClearFlagsOutsideTheStoreStay", Sample::kFlagsW1c, 0x00000001, 0x000000FF, 0x0000FF0E},
        PartCase{"HookHeldContentKeepsTheOtherBytes", Sample::kCount, 0x00000900, 0x0000FF00, 0x00000900}),
    [](const ::testing::TestParamInfo<PartCase>& i) { return std::string(i.param.name); });

TEST(RegisterTable, AnActionRegisterSeesOnlyTheBytesStored) {
    Sample s;
    s.write(Sample::kAction, 0xA1B2C3D4);
    s.write_part(Sample::kAction, 0x00C30000, 0x00FF0000);
    EXPECT_EQ(s.actions, (std::vector<std::uint32_t>{0xA1B2C3D4, 0x00C30000}));
    EXPECT_EQ(s.read(Sample::kAction), 0u) << "write-only";
}

TEST(RegisterTable, AReadClearsItsClearOnReadBitsAfterReturningThemAndRunsItsHook) {
    Sample s;
    EXPECT_EQ(s.read(Sample::kStatus), 0x0303u);
    EXPECT_EQ(s.read(Sample::kStatus), 0x0003u);
    EXPECT_EQ(s.status_reads, 2);
    EXPECT_EQ(s.peek(Sample::kStatus), 0x0003u);
    s.status_ = 0x0300;
    EXPECT_EQ(s.peek(Sample::kStatus), 0x0300u) << "a peek has no side effect";
    EXPECT_EQ(s.status_reads, 2);
}

// Fields named once with their access kind: the table takes its masks from
// them, names them, and tells of a write that sets one it does not model.
class Fielded : public TableBlock<Fielded> {
public:
    static constexpr Field kOn{"ON", 0, 1, FieldAccess::rw}, kMode{"MODE", 4, 3, FieldAccess::rw},
                           kDone{"DONE", 8, 1, FieldAccess::w1c}, kHeld{"HELD", 9, 1, FieldAccess::w0c},
                           kSeen{"SEEN", 10, 1, FieldAccess::rc}, kBusy{"BUSY", 11, 1, FieldAccess::ro},
                           kDma = unmodelled({"DMA", 16, 2, FieldAccess::rw});
    static constexpr Field kFields[] = {kOn, kMode, kDone, kHeld, kSeen, kBusy, kDma};
    static const Row kRegisters[];
    Fielded();
    std::uint32_t ctrl_ = 0, plain_ = 0;
};
const Fielded::Row Fielded::kRegisters[] = {
    {.offset = 0x0, .name = "CTRL", .reset = 0x0E00, .store = &Fielded::ctrl_, .fields = kFields},
    {.offset = 0x4, .name = "PLAIN", .rw = 0xFF, .store = &Fielded::plain_},
};
Fielded::Fielded() : TableBlock(kRegisters) { reset_registers(); }

struct Sink final : GapSink {
    struct Met {
        std::uint32_t offset;
        Gap gap;
        std::string fields;
    };
    void gap(const RegisterBlock& b, std::uint32_t offset, Gap g, std::uint32_t fields) override {
        met.push_back({offset, g, b.field_names(offset, fields)});
    }
    std::vector<Met> met;
};

TEST(RegisterTable, FieldsGiveTheAccessKindsOfTheirBits) {
    Fielded f;
    f.write(0x0, 0xFFFFFFFF);   // ON, MODE and DMA stored; DONE cleared; HELD, SEEN and BUSY stay
    EXPECT_EQ(f.ctrl_, 0x00030E71u);
    f.write(0x0, 0x0);          // HELD cleared by its zero
    EXPECT_EQ(f.ctrl_, 0x0C00u);
    EXPECT_EQ(f.read(0x0), 0x0C00u);
    EXPECT_EQ(f.read(0x0), 0x0800u) << "SEEN clears on a read";
    EXPECT_EQ(Fielded::kMode.of(0x50), 5u);
    EXPECT_EQ(Fielded::kMode | Fielded::kOn, 0x71u) << "a field is its mask";
}

TEST(RegisterTable, GapsGoToTheSinkByNameAndModelledOnesDoNot) {
    Fielded f;
    Sink sink;
    f.report_gaps(&sink);
    f.write(0x0, 0x71);         // modelled fields only
    f.write(0x4, 0xFF);
    EXPECT_TRUE(sink.met.empty());
    f.write(0x0, 0x2 << 16);    // DMA away from its reset value
    f.read(0x8);                // no register
    f.write_part(0xC, 0xFF, 0xFF);
    ASSERT_EQ(sink.met.size(), 3u);
    EXPECT_EQ(sink.met[0].gap, Gap::field);
    EXPECT_EQ(sink.met[0].fields, "DMA");
    EXPECT_EQ(sink.met[1].gap, Gap::reserved);
    EXPECT_EQ(sink.met[1].offset, 0x8u);
    EXPECT_EQ(sink.met[2].offset, 0xCu);
    RegisterView v;
    ASSERT_TRUE(f.view(0x0, v));
    EXPECT_EQ(v.name, "CTRL");
    EXPECT_EQ(v.fields.size(), 7u);
    EXPECT_FALSE(f.view(0x8, v));
}

TEST(RegisterTable, WordsOfAnArrayAreNamedByTheChipsNumbers) {
    EXPECT_EQ(word_name("CCR1..4", 4, 2), "CCR3");
    EXPECT_EQ(word_name("ISER", 8, 3), "ISER3");
    EXPECT_EQ(word_name("SR", 1, 0), "SR");
}

class Clashing : public TableBlock<Clashing> {
public:
    static constexpr Field kA{"A", 0, 4, FieldAccess::rw}, kB{"B", 3, 2, FieldAccess::rw};
    static constexpr Field kFields[] = {kA, kB};
    static const Row kRegisters[];
    Clashing();
    std::uint32_t r_ = 0;
};
const Clashing::Row Clashing::kRegisters[] = {{.offset = 0, .name = "R", .store = &Clashing::r_, .fields = kFields}};
Clashing::Clashing() : TableBlock(kRegisters) {}

TEST(RegisterTable, OverlappingFieldsAreRefused) { EXPECT_THROW(Clashing{}, std::logic_error); }

}  // namespace
}  // namespace board
