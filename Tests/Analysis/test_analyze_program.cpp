// quarnel-analyze as a user runs it: on each file the tools write, its table
// and its JSON as Python reads it; bad options and files that are not
// recordings, with nothing written over.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "programs.h"
#include "test_files.h"
#include "tools/dump_format.h"
#include "tools/formats.h"

namespace {

namespace fs = std::filesystem;
using test_files::content;
using test_programs::run;

// A 440 Hz sine of 1000 codes about 2048, rounded to the nearest code. It stays within 1048 to
// 3048, well inside 12 bits, so the analysis has no clipping to report.
std::vector<std::uint16_t> sine_records() {
    std::vector<std::uint16_t> r(tools::kDumpRecords);
    for (std::size_t k = 0; k < r.size(); ++k)
        r[k] = static_cast<std::uint16_t>(
            std::floor(2048 + 1000 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(k) * tools::kSamplePeriodSeconds) + 0.5));
    return r;
}

// Each test gets its own fixture object and so its own ScratchDir, which `file` writes into.
class Analyze : public testing::Test {
protected:
    fs::path file(const std::string& name, const std::string& bytes) { return test_files::write(dir / name, bytes); }
    const test_files::ScratchDir scratch{"analyze"};
    // Refers into scratch, so it must be declared after it: members are initialised in the order
    // they are declared.
    const fs::path& dir = scratch.path();
};

TEST_F(Analyze, EveryFormatTheToolsWriteGivesTheSameTableAndJson) {
    const std::vector<std::uint16_t> records = sine_records();
    // A sine of 1000 codes peak in 12 bits: SINAD 20 log10(1000 sqrt 6) = 67.8 dB.
    for (const char* name : {"rec.csv", "rec.wav", "rec.npy", "rec.sr", "rec.bin"}) {
        // The name alone picks the encoder, and the same records go through each, so a difference
        // in the results comes from the format's writing or reading.
        const fs::path rec = file(name, tools::encode(*tools::format_of_file(name), records));
        const fs::path json = dir / "m.json";
        const auto r = run({QUARNEL_ANALYZE, rec.string(), "--measure", json.string()});
        // Ends the test at the first failure: m.json is reused by each pass, and one left from the
        // format before could otherwise be read as this one's.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("frequency     440.0000 Hz"), std::string::npos) << name << "\n" << r.out;
        EXPECT_NE(r.out.find("amplitude     1000.0"), std::string::npos) << name << "\n" << r.out;
        EXPECT_NE(r.out.find("clipped       none"), std::string::npos) << name << "\n" << r.out;
        // A separate JSON parser reads the file. Rounding absorbs small differences between
        // formats, SINAD may lie from 67.5 to 68.1 dB, and the first harmonic listed must be the
        // second, not the fundamental.
        const auto py = run({QUARNEL_PYTHON3, "-c",
                             "import json, sys\n"
                             "m = json.load(open(sys.argv[1]))\n"
                             "print(m['samples'], round(m['frequency_hz'], 4), round(m['sine']['amplitude_code']),\n"
                             "      abs(m['sine']['sinad_db'] - 67.8) < 0.3, m['sine']['harmonics'][0]['order'])\n",
                             json.string()});
        EXPECT_EQ(py.out, "32768 440.0 1000 True 2\n") << name << " " << py.err;
    }
}

TEST_F(Analyze, QuietPrintsNothingAndStillWritesTheJson) {
    const fs::path rec = file("rec.npy", tools::npy(sine_records()));
    const auto r = run({QUARNEL_ANALYZE, rec.string(), "-q", "--measure", (dir / "m.json").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // Compares just the start of the number: 440.0002 would pass, 439.9998 would not.
    EXPECT_NE(content(dir / "m.json").find("\"frequency_hz\": 440"), std::string::npos);
}

// One refused command line. Status 2 goes with arguments that are wrong in themselves, 1 with
// files that cannot be read, understood or written; `message` need only occur somewhere in stderr.
struct BadRun {
    const char* name;
    std::vector<std::string> args;   // {dir} for the scratch folder
    int status;
    const char* message;
};

class AnalyzeRefuses : public Analyze, public testing::WithParamInterface<BadRun> {};

// All four files are there for each case, whichever it names, so the folder's list at the end can
// be the same for all.
TEST_P(AnalyzeRefuses, WithItsStatusAndAMessageAndLeavesTheOldMeasurements) {
    file("rec.npy", tools::npy(sine_records()));
    file("old.json", "older measurements\n");
    file("notes.txt", "not a recording, but text\n");
    // The length is given because the bytes hold zeros, at which a plain C string would end. The
    // literal is split before "data" because d and a are hex digits and would be drawn into the
    // \x00 escape.
    file("cd.wav", std::string("RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x02\x00\x44\xAC\x00\x00\x10\xB1\x02\x00\x04\x00\x10\x00"
                               "data\x00\x00\x00\x00", 44));
    std::vector<std::string> argv{QUARNEL_ANALYZE};
    for (std::string a : GetParam().args) {
        // The table is built before a scratch folder exists, so its place is filled in here, on a
        // copy, once in an argument.
        if (const auto at = a.find("{dir}"); at != std::string::npos) a.replace(at, 5, dir.string());
        argv.push_back(a);
    }
    const auto r = run(argv);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(content(dir / "old.json"), "older measurements\n");
    // An exact list, in name order: a measurement, a plot or a partial file left behind by a
    // refused run would show up as an extra name.
    EXPECT_EQ(test_files::files_in(dir), (std::vector<std::string>{"cd.wav", "notes.txt", "old.json", "rec.npy"}));
}

// Three of the cases with unreadable input aim --measure at old.json, so a program that opened its
// output before judging its input would spoil it and fail. The "./" in
// MeasurementsOverTheRecording makes two spellings of one file, which comparing the texts would
// miss. The names become test names, so they hold letters only.
INSTANTIATE_TEST_SUITE_P(
    Runs, AnalyzeRefuses,
    testing::Values(
        BadRun{"NoFile", {}, 2, "no recording named"},
        BadRun{"TwoFiles", {"{dir}/rec.npy", "{dir}/rec.npy"}, 2, "one recording at a time"},
        BadRun{"UnknownWindow", {"{dir}/rec.npy", "--window", "hamming"}, 2, "--window takes blackman-harris, hann or rectangular"},
        BadRun{"MeasurementsOverTheRecording", {"{dir}/rec.npy", "--measure", "{dir}/./rec.npy"}, 2,
               "the measurements and the recording would be the same file"},
        BadRun{"PlotNotAPicture", {"{dir}/rec.npy", "--plot", "{dir}/p.txt"}, 2, "--plot draws PNG, SVG or PDF"},
        BadRun{"MissingFile", {"{dir}/none.csv", "--measure", "{dir}/old.json"}, 1, "none.csv: cannot read: No such file"},
        BadRun{"TextOfNoColumns", {"{dir}/notes.txt", "--measure", "{dir}/old.json"}, 1, "no \"value\" or \"volts\" column"},
        BadRun{"WavOfAnotherKind", {"{dir}/cd.wav", "--measure", "{dir}/old.json"}, 1, "the tools write 16-bit mono PCM"},
        BadRun{"MeasurementsFolderMissing", {"{dir}/rec.npy", "--measure", "{dir}/no/such/m.json"}, 1, "cannot write"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
