// quarnel-capture as someone at a terminal uses it, against a stand-in
// recorder: what it sends, writes and reports, and what it leaves alone when
// something is wrong. The tool's own code runs in this process on a line of
// virtual time, which a capture crosses in what the processor needs; the
// program itself runs where the point is a real process on a real
// pseudo-terminal (signals, a pipe on stdout, ports it cannot have), those
// last in the PtyTool suite, paced to the wall clock.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <memory>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/measurements.h"
#include "analysis/outputs.h"
#include "tools/dump_format.h"
#include "tools/formats.h"
#include "line.h"
#include "programs.h"
#include "test_files.h"
#include "text_match.h"
#include "virtual_line.h"

namespace fs = std::filesystem;
using test_files::content;
using test_files::files_in;
using capture_test::capture;
using capture_test::Outcome;
using capture_test::Pty;
using capture_test::StandInRecorder;
using capture_test::VirtualRecorder;
using capture_test::kVirtualPort;

namespace {

// Not something the tool would write, so an unchanged file proves that the tool left it alone.
constexpr const char* kOld = "an older recording\n";

// A whole dump of a sawtooth through all 4096 codes.
std::vector<std::uint8_t> sawtooth_dump() {
    // Two bytes a record, high byte first: record 4095 is 0x0F 0xFF and record 4096 starts again
    // at 0x00 0x00. The remainder keeps the top four bits clear, so each record is a valid 12-bit
    // value.
    std::vector<std::uint8_t> d;
    for (std::size_t k = 0; k < tools::kDumpRecords; ++k) {
        d.push_back(static_cast<std::uint8_t>((k % 4096) >> 8));
        d.push_back(static_cast<std::uint8_t>(k % 4096));
    }
    return d;
}

// Each test starts with an earlier recording already at the output path, so a failing run can be
// shown to have spared it and a good run to have replaced it.
class Tool : public ::testing::Test {
protected:
    // The stream is a temporary: it is flushed and closed at the end of the statement, before the
    // test body runs.
    void SetUp() override { std::ofstream(out) << kOld; }

    // Checks the folder's listing as well as the content, so a stray .partial, plot or temporary
    // file fails the test too. Tests that leave files of their own must remove them first.
    void expect_old_file_alone() {
        EXPECT_EQ(content(out), kOld);
        EXPECT_EQ(files_in(dir), std::vector<std::string>{"rec.csv"});
    }

    // The order matters: `dir` refers to the path inside `scratch`, and `out` is built from `dir`.
    const test_files::ScratchDir scratch{"quarnel-capture"};
    const fs::path& dir = scratch.path();
    const fs::path out = dir / "rec.csv";
};

// The program itself against a stand-in recorder on a pseudo-terminal.
class PtyTool : public Tool {};

// One bad command line and the words its error must contain. "{dir}" in the arguments or the
// message stands for the test's folder, which is not known when the table is built. For
// UnwritableOutputs the arguments follow the port alone, with no -o before them.
struct BadOption {
    const char* name;
    std::vector<std::string> args;   // after PORT -o rec.csv
    const char* message;
};

// GoogleTest finds this by argument type and prints the name instead of the bytes of the struct.
void PrintTo(const BadOption& o, std::ostream* os) { *os << o.name; }

class BadOptions : public Tool, public ::testing::WithParamInterface<BadOption> {};

// Status 2 marks a wrong command line. An empty received() shows that the error came before any
// command went to the recorder.
TEST_P(BadOptions, GetAClearErrorAndExitStatus2BeforeThePortIsTouched) {
    VirtualRecorder recorder(sawtooth_dump());
    // Replaces the first "{dir}" only, which is enough here: no text in this suite's table holds
    // it twice.
    auto in_dir = [&](std::string text) {
        if (const auto at = text.find("{dir}"); at != std::string::npos) text.replace(at, 5, dir.string());
        return text;
    };
    // A case with an -o of its own gives the option twice, and its message quotes the second name,
    // so the later one has to win.
    std::vector<std::string> args{kVirtualPort, "-o", out.string()};
    for (const std::string& a : GetParam().args) args.push_back(in_dir(a));
    const Outcome r = recorder.capture(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(in_dir(GetParam().message)), std::string::npos) << r.err;
    EXPECT_EQ(recorder.received(), "");
    expect_old_file_alone();
}

// Each name becomes part of a test's name, so it may hold only letters, digits and underscores.
// The "/./" in some paths spells the same file differently: a plain comparison of the strings
// would miss that the two outputs collide.
INSTANTIATE_TEST_SUITE_P(
    Options, BadOptions,
    ::testing::Values(BadOption{"UnknownFormat", {"--format", "flac"}, "unknown format \"flac\""},
                      BadOption{"FormatNotInTheName", {"-o", "rec.dat"}, "cannot tell the format of \"rec.dat\""},
                      BadOption{"PauseShorterThanARecording", {"--wait", "1"}, "--wait wants seconds from 3.28"},
                      BadOption{"TimeOutNotANumber", {"--timeout", "soon"}, "--timeout wants seconds"},
                      BadOption{"PlotNotAPicture", {"--plot", "rec.txt"}, "--plot draws PNG, SVG or PDF"},
                      BadOption{"PlotIsTheOutputSpeltAnotherWay",
                                {"--format", "csv", "-o", "{dir}/rec.png", "--plot", "{dir}/./rec.png"},
                                "the plot and the output would be the same file"},
                      BadOption{"PlotWindowWithoutPlot", {"--plot-window", "0:1"}, "--plot-window without --plot"},
                      BadOption{"SecondPort", {"/dev/ttyUSB1"}, "one port only"},
                      BadOption{"UnknownOption", {"--baud", "115200"}, "unknown option \"--baud\""},
                      BadOption{"NoFrames", {"--frames", "0"}, "--frames wants a whole number from 1"},
                      BadOption{"PartOfAFrame", {"--frames", "1.5"}, "--frames wants a whole number from 1"},
                      BadOption{"FramesAndContinuous", {"--frames", "2", "--continuous"}, "--frames or --continuous, not both"},
                      BadOption{"FramesOfTheHeldRecording", {"--download-only", "--frames", "2"},
                                "--download-only fetches the one recording the recorder holds: not with --frames"},
                      BadOption{"MeasurementsOverTheOutput", {"--measure", "{dir}/./rec.csv"},
                                "the measurements and the output would be the same file"},
                      BadOption{"FramesIntoADevice", {"-o", "/dev/stdout", "--frames", "2"},
                                "--frames writes a numbered file for each frame: -o /dev/stdout is a device or pipe"}),
    [](const auto& info) { return std::string(info.param.name); });

// A 50 Hz sine of 1000 codes peak around mid-scale.
std::vector<std::uint8_t> sine_dump() {
    // The codes run from 1048 to 3048, well inside 12 bits, so the sine is not clipped and the
    // measured amplitude can be compared with the 1000 put in.
    std::vector<std::uint8_t> d;
    for (std::size_t k = 0; k < tools::kDumpRecords; ++k) {
        const auto v = static_cast<unsigned>(std::lround(2048 + 1000 * std::sin(2 * M_PI * 50 * static_cast<double>(k) * tools::kSamplePeriodSeconds)));
        d.push_back(static_cast<std::uint8_t>(v >> 8));
        d.push_back(static_cast<std::uint8_t>(v));
    }
    return d;
}

// Runs the same download twice into the same files, first with the summary and then with -q. The
// JSON must read the same both times, while standard output is empty the second time.
TEST_F(Tool, MeasurementsEndTheSummaryAndGoToJsonAndQuietLeavesOnlyTheJson) {
    const fs::path json = dir / "rec.json";
    for (const bool quiet : {false, true}) {
        VirtualRecorder recorder(sine_dump());
        std::vector<std::string> args{kVirtualPort, "--download-only", "-o", out.string(), "--measure", json.string()};
        if (quiet) args.push_back("-q");
        const Outcome r = recorder.capture(args);
        ASSERT_EQ(r.status, 0) << r.err;
        if (quiet) {
            EXPECT_EQ(r.out, "");
        } else {
            // The leading line break and spaces tie each match to the start of a summary line. The
            // volts follow from the codes: 1000 * 3.3 / 4096 = 0.8057.
            EXPECT_NE(r.out.find("\n  frequency     50.0000 Hz\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("\n  amplitude     1000.00 (0.8057 V) peak\n"), std::string::npos) << r.out;
            // Only the label is compared, not the figure after it.
            EXPECT_NE(r.out.find("\n  ENOB          "), std::string::npos) << r.out;
        }
        // Python's own parser reads the file, so the test also fails if it is not valid JSON.
        // Rounding to three places makes the frequency print as 50.0.
        const auto py = test_programs::run_program(
            {QUARNEL_PYTHON3, "-c", "import json, sys; m = json.load(open(sys.argv[1])); print(m['source'], round(m['frequency_hz'], 3))",
             json.string()});
        EXPECT_EQ(py.out, out.string() + " 50.0\n");
    }
}

// An output no file can be written to is trouble with a file, exit status 1
// as for a failed write; a folder is named as a folder before any word on
// the format its name does not give.
class UnwritableOutputs : public BadOptions {};

// Shares the fixture and the parameter type of BadOptions but has its own table; the test above
// does not run on these cases. Status 1 tells trouble with a file from the 2 of a wrong command
// line.
TEST_P(UnwritableOutputs, AreNamedWithExitStatus1BeforeThePortIsTouched) {
    VirtualRecorder recorder(sawtooth_dump());
    auto in_dir = [&](std::string text) {
        // Loops because the message for a folder names it twice, once as the culprit and once in
        // the suggested file name.
        for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir.string());
        return text;
    };
    std::vector<std::string> args{kVirtualPort};
    for (const std::string& a : GetParam().args) args.push_back(in_dir(a));
    const Outcome r = recorder.capture(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(in_dir(GetParam().message)), std::string::npos) << r.err;
    // Holds the order of the checks: "-o {dir}" has no extension either, but the complaint must be
    // about the folder.
    EXPECT_EQ(r.err.find("cannot tell the format"), std::string::npos) << r.err;
    EXPECT_EQ(recorder.received(), "");
    expect_old_file_alone();
}

// SetUp has made rec.csv a plain file, yet "rec.csv/" must be called a folder because of its
// slash. In the last case the output itself is fine and only the path for the measurements cannot
// be written.
INSTANTIATE_TEST_SUITE_P(
    Options, UnwritableOutputs,
    ::testing::Values(BadOption{"AFolder", {"-o", "{dir}"}, "cannot write {dir}: is a folder; name a file in it, e.g. {dir}/recording.csv"},
                      BadOption{"AFolderWithAFormat", {"--format", "csv", "-o", "{dir}"}, "cannot write {dir}: is a folder"},
                      BadOption{"ANameEndingInASlash", {"-o", "{dir}/rec.csv/"}, "cannot write {dir}/rec.csv/: is a folder"},
                      BadOption{"AFolderThatIsMissing", {"-o", "{dir}/none/rec.csv"}, "cannot write {dir}/none/rec.csv"},
                      BadOption{"AFolderMissingForTheMeasurements", {"-o", "{dir}/rec.csv", "--measure", "{dir}/none/m.json"},
                                "cannot write {dir}/none/m.json"}),
    [](const auto& info) { return std::string(info.param.name); });

// Tries the extra option after and before --list-ports, so the refusal cannot depend on the order
// of the arguments.
TEST_F(Tool, ListPortsRefusesOtherOptionsRatherThanDroppingThem) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--list-ports", "-o", out.string()},
                                                 std::vector<std::string>{"--frames", "3", "--list-ports"}}) {
        const Outcome r = capture(args);
        EXPECT_EQ(r.status, 2) << r.err;
        // The message names the first option that is not --list-ports: "-o" at index 1 in the
        // first case, "--frames" at index 0 in the second.
        EXPECT_NE(r.err.find("--list-ports takes no other options (" + args[args[0] == "--list-ports" ? 1 : 0] + " given)"),
                  std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    expect_old_file_alone();
}

TEST_F(Tool, NoPortGivenIsExitStatus2) {
    // The output is a good one, so the absent port is the only thing to complain of.
    const Outcome r = capture({"-o", out.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no port given"), std::string::npos) << r.err;
    expect_old_file_alone();
}

// Runs the real program, since the errors come from opening real paths. The plain file offered as
// a port is the old recording itself, so the last check also shows that it was not written to as
// if it were a line.
TEST_F(Tool, MissingPlainFileAndBusyPortsAreNamedAndNothingIsWritten) {
    Pty busy;
    const int holder = ::open(busy.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    // The lock belongs to this open of the port, so the program's own open of the same path
    // conflicts with it. `holder` must stay open until the loop is done: closing it would release
    // the lock.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    const std::string missing = (dir / "ttyUSB9").string(), plain = out.string();
    struct Case {
        std::string port, message;
    } cases[] = {{missing, "cannot open " + missing + ": No such file or directory"},
                 {plain, plain + " is not a serial port"},
                 {busy.path(), busy.path() + " is busy: another program has it open"}};
    for (const Case& c : cases) {
        const Outcome r = capture({c.port, "--download-only", "-o", out.string()});
        EXPECT_EQ(r.status, 1) << c.port;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    ::close(holder);
    expect_old_file_alone();
}

TEST_F(Tool, RecorderThatNeverAnswersIsReportedAsATimeOut) {
    // Two limits can end the wait. By default it is the silence on the line, 1 s; a --timeout of
    // 0.4 s is shorter, so it runs out first and must be the one named.
    struct Case {
        std::vector<std::string> args;
        const char* why;
    } cases[] = {{{}, "the line stayed quiet for 1 s"}, {{"--timeout", "0.4"}, "0.4 s passed"}};
    for (const Case& c : cases) {
        VirtualRecorder nobody({});   // never answers
        std::vector<std::string> args{kVirtualPort, "--download-only", "-o", out.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = nobody.capture(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("no byte came after \"b\""), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        // With no byte received there is nothing to keep, so not even a .partial may appear; the
        // folder check at the end confirms it.
        EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
    }
    expect_old_file_alone();
}

TEST_F(Tool, ShortDumpIsKeptRawInPartialWithItsCount) {
    std::vector<std::uint8_t> short_dump = sawtooth_dump();
    // An odd length, 500 records and half of another: the count and the kept file must be in
    // bytes, with the last one not rounded away.
    short_dump.resize(1001);
    VirtualRecorder recorder(short_dump);
    const Outcome r = recorder.capture({kVirtualPort, "--download-only", "-o", out.string(), "--quiet-timeout", "0.3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("only 1001 of 65536 bytes came"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(out.string() + ".partial"), std::string::npos) << r.err;
    // Byte for byte what came, not decoded or padded to a full dump.
    EXPECT_EQ(content(out.string() + ".partial"), std::string(short_dump.begin(), short_dump.end()));
    EXPECT_EQ(content(out), kOld);
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{"rec.csv", "rec.csv.partial"}));
}

// With -o /dev/stdout the short dump is kept in the working folder, not as a
// file among the devices.
TEST_F(PtyTool, ShortDumpForStdoutIsKeptInTheWorkingFolder) {
    std::vector<std::uint8_t> short_dump = sawtooth_dump();
    short_dump.resize(1001);
    Pty pty;
    StandInRecorder recorder(pty, short_dump);
    // The shell's cd makes the scratch folder the working folder, and the cat makes standard
    // output a pipe. A pipeline's status is that of its last command, here cat, so the test goes
    // by the messages and files instead.
    const std::string command = "cd " + test_programs::quoted(dir.string()) + " && " + test_programs::quoted(QUARNEL_CAPTURE) +
                                " " + test_programs::quoted(pty.path()) +
                                " --download-only -o /dev/stdout --format csv --quiet-timeout 0.3 | cat";
    const Outcome r = test_programs::run({"sh", "-c", command});
    EXPECT_NE(r.err.find("only 1001 of 65536 bytes came"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("in stdout.partial"), std::string::npos) << r.err;
    EXPECT_EQ(content(dir / "stdout.partial"), std::string(short_dump.begin(), short_dump.end()));
    EXPECT_FALSE(fs::exists("/dev/stdout.partial"));
    // A partial recording must not reach the reader of the pipe, who could not tell it from a
    // whole one.
    EXPECT_EQ(r.out, "");
}

// Another program reading the port takes bytes the tool was told had come;
// the tool then reads nothing, which is not the far end hanging up.
TEST_F(PtyTool, AnotherProgramReadingThePortIsNotTakenForTheFarEndClosing) {
    Pty pty;
    const int other = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    termios raw{};
    ASSERT_EQ(tcgetattr(other, &raw), 0);
    cfmakeraw(&raw);
    // With both at 0 a read returns at once with whatever is there, so this reader never sits in
    // the kernel waiting and can see `stop`.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ASSERT_EQ(tcsetattr(other, TCSANOW, &raw), 0);
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> taken{0};
    // Competes with the tool for the bytes of the same port. The 10 ms limit on each poll bounds
    // how long the join can take once `stop` is set.
    std::thread reader([&] {
        std::uint8_t buffer[4096];
        while (!stop) {
            pollfd p{other, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0)
                if (const ssize_t n = ::read(other, buffer, sizeof buffer); n > 0) taken += static_cast<std::size_t>(n);
        }
    });
    // The dump a byte at a time, as a line delivers it: each wakes both readers.
    std::thread recorder([&] {
        // Reads one character at a time until the tool's "b", sleeping in between because the
        // master does not block. `stop` also ends the wait if the tool gives up without sending
        // one.
        for (char c = 0; !stop && c != 'b';)
            if (::read(pty.master(), &c, 1) != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::vector<std::uint8_t> dump = sawtooth_dump();
        // The index moves on only when the byte was taken; when the buffer is full the same byte
        // is tried again.
        for (std::size_t k = 0; k < dump.size() && !stop;)
            if (::write(pty.master(), &dump[k], 1) == 1) ++k;
    });
    const Outcome r = capture({pty.path(), "--download-only", "-o", out.string(), "--quiet-timeout", "0.3"});
    // Set before the joins, since both threads loop until they see it. `other` is closed only
    // after the reader has ended.
    stop = true;
    recorder.join();
    reader.join();
    ::close(other);
    EXPECT_EQ(r.status, 1) << r.err;
    // Makes sure the situation did arise: had the other reader taken nothing, the checks on the
    // message would prove nothing.
    EXPECT_GT(taken, 0u) << r.err;
    EXPECT_EQ(r.err.find("other end closed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("other program"), std::string::npos) << r.err;
    EXPECT_EQ(content(out), kOld);
    // How much the tool got depends on the race, and so may whether this file exists; removing an
    // absent file is not an error.
    fs::remove(out.string() + ".partial");
}

TEST_F(Tool, RecorderThatHangsUpMidDumpIsReportedAsGoneWithTheBytesKept) {
    // Half a dump after the "b", then the far end closes.
    VirtualRecorder recorder(std::vector<std::uint8_t>(1000, 0x01));
    // The limit equals the length of the dump, so all 1000 bytes arrive before the line goes.
    recorder.hang_up_after(1000);
    const Outcome r = recorder.capture({kVirtualPort, "--download-only", "-o", out.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("only 1000 of 65536 bytes came"), std::string::npos) << r.err;
    // The tool must give both facts: how much came, and that the line was lost rather than merely
    // quiet.
    EXPECT_NE(r.err.find("lost " + kVirtualPort + ": the other end closed"), std::string::npos) << r.err;
    // The cause is known: no guesses at others.
    EXPECT_EQ(r.err.find("stops short when"), std::string::npos) << r.err;
    EXPECT_EQ(content(out.string() + ".partial"), std::string(1000, '\x01'));
    EXPECT_EQ(content(out), kOld);
}

// Records with their top four bits set come only from a corrupt line: they
// go beside the output, raw, and an earlier recording in it stays.
TEST_F(Tool, RecordsAbove12BitsAreListedByIndexAndKeptBesideTheOldFile) {
    std::vector<std::uint8_t> two_bad = sawtooth_dump();
    // Two bytes a record, so bytes 10 and 11 are record 5. 0x1234 is above 0x0FFF, the largest
    // 12-bit value.
    two_bad[10] = 0x12, two_bad[11] = 0x34;           // record 5
    // The very last record, so a check that stops one short would miss it.
    two_bad[65534] = 0xF0, two_bad[65535] = 0x00;     // record 32767
    std::vector<std::uint8_t> noise(tools::kDumpBytes);
    std::uint32_t x = 12345;
    // A fixed start value gives the same noise on each run. About 15 records in 16 then have one
    // of their top four bits set, so the exact count is left out of the expected text.
    for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    struct Case {
        const char* name;
        // Refers to the vectors above rather than copying them, so they must outlive the table.
        const std::vector<std::uint8_t>& dump;
        const char* listed;
    } cases[] = {{"two records", two_bad, "2 of 32768 records are not 12-bit values (top four bits set): record 5 (0x1234), record 32767 (0xF000)"},
                 {"65536 random bytes", noise, "records are not 12-bit values"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualRecorder recorder(c.dump);
        const Outcome r =
            recorder.capture({kVirtualPort, "--download-only", "-o", out.string(), "--plot", (dir / "out.png").string()});
        // Status 3 stands for a dump that came in full length but is corrupt, apart from the 1 of
        // a short or missing one.
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find(c.listed), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing written to " + out.string() + "; kept all 65536 bytes, raw, in " + out.string() +
                             ".partial"), std::string::npos) << r.err;
        EXPECT_EQ(recorder.received(), "b");
        // Compared inside EXPECT_TRUE so that a mismatch does not print whole files; the next
        // check would otherwise print 65536 raw bytes.
        EXPECT_TRUE(content(out) == kOld) << "the old recording was replaced";
        EXPECT_TRUE(content(out.string() + ".partial") == std::string(c.dump.begin(), c.dump.end()));
        // A plot of corrupt records would look like a good one, so none may be drawn.
        EXPECT_FALSE(fs::exists(dir / "out.png"));
        // Cleared so that the second case cannot pass on the first one's file.
        fs::remove(out.string() + ".partial");
    }
}

TEST_F(Tool, BusyLineIsWaitedForAndWhatCameIsDiscardedBeforeTheCommand) {
    const std::vector<std::uint8_t> dump = sawtooth_dump();
    VirtualRecorder recorder(dump);
    // The rest of an earlier dump, or anything else the port delivers.
    recorder.chatter(0, 0.5);
    const Outcome r = recorder.capture({kVirtualPort, "--download-only", "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the line was busy: waited"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("before \"b\" and discarded"), std::string::npos) << r.err;
    // One "b" and no more: the tool waits out the noise instead of sending again.
    EXPECT_EQ(recorder.received(), "b");
    // The exact match shows that none of the earlier bytes slipped into the recording, where a
    // single one would shift all the records.
    EXPECT_EQ(content(out), tools::csv(tools::decode_dump(dump).records));
}

TEST_F(Tool, LineThatNeverGoesQuietGetsNoCommandAtAll) {
    for (const bool download_only : {true, false}) {
        VirtualRecorder recorder(sawtooth_dump());
        // 5 s of bytes outlasts the 2 s the tool is willing to wait, so the line is still busy
        // when it gives up.
        recorder.chatter(0, 5);
        std::vector<std::string> args{kVirtualPort, "-o", out.string()};
        if (download_only) args.push_back("--download-only");
        const Outcome r = recorder.capture(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("the line did not go quiet within 2.00 s"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("sent nothing"), std::string::npos) << r.err;
        // A command sent into a busy line could start a recording or a dump that mixes with what
        // is still coming, so neither "a" nor "b" may go out.
        EXPECT_EQ(recorder.received(), "") << (download_only ? "--download-only" : "a full capture");
    }
    expect_old_file_alone();
}

TEST_F(Tool, BytesDuringTheRecordingStartItAgainOnceTheLineIsQuiet) {
    const std::vector<std::uint8_t> dump = sawtooth_dump();
    VirtualRecorder recorder(dump);
    // 0.2 s of bytes, 1 s into the first recording: a dump that was still running.
    recorder.chatter(1, 0.2);
    // 3.28 s is the shortest pause the tool accepts, which still leaves the bytes at 1 s well
    // inside it.
    const Outcome r = recorder.capture({kVirtualPort, "--wait", "3.28", "-o", out.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("bytes came while the recorder recorded"), std::string::npos) << r.err;
    // The second "a" is the restart. The "b" comes only after an undisturbed recording, so there
    // is just one.
    EXPECT_EQ(recorder.received(), "aab");
    EXPECT_EQ(content(out), tools::csv(tools::decode_dump(dump).records));
}

TEST_F(Tool, BytesAfterTheDumpMakeItCorruptAndNothingIsWrittenAsGood) {
    std::vector<std::uint8_t> dump = sawtooth_dump();
    // The extra pair would be a valid record by its value, so only the length can give it away.
    dump.push_back(0x00);
    dump.push_back(0x00);
    VirtualRecorder recorder(dump);
    const Outcome r = recorder.capture({kVirtualPort, "--download-only", "-o", out.string()});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("corrupt dump: 2 bytes more than the 65536 of a dump"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing written to " + out.string()), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(content(out), kOld);
    // All 65538 bytes are kept, the two surplus ones included.
    EXPECT_EQ(content(out.string() + ".partial"), std::string(dump.begin(), dump.end()));
}

TEST_F(PtyTool, SigtermEndsTheToolAsItEndsAnyProgramAndWritesNothing) {
    Pty pty;
    StandInRecorder recorder(pty, sawtooth_dump());
    // No --download-only here: the tool sends "a" first and then pauses, which is where the signal
    // has to land.
    capture_test::Child tool({QUARNEL_CAPTURE, pty.path(), "-o", out.string()}, dir / "tool.err");
    // In the pause while the recorder records.
    for (int k = 0; k < 500 && recorder.received().empty(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(recorder.received(), "a");
    // 128 plus the signal's number is how shells report a death by signal: 143 for SIGTERM, which
    // is 15.
    EXPECT_EQ(tool.stop(SIGTERM), 128 + SIGTERM);
    EXPECT_NE(content(dir / "tool.err").find("interrupted while the recorder records; nothing written"), std::string::npos)
        << content(dir / "tool.err");
    // Still only the "a": an interrupted tool must not go on to ask for the dump.
    EXPECT_EQ(recorder.received(), "a");
    // The log lives in the same folder, where the next check accepts nothing but rec.csv.
    fs::remove(dir / "tool.err");
    expect_old_file_alone();
}

// The same with Ctrl-C at a chosen time: 0.5 s into frame 2's recording.
TEST_F(Tool, CtrlCEndsAContinuousRunWithTheFramesThatCompleted) {
    const std::vector<std::uint8_t> dump = sawtooth_dump();
    VirtualRecorder recorder(dump);
    // Stands in for the flag a signal handler would set, so the moment of the interrupt is exact
    // and no real signal is needed.
    volatile std::sig_atomic_t ctrl_c = 0;
    recorder.interrupt_after('a', 2, 0.5, ctrl_c);
    const Outcome r = recorder.capture({kVirtualPort, "--continuous", "--wait", "3.28", "-o", out.string()}, &ctrl_c);
    // Ending a continuous run this way is its normal end, so the status is 0 although frame 2 was
    // cut off.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("frame 1: new recording of 32768 samples"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 frame: 1 written, 0 lost, 0 flagged"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("frame 2: interrupted while the recorder records; nothing written"), std::string::npos) << r.err;
    EXPECT_EQ(content(dir / "rec-0001.csv"), tools::csv(tools::decode_dump(dump).records));
    // Frames go to numbered files beside the name given with -o; the file of that very name is not
    // touched.
    EXPECT_EQ(content(out), kOld);
    // "a" and "b" for frame 1, then the "a" of frame 2, whose "b" is never sent.
    EXPECT_EQ(recorder.received(), "aba");
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{"rec-0001.csv", "rec.csv"}));
}

TEST_F(PtyTool, CtrlCEndsAContinuousRunWithTheFramesThatCompleted) {
    const std::vector<std::uint8_t> dump = sawtooth_dump();
    Pty pty;
    StandInRecorder recorder(pty, dump);
    capture_test::Child tool({QUARNEL_CAPTURE, pty.path(), "--continuous", "--wait", "3.28", "-o", out.string()},
                             dir / "tool.err");
    // The line for frame 1 is read before the signal goes out, which proves that one frame was
    // complete by then.
    const std::string first = tool.read_line(15);
    EXPECT_NE(first.find("frame 1: new recording of 32768 samples"), std::string::npos) << first;
    // Frame 1 is on disk before frame 2's "a"; Ctrl-C then comes while it records.
    for (int k = 0; k < 500 && recorder.received() != "aba"; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(tool.stop(SIGINT), 0) << content(dir / "tool.err");
    // The program has ended by now, and the totals are the next line left in its output.
    EXPECT_NE(tool.read_line(1).find("1 frame: 1 written, 0 lost, 0 flagged"), std::string::npos);
    EXPECT_EQ(content(dir / "rec-0001.csv"), tools::csv(tools::decode_dump(dump).records));
    EXPECT_EQ(content(out), kOld);
    EXPECT_EQ(recorder.received(), "aba");
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{"rec-0001.csv", "rec.csv", "tool.err"}));
}

// The USB serial devices of this machine, as the kernel shows them.
std::vector<std::string> usb_serial_devices() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/sys/class/tty", ec)) {
        const fs::path device = fs::canonical(e.path() / "device", ec);
        if (!ec && device.string().find("/usb") != std::string::npos) names.push_back("/dev/" + e.path().filename().string());
    }
    return names;
}

// Has to pass on machines with and without an adapter, so it asks the kernel what is attached and
// expects the tool to agree.
TEST_F(Tool, ListPortsNamesThePortsAndSaysWhenNoAdapterIsAttached) {
    const Outcome r = capture({"--list-ports"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> adapters = usb_serial_devices();
    if (adapters.empty()) {
        EXPECT_TRUE(r.out.ends_with("quarnel-emu --pty prints the path of the emulated board's port\n")) << r.out;
        EXPECT_NE(r.out.find("no USB-serial adapter found"), std::string::npos) << r.out;
    }
    // The space after the name keeps /dev/ttyUSB1 from being found inside /dev/ttyUSB10.
    for (const std::string& name : adapters) EXPECT_NE(r.out.find(name + " "), std::string::npos) << r.out;
    // Each port's line starts with a device that is there.
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // The one line that names no device, so the check below does not apply to it.
        if (line.starts_with("no USB-serial adapter")) continue;
        const std::string name = line.substr(0, line.find(' '));
        EXPECT_TRUE(name.starts_with("/dev/") && fs::exists(name)) << line;
    }
    expect_old_file_alone();
}

// One way to choose a format and the file it must give. `expected` works out the whole content
// from the dump the recorder sent, so the comparison is of every byte.
struct Written {
    const char* name;
    std::vector<std::string> args;   // after PORT --download-only
    const char* file;                // in the test's folder
    std::string (*expected)(const std::vector<std::uint8_t>& dump);
};

class Formats : public Tool, public ::testing::WithParamInterface<Written> {};

TEST_P(Formats, DownloadIsWrittenInTheChosenForm) {
    const std::vector<std::uint8_t> dump = sawtooth_dump();
    VirtualRecorder recorder(dump);
    std::vector<std::string> args{kVirtualPort, "--download-only"};
    // Cuts off the six characters of "{dir}/", slash included: joining a path that starts with a
    // slash would replace the folder instead of adding to it.
    for (const std::string& a : GetParam().args) args.push_back(a.starts_with("{dir}") ? (dir / a.substr(6)).string() : a);
    const Outcome r = recorder.capture(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(recorder.received(), "b");
    EXPECT_EQ(content(dir / GetParam().file), GetParam().expected(dump));
    // The summary must name the file that was written.
    EXPECT_NE(r.out.find((dir / GetParam().file).string()), std::string::npos) << r.out;
}

std::string as_csv(const std::vector<std::uint8_t>& d) { return tools::csv(tools::decode_dump(d).records); }
std::string as_wav(const std::vector<std::uint8_t>& d) { return tools::wav(tools::decode_dump(d).records); }
// The dump unchanged, with no decoding in between.
std::string as_raw(const std::vector<std::uint8_t>& d) { return {d.begin(), d.end()}; }
std::string as_npy(const std::vector<std::uint8_t>& d) { return tools::npy(tools::decode_dump(d).records); }
// A session carries the recording's measurements in its metadata.
std::string as_sr(const std::vector<std::uint8_t>& d) {
    const std::vector<std::uint16_t> records = tools::decode_dump(d).records;
    // The measurements are taken from the same records, so the metadata is compared along with the
    // samples.
    return tools::sigrok_session(records, analysis::session_section(analysis::measure(records)));
}

// The option outranks the extension: raw bytes go into rec.csv when --format says so. The last
// case has no extension at all and depends on the option alone.
INSTANTIATE_TEST_SUITE_P(
    Written, Formats,
    ::testing::Values(Written{"CsvInPlaceOfTheOldFile", {"-o", "{dir}/rec.csv"}, "rec.csv", as_csv},
                      Written{"WavByExtension", {"-o", "{dir}/rec.wav"}, "rec.wav", as_wav},
                      Written{"RawByOption", {"--format", "raw", "-o", "{dir}/rec.csv"}, "rec.csv", as_raw},
                      Written{"BinIsRaw", {"-o", "{dir}/rec.bin"}, "rec.bin", as_raw},
                      Written{"NpyByExtension", {"-o", "{dir}/rec.npy"}, "rec.npy", as_npy},
                      Written{"SigrokSessionByOption", {"--format", "sr", "-o", "{dir}/rec"}, "rec", as_sr}),
    [](const auto& info) { return std::string(info.param.name); });

// Into a pipe, as in `quarnel-capture PORT -o /dev/stdout --format csv | ...`:
// what comes down the pipe is the recording alone, the summary on stderr.
// Standard output as "-" or as its device; CSV unless --format names
// another, since a device has no extension to go by.
TEST_F(PtyTool, OutputOnStdoutIntoAPipeCarriesTheRecordingAloneAndTheSummaryGoesToStderr) {
    const std::vector<std::uint8_t> dump = sawtooth_dump();
    const std::string csv = tools::csv(tools::decode_dump(dump).records);
    const std::string raw(dump.begin(), dump.end());
    // `carried` refers to one of the two strings above, which live through the whole loop.
    struct Case {
        const char* options;
        const std::string& carried;
        const char* said;
    };
    for (const Case& c : {Case{"-o /dev/stdout", csv, "written to /dev/stdout as CSV"},
                          Case{"-o -", csv, "written to /dev/stdout as CSV"},
                          Case{"-o - --format raw", raw, "written to /dev/stdout as the raw dump"}}) {
        // A new line and recorder for each case, so no byte left from one run can reach the next.
        Pty pty;
        StandInRecorder recorder(pty, dump);
        const std::string command = test_programs::quoted(QUARNEL_CAPTURE) + " " + test_programs::quoted(pty.path()) +
                                    " --download-only " + c.options + " | cat";
        const Outcome r = test_programs::run({"sh", "-c", command});
        ASSERT_EQ(r.status, 0) << c.options << ": " << r.err;
        // The sizes are compared first because they are short to print; the check of the content
        // then reports no more than true or false.
        EXPECT_EQ(r.out.size(), c.carried.size()) << c.options;
        EXPECT_TRUE(r.out == c.carried) << c.options;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << c.options << ": " << r.err;
        // The old file must be the only one, so "-" was taken as standard output and not as a
        // name.
        EXPECT_EQ(test_files::files_in(dir), std::vector<std::string>{"rec.csv"}) << c.options;   // no file named "-"
    }
}

TEST_F(Tool, PlotOfTheDownloadNamesItsPortAndDateInTheTitle) {
    const std::vector<std::uint8_t> dump = sawtooth_dump();
    VirtualRecorder recorder(dump);
    // A PDF because its text can be read back, which the checks on the title and the panels need.
    const Outcome r = recorder.capture({kVirtualPort, "--download-only", "-o", out.string(), "--plot",
                                        (dir / "rec.pdf").string(), "--plot-window", "0:1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(content(out), tools::csv(tools::decode_dump(dump).records));

    // The final "-" sends the extracted text to standard output, where it is picked up as `text`.
    const auto [status, text] = test_programs::run_program({QUARNEL_PDFTOTEXT, (dir / "rec.pdf").string(), "-"});
    ASSERT_EQ(status, 0) << text;
    // The time changes with each run, so only its form is matched; the port must be the one the
    // capture used.
    EXPECT_TRUE(text_match::search(text, "Quarnel recording of PA2, 20[0-9]{2}-[0-9]{2}-[0-9]{2} "
                                         "[0-9]{2}:[0-9]{2}:[0-9]{2} UTC, " + kVirtualPort))
        << text;
    // The window asked for is the detail panel; the whole recording stays above it.
    EXPECT_NE(text.find("Detail: 0 s to 1 s"), std::string::npos) << text;
    EXPECT_NE(text.find("The whole recording"), std::string::npos) << text;
}

}  // namespace
