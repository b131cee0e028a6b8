/*
 * Runs the emulator as a child process, learns its serial port from the first line it prints, and
 * turns a capture CSV back into codes that can be held against the ramp. The fixtures check that
 * the firmware image exists before they build a board, and the pseudo-terminal one also stops its
 * board at the end. Trouble is mostly added as a test failure rather than thrown, so a caller
 * still gets a value: an empty port, 0, or the rows read so far.
 */
#include "emulated_board.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "test_files.h"

namespace capture_test {
namespace fs = std::filesystem;

namespace {
std::vector<std::string> emu_command(const std::vector<std::string>& args) {
    std::vector<std::string> argv{QUARNEL_EMU, "--pty", "--elf", QUARNEL_FIRMWARE_ELF};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}
}  // namespace

// messages_ is declared before process_, so it is filled by the time the child is given it. The
// parameter hides the method of the same name, hence this->messages() in the body.
EmulatedBoard::EmulatedBoard(const std::vector<std::string>& args, fs::path messages)
    : messages_(std::move(messages)), process_(emu_command(args), messages_) {
    expect_wall_clock_properties();
    const std::string line = process_.read_line(10);
    const std::string prefix = "serial port: ";
    if (line.starts_with(prefix)) port_ = line.substr(prefix.size());
    else ADD_FAILURE() << "quarnel-emu printed \"" << line << "\"\n" << this->messages();
}

std::string EmulatedBoard::messages() const { return test_files::content(messages_); }

double EmulatedBoard::seconds_behind() const {
    const std::string m = messages();
    const std::string prefix = "(at most ";
    // The last mention counts, since the closing line comes after whatever else was printed.
    const std::size_t at = m.rfind(prefix);
    double behind = 0;
    if (at == std::string::npos || std::sscanf(m.c_str() + at + prefix.size(), "%lf s behind", &behind) != 1) {
        ADD_FAILURE() << "quarnel-emu did not say how far it fell behind:\n" << m;
        return 0;
    }
    return behind;
}

std::vector<unsigned> csv_values(const fs::path& csv) {
    std::istringstream in(test_files::content(csv));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "sample,seconds,value,volts");
    std::vector<unsigned> v;
    while (std::getline(in, line)) {
        unsigned index = 0, value = 0;
        double seconds = 0, volts = 0;
        // The index must equal the number of rows accepted so far, so a lost or doubled row fails
        // at once. Volts follow from the code: 2048 * 3.3 / 4096 = 1.65.
        if (std::sscanf(line.c_str(), "%u,%lf,%u,%lf", &index, &seconds, &value, &volts) != 4 || index != v.size() ||
            std::fabs(seconds - index * kSamplePeriod) > 1e-9 || std::fabs(volts - value * 3.3 / 4096) > 1e-6) {
            ADD_FAILURE() << "row " << v.size() << ": " << line;
            break;
        }
        v.push_back(value);
    }
    return v;
}

void RampBoardTest::SetUp() {
    ASSERT_TRUE(fs::exists(QUARNEL_FIRMWARE_ELF)) << "no firmware image at " << QUARNEL_FIRMWARE_ELF;
    board.emplace(kRampSignal);
}

void PtyRampBoardTest::SetUp() {
    ASSERT_TRUE(fs::exists(QUARNEL_FIRMWARE_ELF)) << "no firmware image at " << QUARNEL_FIRMWARE_ELF;
    board.emplace(kRampSignal, dir / "emu.err");
    ASSERT_FALSE(board->port().empty());
}

void PtyRampBoardTest::TearDown() {
    // TearDown also runs when SetUp stopped at its first assertion, and then there is no board.
    if (board) {
        EXPECT_EQ(board->stop(), 0) << board->messages();
    }
}

std::vector<std::string> PtyRampBoardTest::capture_command(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{QUARNEL_CAPTURE, board->port()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Rounds down to the code below: 1.65 V gives 0.5 * 4096 = 2048.
unsigned code_of(double volts) { return static_cast<unsigned>(std::floor(volts / 3.3 * 4096)); }

::testing::AssertionResult is_one_recording_of_the_ramp(const std::vector<unsigned>& v) {
    if (v.size() != 32768) return ::testing::AssertionFailure() << v.size() << " samples";
    for (std::size_t k = 1; k < v.size(); ++k)
        if (v[k] != v[k - 1] && v[k] != v[k - 1] + 1)
            return ::testing::AssertionFailure() << "sample " << k << " is " << v[k] << " after " << v[k - 1];
    const double rise = static_cast<double>(v.back()) - v.front();
    // 32768 samples span 32767 periods, at about 74.5 codes a second.
    const double expected = kRampCodesPerSecond * 32767 * kSamplePeriod;
    if (std::abs(rise - expected) > 2)
        return ::testing::AssertionFailure() << "rises by " << rise << " codes, not " << expected;
    return ::testing::AssertionSuccess();
}

}  // namespace capture_test
