// quarnel-capture against the real image on the emulated board: the
// capture holds the signal the board was given, sampled at the recorder's
// rate, and a capture replayed on it is captured again as it was. The
// tool's own code runs on the board's line in this process, in device time;
// the program itself once against quarnel-emu --pty on the wall clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emulated_board.h"
#include "line.h"
#include "test_files.h"
#include "virtual_board.h"

namespace fs = std::filesystem;
using test_files::content;
using capture_test::Outcome;

namespace emulated_board_tests {
namespace {

using capture_test::code_of;
using capture_test::csv_values;
constexpr double kPeriod = capture_test::kSamplePeriod;

class EmulatedBoard : public ::testing::Test {
protected:
    // Starts the emulated board with PA2 as quarnel-emu's options set it.
    bool start_board(const std::vector<std::string>& signal_args) {
        if (!fs::exists(QUARNEL_FIRMWARE_ELF)) {
            ADD_FAILURE() << "no firmware image at " << QUARNEL_FIRMWARE_ELF;
            return false;
        }
        board.emplace(signal_args);
        return true;
    }
    Outcome capture(const std::vector<std::string>& args) { return board->capture(args); }

    const test_files::ScratchDir scratch{"quarnel-emulated"};
    const fs::path& dir = scratch.path();
    std::optional<capture_test::VirtualBoard> board;
};

// The same on quarnel-emu --pty, for the program.
class PtyBoard : public ::testing::Test {
protected:
    void TearDown() override {
        if (board) {
            const int status = board->stop();
            EXPECT_EQ(status, 0) << "quarnel-emu on SIGTERM; its messages:\n" << board->messages();
        }
    }

    // Starts the emulated board; the path of its serial port.
    std::string start_board(const std::vector<std::string>& signal_args) {
        if (!fs::exists(QUARNEL_FIRMWARE_ELF)) {
            ADD_FAILURE() << "no firmware image at " << QUARNEL_FIRMWARE_ELF;
            return "";
        }
        board.emplace(signal_args, dir / "emu.err");
        return board->port();
    }

    const test_files::ScratchDir scratch{"quarnel-emulated"};
    const fs::path& dir = scratch.path();
    std::optional<capture_test::EmulatedBoard> board;
};

// 3.277 s of a 50 Hz square wave from 0.65 V to 2.65 V: the two levels
// alone, with an edge every 10 ms (99.988 sampling periods).
void expect_the_square_wave(const std::vector<unsigned>& v) {
    ASSERT_EQ(v.size(), 32768u);
    const unsigned low = code_of(0.65), high = code_of(2.65);
    std::vector<std::size_t> edges;
    for (std::size_t k = 0; k < v.size(); ++k) {
        ASSERT_TRUE(v[k] == low || v[k] == high) << "sample " << k << " is " << v[k];
        if (k > 0 && v[k] != v[k - 1]) edges.push_back(k);
    }
    EXPECT_GE(edges.size(), 327u);
    EXPECT_LE(edges.size(), 328u);
    for (std::size_t e = 1; e < edges.size(); ++e) {
        const std::size_t run = edges[e] - edges[e - 1];
        EXPECT_TRUE(run == 99 || run == 100) << "edge " << e << " after " << run << " samples";
    }
}

TEST_F(EmulatedBoard, CommandedRecordingOfA50HzSquareWaveHoldsItsLevelsWithEdgesEvery10Ms) {
    ASSERT_TRUE(start_board({"--signal", "square:freq=50,amp=1,offset=1.65"}));
    const Outcome r = capture({"-o", (dir / "rec.csv").string(), "--wait", "4.5"});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_the_square_wave(csv_values(dir / "rec.csv"));
}

TEST_F(PtyBoard, CommandedRecordingOfA50HzSquareWaveHoldsItsLevelsWithEdgesEvery10Ms) {
    const std::string port = start_board({"--signal", "square:freq=50,amp=1,offset=1.65"});
    ASSERT_FALSE(port.empty());
    // Beyond the 3.3 s the recorder needs: on a busy machine the emulated
    // board may fall behind the wall clock for a while.
    const Outcome r = capture_test::capture({port, "-o", (dir / "rec.csv").string(), "--wait", "4.5"});
    ASSERT_EQ(r.status, 0) << r.err << board->messages();
    expect_the_square_wave(csv_values(dir / "rec.csv"));
}

TEST_F(EmulatedBoard, DownloadAfterPowerUpFetchesThePowerUpRecordingOfAFileSignal) {
    // One step a second from power-up.
    std::ofstream(dir / "steps.csv") << "seconds,volts\n0,0.5\n1,1.0\n2,2.0\n3,3.0\n";
    ASSERT_TRUE(start_board({"--pa2-file", (dir / "steps.csv").string()}));
    // The power-up recording ends about 3.28 s after power-up.
    board->idle(4.5);
    const Outcome r = capture({"--download-only", "-o", (dir / "rec.csv").string()});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::vector<unsigned> v = csv_values(dir / "rec.csv");
    ASSERT_EQ(v.size(), 32768u);
    const unsigned steps[] = {code_of(0.5), code_of(1.0), code_of(2.0), code_of(3.0)};
    std::vector<std::size_t> first_of_step{0};
    std::size_t step = 0;
    EXPECT_EQ(v[0], steps[0]);
    for (std::size_t k = 1; k < v.size(); ++k) {
        if (v[k] == v[k - 1]) continue;
        ASSERT_LT(step + 1, std::size(steps)) << "sample " << k << " is " << v[k];
        ASSERT_EQ(v[k], steps[++step]) << "sample " << k;
        first_of_step.push_back(k);
    }
    ASSERT_EQ(first_of_step.size(), 4u);
    // A second is 9998.8 sampling periods.
    for (std::size_t s = 2; s < first_of_step.size(); ++s) {
        const std::size_t n = first_of_step[s] - first_of_step[s - 1];
        EXPECT_TRUE(n == 9998 || n == 9999) << n;
    }
    // Sample 0 came within 0.1 s of power-up: it is the recording the
    // firmware starts by itself, not a later one.
    const double first_sample_at_most = 1.0 - static_cast<double>(first_of_step[1] - 1) * kPeriod;
    EXPECT_GT(first_sample_at_most, 0.0);
    EXPECT_LT(first_sample_at_most, 0.1);
}

TEST_F(EmulatedBoard, DumpStillComingWhenTheTimeoutEndsTheWaitNamesTheTimeoutNotTheLineNorTheWait) {
    ASSERT_TRUE(start_board({"--signal", "sine:freq=50,amp=1"}));
    // A dump flows for more than half a second, also one that a recording
    // still under way cuts short: 0.3 s ends the wait while bytes still come.
    for (const std::vector<std::string>& mode : {std::vector<std::string>{"--download-only"}, std::vector<std::string>{}}) {
        const fs::path out = dir / (mode.empty() ? "rec.csv" : "held.csv");
        std::vector<std::string> args{"--timeout", "0.3", "-o", out.string()};
        args.insert(args.end(), mode.begin(), mode.end());
        const Outcome r = capture(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("the dump was still coming when the wait ended"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("give a longer --timeout"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("wiring"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("--wait"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
        EXPECT_TRUE(fs::exists(out.string() + ".partial"));
    }
}

TEST_F(EmulatedBoard, CaptureReplayedOnTheEmulatedBoardIsCapturedAgainSampleForSample) {
    // Noise: every sample its own value, so a shift by one shows everywhere.
    const fs::path first = dir / "first.csv", again = dir / "again.csv";
    ASSERT_TRUE(start_board({"--signal", "noise:amp=1.6,seed=5"}));
    const Outcome r1 = capture({"-q", "--wait", capture_test::kRoomyWaitText, "-o", first.string()});
    ASSERT_EQ(r1.status, 0) << r1.err;
    board.reset();

    // The same exchange on a board replaying the capture. Its "a" comes
    // after the power-up recording, with the sampling clock in another phase
    // than on the first board.
    ASSERT_TRUE(start_board({"--pa2-file", first.string()}));
    board->idle(4.5);
    const Outcome r2 = capture({"-q", "--wait", capture_test::kRoomyWaitText, "-o", again.string()});
    ASSERT_EQ(r2.status, 0) << r2.err;

    const std::vector<unsigned> captured = csv_values(first), replayed = csv_values(again);
    ASSERT_EQ(captured.size(), 32768u);
    std::size_t differing = 0, first_difference = captured.size();
    for (std::size_t k = 0; k < captured.size() && k < replayed.size(); ++k)
        if (captured[k] != replayed[k] && differing++ == 0) first_difference = k;
    EXPECT_EQ(replayed.size(), captured.size());
    EXPECT_EQ(differing, 0u) << "first at sample " << first_difference;
}

}  // namespace
}  // namespace emulated_board_tests
