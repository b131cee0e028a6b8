// quarnel-emu as someone at a terminal uses it: what it prints, what it
// writes, and what it leaves alone when something is wrong.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "programs.h"
#include "test_files.h"
#include "tools/dump_format.h"

namespace fs = std::filesystem;
using test_files::content;

namespace {

// quarnel-emu with `args`; what it printed, stdout and stderr as one.
test_programs::Printed quarnel_emu(const std::vector<std::string>& args) {
    std::vector<std::string> argv{QUARNEL_EMU};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_programs::run_program(argv);
}

// Gives each test a scratch folder that holds just out.csv with a known line, so a test can tell
// whether a failed run touched the old recording or left another file behind.
class Command : public ::testing::Test {
protected:
    void SetUp() override { std::ofstream(out) << "an older recording\n"; }

    std::vector<std::string> files() const { return test_files::files_in(dir); }

    const test_files::ScratchDir scratch{"quarnel-emu"};
    // A reference into `scratch`, and `out` is built from it, so these three members must stay in
    // this order.
    const fs::path& dir = scratch.path();
    const fs::path out = dir / "out.csv";
};

struct BadCase {
    const char* name;
    // These come last on the command line, so a case may end in an option that lacks its value, as
    // OptionWithoutItsValue does.
    std::vector<std::string> args;   // after --out; "{dir}" stands for the test's folder
    const char* message;   // "{dir}" here too
};
// GoogleTest finds this by its name and prints the case's name in failure messages instead of the
// struct's raw bytes.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }


class BadInput : public Command, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadInput, GetsAClearErrorAndExitStatus2AndTheOldFileStays) {
    // Replaces the first "{dir}" alone, 5 characters long; text without it comes back unchanged.
    // The folder is known only once the test runs, which is why the table of cases cannot hold it.
    auto in_dir = [&](std::string text) {
        if (const auto at = text.find("{dir}"); at != std::string::npos) text.replace(at, 5, dir.string());
        return text;
    };
    // A good --out goes first, so that a case fails for its own reason. A case with its own --out,
    // such as OutputOfNoFormat, gives the option twice, and the message it expects is about the
    // second.
    std::vector<std::string> args{"--out", out.string()};
    for (const std::string& a : GetParam().args) args.push_back(in_dir(a));
    const auto r = quarnel_emu(args);

    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_NE(r.out.find(in_dir(GetParam().message)), std::string::npos) << r.out;
    EXPECT_EQ(content(out), "an older recording\n");
    // The whole listing is compared, so a half-written or temporary file left in the folder fails
    // the test too.
    EXPECT_EQ(files(), std::vector<std::string>{"out.csv"});
}

// The lambda at the end names each test after its case, so names must be unique and made of
// letters and digits. Some of the limits in numbers: amp=2 about offset=2 swings from 0 to 4 V,
// past 3.3 V; a recording is 32768 samples at about 9998.8 Hz, or 3.277 s, so 3.2 s is too short
// and 3.28 is enough; the highest seed is 2^32 - 1.
INSTANTIATE_TEST_SUITE_P(
    Options, BadInput,
    ::testing::Values(
        BadCase{"UnknownSignalKind", {"--signal", "triangle"}, "unknown signal kind \"triangle\""},
        BadCase{"FrequencyBelowZero", {"--signal", "sine:freq=-5"}, "frequency must be above 0 Hz"},
        BadCase{"FrequencyTooHighToStayANumber", {"--signal", "sine:freq=1e308"}, "at most 1 GHz"},
        BadCase{"SignalAboveTheSupply", {"--signal", "sine:amp=2,offset=2"}, "would leave 0 to 3.3 V"},
        BadCase{"UnknownSignalSetting", {"--signal", "sine:fre=5"}, "unknown signal setting \"fre\""},
        BadCase{"SignalSettingTwice", {"--signal", "sine:freq=5, amp=1,freq=6"}, "signal setting \"freq\" given twice"},
        BadCase{"FrequencyOfNoise", {"--signal", "noise:freq=5"}, "signal setting \"freq\" does nothing for noise"},
        BadCase{"SeedOfASine", {"--signal", "sine:seed=3"}, "signal setting \"seed\" does nothing for sine"},
        BadCase{"AmplitudeNotANumber", {"--signal", "square:amp=lots"}, "amp \"lots\" is not a number"},
        BadCase{"SeedNotWhole", {"--signal", "noise:seed=1.5"}, "seed \"1.5\" is not a whole number from 0 to 4294967295"},
        BadCase{"GdbPortTooHigh", {"--gdb", "65536"}, "--gdb wants a TCP port from 0 to 65535, not \"65536\""},
        BadCase{"PartOfACycle", {"--cycles-per-instruction", "2.5"}, "--cycles-per-instruction wants a whole number from 1 to 10"},
        BadCase{"PauseShorterThanARecording", {"--seconds", "3.2"}, "--seconds wants device seconds from 3.28"},
        BadCase{"OptionWithoutItsValue", {"--seconds"}, "--seconds needs a value"},
        BadCase{"EmptyPause", {"--seconds", ""}, "--seconds wants device seconds from 3.28"},
        BadCase{"UnknownOption", {"--bogus"}, "unknown option \"--bogus\""},
        BadCase{"NoSuchImage", {"--elf", "{dir}/none.elf"}, "cannot boot"},
        BadCase{"ImageIsAFolder", {"--elf", "{dir}"}, "{dir}: is a folder"},
        BadCase{"SignalFileIsAFolder", {"--pa2-file", "{dir}"}, "{dir}: is a folder"},
        // Either would be read for ever.
        BadCase{"ImageIsADevice", {"--elf", "/dev/zero"}, "/dev/zero: is a character device, not a regular file"},
        BadCase{"SignalFileIsADevice", {"--pa2-file", "/dev/zero"}, "/dev/zero: is a character device, not a regular file"},
        BadCase{"OutputOfNoFormat", {"--out", "{dir}/x.csv.gz"}, "--out writes the format its name ends in"},
        BadCase{"TraceWindowWithoutATrace", {"--trace-from", "1"}, "need --trace FILE.vcd"},
        BadCase{"TraceWindowClosingBeforeItOpens", {"--trace", "{dir}/t.vcd", "--trace-from", "2", "--trace-to", "1"},
                "--trace-to must lie after --trace-from"},
        BadCase{"TraceOfAnUnknownPin", {"--trace", "{dir}/t.vcd", "--trace-pins", "PC10,PD16"}, "no signal \"PD16\""},
        BadCase{"PlotNotAPicture", {"--plot", "{dir}/x.txt"}, "--plot draws PNG, SVG or PDF"},
        BadCase{"TraceIsTheOutput", {"--trace", "{dir}/out.csv"}, "the trace and the output would be the same file"},
        BadCase{"TraceIsThePlotSpeltAnotherWay", {"--plot", "{dir}/x.png", "--trace", "{dir}/./x.png"},
                "the trace and the plot would be the same file"},
        BadCase{"OutputIsTheSignalFile", {"--pa2-file", "{dir}/out.csv"}, "the output and the PA2 file would be the same file"}),
    [](const auto& info) { return std::string(info.param.name); });

// An output that cannot be written is a failed write, exit status 1 as
// --help says, found before the board runs.
TEST_F(Command, AnOutputThatCannotBeWrittenIsAFailedWriteFoundBeforeTheRun) {
    // The options here are well formed, so the status is 1 where BadInput expects 2. In the last
    // two cases --out itself could be written: a bad trace or plot path must hold back the
    // recording as well.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--out", dir.string()}, "cannot write " + dir.string() + ": is a folder"},
        {{"--out", (dir / "no/such/x.csv").string()}, "cannot write " + (dir / "no/such/x.csv").string()},
        {{"--out", out.string(), "--trace", (dir / "no/such/t.vcd").string()}, "cannot write " + (dir / "no/such/t.vcd").string()},
        {{"--out", out.string(), "--plot", (dir / "no/such/x.png").string()}, "cannot write " + (dir / "no/such/x.png").string()}};
    for (const auto& [args, said] : cases) {
        const auto r = quarnel_emu(args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
        // The absence of this text is the test's sign that no recording was made before the error
        // was found.
        EXPECT_EQ(r.out.find("recorded PA2"), std::string::npos) << r.out;
        EXPECT_EQ(content(out), "an older recording\n");
        EXPECT_EQ(files(), std::vector<std::string>{"out.csv"});
    }
}

// A signal's bit in /proc/PID/status's SigCgt: the program catches it now.
bool catches(pid_t pid, int signal_number) {
    // The mask is in hexadecimal, with signal n at bit n - 1: for SIGINT, 2, a mask of
    // 0000000000000002 shifted right by 1 gives 1. substr(7) cuts off "SigCgt:", and stoull skips
    // the blank space after it.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal_number - 1)) & 1u;
    // Also reached when the status file cannot be opened, as for a process that is gone; the
    // caller then goes on polling up to its limit.
    return false;
}

// Ctrl-C during the scripted exchange: said, with what was kept, and the
// shell still sees the program ended by it.
TEST_F(Command, CtrlCDuringTheExchangeSaysWhatWasKept) {
    // A missing image fails the test rather than skipping it, and GTEST_FAIL returns from the test
    // at once.
    if (!fs::exists(QUARNEL_FIRMWARE_ELF)) GTEST_FAIL() << "no firmware image at " << QUARNEL_FIRMWARE_ELF;
    // No trace: its own guard would catch Ctrl-C a moment before this does.
    const fs::path log = dir / "stderr.txt", plot = dir / "p.png";
    // The long --seconds keeps the exchange going, so that the signal arrives well before a
    // recording could be written. stderr goes to a file because its text is read after the program
    // has ended.
    test_programs::Child emu({QUARNEL_EMU, "--elf", QUARNEL_FIRMWARE_ELF, "--out", out.string(), "--seconds", "600",
                              "--plot", plot.string()},
                             log);
    // Until its handler is in place, SIGINT would end the program with no message. The loop looks
    // every 5 ms, up to 1000 times, so it gives up after 5 s or a little more.
    for (int k = 0; k < 1000 && !catches(emu.pid(), SIGINT); ++k) ::usleep(5000);
    ASSERT_TRUE(catches(emu.pid(), SIGINT)) << "quarnel-emu never took Ctrl-C in hand";
    // 128 + SIGINT is 130, the status a shell reports for a program ended by Ctrl-C.
    EXPECT_EQ(emu.stop(SIGINT), 128 + SIGINT);
    EXPECT_NE(content(log).find("quarnel-emu: interrupted before the recording was written; nothing written: " + out.string() +
                                " as it was, no " + plot.string()),
              std::string::npos)
        << content(log);
    EXPECT_EQ(content(out), "an older recording\n");
    // stderr.txt is the test's own log; the point is that there is no p.png and no temporary file.
    EXPECT_EQ(files(), (std::vector<std::string>{"out.csv", "stderr.txt"}));
}

// What --help says of the plot is what a plot without --plot-size or
// --plot-window is: a page of that size, the whole recording on top.
TEST_F(Command, HelpGivesThePlotsDefaultSizeAndWhatTheWindowShows) {
    if (!fs::exists(QUARNEL_FIRMWARE_ELF)) GTEST_FAIL() << "no firmware image at " << QUARNEL_FIRMWARE_ELF;
    const auto help = quarnel_emu({"--help"});
    ASSERT_EQ(help.status, 0) << help.out;
    const std::size_t size_at = help.out.find("--plot-size WxH");
    ASSERT_NE(size_at, std::string::npos) << help.out;
    // The search starts at --plot-size, so the default of an option listed earlier cannot be taken
    // for this one.
    const std::size_t default_at = help.out.find("(default ", size_at);
    ASSERT_NE(default_at, std::string::npos) << help.out;
    unsigned width = 0, height = 0;
    ASSERT_EQ(std::sscanf(help.out.c_str() + default_at, "(default %ux%u)", &width, &height), 2) << help.out;
    const std::size_t window_at = help.out.find("--plot-window START:END");
    ASSERT_NE(window_at, std::string::npos);
    // Relies on --help listing --plot-window before --plot-size, so that the text between them
    // belongs to the window. In the other order the unsigned length would wrap, and the search
    // would run on to the end of the help.
    EXPECT_NE(help.out.substr(window_at, size_at - window_at).find("the detail panel"), std::string::npos) << help.out;

    const fs::path plot = dir / "out.png";
    const auto r = quarnel_emu({"--elf", QUARNEL_FIRMWARE_ELF, "-q", "--out", out.string(), "--plot", plot.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string png = content(plot);
    // A PNG starts with an 8-byte signature, then a 4-byte chunk length, "IHDR", and 4 bytes each
    // of width and height: 24 in all. ASSERT stops here on a shorter file, before the reads below
    // go past its end.
    ASSERT_GT(png.size(), 24u);
    // Reads a big-endian 32-bit number: bytes 00 00 03 20 give 3 * 256 + 32 = 800. The cast to
    // unsigned char comes first, as a plain char of 0x80 or more may be negative and would fill
    // the upper bits with ones.
    auto word = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(png[at])) << 24 |
               static_cast<unsigned>(static_cast<unsigned char>(png[at + 1])) << 16 |
               static_cast<unsigned>(static_cast<unsigned char>(png[at + 2])) << 8 |
               static_cast<unsigned>(static_cast<unsigned char>(png[at + 3]));
    };
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(word(16), width) << "the width --help gives";
    EXPECT_EQ(word(20), height) << "the height --help gives";
}

TEST_F(Command, WritesTheDumpAsCsvInPlaceOfTheOldFileAndAPlotBesideIt) {
    if (!fs::exists(QUARNEL_FIRMWARE_ELF)) GTEST_FAIL() << "no firmware image at " << QUARNEL_FIRMWARE_ELF;
    const fs::path plot = dir / "out.png";
    // The wave swings 1 V either side of 1.65 V, so it has just two levels, 0.65 V and 2.65 V, and
    // the rows below can be checked for exact codes.
    const auto r = quarnel_emu({"--elf", QUARNEL_FIRMWARE_ELF, "--signal", "square:freq=50,amp=1,offset=1.65", "--out",
                                out.string(), "--plot", plot.string(), "--plot-size", "800x400"});

    ASSERT_EQ(r.status, 0) << r.out;
    // The summary's line, then the measurements: a square wave has a
    // frequency and no sine figures.
    const std::string first = r.out.substr(0, r.out.find('\n'));
    // Both paths must stand on the first line, not merely somewhere in the output.
    EXPECT_NE(first.find(out.string()), std::string::npos) << r.out;
    EXPECT_NE(first.find(plot.string()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  frequency     50.00 Hz\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  sine          not a sine: its harmonics carry"), std::string::npos) << r.out;
    EXPECT_EQ(files(), (std::vector<std::string>{"out.csv", "out.png"}));
    // A PNG whose header gives the asked size (big-endian width and height).
    const std::string png = content(plot);
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // The length of 12 is given because the literal holds zero bytes, at which a plain C string
    // would end. 0x0320 is 800 and 0x0190 is 400, as --plot-size asked.
    EXPECT_EQ(png.substr(12, 12), std::string("IHDR\0\0\x03\x20\0\0\x01\x90", 12));

    std::istringstream csv(content(out));
    std::string line;
    std::getline(csv, line);
    EXPECT_EQ(line, "sample,seconds,value,volts");   // the columns quarnel-capture writes
    int rows = 0, changes = 0;
    unsigned previous = 0;
    while (std::getline(csv, line)) {
        unsigned index = 0, value = 0;
        double t = 0, volts = 0;
        // ASSERT rather than EXPECT in this loop: a fault in the format would otherwise be
        // reported for each of 32768 rows.
        ASSERT_EQ(std::sscanf(line.c_str(), "%u,%lf,%u,%lf", &index, &t, &value, &volts), 4) << line;
        // The index must equal the count of rows so far, so a lost, repeated or swapped sample is
        // caught at its own row.
        ASSERT_EQ(index, static_cast<unsigned>(rows));
        ASSERT_NEAR(t, rows * tools::kSamplePeriodSeconds, 1e-9) << line;
        // 0.65 V and 2.65 V as 12-bit codes of 3.3 V.
        ASSERT_TRUE(value == 806 || value == 3289) << line;
        // The volts are those of the code, not of the signal. 0.65 V is 0.65 * 4096 / 3.3 = 806.8,
        // cut to 806, which reads back as 0.64937 V, while 2.65 V is 3289.2, cut to 3289.
        ASSERT_NEAR(volts, value * 3.3 / 4096, 1e-6) << line;
        if (rows > 0 && value != previous) ++changes;
        previous = value;
        ++rows;
    }
    EXPECT_EQ(rows, 32768);
    // The recording lasts 3.277 s, so about 327.7 edges are expected. The margin of 2 allows for
    // where in a period the recording begins and ends.
    EXPECT_NEAR(changes, 2 * 50 * 32768 * tools::kSamplePeriodSeconds, 2);   // two edges per 50 Hz period
}

// A signal above half the sampling rate is recorded at the frequency it
// folds down to: quarnel-emu says which, and the recording bears it out.
TEST_F(Command, ASignalAboveTheNyquistFrequencyIsWarnedOfWithTheFrequencyItAppearsAt) {
    if (!fs::exists(QUARNEL_FIRMWARE_ELF)) GTEST_FAIL() << "no firmware image at " << QUARNEL_FIRMWARE_ELF;
    const auto r = quarnel_emu({"--elf", QUARNEL_FIRMWARE_ELF, "--signal", "sine:freq=1e6", "--out", out.string()});
    ASSERT_EQ(r.status, 0) << r.out;
    // 4999.4 Hz is half the sampling rate of 9998.81 Hz.
    EXPECT_NE(r.out.find("warning: the signal's frequency, 1e+06 Hz lies above the recorder's Nyquist frequency (4999.4 Hz"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("it will appear in the recording at 119 Hz"), std::string::npos) << r.out;
    // 1e6 Hz less 100 x 9998.81 Hz: the recording crosses its middle twice
    // per period of 119 Hz.
    std::istringstream csv(content(out));
    std::string line;
    std::getline(csv, line);
    int crossings = 0;
    bool above = false;
    for (int k = 0; std::getline(csv, line); ++k) {
        unsigned index = 0, value = 0;
        double t = 0, volts = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%u,%lf,%u,%lf", &index, &t, &value, &volts), 4) << line;
        // The first sample has none before it to compare with, so it just sets the side of 1.65 V
        // from which crossings are counted.
        if (k > 0 && (volts > 1.65) != above) ++crossings;
        above = volts > 1.65;
    }
    // 2 * 119 Hz * 3.277 s is about 780 crossings. The margin covers the rounding of 119 and the
    // phase at which the recording starts, yet is far too small for another frequency a few hertz
    // away to pass.
    EXPECT_NEAR(crossings, 2 * 119.0 * 32768 * tools::kSamplePeriodSeconds, 4);

    // None of these may bring the warning: 4999 Hz lies just under the limit of 4999.4 Hz, noise
    // has no frequency setting, and the square wave's own 50 Hz is what counts, though its
    // harmonics reach past the limit.
    for (const char* below : {"sine:freq=4999", "noise:amp=1", "square:freq=50"}) {
        const auto quiet = quarnel_emu({"--elf", QUARNEL_FIRMWARE_ELF, "--signal", below, "--out", out.string()});
        ASSERT_EQ(quiet.status, 0) << quiet.out;
        EXPECT_EQ(quiet.out.find("above the recorder's Nyquist"), std::string::npos) << below << ": " << quiet.out;
    }
}

TEST_F(Command, CaptureReplayedThroughPa2FileRecordsTheSameValues) {
    if (!fs::exists(QUARNEL_FIRMWARE_ELF)) GTEST_FAIL() << "no firmware image at " << QUARNEL_FIRMWARE_ELF;
    // Noise: each sample its own value, so any shift shows. The replay's
    // recording starts with "a" at 0.1 s, during the power-up recording.
    const auto first = quarnel_emu({"--elf", QUARNEL_FIRMWARE_ELF, "--signal", "noise:amp=1.6,seed=3", "--out", out.string()});
    ASSERT_EQ(first.status, 0) << first.out;
    const fs::path again = dir / "again.csv";
    // The first recording is now the signal, so the second needs a file of its own: an output that
    // is also the PA2 file is refused.
    const auto second = quarnel_emu({"--elf", QUARNEL_FIRMWARE_ELF, "--pa2-file", out.string(), "--out", again.string()});
    ASSERT_EQ(second.status, 0) << second.out;
    EXPECT_NE(second.out.find("sample 0 at each recording's first"), std::string::npos) << second.out;

    const std::string captured = content(out), replayed = content(again);
    // 32768 samples and the header line.
    EXPECT_EQ(std::count(captured.begin(), captured.end(), '\n'), 32769);
    // Same columns, same values: the files are the same, row for row.
    std::istringstream a(captured), b(replayed);
    std::size_t row = 0, differing = 0;
    std::string first_difference;
    // Reads both files in step and stops at the end of the shorter, so the row count checked below
    // also shows a replay cut short. Just the first difference is kept, as a shift by one sample
    // would make almost every row differ.
    for (std::string x, y; std::getline(a, x) && std::getline(b, y); ++row)
        if (x != y && differing++ == 0) first_difference = "row " + std::to_string(row) + ": " + x + " then " + y;
    EXPECT_EQ(row, 32769u);
    EXPECT_EQ(differing, 0u) << first_difference;
}

TEST_F(Command, AFifoAsImageOrSignalFileIsRefusedWithoutWaitingForAWriter) {
    const fs::path fifo = dir / "fifo";
    // Opening a FIFO for reading normally blocks until something opens it for writing. Nothing
    // does here, so a program that opened it before looking at its type would hang this test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const char* option : {"--elf", "--pa2-file"}) {
        const auto r = quarnel_emu({option, fifo.string(), "--out", out.string()});
        EXPECT_EQ(r.status, 2) << option << ": " << r.out;
        EXPECT_NE(r.out.find(fifo.string() + ": is a FIFO (named pipe), not a regular file"), std::string::npos) << r.out;
    }
    // Checked once after both options, since either run replacing the file would still show here.
    EXPECT_TRUE(content(out) == "an older recording\n") << "the old file was replaced";
}

// The firmware image with one word of its program headers changed.
struct ImagePatch {
    const char* name;
    // Index of the program header to change; 0xFF stands for all of them.
    unsigned segment;
    unsigned field;   // byte offset in the program header: 0 type, 16 file size, 20 memory size
    std::uint32_t value;
    const char* message;
};

TEST_F(Command, AnImageWhoseSegmentsDoNotFitTheChipIsRefused) {
    if (!fs::exists(QUARNEL_FIRMWARE_ELF)) GTEST_FAIL() << "no firmware image at " << QUARNEL_FIRMWARE_ELF;
    const std::string firmware = content(QUARNEL_FIRMWARE_ELF);
    // The first size is close to 2^32: 0x08000000 + 0xFFFFFFF0 wraps in 32 bits to 0x07FFFFF0, so
    // a check of the end address alone in 32 bits would miss it. In the fourth case the memory
    // size, 0x100 = 256, is below the 4416 bytes the file holds for that segment. That 4416 comes
    // from the firmware image itself, so a build with another segment size needs another number
    // here.
    const ImagePatch cases[] = {
        {"all-memory.elf", 0, 20, 0xFFFFFFF0, "segment at 0x08000000 of 4294967280 bytes"},
        {"text-twice-flash.elf", 0, 20, 2u << 20, "segment at 0x08000000 of 2097152 bytes"},
        {"data-for-256-mib.elf", 1, 20, 256u << 20, "segment at 0x20000000 of 268435456 bytes"},
        {"more-file-than-memory.elf", 0, 20, 0x100, "of 256 bytes (4416 from the file) does not fit"},
        {"no-load.elf", 0xFF, 0, 0, "no loadable segment"},
    };
    for (const ImagePatch& c : cases) {
        // A fresh copy for each case, so that one patch does not carry over into the next.
        std::string bytes = firmware;
        // Writes the word with its low byte first, the order of a little-endian ELF: 0x100 becomes
        // 00 01 00 00.
        auto set32 = [&](std::size_t at, std::uint32_t v) {
            for (int k = 0; k < 4; ++k) bytes[at + static_cast<std::size_t>(k)] = static_cast<char>(v >> (8 * k));
        };
        // The header of a 32-bit ELF file is 52 bytes long and each program header 32. The memory
        // size of segment 1 is therefore at 52 + 32 + 20 = 104.
        const std::size_t phoff = 52;   // where the linker puts them, after the ELF header
        if (c.segment == 0xFF) {
            // Clears the type of three headers. An image with a fourth, loadable one would keep
            // it, and the message expected here would not come.
            for (std::size_t k = 0; k < 3; ++k) set32(phoff + 32 * k, 0);   // each a PT_NULL
        } else {
            set32(phoff + 32 * c.segment + c.field, c.value);
        }
        const fs::path elf = test_files::write(dir / c.name, bytes);
        const auto r = quarnel_emu({"--elf", elf.string(), "--out", out.string()});
        EXPECT_EQ(r.status, 2) << c.name << ": " << r.out;
        // The size or reason is checked apart from the path, so the test does not depend on how
        // the two are joined in the output.
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << ": " << r.out;
        EXPECT_NE(r.out.find("cannot boot " + elf.string()), std::string::npos) << r.out;
    }
    EXPECT_TRUE(content(out) == "an older recording\n") << "the old file was replaced";
}

TEST_F(Command, ARunWithoutADumpWritesNothingAndExitsWithStatus1) {
    // An image that boots and faults at once, so the recorder never answers.
    const auto r = quarnel_emu({"--elf", CORE_TEST_IMAGE, "--out", out.string()});

    // Status 1, not 2: the options and the image are accepted, and it is the run that fails.
    EXPECT_EQ(r.status, 1) << r.out;
    // Addresses are matched by their beginnings at most, so a rebuilt test image that faults
    // elsewhere still passes. The texts are searched for separately, and their order is not
    // checked.
    EXPECT_NE(r.out.find("quarnel-emu: fault: BusFault at 0x"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the core took HardFault; pc 0x0800"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no byte came after \"b\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the core sits in a fault"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("nothing written"), std::string::npos) << r.out;
    // The old recording must outlive a failed run as it does a refused option, with no empty or
    // partial file beside it.
    EXPECT_EQ(content(out), "an older recording\n");
    EXPECT_EQ(files(), std::vector<std::string>{"out.csv"});
}

// --help, where the options are listed, names the default and each kind.
TEST(HelpText, DefinesEachSignalKindAndTheDefault) {
    const test_programs::Printed help = quarnel_emu({"--help"});
    ASSERT_EQ(help.status, 0);
    // The runs of spaces belong to the match, so a change to the columns of --help fails here as
    // well as a change of words. EXPECT lets the loop go on and report all the missing texts in
    // one run.
    for (const char* said : {"amp (peak V", "sine    a sine", "square  offset+amp", "ramp    a rising sawtooth",
                             "noise   uniform", "mix     the default: a sine (300 Hz, amp 1 V, offset"})
        EXPECT_NE(help.out.find(said), std::string::npos) << said << "\n" << help.out;
}

}  // namespace
