// quarnel-capture taking recordings in a row from the real image on the
// emulated board: each frame in a file of its own, written before the next
// "a", one after the other in the board's time; a frame lost on the line is
// counted and the run goes on; a run stopped in the middle of a frame keeps
// the frames that completed.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulated_board.h"
#include "line.h"
#include "relay.h"
#include "test_files.h"

namespace fs = std::filesystem;
using capture_test::Outcome;
using capture_test::Relay;
using test_files::content;

namespace {

using capture_test::is_one_recording_of_the_ramp;

class Frames : public capture_test::RampBoardTest {};

TEST_F(Frames, ThreeInARowEachHoldTheSignalAndFollowOneAnotherAfterTheDump) {
    const Outcome r = capture({"--frames", "3", "--wait", capture_test::kRoomyWaitText, "-o", (dir / "rec.csv").string()});
    ASSERT_EQ(r.status, 0) << r.err << board->messages();
    EXPECT_EQ(test_files::files_in(dir),
              (std::vector<std::string>{"emu.err", "rec-0001.csv", "rec-0002.csv", "rec-0003.csv"}));
    std::vector<std::vector<unsigned>> frames;
    for (const char* name : {"rec-0001.csv", "rec-0002.csv", "rec-0003.csv"}) {
        frames.push_back(capture_test::csv_values(dir / name));
        EXPECT_TRUE(is_one_recording_of_the_ramp(frames.back())) << name;
        EXPECT_NE(r.out.find(std::string("written to ") + (dir / name).string()), std::string::npos) << r.out;
    }
    EXPECT_NE(r.out.find("3 frames: 3 written, 0 lost, 0 flagged"), std::string::npos) << r.out;
    // Between two recordings the rest of the pause and the dump (0.702 s):
    // no frame starts before the last one's dump has ended, and about 0.1 s
    // later is the tool's own pace. The board's time between them is the
    // host's, less what the board fell behind meanwhile or plus what it
    // caught up; a tool that waits out a time-out is still caught.
    EXPECT_EQ(board->stop(), 0) << board->messages();
    const double behind = board->seconds_behind();
    board.reset();
    const double least = capture_test::kRoomyWait - capture_test::kRecordingSeconds + capture_test::kDumpSeconds;
    for (std::size_t k = 1; k < frames.size(); ++k) {
        if (frames[k].empty() || frames[k - 1].empty()) continue;
        const double gap = (static_cast<double>(frames[k].front()) - frames[k - 1].back()) / capture_test::kRampCodesPerSecond;
        EXPECT_GT(gap, least - behind - 0.03) << "frame " << k + 1 << ", the board at most " << behind << " s behind";
        EXPECT_LT(gap, least + 1.5 + behind) << "frame " << k + 1 << ", the board at most " << behind << " s behind";
    }
}

TEST_F(Frames, ContinuousRunStoppedInAFrameKeepsTheFramesThatCompletedAndCountsTheLostOne) {
    relay_the_line();
    // One byte of the second dump goes missing.
    relay->on_next_dump({{Relay::Fault::drop, 1234}}, 1);
    capture_test::Child tool(capture_command({"--continuous", "--wait", capture_test::kRoomyWaitText, "-o", (dir / "rec.csv").string()}),
                             dir / "tool.err");
    // Frame 2 is lost once the line has stayed quiet for 1 s in its dump; stop 1 s into frame 3.
    for (int k = 0; k < 2000 && !fs::exists(dir / "rec-0002.csv.partial"); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(dir / "rec-0002.csv.partial")) << content(dir / "tool.err") << board->messages();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(tool.stop(SIGTERM), 128 + SIGTERM) << content(dir / "tool.err");

    EXPECT_TRUE(is_one_recording_of_the_ramp(capture_test::csv_values(dir / "rec-0001.csv")));
    EXPECT_EQ(test_files::files_in(dir),
              (std::vector<std::string>{"emu.err", "rec-0001.csv", "rec-0002.csv.partial", "tool.err"}));
    EXPECT_EQ(content(dir / "rec-0002.csv.partial").size(), 65535u);
    const std::string err = content(dir / "tool.err");
    EXPECT_NE(err.find("frame 2: only 65535 of 65536 bytes came"), std::string::npos) << err;
    EXPECT_NE(err.find("frame 3: interrupted while the recorder records"), std::string::npos) << err;
    std::string out, line;
    while (!(line = tool.read_line(1)).empty()) out += line + "\n";
    EXPECT_NE(out.find("frame 1: new recording"), std::string::npos) << out;
    EXPECT_NE(out.find("2 frames: 1 written, 1 lost, 0 flagged"), std::string::npos) << out;
}

}  // namespace
