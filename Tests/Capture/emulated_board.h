// The real image on the emulated board for the tests that run the capture
// tool against it: in this process in device time (virtual_board.h), or
// served on a pseudo-terminal (quarnel-emu --pty) at the pace of the wall
// clock for the program itself; and the values of the CSV the tool writes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "line.h"
#include "test_files.h"
#include "tools/dump_format.h"
#include "virtual_board.h"

namespace capture_test {

inline constexpr double kSamplePeriod = tools::kSamplePeriodSeconds;
using tools::kDumpSeconds;
using tools::kRecordingSeconds;
// The pause between "a" and "b" for the tests whose subject is not the
// default one (3.4 s): on a busy machine an emulated board on the wall clock
// may fall behind it for a while, and the recording then ends later than
// the host's pause. In device time it only makes the runs longer alike.
inline constexpr double kRoomyWait = 4.0;
inline const std::string kRoomyWaitText = std::to_string(kRoomyWait);   // as --wait takes it

class EmulatedBoard {
public:
    // Starts quarnel-emu --pty with `args` (the signal on PA2); its messages go to `messages`.
    EmulatedBoard(const std::vector<std::string>& args, std::filesystem::path messages);
    // The serial port it printed, or "" (with a test failure added) when it did not start.
    const std::string& port() const { return port_; }
    // SIGTERM; the exit status.
    int stop() { return process_.stop(); }
    // What it said on stderr.
    std::string messages() const;
    // Once stopped: the most it fell behind the wall clock, in seconds, as
    // its closing line says (a failure is added when it says nothing).
    double seconds_behind() const;

private:
    std::filesystem::path messages_;
    Child process_;
    std::string port_;
};

// The value column of a capture CSV, checking the index, time and volts
// columns on the way (a failure is added for a row that does not fit).
std::vector<unsigned> csv_values(const std::filesystem::path& csv);

// 12-bit code of a voltage on a 3.3 V reference.
unsigned code_of(double volts);

// A signal for PA2 that rises from 0.15 V to 3.15 V over 50 s: every
// recording of a test's run covers a range of its own, so a record from
// another recording, or one out of place, shows as a step back or a jump,
// and a recording's first value tells its start in device time to within a
// code (13 ms).
inline const std::vector<std::string> kRampSignal{"--signal", "ramp:freq=0.02,amp=1.5,offset=1.65"};
inline constexpr double kRampCodesPerSecond = 3.0 / 50 / 3.3 * 4096;

// 32768 values of that ramp, each a code above the one before or equal to it.
::testing::AssertionResult is_one_recording_of_the_ramp(const std::vector<unsigned>& values);

// A test's own emulated board with the ramp on PA2, in this process, its
// line through a relay (faults only when the test arms them), and a folder
// for the test's files.
class RampBoardTest : public ::testing::Test {
protected:
    void SetUp() override;
    // quarnel-capture's code on the board's line, in device time.
    Outcome capture(const std::vector<std::string>& args, const volatile std::sig_atomic_t* stop = nullptr) {
        return board->capture(args, stop);
    }
    BenchRelay& relay() { return board->line(); }

    const test_files::ScratchDir scratch{"quarnel-board"};
    const std::filesystem::path& dir = scratch.path();
    std::optional<VirtualBoard> board;
};

// The same on quarnel-emu --pty, for the quarnel-capture program.
class PtyRampBoardTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::vector<std::string> capture_command(const std::vector<std::string>& args) const;
    Outcome capture(const std::vector<std::string>& args) const { return run(capture_command(args)); }

    const test_files::ScratchDir scratch{"quarnel-board"};
    const std::filesystem::path& dir = scratch.path();
    std::optional<EmulatedBoard> board;
};

}  // namespace capture_test
