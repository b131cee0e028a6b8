// quarnel-capture taking recordings in a row from the real image on the
// emulated board: each frame in a file of its own, written before the next
// "a", one after the other in the board's time; a frame lost on the line is
// counted and the run goes on; a run stopped in the middle of a frame keeps
// the frames that completed. In device time, the tool's own code on the
// board's line; one run of the program itself against quarnel-emu --pty.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulated_board.h"
#include "line.h"
#include "test_files.h"
#include "virtual_board.h"

namespace fs = std::filesystem;
using capture_test::BenchRelay;
using capture_test::Outcome;
using test_files::content;

namespace {

using capture_test::is_one_recording_of_the_ramp;

class Frames : public capture_test::RampBoardTest {};
class PtyFrames : public capture_test::PtyRampBoardTest {};

// From the end of one frame's recording to the start of the next, in device
// seconds, from the ramp's codes.
std::vector<double> gaps(const std::vector<std::vector<unsigned>>& frames) {
    std::vector<double> g;
    for (std::size_t k = 1; k < frames.size(); ++k)
        if (!frames[k].empty() && !frames[k - 1].empty())
            g.push_back((static_cast<double>(frames[k].front()) - frames[k - 1].back()) / capture_test::kRampCodesPerSecond);
    return g;
}

// The three frames of a run, each one recording of the ramp, named in the
// run's lines as written, and the closing count.
std::vector<std::vector<unsigned>> three_frames(const Outcome& r, const fs::path& dir) {
    std::vector<std::vector<unsigned>> frames;
    for (const char* name : {"rec-0001.csv", "rec-0002.csv", "rec-0003.csv"}) {
        frames.push_back(capture_test::csv_values(dir / name));
        EXPECT_TRUE(is_one_recording_of_the_ramp(frames.back())) << name;
        EXPECT_NE(r.out.find(std::string("written to ") + (dir / name).string()), std::string::npos) << r.out;
    }
    EXPECT_NE(r.out.find("3 frames: 3 written, 0 lost, 0 flagged"), std::string::npos) << r.out;
    return frames;
}

TEST_F(Frames, ThreeInARowEachHoldTheSignalAndFollowOneAnotherAfterTheDump) {
    const Outcome r = capture({"--frames", "3", "--wait", capture_test::kRoomyWaitText, "-o", (dir / "rec.csv").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test_files::files_in(dir), (std::vector<std::string>{"rec-0001.csv", "rec-0002.csv", "rec-0003.csv"}));
    const std::vector<std::vector<unsigned>> frames = three_frames(r, dir);
    // Between two recordings the rest of the pause and the dump (0.702 s):
    // no frame starts before the last one's dump has ended, and about 0.1 s
    // later (the check for bytes after the dump, and a quiet line before the
    // next "a") is the tool's own pace; a tool that waits out a time-out is
    // still caught. The ramp tells the time to within a code (13 ms).
    const double least = capture_test::kRoomyWait - capture_test::kRecordingSeconds + capture_test::kDumpSeconds;
    for (const double gap : gaps(frames)) {
        EXPECT_GT(gap, least - 0.03);
        EXPECT_LT(gap, least + 0.1 + 0.03);
    }
}

TEST_F(Frames, ContinuousRunStoppedInAFrameKeepsTheFramesThatCompletedAndCountsTheLostOne) {
    // One byte of the second dump goes missing.
    relay().on_next_dump({{BenchRelay::Fault::drop, 1234}}, 1);
    // Frame 2 is lost once the line has stayed quiet for 1 s in its dump;
    // Ctrl-C 1 s into frame 3.
    volatile std::sig_atomic_t ctrl_c = 0;
    relay().interrupt_after('a', 3, 1.0, ctrl_c);
    const Outcome r = capture({"--continuous", "--wait", capture_test::kRoomyWaitText, "-o", (dir / "rec.csv").string()}, &ctrl_c);
    // Ctrl-C is how a continuous run ends; the status counts the lost frame.
    EXPECT_EQ(r.status, 1) << r.err;

    EXPECT_TRUE(is_one_recording_of_the_ramp(capture_test::csv_values(dir / "rec-0001.csv")));
    EXPECT_EQ(test_files::files_in(dir), (std::vector<std::string>{"rec-0001.csv", "rec-0002.csv.partial"}));
    EXPECT_EQ(content(dir / "rec-0002.csv.partial").size(), 65535u);
    EXPECT_NE(r.err.find("frame 2: only 65535 of 65536 bytes came"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("frame 3: interrupted while the recorder records"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("frame 1: new recording"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 frames: 1 written, 1 lost, 0 flagged"), std::string::npos) << r.out;
}

// The program against quarnel-emu --pty, each on the wall clock. The pause
// is 0.22 s longer than a recording: the board falls behind the wall clock
// while it sends a dump (0.4 s at most, seen with every core busy) and
// catches up while it records, so the "b" never comes into the recording.
constexpr double kPtyWait = 3.5;

TEST_F(PtyFrames, ThreeInARowEachHoldTheSignalAndFollowOneAnotherAfterTheDump) {
    const Outcome r = capture({"--frames", "3", "--wait", std::to_string(kPtyWait), "-o", (dir / "rec.csv").string()});
    ASSERT_EQ(r.status, 0) << r.err << board->messages();
    EXPECT_EQ(test_files::files_in(dir),
              (std::vector<std::string>{"emu.err", "rec-0001.csv", "rec-0002.csv", "rec-0003.csv"}));
    const std::vector<std::vector<unsigned>> frames = three_frames(r, dir);
    // The board's time between them is the host's, less what the board fell
    // behind meanwhile or plus what it caught up.
    EXPECT_EQ(board->stop(), 0) << board->messages();
    const double behind = board->seconds_behind();
    board.reset();
    const double least = kPtyWait - capture_test::kRecordingSeconds + capture_test::kDumpSeconds;
    for (const double gap : gaps(frames)) {
        EXPECT_GT(gap, least - behind - 0.03) << "the board at most " << behind << " s behind";
        EXPECT_LT(gap, least + 1.5 + behind) << "the board at most " << behind << " s behind";
    }
}

}  // namespace
