// quarnel-capture against the real image on the emulated board through a
// line that misbehaves: a capture stopped in the middle of its dump, a
// command held up on the way, bytes dropped, inserted, repeated or held
// back. Each run ends in a recording equal to what the board recorded, or
// in a clear error with a non-zero exit and no file that looks good. All in
// device time: the board, the relay and the tool's own code share the
// board's clock.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "emulated_board.h"
#include "test_files.h"
#include "virtual_board.h"

namespace fs = std::filesystem;
using capture_test::BenchRelay;
using capture_test::Outcome;
using test_files::content;

namespace {

using capture_test::is_one_recording_of_the_ramp;

class UnreliableLine : public capture_test::RampBoardTest {
protected:
    // A capture stopped by Ctrl-C once `bytes` of its dump have come. Early
    // in the dump, so that the rest (0.65 s of line time after 5000 bytes)
    // still runs when the next tool starts, at once.
    void interrupt_a_capture_during_its_dump(std::size_t bytes) {
        volatile std::sig_atomic_t ctrl_c = 0;
        relay().interrupt_at_dump_bytes(bytes, ctrl_c);
        const Outcome stopped = capture({"-o", (dir / "stopped.csv").string(), "-q"}, &ctrl_c);
        EXPECT_EQ(stopped.status, 130) << stopped.err;
        EXPECT_FALSE(fs::exists(dir / "stopped.csv"));
    }
};

TEST_F(UnreliableLine, DownloadRightAfterAnInterruptedDumpWaitsForItToEndAndFetchesTheWholeRecording) {
    interrupt_a_capture_during_its_dump(5000);
    const Outcome held = capture({"--download-only", "-o", (dir / "held.csv").string()});
    ASSERT_EQ(held.status, 0) << held.err;
    EXPECT_NE(held.err.find("the line was busy"), std::string::npos) << held.err;
    EXPECT_TRUE(is_one_recording_of_the_ramp(capture_test::csv_values(dir / "held.csv")));

    // The recorder still holds the same recording, and the line is quiet now.
    const Outcome again = capture({"--download-only", "-o", (dir / "again.csv").string()});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err.find("busy"), std::string::npos) << again.err;
    EXPECT_EQ(content(dir / "again.csv"), content(dir / "held.csv"));
}

TEST_F(UnreliableLine, CaptureRightAfterAnInterruptedDumpRecordsOnlyOnceTheDumpHasEnded) {
    interrupt_a_capture_during_its_dump(5000);
    const Outcome r = capture({"--wait", capture_test::kRoomyWaitText, "-o", (dir / "rec.csv").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the line was busy"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("before \"a\""), std::string::npos) << r.err;
    EXPECT_TRUE(is_one_recording_of_the_ramp(capture_test::csv_values(dir / "rec.csv")));
}

TEST_F(UnreliableLine, CommandLateOnTheWayKeepsTheDefaultPauseWithinItsMarginOrIsReportedAsTooEarly) {
    // 22 ms late: what a busy machine or an adapter's latency timer gives;
    // the default pause has room for it.
    relay().delay_command('a', 0.022);
    const Outcome good = capture({"-o", (dir / "good.csv").string()});
    // The tool keeps to its pause; the line takes exactly 22 ms of it.
    EXPECT_NEAR(relay().sent_apart('a', 'b'), 3.4, 1e-6);
    EXPECT_NEAR(relay().passed_apart('a', 'b'), 3.4 - 0.022, 1e-6);
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_TRUE(is_one_recording_of_the_ramp(capture_test::csv_values(dir / "good.csv")));

    // 0.3 s late: "b" reaches the board while it still records.
    relay().delay_command('a', 0.3);
    const Outcome late = capture({"-o", (dir / "late.csv").string()});
    EXPECT_EQ(late.status, 1) << late.err;
    EXPECT_NE(late.err.find("\"b\" was sent too early; give a longer --wait (it was 3.40 s)"), std::string::npos)
        << late.err;
    EXPECT_EQ(late.err.find("quiet"), std::string::npos) << late.err;
    EXPECT_FALSE(fs::exists(dir / "late.csv"));
    EXPECT_TRUE(fs::exists(dir / "late.csv.partial"));
}

struct LineFault {
    const char* name;
    std::vector<BenchRelay::Fault> faults;
    int status;
    const char* message;   // on stderr
    bool written = false;  // the output is written, equal to a clean download
};

TEST_F(UnreliableLine, BytesDroppedInsertedRepeatedOrHeldBackNeverGiveAGoodLookingFile) {
    const LineFault cases[] = {
        {"one byte dropped", {{BenchRelay::Fault::drop, 30000}}, 1, "only 65535 of 65536 bytes came after \"b\""},
        // A whole record more: every value stays below 4096.
        {"two bytes inserted", {{BenchRelay::Fault::insert, 30000, std::string(2, '\0')}}, 3,
         "corrupt dump: 2 bytes more than the 65536"},
        {"one byte sent twice", {{BenchRelay::Fault::repeat, 30000}}, 3, "corrupt dump: 1 byte more than the 65536"},
        {"two bytes after the dump", {{BenchRelay::Fault::insert, 65536, "\x01\x02"}}, 3,
         "corrupt dump: 2 bytes more than the 65536"},
        // The count comes right, the records between are out of step; the
        // message lists them, and they are kept only beside the output.
        {"dropped and inserted", {{BenchRelay::Fault::drop, 100}, {BenchRelay::Fault::insert, 50000, "\x07"}}, 3,
         "records are not 12-bit values"},
        {"held back within the quiet time-out", {{BenchRelay::Fault::hold, 30000, "", 0.4}}, 0, "", true},
        {"held back beyond it", {{BenchRelay::Fault::hold, 30000, "", 1.5}}, 1,
         "only 30000 of 65536 bytes came after \"b\" (the line stayed quiet for 1 s)"},
    };
    // What the board holds, fetched over a clean line (the power-up recording may still run).
    const Outcome clean = capture({"--wait", capture_test::kRoomyWaitText, "-o", (dir / "clean.csv").string()});
    ASSERT_EQ(clean.status, 0) << clean.err;
    ASSERT_TRUE(is_one_recording_of_the_ramp(capture_test::csv_values(dir / "clean.csv")));

    for (const LineFault& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / "faulty.csv";
        fs::remove(out);
        relay().on_next_dump(c.faults);
        const Outcome r = capture({"--download-only", "-o", out.string()});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(fs::exists(out), c.written);
        if (c.status == 0) {
            EXPECT_EQ(content(out), content(dir / "clean.csv"));
        }
        // Bytes held back on the line reach nobody once the tool has gone.
        ASSERT_TRUE(board->line().idle_until_passed(5));
    }
    const Outcome after = capture({"--download-only", "-o", (dir / "after.csv").string()});
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(content(dir / "after.csv"), content(dir / "clean.csv"));
}

}  // namespace
