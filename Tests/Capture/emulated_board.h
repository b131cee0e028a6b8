// The real image on the emulated board, served on a pseudo-terminal
// (quarnel-emu --pty) at the pace of the wall clock, for the tests that run
// the capture tool against it; and the values of the CSV the tool writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "line.h"

namespace capture_test {

inline constexpr double kSamplePeriod = 8401.0 / 84e6;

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

}  // namespace capture_test
