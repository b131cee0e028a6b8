// A recording read back from each file the tools write it to gives the
// records it was written from; a file that is not such a recording is
// refused with what is wrong in it, rather than measured on a wrong clock.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tools/dump_format.h"
#include "tools/formats.h"
#include "tools/recording_file.h"

namespace {

using tools::Format;

std::vector<std::uint16_t> some_records() {
    std::vector<std::uint16_t> r(5000);
    // 37 and 4096 have no common factor, so the first 4096 records take each 12-bit code once. All
    // stay below 4096, which lets the WAV case give them back unchanged.
    for (std::size_t k = 0; k < r.size(); ++k) r[k] = static_cast<std::uint16_t>((k * 37 + 11) % 4096);
    // Puts the lowest and highest code side by side. The codes replaced here, 270 and 307, come
    // round again at 4103 and 4104.
    r[7] = 0;
    r[8] = 4095;
    return r;
}

struct Written {
    // Ends up in the test's name, where GoogleTest allows only letters, digits and underscores.
    const char* name;
    Format format;
    const char* file;
};

class ReadRecording : public testing::TestWithParam<Written> {};

// Works in memory: the reader gets a file name along with the bytes, and nothing is written to
// disk. Checking the format shows that a misleading name such as rec.dat did not decide it.
TEST_P(ReadRecording, GivesBackTheRecordsItWasWrittenFrom) {
    const std::vector<std::uint16_t> records = some_records();
    const tools::RecordingFile r = tools::read_recording(GetParam().file, tools::encode(GetParam().format, records));
    EXPECT_EQ(r.format, GetParam().format);
    EXPECT_EQ(r.records, records);
}

INSTANTIATE_TEST_SUITE_P(Formats, ReadRecording,
                         testing::Values(Written{"csv", Format::csv, "rec.csv"}, Written{"wav", Format::wav, "rec.wav"},
                                         Written{"npy", Format::npy, "rec.npy"}, Written{"sigrok", Format::sr, "rec.sr"},
                                         Written{"raw", Format::raw, "rec.bin"},
                                         // By content, whatever the name says.
                                         Written{"npy_named_dat", Format::npy, "rec.dat"},
                                         Written{"session_named_zip", Format::sr, "rec.zip"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The parameterized tests above run under the name Formats/ReadRecording, so these plain ones form
// a suite of their own. In the WAV, 100 is stored as (100 - 2048) * 16 = -31168 and comes back as
// 100, while 0x1234 was already clamped when written.
TEST(ReadRecording, KeepsRecordsAbove12BitsWhereTheFormatKeepsThem) {
    const std::vector<std::uint16_t> records = {100, 0x1234, 200};
    EXPECT_EQ(tools::read_recording("r.npy", tools::npy(records)).records, records);
    EXPECT_EQ(tools::read_recording("r.csv", tools::csv(records)).records, records);
    EXPECT_EQ(tools::read_recording("r.bin", tools::raw(records)).records, records);
    // A WAV holds them at full scale.
    EXPECT_EQ(tools::read_recording("r.wav", tools::wav(records)).records, (std::vector<std::uint16_t>{100, 4095, 200}));
}

// The second argument adds a section of its own to the session's metadata; the reader has to pass
// over it.
TEST(ReadRecording, ASessionWithMoreMetadataReadsTheSame) {
    const std::vector<std::uint16_t> records = some_records();
    EXPECT_EQ(tools::read_recording("r.sr", tools::sigrok_session(records, "[measurements]\nfrequency_hz=300\n")).records, records);
}

std::string wav_at(std::uint32_t rate) {
    std::string w = tools::wav(some_records());
    // Bytes 24 to 27 of the header hold the sampling rate, low byte first: 44100 becomes 44 AC 00
    // 00 in hex. The bytes per second after it keep the old rate.
    for (int k = 0; k < 4; ++k) w[24 + static_cast<std::size_t>(k)] = static_cast<char>(rate >> (8 * k));
    return w;
}

struct Refused {
    const char* name;
    const char* file;
    // A std::string and not a C string, as some of these files contain zero bytes.
    std::string bytes;
    const char* message;
};

class RefuseRecording : public testing::TestWithParam<Refused> {};

TEST_P(RefuseRecording, SayingWhatIsWrong) {
    try {
        tools::read_recording(GetParam().file, GetParam().bytes);
        // Reached only if the reader threw nothing. Another type of exception is not caught below
        // and fails the test as well.
        FAIL() << "taken";
    } catch (const std::invalid_argument& e) {
        const std::string what = e.what();
        // The message must begin with the file's name, so that a user with several files knows
        // which one is meant.
        EXPECT_EQ(what.find(GetParam().file), 0u) << what;
        EXPECT_NE(what.find(GetParam().message), std::string::npos) << what;
    }
}

// Most cases break one rule each. The CSV with another period puts sample 1 at 0.001 s, ten times
// too late; the raw dump of 3 bytes is one and a half records. Strings with a zero byte inside are
// given their length, or they would end there.
INSTANTIATE_TEST_SUITE_P(
    Files, RefuseRecording,
    testing::Values(
        Refused{"WavAtAnotherRate", "a.wav", wav_at(44100), "a WAV at 44100 Hz"},
        Refused{"CsvOfAnotherPeriod", "a.csv", "sample,seconds,value,volts\n0,0,1,0.1\n1,0.001,2,0.2\n",
                "0.001 s is not the time of sample 1"},
        Refused{"CsvWithoutValues", "a.csv", "seconds,level\n0,1\n", "no \"value\" or \"volts\" column"},
        Refused{"CsvSamplesOutOfOrder", "a.csv", "sample,value\n0,5\n2,6\n", "sample 2 where 1 comes next"},
        Refused{"CsvValueNotACode", "a.csv", "sample,value\n0,5.5\n", "not a record"},
        Refused{"CsvCutShort", "a.csv", "sample,seconds,value,volts\n0,0.000000000,5,0.004028\n1,0.0001", "2 columns where the header names 4"},
        Refused{"NumpyOfFloats", "a.npy",
                std::string("\x93NUMPY\x01\x00\x76\x00", 10) + "{'descr': '<f8', 'fortran_order': False, 'shape': (1,), }" +
                    std::string(59, ' ') + "\n" + std::string(8, '\0'),
                "not of unsigned 16-bit integers"},
        Refused{"OddRawDump", "a.bin", std::string(3, '\x01'), "3 bytes is not whole records"},
        Refused{"EmptyCsv", "a.csv", "", "no samples"},
        Refused{"BinaryOfNoKind", "a.dat", std::string("\x01\x00\x02", 3), "not a recording"},
        Refused{"PinTrace", "t.vcd", "$date today $end\n$version quarnel-emu $end\n", "a Value Change Dump (a pin trace"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RefuseRecording, ACompressedSessionMemberIsNamed) {
    std::string session = tools::sigrok_session(some_records());
    // In a ZIP member's header the compression method is at offset 8, low byte first. Only this
    // header changes; the archive's directory at the end still gives the old method, so the
    // refusal has to come from what the member itself says.
    session[8] = 8;   // the first member's method: deflate
    try {
        tools::read_recording("a.sr", session);
        FAIL() << "taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("member \"version\" is compressed"), std::string::npos) << e.what();
    }
}

// Unlike read_recording, load_recording opens the path itself, so these errors come from the file
// system. A folder exists, and has to be refused although its path is found.
TEST(RefuseRecording, AFolderOrAMissingFileIsNamed) {
    EXPECT_THROW(tools::load_recording("/"), std::invalid_argument);
    try {
        tools::load_recording("/nonexistent/rec.csv");
        FAIL();
    } catch (const std::invalid_argument& e) {
        // The end of the searched text is the system's own wording for a missing file.
        EXPECT_NE(std::string(e.what()).find("cannot read: No such file"), std::string::npos) << e.what();
    }
}

}  // namespace
