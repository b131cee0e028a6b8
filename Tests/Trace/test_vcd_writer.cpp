// The Value Change Dump writer on its own: what a viewer reads back, what it
// refuses, and sigrok-cli decoding a serial line written through it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "sigrok_uart.h"
#include "test_files.h"
#include "trace/vcd_writer.h"
#include "vcd_reader.h"

namespace {

using trace::VcdWriter;

// Collects what the writer hands on: text is the whole output joined, chunks the size of each
// piece. The sink keeps a pointer to this object, so it has to outlive the writer and stay where
// it is; each test declares it before its VcdWriter, which is therefore destroyed first.
struct Captured {
    std::string text;
    std::vector<std::size_t> chunks;
    VcdWriter::Sink sink() {
        return [this](std::string_view c) {
            text.append(c);
            chunks.push_back(c.size());
        };
    }
};

// A viewer shows a variable that $dumpvars leaves out as unknown (x) until its
// first value: a real with none yet, even when that value is 0.
TEST(VcdWriter, ARealWithoutAValueIsLeftOutOfTheStartUntilItsFirstChange) {
    Captured out;
    VcdWriter w(out.sink(), "1 ps");
    const auto led = w.wire("pins", "PD15");
    const auto volts = w.real("internal", "PA2", std::nullopt);
    w.start(0);
    w.set(100, led, true);
    w.set(300, volts, 0.0);
    w.set(400, volts, 0.0);   // known now: no change
    w.finish(500);

    // The search for $end starts at $dumpvars because the header's own sections end with $end too.
    // What is cut out runs up to, not including, that $end.
    const std::string dumpvars = out.text.substr(out.text.find("$dumpvars"), out.text.find("$end", out.text.find("$dumpvars")) - out.text.find("$dumpvars"));
    // The wire's starting 0 under its code "!" is the only entry; a value for PA2 would add a line
    // beginning with r.
    EXPECT_EQ(dumpvars, "$dumpvars\n0!\n") << out.text;
    const vcd_test::Dump d = vcd_test::read(out.text);
    ASSERT_TRUE(d.errors.empty()) << d.errors.front() << "\n" << out.text;
    ASSERT_EQ(d.var("PA2").changes.size(), 1u);
    EXPECT_EQ(d.var("PA2").changes[0].time, 300u);
    EXPECT_EQ(d.var("PA2").changes[0].value, 0.0);
}

TEST(VcdWriter, WritesTheHeaderTheValuesAtTheStartThenEachChangeAtItsTime) {
    Captured out;
    VcdWriter w(out.sink(), "1 ps", "two scopes");
    const auto tx = w.wire("pins", "PC10", true);
    const auto led = w.wire("pins", "PD15");
    const auto pending = w.wire("internal", "ADC_IRQ_pending");
    const auto volts = w.real("internal", "PA2", 1.65);
    w.start(0);
    w.set(100, tx, false);
    w.set(100, led, true);   // same time: one timestamp
    w.set(250, volts, 0.5);
    w.set(250, tx, false);   // no change: nothing written
    w.set(900, pending, true);
    w.set(900, tx, true);
    w.finish(1000);

    const vcd_test::Dump d = vcd_test::read(out.text);
    ASSERT_TRUE(d.errors.empty()) << d.errors.front() << "\n" << out.text;
    EXPECT_EQ(d.timescale, "1 ps");
    EXPECT_NE(d.comment.find("two scopes"), std::string::npos);
    EXPECT_EQ(d.var("PC10").scope, "pins");
    EXPECT_EQ(d.var("ADC_IRQ_pending").scope, "internal");
    EXPECT_EQ(d.var("PA2").type, "real");
    using C = std::vector<std::pair<std::uint64_t, double>>;
    // Flattens a variable to (time, value) pairs, levels as 0 or 1. The value it has at the start
    // counts as a change at time 0, so PC10, declared high, begins with {0, 1}.
    auto changes = [&](const std::string& name) {
        C c;
        for (const vcd_test::Change& k : d.var(name).changes) c.emplace_back(k.time, k.value);
        return c;
    };
    EXPECT_EQ(changes("PC10"), (C{{0, 1}, {100, 0}, {900, 1}}));
    EXPECT_EQ(changes("PD15"), (C{{0, 0}, {100, 1}}));
    EXPECT_EQ(changes("ADC_IRQ_pending"), (C{{0, 0}, {900, 1}}));
    EXPECT_EQ(changes("PA2"), (C{{0, 1.65}, {250, 0.5}}));
    EXPECT_EQ(d.last_time, 1000u);
    // #0, #100, #250, #900, #1000: the repeated value at 250 costs nothing.
    std::size_t stamps = 0;
    // A '#' counts only at the start of a line, since it is also a character that a variable's
    // code may use.
    for (std::size_t at = out.text.find("\n#"); at != std::string::npos; at = out.text.find("\n#", at + 1)) ++stamps;
    EXPECT_EQ(stamps, 5u) << out.text;
}

TEST(VcdWriter, ValuesSetBeforeTheStartAreWhatTheWindowOpensWith) {
    Captured out;
    VcdWriter w(out.sink(), "1 ps");
    const auto led = w.wire("pins", "PD14");
    const auto volts = w.real("internal", "PA2");
    // Sets before start() only update the value held: the three on PD14 leave it high, and their
    // times 10 to 30 appear nowhere in the output.
    w.set(10, led, true);
    w.set(20, led, false);
    w.set(30, led, true);
    w.set(40, volts, 3.25);
    EXPECT_TRUE(out.text.empty());   // nothing before the window
    w.start(5000);
    w.set(6000, led, false);
    w.finish(7000);

    const vcd_test::Dump d = vcd_test::read(out.text);
    ASSERT_TRUE(d.errors.empty()) << d.errors.front();
    EXPECT_EQ(d.first_time, 5000u);
    // The opening value at 5000 and the fall at 6000.
    ASSERT_EQ(d.var("PD14").changes.size(), 2u);
    EXPECT_EQ(d.var("PD14").changes[0].value, 1);
    EXPECT_EQ(d.var("PD14").changes[1].time, 6000u);
    EXPECT_EQ(d.var("PA2").changes[0].value, 3.25);
}

TEST(VcdWriter, RealsComeBackAsTheyWereSet) {
    Captured out;
    VcdWriter w(out.sink(), "1 ps");
    const auto v = w.real("internal", "PA2");
    // 1/3 has no finite decimal form, and 1e-7 and 2.5e-300 would shrink to 0 with a few fixed
    // decimals. The comparison below is exact, so the text must carry enough digits to restore the
    // same double.
    const std::vector<double> values = {1.0 / 3, 3.3, 1e-7, 0.0001, 2.5e-300};
    w.start(0);
    for (std::size_t k = 0; k < values.size(); ++k) w.set(k + 1, v, values[k]);
    w.finish(10);
    const vcd_test::Dump d = vcd_test::read(out.text);
    ASSERT_TRUE(d.errors.empty()) << d.errors.front();
    // One more than was set, for the value at the start; neighbouring values differ, so none is
    // dropped as a repeat.
    ASSERT_EQ(d.var("PA2").changes.size(), values.size() + 1);
    for (std::size_t k = 0; k < values.size(); ++k) EXPECT_EQ(d.var("PA2").changes[k + 1].value, values[k]);
}

struct Misuse {
    const char* name;
    std::function<void(VcdWriter&)> act;
    bool logic;   // a caller's fault (logic_error) rather than a bad name
};
// googletest finds this by argument-dependent lookup, so it has to stay in Misuse's namespace;
// without it a failing case would be shown as raw bytes.
void PrintTo(const Misuse& m, std::ostream* os) { *os << m.name; }

class VcdWriterRefuses : public ::testing::TestWithParam<Misuse> {};

TEST_P(VcdWriterRefuses, WhatWouldMakeAFileNoViewerReads) {
    Captured out;
    VcdWriter w(out.sink(), "1 ps");
    // The order of these two declarations matters: the cases use the ids as plain numbers, 0 for
    // the wire PD12 and 1 for the real PA2.
    w.wire("pins", "PD12");
    w.real("internal", "PA2");
    // std::invalid_argument derives from std::logic_error, so the first check accepts either type,
    // while the second accepts no plain logic_error.
    if (GetParam().logic) EXPECT_THROW(GetParam().act(w), std::logic_error);
    else EXPECT_THROW(GetParam().act(w), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VcdWriterRefuses,
    ::testing::Values(
        Misuse{"TimeGoingBack", [](VcdWriter& w) { w.start(100); w.set(200, 0, true); w.set(150, 0, false); }, true},
        Misuse{"FinishBeforeTheLastChange", [](VcdWriter& w) { w.start(0); w.set(200, 0, true); w.finish(100); }, true},
        Misuse{"DeclaringAfterTheStart", [](VcdWriter& w) { w.start(0); w.wire("pins", "PD13"); }, true},
        Misuse{"AWireSetToAReal", [](VcdWriter& w) { w.start(0); w.set(1, 0, 2.0); }, true},
        Misuse{"ARealSetToALevel", [](VcdWriter& w) { w.start(0); w.set(1, 1, true); }, true},
        Misuse{"ANameWithASpace", [](VcdWriter& w) { w.wire("pins", "LD 6"); }, false},
        Misuse{"AnEmptyScope", [](VcdWriter& w) { w.wire("", "PD13"); }, false},
        Misuse{"ANameTwiceInAScope", [](VcdWriter& w) { w.wire("pins", "PD12"); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VcdWriter, CodesStayDistinctAndPrintableForManyVariables) {
    std::set<std::string> seen;
    // One and two characters give 94 + 94 * 94 = 8930 codes, so 20000 ids also reach longer ones.
    for (VcdWriter::Id id = 0; id < 20000; ++id) {
        const std::string c = VcdWriter::code(id);
        for (char ch : c) ASSERT_TRUE(ch >= '!' && ch <= '~') << id;
        ASSERT_TRUE(seen.insert(c).second) << "code " << c << " twice, at " << id;
    }
    EXPECT_EQ(VcdWriter::code(0).size(), 1u);
    // '!' to '~' is 94 characters, so id 93 takes the last single one and 94 is the first to need
    // two.
    EXPECT_EQ(VcdWriter::code(93).size(), 1u);
    EXPECT_EQ(VcdWriter::code(94).size(), 2u);
}

TEST(VcdWriter, HandsOnChunksAsItGoesNotTheWholeRunAtTheEnd) {
    Captured out;
    VcdWriter w(out.sink(), "1 ps");
    const auto id = w.wire("pins", "PA0");
    w.start(0);
    // The level flips at each step, so no call is dropped as a repeat: 400000 changes and the
    // opening value make the 400001 expected below. At up to 14 bytes a step the text comes to
    // about 5.5 MB.
    for (std::uint64_t t = 1; t <= 400000; ++t) w.set(t * 1000, id, t % 2 == 1);
    // Counted before finish(), which may hand on a remainder of its own.
    const std::size_t before_finish = out.chunks.size();
    w.finish(400000 * 1000 + 1);
    EXPECT_GE(before_finish, 3u);
    for (std::size_t c : out.chunks) EXPECT_LE(c, (1u << 20) + 64);
    EXPECT_EQ(w.bytes_written(), out.text.size());
    const vcd_test::Dump d = vcd_test::read(out.text);
    ASSERT_TRUE(d.errors.empty()) << d.errors.front();
    EXPECT_EQ(d.var("PA0").changes.size(), 400001u);
}

// A frame on a line at 933,333 baud: the bit time is 180 cycles of 168 MHz.
TEST(VcdWriter, SigrokDecodesASerialLineWrittenAtItsTicks) {
    const test_files::ScratchDir scratch("vcd-writer");
    const std::string path = (scratch.path() / "line.vcd").string();
    Captured out;
    VcdWriter w(out.sink(), "1 ps");
    const auto tx = w.wire("pins", "PC10", true);
    const auto volts = w.real("internal", "PA2", 1.0);   // sigrok skips reals; they must not upset it
    // The zero byte is added as a char, because inside the literal it would end the string. 0x80
    // and 0x01 would change places if the bit order were reversed.
    const std::string bytes = std::string("Quarnel") + '\0' + '\xff' + '\x55' + '\x80' + '\x01';
    constexpr double kTickPs = 1e12 / 168e6;
    // A tick is about 5952.38 ps. Rounding from the absolute tick keeps each edge within half a
    // picosecond; adding up rounded bit times would let the error grow along the line.
    auto ps = [&](std::uint64_t tick) { return static_cast<std::uint64_t>(std::llround(static_cast<double>(tick) * kTickPs)); };
    w.start(0);
    std::uint64_t tick = 168000;   // 1 ms of idle line first
    for (char c : bytes) {
        // char may be signed: 0xff taken as -1 would give a negative voltage.
        const auto b = static_cast<std::uint8_t>(c);
        w.set(ps(tick), volts, b / 100.0);
        for (int bit = 0; bit < 10; ++bit) {
            // Bit 0 is the low start bit, 1 to 8 the data with the lowest bit first, 9 the high
            // stop bit. 'Q' is 0x51, so the line goes 0, 1 0 0 0 1 0 1 0, 1.
            const bool level = bit == 0 ? false : bit == 9 ? true : ((b >> (bit - 1)) & 1u);
            w.set(ps(tick + 180u * static_cast<unsigned>(bit)), tx, level);
        }
        // Ten bits of 180 ticks, then 37 idle ticks, about a fifth of a bit, so frames don't start
        // on a common bit grid.
        tick += 1800 + 37;   // back to back with a little idle between
    }
    // Another 1 ms of idle line, so the last stop bit is there at full length.
    w.finish(ps(tick + 168000));
    test_files::write(path, out.text);

    const vcd_test::Decoded d = vcd_test::sigrok_uart(path, {"PC10"});
    ASSERT_EQ(d.status, 0) << d.out;
    std::string got;
    for (const vcd_test::UartByte& b : d.bytes[0]) got.push_back(static_cast<char>(b.value));
    EXPECT_EQ(got, bytes) << d.out;
}

}  // namespace
