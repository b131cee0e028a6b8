// The files a recording is written to: their bytes where a format fixes
// them, and what NumPy and sigrok-cli read back from the others.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "programs.h"
#include "test_files.h"
#include "tools/dump_format.h"
#include "tools/file_name.h"
#include "tools/formats.h"

namespace fs = std::filesystem;
using test_programs::run_program;

namespace {

// 0 V, mid-scale, full scale, and a record no 12-bit converter gives.
const std::vector<std::uint16_t> kFour{0, 2048, 4095, 0x1234};

// Volts are value * 3.3 / 4096, so full scale ends one step short of 3.3 V, at 3.299194. The
// record 0x1234 is neither clipped nor dropped: 4660 * 3.3 / 4096 gives 3.754395.
TEST(Csv, HasAHeaderThenIndexSecondsAtTheSamplingPeriodValueAndVolts) {
    EXPECT_EQ(tools::csv(kFour),
              "sample,seconds,value,volts\n"
              "0,0.000000000,0,0.000000\n"
              "1,0.000100012,2048,1.650000\n"
              "2,0.000200024,4095,3.299194\n"
              "3,0.000300036,4660,3.754395\n");
}

TEST(Csv, LastSampleOfAWholeRecordingIsAt3Point277Seconds) {
    const std::string text = tools::csv(std::vector<std::uint16_t>(tools::kDumpRecords, 7));
    // The leading newline pins the whole index, so that a longer number ending in 32767 cannot
    // match.
    EXPECT_NE(text.find("\n32767,3.277090083,7,0.005640\n"), std::string::npos);
    // The same row must also be the last one, with its newline and nothing after it.
    EXPECT_TRUE(text.ends_with("\n32767,3.277090083,7,0.005640\n"));
}

// Every code, and every index of a dump and beyond, as printf writes them.
TEST(Csv, WritesEachFieldAsPrintfDoes) {
    std::vector<std::uint16_t> records(65536);
    // 40503 is odd, so multiplying by it modulo 65536 reorders the 16-bit values without repeats:
    // 65536 records hold each code exactly once, in scattered order.
    for (std::size_t k = 0; k < records.size(); ++k) records[k] = static_cast<std::uint16_t>(k * 40503);
    std::string expected = "sample,seconds,value,volts\n";
    char line[96];
    for (std::size_t k = 0; k < records.size(); ++k) {
        // The time is index times period, not a running sum, so no rounding error builds up over
        // the rows. An implementation that adds the period up could differ in the last digits.
        std::snprintf(line, sizeof line, "%zu,%.9f,%u,%.6f\n", k, static_cast<double>(k) * tools::kSamplePeriodSeconds,
                      unsigned{records[k]}, tools::volts(records[k]));
        expected += line;
    }
    EXPECT_EQ(tools::csv(records), expected);
}

// Samples are (code - 2048) * 16, little-endian: 4095 gives 2047 * 16 = 32752, or F0 7F. Unlike
// the CSV, a record above 4095 is held at full scale. The RIFF size 44 is the 36 header bytes
// after that field plus 8 bytes of data.
TEST(Wav, IsSixteenBitMonoPcmAt9999HzWithMidScaleAtZero) {
    const std::uint8_t expected[] = {
        'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E',
        'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,      // PCM, one channel
        0x0F, 0x27, 0, 0, 0x1E, 0x4E, 0, 0, 2, 0, 16, 0,  // 9999 Hz, 19998 bytes/s, 2-byte frames of 16 bits
        'd', 'a', 't', 'a', 8, 0, 0, 0,
        0x00, 0x80,  // 0 -> -32768
        0x00, 0x00,  // 2048 -> 0
        0xF0, 0x7F,  // 4095 -> 32752
        0xF0, 0x7F,  // above 12 bits: full scale
    };
    // The length is passed because the bytes contain zeros, at which a plain C string would end.
    EXPECT_EQ(tools::wav(kFour), std::string(reinterpret_cast<const char*>(expected), sizeof expected));
}

// An empty format means that the name does not settle one.
struct FileFormat {
    const char* path;
    std::optional<tools::Format> format;
};

TEST(FormatOfFile, FollowsTheExtension) {
    // Letter case does not matter, .bin and .raw mean the same format, and a dot in a folder's
    // name or at the start of a file's name does not begin an extension.
    const FileFormat cases[] = {{"rec.csv", tools::Format::csv}, {"out/REC.WAV", tools::Format::wav},
                                {"dump.bin", tools::Format::raw}, {"dump.raw", tools::Format::raw},
                                {"rec.npy", tools::Format::npy},  {"rec.SR", tools::Format::sr},
                                {"rec.dat", std::nullopt},          {"rec", std::nullopt},
                                {"a.d/rec", std::nullopt},          {".csv", std::nullopt}};
    for (const FileFormat& c : cases) EXPECT_EQ(tools::format_of_file(c.path), c.format) << c.path;
}

// Where a numbered frame's file takes its number: before this dot.
TEST(ExtensionDot, IsTheLastDotOfTheNamesLastPartAndNotItsFirstCharacter) {
    // Positions count from the start of the whole path, folders included: in "out/rec.csv" the dot
    // comes after 4 + 3 characters, at 7.
    const std::pair<const char*, std::size_t> cases[] = {
        {"rec.csv", 3},          {"out/rec.csv", 7},           {"rec.tar.gz", 7},
        {"rec", std::string_view::npos}, {".csv", std::string_view::npos}, {"out/.csv", std::string_view::npos},
        {"a.d/rec", std::string_view::npos}, {"a.d/", std::string_view::npos}};
    for (const auto& [path, dot] : cases) EXPECT_EQ(tools::extension_dot(path), dot) << path;
}

// GoogleTest builds a new fixture object for each test, and its scratch member lives until that
// test is over, so returned paths are for use within the test.
class ReadBack : public ::testing::Test {
protected:
    std::string file(const std::string& name, const std::string& bytes) {
        return test_files::write(scratch.path() / name, bytes).string();
    }
    const test_files::ScratchDir scratch{"formats"};
};

// Every code a 12-bit converter gives, and then some it cannot, as received.
std::vector<std::uint16_t> records_of(std::size_t n) {
    std::vector<std::uint16_t> r(n);
    // From 4096 on, the cast keeps bits 16 to 31 of the product, which spreads the values over 16
    // bits: k = 4096 gives 0x779B, or 30619. Below that, each record equals its index.
    for (std::size_t k = 0; k < n; ++k) r[k] = static_cast<std::uint16_t>(k < 4096 ? k : (k * 2654435761u) >> 16);
    return r;
}

TEST_F(ReadBack, NumpyLoadGivesTheRecordsAsUnsigned16BitValues) {
    // The header's length depends on the number of digits in the shape.
    for (const std::size_t n : {std::size_t{0}, std::size_t{1}, tools::kDumpRecords}) {
        const std::vector<std::uint16_t> records = records_of(n);
        const std::string path = file("rec.npy", tools::npy(records));
        // The script prints the type and shape on one line and the values on the next as plain
        // decimal numbers, which the stream below can split at white space.
        const auto r = run_program({QUARNEL_PYTHON3, "-c",
                                    "import sys, numpy\n"
                                    "a = numpy.load(sys.argv[1])\n"
                                    "print(a.dtype, a.shape)\n"
                                    "print(' '.join(str(int(v)) for v in a))\n",
                                    path});
        ASSERT_EQ(r.status, 0) << r.out;
        std::istringstream out(r.out);
        std::string dtype, shape;
        // A one-dimensional shape such as "(32768,)" has no space in it, so it reads as one word.
        out >> dtype >> shape;
        // NumPy prints the plain name for the machine's own byte order only; swapped bytes would
        // show here as another type name.
        EXPECT_EQ(dtype, "uint16") << r.out.substr(0, 200);
        EXPECT_EQ(shape, "(" + std::to_string(n) + ",)");
        std::vector<std::uint16_t> loaded;
        // Reading ends at the first word that is not a number or at the end of the output; with no
        // records the loop adds nothing and the empty vectors match.
        for (unsigned v; out >> v;) loaded.push_back(static_cast<std::uint16_t>(v));
        EXPECT_EQ(loaded, records) << "of " << n;
    }
}

TEST_F(ReadBack, SigrokCliReadsOneAnalogChannelInVoltsAtTheRoundedSamplingRate) {
    const std::vector<std::uint16_t> records = records_of(4096);   // every 12-bit code
    std::vector<std::uint16_t> recording(tools::kDumpRecords);
    // The 4096 codes repeat to fill the recording, 8 times over for 32768 records. All stay within
    // 12 bits, so that each has a voltage in the converter's range.
    for (std::size_t k = 0; k < recording.size(); ++k) recording[k] = records[k % records.size()];
    const std::string path = file("rec.sr", tools::sigrok_session(recording));

    const auto show = run_program({QUARNEL_SIGROK_CLI, "-i", path, "--show"});
    ASSERT_EQ(show.status, 0) << show.out;
    // The period in the CSV, about 0.000100012 s, makes 9998.81 Hz, which is given as the whole
    // number 9999.
    EXPECT_NE(show.out.find("Samplerate: 9999\n"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("Channels: 1\n- PA2: analog\n"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("Analog sample count: 32768\n"), std::string::npos) << show.out;

    const auto values = run_program({QUARNEL_SIGROK_CLI, "-i", path, "-O", "csv"});
    ASSERT_EQ(values.status, 0) << values.out;
    EXPECT_NE(values.out.find("V DC\n"), std::string::npos) << values.out.substr(0, 400);
    std::istringstream lines(values.out);
    std::vector<std::uint16_t> codes;
    for (std::string line; std::getline(lines, line);) {
        char* end = nullptr;
        const double v = std::strtod(line.c_str(), &end);
        // A line counts only if strtod used all of it. The empty line needs its own test, since
        // strtod stops at its end too and it would pass as a sample of 0 V.
        if (line.empty() || *end != '\0') continue;   // comments and the unit line
        // This undoes the scaling to volts, 1.65 V giving 2048. Rounding to the nearest code
        // absorbs errors in the printed decimals below half a step, about 0.0004 V.
        codes.push_back(static_cast<std::uint16_t>(std::lround(v * 4096 / 3.3)));
    }
    EXPECT_EQ(codes, recording);
}

TEST_F(ReadBack, SessionIsAZipArchiveWhoseMembersPassTheirChecksums) {
    // sigrok-cli reads a member with a wrong checksum all the same; an archive
    // tool checks them. Python's zipfile names the first bad member, or None.
    const std::string path = file("rec.sr", tools::sigrok_session(records_of(tools::kDumpRecords)));
    const auto r = run_program({QUARNEL_PYTHON3, "-c",
                                "import sys, zipfile\n"
                                "z = zipfile.ZipFile(sys.argv[1])\n"
                                "print(z.testzip(), z.namelist(), z.read('version'))\n",
                                path});
    ASSERT_EQ(r.status, 0) << r.out;
    // The order of the members is checked as well as their names, and the version member must be
    // the single character 2 with no newline.
    EXPECT_EQ(r.out, "None ['version', 'metadata', 'analog-1-1-1'] b'2'\n");
}

}  // namespace
