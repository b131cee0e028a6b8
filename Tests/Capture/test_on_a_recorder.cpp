// The end-to-end cases that make sense on any recorder, written once over
// the exchange's line and clock: a capture, frames, a dump interrupted by
// Ctrl-C and the captures right after it, a quiet line. Under ctest they run
// on the real image on the emulated board in device time; with
// QUARNEL_TEST_PORT set (make test-board PORT=...) on the recorder at that
// serial port with the monotonic clock, whatever signal is on its PA2.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/serial_port.h"
#include "emulated_board.h"
#include "test_files.h"
#include "virtual_board.h"
#include "virtual_line.h"

namespace fs = std::filesystem;
using capture_test::Outcome;

namespace {

// A line that sets a flag, as Ctrl-C would, once `bytes` have come after a "b".
class InterruptingLine final : public exchange::Line {
public:
    InterruptingLine(exchange::Line& line, std::size_t bytes, volatile std::sig_atomic_t& flag)
        : line_(line), bytes_(bytes), flag_(flag) {}
    void send(std::uint8_t byte) override {
        if (byte == 'b') counting_ = true;
        line_.send(byte);
    }
    long take(std::vector<std::uint8_t>& into, std::size_t most) override {
        const long n = line_.take(into, most);
        if (counting_ && n > 0 && (taken_ += static_cast<std::size_t>(n)) >= bytes_) flag_ = 1;
        return n;
    }
    const std::string& lost_reason() const override { return line_.lost_reason(); }

private:
    exchange::Line& line_;
    std::size_t bytes_;
    volatile std::sig_atomic_t& flag_;
    bool counting_ = false;
    std::size_t taken_ = 0;
};

class OnARecorder : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* p = std::getenv("QUARNEL_TEST_PORT"); p && *p) {
            port_ = p;
        } else {
            ASSERT_TRUE(fs::exists(QUARNEL_FIRMWARE_ELF)) << "no firmware image at " << QUARNEL_FIRMWARE_ELF;
            board_.emplace(capture_test::kRampSignal);
            board_->idle(3.5);   // past the power-up recording, as a board long on is
        }
    }

    // quarnel-capture's code with `args` after the port; with `ctrl_c_after`
    // bytes of a dump, Ctrl-C then.
    Outcome capture(std::vector<std::string> args, std::optional<std::size_t> ctrl_c_after = {}) {
        volatile std::sig_atomic_t ctrl_c = 0;
        args.insert(args.begin(), port_.empty() ? capture_test::kVirtualPort : port_);
        if (port_.empty()) {
            exchange::BenchLine& line = board_->line();
            line.flush();   // as the port's open does
            if (!ctrl_c_after) return capture_test::capture_over(line, line, args, &ctrl_c);
            InterruptingLine stopping(line, *ctrl_c_after, ctrl_c);
            return capture_test::capture_over(stopping, line, args, &ctrl_c);
        }
        capture::SerialPort port(port_);
        capture::PortClock clock(port);
        if (!ctrl_c_after) return capture_test::capture_over(port, clock, args, &ctrl_c);
        InterruptingLine stopping(port, *ctrl_c_after, ctrl_c);
        return capture_test::capture_over(stopping, clock, args, &ctrl_c);
    }

    // 32768 values of 12 bits; on the emulated board, one recording of its ramp.
    ::testing::AssertionResult is_a_recording(const fs::path& csv) const {
        const std::vector<unsigned> v = capture_test::csv_values(csv);
        if (board_) return capture_test::is_one_recording_of_the_ramp(v);
        if (v.size() != 32768) return ::testing::AssertionFailure() << v.size() << " samples";
        for (std::size_t k = 0; k < v.size(); ++k)
            if (v[k] > 4095) return ::testing::AssertionFailure() << "sample " << k << " is " << v[k];
        return ::testing::AssertionSuccess();
    }

    const test_files::ScratchDir scratch{"quarnel-recorder"};
    const fs::path& dir = scratch.path();

private:
    std::string port_;
    std::optional<capture_test::VirtualBoard> board_;
};

TEST_F(OnARecorder, ACaptureGivesOneWholeRecording) {
    const Outcome r = capture({"-o", (dir / "rec.csv").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("new recording of 32768 samples"), std::string::npos) << r.out;
    EXPECT_TRUE(is_a_recording(dir / "rec.csv"));
}

TEST_F(OnARecorder, FramesInARowAreEachWrittenWhole) {
    const Outcome r = capture({"--frames", "3", "-o", (dir / "rec.csv").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("3 frames: 3 written, 0 lost, 0 flagged"), std::string::npos) << r.out;
    for (const char* name : {"rec-0001.csv", "rec-0002.csv", "rec-0003.csv"}) EXPECT_TRUE(is_a_recording(dir / name)) << name;
}

TEST_F(OnARecorder, CaptureAndDownloadRightAfterAnInterruptedDumpWaitForItToEnd) {
    const Outcome stopped = capture({"--download-only", "-q", "-o", (dir / "stopped.csv").string()}, 5000);
    EXPECT_EQ(stopped.status, 130) << stopped.err;
    EXPECT_FALSE(fs::exists(dir / "stopped.csv"));
    const Outcome held = capture({"--download-only", "-o", (dir / "held.csv").string()});
    ASSERT_EQ(held.status, 0) << held.err;
    EXPECT_NE(held.err.find("the line was busy"), std::string::npos) << held.err;
    EXPECT_TRUE(is_a_recording(dir / "held.csv"));

    const Outcome again = capture({"-o", (dir / "stopped.csv").string(), "-q"}, 5000);
    EXPECT_EQ(again.status, 130) << again.err;
    const Outcome r = capture({"-o", (dir / "rec.csv").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the line was busy"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("before \"a\""), std::string::npos) << r.err;
    EXPECT_TRUE(is_a_recording(dir / "rec.csv"));
}

TEST_F(OnARecorder, OnAQuietLineTheCommandGoesWithoutWaitingAndTheRecordingStaysHeld) {
    const Outcome first = capture({"--download-only", "-o", (dir / "first.csv").string()});
    ASSERT_EQ(first.status, 0) << first.err;
    const Outcome second = capture({"--download-only", "-o", (dir / "second.csv").string()});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err.find("busy"), std::string::npos) << second.err;
    EXPECT_EQ(test_files::content(dir / "second.csv"), test_files::content(dir / "first.csv"));
}

}  // namespace
