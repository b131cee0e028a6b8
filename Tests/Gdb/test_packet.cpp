// The remote protocol's byte level: what a debugger's bytes turn into, and
// what our frames look like to one.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "gdb/packet.h"

namespace {

using gdb::PacketReader;
using gdb::ReaderEvent;
using Kind = ReaderEvent::Kind;

// Feeds byte strings to a PacketReader and compares the events it appends, then passes the output
// of gdb::frame through the same reader, so that encoding and decoding are held against each
// other. read_all makes a new reader for each call, so its callers share no state; the
// split-packet test keeps one reader over several feeds, because a half-received packet lives in
// it. Where a checksum is not written out, it is summed here from the bytes as sent, without the
// library's help. The last test covers the hex conversions.
std::vector<ReaderEvent> read_all(const std::string& bytes) {
    PacketReader r;
    std::vector<ReaderEvent> events;
    r.feed(bytes, events);
    return events;
}

struct ReadCase {
    const char* name;
    std::string bytes;
    std::vector<ReaderEvent> expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in ReadCase's namespace; a
// failure then shows the case's name, not the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class Reader : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Reader, TurnsBytesIntoEvents) {
    const ReadCase& c = GetParam();
    const std::vector<ReaderEvent> got = read_all(c.bytes);
    // Fatal, because the loop indexes both vectors by the same k.
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(static_cast<int>(got[k].kind), static_cast<int>(c.expected[k].kind)) << "event " << k;
        EXPECT_EQ(got[k].payload, c.expected[k].payload) << "event " << k;
    }
}

// An escaped byte is '}' and then the byte XOR 0x20: 0x03 stands for '#' (0x23), 0x04 for '$',
// 0x5d for '}' and 0x0a for '*'.
const std::string kBinary = std::string("X20000000,4:") + "}\x03" + "}\x04" + "}\x5d" + "}\x0a";

// Two checksums here are easy to misread. In restart_inside_packet, 67 is the sum of "g" alone,
// since the second '$' starts the sum afresh. In repeat_with_nothing_before, 4a is correct (0x2a +
// 0x20), yet the packet is refused because '*' has no character to repeat.
INSTANTIATE_TEST_SUITE_P(
    Cases, Reader,
    ::testing::Values(
        ReadCase{"plain", "$g#67", {{Kind::packet, "g"}}},
        ReadCase{"upper_case_checksum", "$m0,4#FD", {{Kind::packet, "m0,4"}}},
        ReadCase{"empty_payload", "$#00", {{Kind::packet, ""}}},
        ReadCase{"wrong_checksum", "$g#68", {{Kind::bad_checksum, ""}}},
        ReadCase{"checksum_not_hex", "$g#6z", {{Kind::bad_checksum, ""}}},
        ReadCase{"acks_and_interrupt", "+-\x03", {{Kind::ack, ""}, {Kind::nack, ""}, {Kind::interrupt, ""}}},
        // A flood of one of them is one: each had been an event to keep.
        ReadCase{"runs_of_each", std::string(1000, '+') + std::string(1000, '\x03') + "--+",
                 {{Kind::ack, ""}, {Kind::interrupt, ""}, {Kind::nack, ""}, {Kind::ack, ""}}},
        // 0x03 inside a packet is data, not an interrupt.
        ReadCase{"interrupt_byte_in_payload", "$a\x03#64", {{Kind::packet, "a\x03"}}},
        ReadCase{"noise_between_packets", "xyz\r\n$?#3f", {{Kind::packet, "?"}}},
        ReadCase{"two_in_one_read", "$g#67+$?#3f", {{Kind::packet, "g"}, {Kind::ack, ""}, {Kind::packet, "?"}}},
        // A '$' inside a packet starts over: the broken one is lost.
        ReadCase{"restart_inside_packet", "$m0$g#67", {{Kind::packet, "g"}}},
        ReadCase{"escapes_undone", "$" + kBinary + "#" + [] {
                     unsigned s = 0;
                     // The sum runs over the escaped form, '}' included, not over the payload it
                     // decodes to.
                     for (unsigned char c : kBinary) s += c;
                     char b[3];
                     std::snprintf(b, sizeof b, "%02x", s & 0xFF);
                     return std::string(b);
                 }(),
                 {{Kind::packet, std::string("X20000000,4:") + "#$}*"}}},
        // "0* " is '0' and three more.
        ReadCase{"run_length", "$0* #" + [] {
                     char b[3];
                     // The count character is the number of repeats plus 29, so ' ' (32) means 3.
                     // The sum is 0x30 + 0x2a + 0x20 = 0x7a.
                     std::snprintf(b, sizeof b, "%02x", ('0' + '*' + ' ') & 0xFF);
                     return std::string(b);
                 }(),
                 {{Kind::packet, "0000"}}},
        ReadCase{"repeat_with_nothing_before", "$* #4a", {{Kind::bad_checksum, ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Reader, PacketSplitAcrossReadsIsOnePacket) {
    PacketReader r;
    std::vector<ReaderEvent> events;
    // The cuts fall inside the payload, before the '#' and between the two checksum digits; the
    // event can come only with the final "f".
    for (const char* part : {"$m2000", "0000,4", "#", "4", "f"}) r.feed(part, events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::packet);
    EXPECT_EQ(events[0].payload, "m20000000,4");
    EXPECT_FALSE(r.inside_packet());
}

TEST(Reader, OverlongPacketIsDroppedAndTheNextOneReadWhole) {
    std::string big(gdb::kMaxPayload + 10, 'a');
    // The 00 is not the sum of the long packet, but its length decides: the event is overlong, not
    // bad_checksum.
    std::vector<ReaderEvent> events = read_all("$" + big + "#00$g#67");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Kind::overlong);
    EXPECT_EQ(events[1].kind, Kind::packet);
    EXPECT_EQ(events[1].payload, "g");
    // A run-length count that would pass the limit is caught the same way.
    std::string runs = "$a";
    // '~' is 126, so each "*~" adds 97 characters. The 2 covers the division's remainder and
    // leaves some over, so the expanded payload passes the limit while the bytes received stay far
    // below it.
    for (std::size_t n = 0; n < gdb::kMaxPayload / 97 + 2; ++n) runs += "*~";
    events = read_all(runs + "#00");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::overlong);
}

// What we send must read back as what we meant, through our reader and by
// the protocol's rules: a checksum over the bytes as sent, nothing
// unescaped that ends or starts a packet.
TEST(Frame, ReadsBackAsThePayload) {
    // The runs of 7 and 8 matter: 6 repeats + 29 is '#' and 7 repeats + 29 is '$', neither of
    // which may stand in a frame as a count. A run of 6 gives '"', which may.
    const std::vector<std::string> payloads = {
        "OK", "", std::string(200, '0'), "T05swbreak:;", std::string("l<a>#$}*\x7f"),
        std::string(6, 'x') + "y" + std::string(7, 'z') + "q" + std::string(8, 'w'),
        std::string(300, '*'), std::string(1, '\0') + std::string(20, '\0')};
    for (const std::string& p : payloads) {
        const std::string f = gdb::frame(p);
        ASSERT_EQ(f.front(), '$');
        // Drops four characters: the leading '$', the '#' and the two checksum digits.
        const std::string body = f.substr(1, f.size() - 4);
        EXPECT_EQ(body.find_first_of("#$"), std::string::npos) << p;
        unsigned sum = 0;
        for (unsigned char c : body) sum += c;
        char cs[3];
        std::snprintf(cs, sizeof cs, "%02x", sum & 0xFF);
        EXPECT_EQ(f.substr(f.size() - 2), cs) << p;
        const std::vector<ReaderEvent> e = read_all(f);
        ASSERT_EQ(e.size(), 1u) << p;
        EXPECT_EQ(e[0].kind, Kind::packet) << p;
        EXPECT_EQ(e[0].payload, p);
    }
}

TEST(Frame, RunsAreShortened) {
    EXPECT_EQ(gdb::frame("0000"), "$0* #7a");
    // One character with "*~" covers 98, so 512 zeros fit in six groups of 3 bytes, 22 with the
    // framing.
    EXPECT_LT(gdb::frame(std::string(512, '0')).size(), 30u);
    EXPECT_EQ(gdb::frame("000", false), "$000#90");
}

TEST(Hex, NumbersAndBytes) {
    EXPECT_EQ(gdb::parse_hex_number("20000020"), 0x20000020u);
    EXPECT_EQ(gdb::parse_hex_number("FFFFFFFF"), 0xFFFFFFFFu);
    // The last one has 17 digits, one more than 64 bits can hold.
    for (const char* bad : {"", "12g", "-1", "0x10", "11112222333344445"})
        EXPECT_FALSE(gdb::parse_hex_number(bad).has_value()) << bad;
    // The lowest byte goes first: 0x08000189 becomes 89 01 00 08.
    EXPECT_EQ(gdb::le_hex(0x08000189, 4), "89010008");
    EXPECT_EQ(gdb::parse_le_hex("89010008", 4), 0x08000189u);
    EXPECT_FALSE(gdb::parse_le_hex("890100", 4).has_value());
    EXPECT_FALSE(gdb::from_hex("abc").has_value());
    EXPECT_FALSE(gdb::from_hex("zz").has_value());
    EXPECT_EQ(gdb::from_hex("00ff7a"), (std::vector<std::uint8_t>{0x00, 0xFF, 0x7A}));
}

}  // namespace
