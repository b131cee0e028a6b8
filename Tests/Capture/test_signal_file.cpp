// Signals played onto PA2 from files: what the converter sees at each
// moment, a capture played back reading as the same codes, and clear errors
// for files it cannot play.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/dump_format.h"
#include "tools/formats.h"
#include "signals/signal_file.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

// Spacing of the converter's samples in seconds. Files without a time column play at this step,
// while WAV files play at the whole-Hz rate in their header, so the tests keep the two steps
// apart.
constexpr double kPeriod = tools::kSamplePeriodSeconds;

// The code the board's converter gives for a voltage.
unsigned code(double volts) { return static_cast<unsigned>(std::floor(volts / 3.3 * 4096)); }

class SignalFile : public ::testing::Test {
protected:
    // Returns the path as a string because the loader and its error messages work with strings.
    // The name's extension is part of the test input: the same raw bytes are playable as .bin or
    // .raw.
    std::string file(const std::string& name, const std::string& text) {
        return test_files::write(dir / name, text).string();
    }
    const test_files::ScratchDir scratch{"signal-file"};
    // Refers to the path held by scratch, so it must stay declared after it; members are
    // initialised in declaration order.
    const fs::path& dir = scratch.path();
};

struct At {
    double seconds;
    double volts;
};

// Checks the step-wise hold, including both ends: before the first row its voltage already
// applies, and the last row's voltage stays for good. The third case gives codes instead of volts,
// and a code plays at the middle of its step: 100 becomes 100.5 * 3.3 / 4096, about 0.081 V. The
// fourth shows that an unknown column is passed over and that exactly 3.3 V is accepted.
TEST_F(SignalFile, CsvRowsAreHeldUntilTheNextRow) {
    struct Case {
        const char* text;
        std::vector<At> expected;
    } cases[] = {
        {"seconds,volts\n0,0.5\n1,1.0\n", {{-1, 0.5}, {0, 0.5}, {0.999, 0.5}, {1.0, 1.0}, {100, 1.0}}},
        {"0,1.0\r\n0.5,2.0\r\n", {{0.4, 1.0}, {0.6, 2.0}}},
        {"Sample , Value\n0,100\n1,200\n", {{kPeriod / 2, 100.5 * 3.3 / 4096}, {kPeriod * 1.1, 200.5 * 3.3 / 4096}}},
        {"time_ms,seconds,volts\n5,0.005,3.3\n", {{0, 3.3}}},
        {"\xEF\xBB\xBFseconds,volts\r\n0,0.5\r\n1,1.0\r\n", {{0.5, 0.5}, {1.5, 1.0}}},   // as a spreadsheet saves it
    };
    for (const Case& c : cases) {
        const signals::FileSignal s = signals::load_signal_file(file("signal.csv", c.text));
        for (const At& at : c.expected) EXPECT_DOUBLE_EQ(s.signal(at.seconds), at.volts) << c.text << " at " << at.seconds;
    }
}

TEST_F(SignalFile, CaptureWrittenAsCsvOrWavPlaysBackAsTheSameCodes) {
    // Both ends of the 12-bit range and the codes around 2048, which is the zero level in a WAV,
    // where an error in offset or rounding would show first.
    const std::vector<std::uint16_t> records{0, 1, 2047, 2048, 2049, 4094, 4095, 1241};
    struct Case {
        const char* name;
        std::string content;
        double first, step;   // when sample k plays
    } cases[] = {{"rec.csv", tools::csv(records), 0.5 * kPeriod, kPeriod},
                 {"rec.wav", tools::wav(records), 0.5 / tools::kWholeHzRate, 1.0 / tools::kWholeHzRate}};
    for (const Case& c : cases) {
        const signals::FileSignal s = signals::load_signal_file(file(c.name, c.content));
        EXPECT_NE(s.description.find("8 samples"), std::string::npos) << s.description;
        // Each sample is asked for half a step after it starts, so rounding of the time cannot
        // select a neighbour. The voltage likewise lies half a code above the converter's
        // threshold, so the floor in code() returns the original number.
        for (std::size_t k = 0; k < records.size(); ++k)
            EXPECT_EQ(code(s.signal(c.first + static_cast<double>(k) * c.step)), records[k]) << c.name << " sample " << k;
    }
}

TEST_F(SignalFile, OnlyARecordingGivesItsSamplesOneByOne) {
    // A recording in each of the forms the tools write that keeps every sample.
    const std::vector<std::uint16_t> codes{0, 2048, 4095};
    // The middle of each code's step; 2048 gives 2048.5 * 3.3 / 4096, about 1.6504 V. The vectors
    // are compared for exact equality, so a loader that orders this arithmetic differently could
    // fail by a last-bit difference.
    const std::vector<double> volts{0.5 * 3.3 / 4096, 2048.5 * 3.3 / 4096, 4095.5 * 3.3 / 4096};
    for (const auto& [name, content] : {std::pair{"rec.csv", tools::csv(codes)}, std::pair{"rec.npy", tools::npy(codes)},
                                        std::pair{"rec.bin", tools::raw(codes)}, std::pair{"rec.raw", tools::raw(codes)}}) {
        const signals::FileSignal capture = signals::load_signal_file(file(name, content));
        EXPECT_EQ(capture.recording, volts) << name;
        EXPECT_NE(capture.description.find("3 samples"), std::string::npos) << capture.description;
        // By time, sample k from k sampling periods after power-up.
        EXPECT_EQ(capture.signal(1.5 * kPeriod), volts[1]) << name;
    }
    // Rows with their own times need not be evenly spaced, so such a file has no sample-by-sample
    // recording and is played through signal alone.
    const signals::FileSignal timed = signals::load_signal_file(file("steps.csv", "seconds,volts\n0,0.5\n1,1.0\n"));
    EXPECT_TRUE(timed.recording.empty());
    const signals::FileSignal wav = signals::load_signal_file(file("rec.wav", tools::wav(codes)));
    EXPECT_TRUE(wav.recording.empty()) << "a WAV plays by time";
}

// A NumPy header with another element type.
std::string npy_of(const char* descr) {
    std::string n = tools::npy(std::vector<std::uint16_t>{1, 2});
    // The replacement should have five characters too, quotes included, because the NumPy header
    // states its own length. If the original type were not found, replace would throw
    // std::out_of_range instead of returning an unchanged array.
    n.replace(n.find("'<u2'"), 5, descr);
    return n;
}

// A file that must be refused, with a part of the error text that has to appear.
struct Bad {
    const char* name;
    std::string content;
    const char* message;
};

// A WAV header with a given format tag and sample size and two zero samples.
std::string wav_with(unsigned format, unsigned bits) {
    // Code 2048 is written as a zero sample. Only the low bytes of the format tag (offset 20) and
    // of the bits per sample (offset 34) are replaced, so both arguments must stay below 256.
    std::string w = tools::wav(std::vector<std::uint16_t>{2048, 2048});
    w[20] = static_cast<char>(format);
    w[34] = static_cast<char>(bits);
    return w;
}

// A WAV of two samples with one word or half-word of its header changed.
std::string wav_patched(std::size_t at, std::uint32_t value, int bytes) {
    std::string w = tools::wav(std::vector<std::uint16_t>{2048, 2048});
    // Writes the value low byte first, as RIFF fields are stored. The offsets used below are 22
    // for channels, 24 for the rate and 40 for the data size; bytes may be at most 4, since a
    // shift by 32 would be undefined.
    for (int k = 0; k < bytes; ++k) w[at + static_cast<std::size_t>(k)] = static_cast<char>(value >> (8 * k));
    return w;
}

// A mono 32-bit float WAV of the given samples.
std::string float_wav(std::initializer_list<float> samples) {
    auto le = [](std::uint32_t v, int bytes) {
        std::string out;
        for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>(v >> (8 * k)));
        return out;
    };
    std::string data;
    for (const float f : samples) {
        std::uint32_t u;
        // Copies the float's bit pattern, which keeps NaN and the infinities intact; a numeric
        // conversion could not.
        std::memcpy(&u, &f, sizeof u);
        data += le(u, 4);
    }
    const auto size = static_cast<std::uint32_t>(data.size());
    // Format 3 is IEEE float. The RIFF size counts what follows its own field: 36 header bytes
    // plus the data, so two samples give 36 + 8 = 44.
    return "RIFF" + le(36 + size, 4) + "WAVEfmt " + le(16, 4) + le(3, 2) + le(1, 2) + le(9999, 4) + le(4 * 9999, 4) +
           le(4, 2) + le(32, 2) + "data" + le(size, 4) + data;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

TEST_F(SignalFile, FileThatCannotPlayIsNamedWithWhatIsWrong) {
    const Bad cases[] = {
        {"a.csv", "seconds,volts\n0,0.5\n1,abc\n", "line 3: value \"abc\" is not a number"},
        {"b.csv", "seconds,volts\n1,0.5\n0,1\n", "line 3: time 0 goes back"},
        {"c.csv", "seconds,volts\n0,3.5\n", "line 2: 3.5 V is outside 0 to 3.3 V"},
        {"d.csv", "time,level\n0,1\n", "line 1: no \"seconds\" or \"sample\" column"},
        {"e.csv", "seconds,value\n0,4096\n", "line 2: value 4096 is not a 12-bit code"},
        {"f.csv", "0.5\n", "line 1: without a header the rows must be two columns"},
        {"g.csv", "seconds,volts\n", "no samples"},
        {"h.csv", "sample,seconds,value\n0,0,5\n2,0.0002,6\n", "line 3: sample \"2\" where 1 comes next"},
        {"t.csv", "sample,seconds,value,volts\n0,0,2311,1.861890\n1,0.000100012,23", "line 3: 3 columns where the header names 4"},
        {"u.csv", "seconds,volts\n0,\"1,5\"\n", "line 2: value \"1,5\" is not a number"},   // a decimal comma
        // As a spreadsheet set to decimal commas saves it, with a header or without.
        {"v.csv", "\xEF\xBB\xBFseconds;volts\r\n0;1,5\r\n", "line 1: no \"seconds\" or \"sample\" column in \"seconds;volts\" "
                                                         "(columns separated by semicolons? this reads commas"},
        {"w.csv", "0;1,5\n", "in \"0;1,5\" (columns separated by semicolons?"},
        {"x.csv", "seconds\tvolts\n0\t1.5\n", "(columns separated by tabs?"},
        {"h.wav", wav_with(2, 4), "WAV of format 2 with 4-bit samples"},
        {"i.wav", std::string("RIFF\x04\0\0\0WAVX", 12), "not a WAV file"},
        // The header's fields, each named with its value.
        {"data-size.wav", wav_patched(40, 0xFFFFFFF0, 4), "WAV data chunk of 4294967280 bytes where the file holds 4 after its header"},
        {"channels.wav", wav_patched(22, 65535, 2), "WAV with 65535 channels of 16 bits: a frame is 131070 bytes, more than the data chunk's 4"},
        {"rate.wav", wav_patched(24, 0xFFFFFFFF, 4), "WAV with a rate of 4294967295 Hz, above the core's 168 MHz clock"},
        {"rate-0.wav", wav_patched(24, 0, 4), "WAV with a rate of 0 Hz"},
        {"no-channels.wav", wav_patched(22, 0, 2), "WAV with 0 channels"},
        {"long-line.csv", "seconds,volts\n" + std::string(100000, '1') + ",1\n", "line 2 is longer than 65536 characters"},
        {"j.csv", "seconds,volts\n0,1\n1,nan\n", "line 3: value \"nan\" is not a number"},
        {"k.wav", float_wav({0.5f, kNaN}), "sample 1 is not a finite number (NaN)"},
        {"l.wav", float_wav({0.5f, 0.25f, kInfinity}), "sample 2 is not a finite number (+infinity)"},
        {"m.wav", float_wav({-kInfinity}), "sample 0 is not a finite number (-infinity)"},
        {"n.npy", npy_of("'<f8'"), "NumPy array not of 16-bit integers"},
        {"o.npy", npy_of("'<u2'").substr(0, npy_of("'<u2'").size() - 1), "array of 2 values holds only 1"},
        {"p.npy", tools::npy(std::vector<std::uint16_t>{1, 0x1234}), "sample 1 is 4660, not a 12-bit code"},
        {"q.bin", std::string("\x01\x02\x03", 3), "a raw dump of 3 bytes is not whole samples"},
        {"r.bin", std::string(), "no samples"},
        // A sigrok session is a zip file; the message names what does play.
        {"s.sr", std::string("PK\x03\x04\x14\0\0\0", 8), "not a file PA2 plays: a CSV, WAV or NumPy (.npy) file, or a raw dump named .bin"},
    };
    for (const Bad& c : cases) {
        const std::string path = file(c.name, c.content);
        try {
            signals::load_signal_file(path);
            // Reached only when nothing was thrown. An exception of another type leaves the test
            // body and fails the test as well.
            ADD_FAILURE() << c.name << " loaded";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(path + ": "), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(signals::load_signal_file((dir / "none.csv").string()), std::invalid_argument);
}

TEST_F(SignalFile, OnlyWhatTheRunCanPlayIsRead) {
    // A minute of WAV at 9999 Hz for a run that ends at 2 s: the frames to 2 s and the one after.
    const std::vector<std::uint16_t> minute(60 * tools::kWholeHzRate, 2048);
    // Frame 19998 starts exactly at 2 s, so frames 0 to 19998 and the next one make 20000.
    const signals::FileSignal wav = signals::load_signal_file(file("long.wav", tools::wav(minute)), 2.0);
    EXPECT_NE(wav.description.find("20000 of 599940 samples"), std::string::npos) << wav.description;
    EXPECT_DOUBLE_EQ(wav.signal(1.999), wav.signal(0));

    // A CSV by time stops at its first row after the run's end; a bad row later is never read.
    std::string rows = "seconds,volts\n";
    // One row per second from 0 to 99. With the end at 9.5 s, the row at 10 s is the first past it
    // and is still kept, which gives 11 samples.
    for (int k = 0; k < 100; ++k) rows += std::to_string(k) + ",1.5\n";
    rows += "100,junk\n";
    const signals::FileSignal timed = signals::load_signal_file(file("long.csv", rows), 9.5);
    EXPECT_NE(timed.description.find("11 samples from 0 s to 10 s; the rest, past what the run plays, not read"),
              std::string::npos) << timed.description;
    // The same file without an end is read up to the junk row, which proves that the limit above
    // is what kept it from being noticed.
    EXPECT_THROW(signals::load_signal_file(file("long.csv", rows)), std::invalid_argument) << "read to the end with no end";

    // A recording replays one recording's worth, however long the file.
    const std::vector<std::uint16_t> two(2 * tools::kDumpRecords, 100);
    for (const auto& [name, content] : {std::pair{"two.csv", tools::csv(two)}, std::pair{"two.npy", tools::npy(two)},
                                        std::pair{"two.bin", tools::raw(two)}}) {
        const signals::FileSignal rec = signals::load_signal_file(file(name, content), 2.0);
        // The 2 s end does not shorten a recording: a dump of 65536 bytes holds 32768 two-byte
        // records, about 3.3 s of samples, and all of them are kept.
        EXPECT_EQ(rec.recording.size(), tools::kDumpRecords) << name;
    }
}

TEST_F(SignalFile, AFifoOrADeviceIsRefusedWithoutReading) {
    // Named .csv so that the kind of file, not its extension, is what gets it refused. Nobody
    // writes to it, so an ordinary blocking open for reading would hang the test.
    const fs::path fifo = dir / "fifo.csv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& [path, kind] : {std::pair{fifo.string(), "a FIFO (named pipe)"}, std::pair{std::string("/dev/zero"), "a character device"}}) {
        try {
            signals::load_signal_file(path);
            ADD_FAILURE() << path << " loaded";
        } catch (const std::invalid_argument& e) {
            // Compares the whole message, unlike the bad-file cases, which look for a part of it.
            EXPECT_EQ(std::string(e.what()), path + ": is " + kind + ", not a regular file");
        }
    }
}

}  // namespace
