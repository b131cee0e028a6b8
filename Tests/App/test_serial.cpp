// Serial commands and the dump, as the host on the other end of the line sees them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bench.h"
#include "main.h"

using bench::Bench;
using bench::volts_for_code;

namespace {

// A buffer that no recording produces, so every byte of a dump is checkable.
void fill_pattern() {
    // The factor 131 is odd, so the 256 bytes of a block all differ, and i >> 8 shifts each block
    // by one against the block before: index 0 gives 0x00, 1 gives 0x83, 256 gives 0x01. A lost or
    // repeated byte therefore shows.
    for (int i = 0; i < bench::kBufferBytes; ++i) Results[i] = static_cast<char>((i * 131 + (i >> 8)) & 0xFF);
}

// A bench at rest after power-up, with sampling stopped and ResultsPointer at 65536. The pattern
// goes in last, or the power-up samples would overwrite it. The constant code 0x777 makes later
// records read 0x07, 0x77, which the tests look for.
struct IdleBench : Bench {
    board::Tick idle_at;
    IdleBench() {
        board.set_voltage({'A', 2}, [](double) { return volts_for_code(0x777); });
        boot_until_sampling();
        make_idle();
        fill_pattern();
        idle_at = board.now();
    }
};

TEST(Dump, SendsTheWholeBufferBackToBackWithLd5LitUntilTheLastByteEntersTheShiftRegister) {
    IdleBench b;
    const board::Tick sent_at = b.board.now();
    b.send('b');
    // The command and 65536 bytes need about 65537 character times; the rest of the 70000 gives a
    // surplus byte the time to show up.
    b.runner.run_for(70000 * b.byte_time());

    const auto& line = b.sent();
    ASSERT_EQ(line.size(), 65536u);
    for (int i = 0; i < bench::kBufferBytes; ++i)
        ASSERT_EQ(line[i].value, static_cast<unsigned char>(Results[i])) << "byte " << i;
    for (std::size_t i = 1; i < line.size(); ++i) ASSERT_EQ(line[i].start, line[i - 1].end) << "gap before byte " << i;
    EXPECT_EQ(line[0].end - line[0].start, b.byte_time());
    EXPECT_EQ(b.byte_time(), 1800u);  // 10 bits of 45 PCLK1 cycles at 42 MHz

    // The command byte itself takes one character time to arrive.
    EXPECT_GE(line.front().start, sent_at + b.byte_time());
    const auto ld5 = b.pin_edges(bench::kLd5);
    ASSERT_EQ(ld5.size(), 2u);
    EXPECT_TRUE(ld5[0].second);
    EXPECT_GE(ld5[0].first, sent_at + b.byte_time());
    EXPECT_LE(ld5[0].first, line.front().start);
    EXPECT_FALSE(ld5[1].second);
    // LD5 goes off after the last byte has begun and before it has ended, so a dark LED doesn't
    // yet mean that the line is quiet.
    EXPECT_GE(ld5[1].first, line.back().start);
    EXPECT_LT(ld5[1].first, line.back().end);

    EXPECT_EQ(ResultsPointer, 65536);
    EXPECT_FALSE(b.dumping());
    EXPECT_FALSE(b.sampling());
}

TEST(Dump, CanBeRepeatedAndLeavesTheBufferUnchanged) {
    IdleBench b;
    for (int round = 0; round < 2; ++round) {
        b.send('b');
        // A dump takes about 65537 character times with its command, so it has ended when the next
        // round sends its 'b'; otherwise that byte would restart it.
        b.runner.run_for(66000 * b.byte_time());
    }
    const auto& line = b.sent();
    ASSERT_EQ(line.size(), 2u * 65536u);
    for (int i = 0; i < bench::kBufferBytes; ++i) {
        ASSERT_EQ(line[i].value, line[i + 65536].value) << "byte " << i;
        ASSERT_EQ(line[i].value, static_cast<unsigned char>(Results[i])) << "byte " << i;
    }
}

class FromIdle : public ::testing::TestWithParam<int> {};

TEST_P(FromIdle, AByteThatIsNoCommandChangesNothing) {
    IdleBench b;
    b.send(static_cast<std::uint8_t>(GetParam()));
    // Twenty sample periods are about 2 ms, or 186 character times: the byte has long arrived, and
    // a dump or recording started by mistake would still be running.
    b.runner.run_for(20 * b.sample_period());
    EXPECT_TRUE(b.sent().empty());
    EXPECT_EQ(ResultsPointer, 65536);
    EXPECT_FALSE(b.sampling());
    EXPECT_FALSE(b.dumping());
    EXPECT_FALSE(b.ld5());
    EXPECT_FALSE(b.ld6());
    EXPECT_EQ(static_cast<unsigned char>(Results[0]), 0x00);  // the pattern's first bytes
    EXPECT_EQ(static_cast<unsigned char>(Results[1]), 0x83);
}

// 0xE1 differs from "a" only in bit 7, 0xE2 from "b".
INSTANTIATE_TEST_SUITE_P(Bytes, FromIdle, ::testing::Values(0x00, 0x41, 0x42, 0x63, 0xE1, 0xE2, 0xFF));

TEST(FromIdleA, StartsARecordingWithLd6LitAndNothingOnTheLine) {
    IdleBench b;
    b.send('a');
    b.runner.run_for(3 * b.byte_time());
    EXPECT_TRUE(b.ld6());
    EXPECT_TRUE(b.sampling());
    // 32769 triggers of 16802 cycles at 168 MHz take 3.28 s: 32768 samples are stored and the next
    // conversion stops the clock.
    b.runner.run_for_seconds(3.3);
    EXPECT_TRUE(b.sent().empty());
    EXPECT_FALSE(b.ld6());
    EXPECT_FALSE(b.sampling());
    EXPECT_EQ(ResultsPointer, 65536);
    EXPECT_EQ(static_cast<unsigned char>(Results[0]), 0x07);
    EXPECT_EQ(static_cast<unsigned char>(Results[65535]), 0x77);
}

// A byte received while a recording or a dump runs.
struct Overlap {
    const char* name;
    bool recording;   // a recording runs when the byte arrives
    bool dumping;     // a dump runs when the byte arrives
    std::uint8_t byte;
    // Called right after the byte is put on the line, before it has arrived, so each check runs
    // the board for as long as it needs. sent_at is the tick just before the send.
    std::function<void(Bench&, board::Tick sent_at)> check;
};

void start(Bench& b, bool recording, bool dumping) {
    if (recording) {
        b.send('a');
        // Two character times cover the arrival of the 'a'; 100 sample periods then store about
        // 200 bytes, far from the end of the buffer.
        b.runner.run_for(2 * b.byte_time() + 100 * b.sample_period());  // some records in
    }
    if (dumping) {
        b.send('b');
        b.runner.run_for(2 * b.byte_time() + 1000 * b.byte_time());  // some bytes out
    }
}

const Overlap kOverlaps[] = {
    {"OtherByteWhileRecording", true, false, 0x63,
     [](Bench& b, board::Tick) {
         b.runner.run_for_seconds(3.4);
         EXPECT_TRUE(b.sent().empty());
         EXPECT_EQ(ResultsPointer, 65536);
         EXPECT_FALSE(b.sampling());
         EXPECT_EQ(static_cast<unsigned char>(Results[65535]), 0x77);  // all 32768 records stored
     }},
    {"AWhileRecordingRestartsAtIndexZero", true, false, 'a',
     [](Bench& b, board::Tick) {
         // The voltage changes while the 'a' is still on the line, so records made after the
         // restart read 0x123 and can't be mistaken for the earlier 0x777.
         b.board.set_voltage({'A', 2}, [](double) { return volts_for_code(0x123); });
         ASSERT_TRUE(b.runner.run_until([] { return ResultsPointer == 0; }, b.board.now() + 2 * b.byte_time()));
         b.runner.run_for(10 * b.sample_period());
         // Ten periods after the restart: ten records (the eleventh may be in).
         EXPECT_GE(ResultsPointer, 20);
         EXPECT_LE(ResultsPointer, 22);
         EXPECT_EQ(static_cast<unsigned char>(Results[0]), 0x01);
         EXPECT_EQ(static_cast<unsigned char>(Results[1]), 0x23);
         EXPECT_TRUE(b.ld6());
         EXPECT_TRUE(b.sent().empty());
     }},
    {"BWhileRecordingDumpsAlongside", true, false, 'b',
     [](Bench& b, board::Tick) {
         b.runner.run_for_seconds(3.4);
         EXPECT_FALSE(b.sampling());
         EXPECT_FALSE(b.dumping());
         EXPECT_FALSE(b.ld5());
         EXPECT_FALSE(b.ld6());
         // A recording alone and a dump alone both end with ResultsPointer at 65536, and so must
         // the two together.
         EXPECT_EQ(ResultsPointer, 65536);
         // Each position was either sent or written: fewer than 65536 bytes left.
         EXPECT_GT(b.sent().size(), 0u);
         EXPECT_LT(b.sent().size(), 65536u);
     }},
    {"AWhileDumpingStartsARecordingAndTheDumpGoesOn", false, true, 'a',
     [](Bench& b, board::Tick) {
         // Five sample periods are about 47 character times, and only about 1000 of the 65536
         // bytes had gone out before, so the dump must still be running.
         b.runner.run_for(b.byte_time() + 5 * b.sample_period());
         EXPECT_TRUE(b.sampling());
         EXPECT_TRUE(b.dumping());
         EXPECT_TRUE(b.ld5());
         EXPECT_TRUE(b.ld6());
         b.runner.run_for_seconds(3.4);
         EXPECT_FALSE(b.dumping());
         EXPECT_FALSE(b.sampling());
         EXPECT_EQ(ResultsPointer, 65536);
     }},
    {"BWhileDumpingRestartsTheDump", false, true, 'b',
     [](Bench& b, board::Tick sent_at) {
         b.runner.run_for(70000 * b.byte_time());
         const auto& line = b.sent();
         // The restart replaces the byte still waiting with Results[0]; from
         // there the whole buffer follows.
         std::size_t restart = 0;
         // The command is complete one character time after sent_at. A byte that started earlier
         // is already in the shift register and goes out whole, so the new dump begins with the
         // first one to start from then on.
         for (std::size_t i = 0; i < line.size(); ++i)
             if (line[i].start >= sent_at + b.byte_time()) {
                 restart = i;
                 break;
             }
         // Index 0 would mean either that no byte started after the command or that none was sent
         // before it; both make the case worthless.
         ASSERT_GT(restart, 0u);
         ASSERT_EQ(line.size() - restart, 65536u);
         for (int i = 0; i < bench::kBufferBytes; ++i)
             ASSERT_EQ(line[restart + i].value, static_cast<unsigned char>(Results[i])) << "byte " << i;
         EXPECT_EQ(ResultsPointer, 65536);
         EXPECT_FALSE(b.ld5());
     }},
    {"OtherByteWhileDumpingChangesNothing", false, true, 0x00,
     [](Bench& b, board::Tick) {
         b.runner.run_for(70000 * b.byte_time());
         const auto& line = b.sent();
         // The count includes the bytes sent before the 0x00 arrived, so exactly one buffer shows
         // that the dump neither restarted nor stopped early.
         ASSERT_EQ(line.size(), 65536u);
         for (int i = 0; i < bench::kBufferBytes; ++i)
             ASSERT_EQ(line[i].value, static_cast<unsigned char>(Results[i])) << "byte " << i;
         EXPECT_FALSE(b.sampling());
     }},
};

class ByteOutsideIdle : public ::testing::TestWithParam<Overlap> {};

TEST_P(ByteOutsideIdle, BehavesAsTheProtocolSays) {
    const Overlap& c = GetParam();
    IdleBench b;
    start(b, c.recording, c.dumping);
    const board::Tick sent_at = b.board.now();
    b.send(c.byte);
    c.check(b, sent_at);
}

INSTANTIATE_TEST_SUITE_P(Cases, ByteOutsideIdle, ::testing::ValuesIn(kOverlaps),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
