// Measurements of recordings the real image makes on the emulated board,
// of signals whose make-up is known: a sine's frequency against the sample
// clock, its amplitude and offset; noise of a known RMS in SNR and ENOB; a
// harmonic's level in THD; a signal driven past the supply, clipped. Then
// the same figures as SciPy and NumPy compute them from the .npy that
// quarnel-emu wrote, and sigrok-cli reading the session with its
// measurements.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "analysis/measurements.h"
#include "bench/logs.h"
#include "bench/serial_adapter.h"
#include "emulator/emulator.h"
#include "exchange/bench_line.h"
#include "exchange/capture.h"
#include "programs.h"
#include "signals/signal_shape.h"
#include "test_files.h"
#include "tools/dump_format.h"

namespace {

namespace fs = std::filesystem;
using test_programs::run;

// Runs signals of known make-up through the firmware on an emulated PA2 and holds the results of
// the measurement code against values worked out from the signal's own parameters. Tests that
// measure in process get their records from the fixture's record() and pass them to
// analysis::measure. The frames test drives run_capture on an emulated board instead, and the last
// test runs quarnel-emu, Python and sigrok-cli as separate processes that hand files on through a
// scratch directory. Each test starts its own emulation, so they share constants but no board
// state.
constexpr const char* kFirmware = QUARNEL_FIRMWARE_ELF;
// About 9998.8 Hz. kScipyCheck spells the rate out for itself as 84e6 / 8401, so the two have to
// change together.
constexpr double kRate = tools::kSampleRateHz;
// About 1241.2 codes a volt: shapes are given in volts, amplitudes and offsets are measured in
// codes, and 1.2 V becomes about 1489.5 codes.
constexpr double kCodesPerVolt = 4096 / 3.3;
// The converter's steps as noise: one code over the square root of 12.
const double kQuantisationVolts = 1 / kCodesPerVolt / std::sqrt(12.0);

class Recorded : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so a missing image shows as a failed
    // test, not as a skipped one.
    void SetUp() override {
        if (!fs::exists(kFirmware)) GTEST_FAIL() << "no firmware image at " << kFirmware;
    }
    // The power-up recording of PA2, fetched with "b": the dump takes 0.702 s.
    static std::vector<std::uint16_t> record(board::Signal pa2) {
        // The waits follow the recorder's own pace: 32768 samples at 9998.8 Hz take about 3.28 s,
        // so at 3.4 s the recording is complete. The log is attached just before the command, and
        // 0.8 s of running leaves room for the whole dump.
        emulator::EmulatorConfig c;
        c.inputs.pa2 = std::move(pa2);
        emulator::Emulator emu(kFirmware, c);
        bench::SerialAdapter host(emu.board());
        emu.run_until_seconds(3.4);
        const bench::LineLog line(emu.board());
        host.send('b');
        emu.run_for_seconds(0.8);
        std::vector<std::uint8_t> bytes;
        for (const board::LineByte& b : line.bytes()) bytes.push_back(b.value);
        // ASSERT_EQ needs a function returning void, so a short dump is only noted here and still
        // goes on to decode_dump.
        EXPECT_EQ(bytes.size(), tools::kDumpBytes);
        return tools::decode_dump(bytes).records;
    }
    static std::vector<std::uint16_t> record(const std::string& shape) {
        return record(signals::make_signal(signals::parse_signal(shape)));
    }
};

TEST_F(Recorded, ASineGivesItsFrequencyWithinAMillionthOfTheClockAndItsAmplitudeAndOffsetWithinACode) {
    const analysis::Measurements m = analysis::measure(record("sine:freq=437.3,amp=1.2,offset=1.6"));
    ASSERT_TRUE(m.sine) << m.no_sine;
    // The tolerance is about 0.01 Hz, while one bin of a 32768-point spectrum is 0.305 Hz wide.
    // Picking the nearest bin would not do: 437.3 Hz lies at about bin 1433.1.
    EXPECT_NEAR(*m.frequency_hz, 437.3, 1e-6 * kRate);
    EXPECT_NEAR(m.sine->amplitude, 1.2 * kCodesPerVolt, 1.0);
    EXPECT_NEAR(m.sine->offset, 1.6 * kCodesPerVolt, 1.0);
    // The sine spans 0.4 V to 2.8 V, well inside the 0 to 3.3 V range.
    EXPECT_FALSE(m.clipping.any());
}

TEST_F(Recorded, NoiseOfAKnownRmsGivesThatSnrAndEnobWithTheQuantisation) {
    for (const double noise : {0.002, 0.01}) {
        const analysis::Measurements m =
            analysis::measure(record("sine:freq=300,amp=1,noise=" + std::to_string(noise) + ",seed=5"));
        ASSERT_TRUE(m.sine) << m.no_sine;
        // Independent noises add as squares, hence hypot. For 2 mV with 0.233 mV of quantisation
        // that is 2.013 mV, and a 1 V sine of 0.707 V RMS stands 50.9 dB above it; for 10 mV the
        // result is 37.0 dB.
        const double expected = 20 * std::log10(1 / std::numbers::sqrt2 / std::hypot(noise, kQuantisationVolts));
        EXPECT_NEAR(m.sine->snr_db, expected, 0.5) << noise << " V RMS";
        // The shape asks for no harmonics, so SINAD has only the noise to count and is expected to
        // equal the SNR.
        EXPECT_NEAR(m.sine->sinad_db, expected, 0.5) << noise << " V RMS";
        // The same 0.5 dB tolerance turned into bits, about 0.083; 50.9 dB gives 8.16 bits.
        EXPECT_NEAR(m.sine->enob_bits, (expected - 1.76) / 6.02, 0.5 / 6.02) << noise << " V RMS";
    }
}

TEST_F(Recorded, AHarmonicOfKnownLevelGivesThatThd) {
    // Harmonic levels are in the same unit as amp, not relative to it: 0.0012 over 1.2 is a
    // thousandth, or -60 dB.
    struct Case {
        const char* shape;
        double thd_db;
    } cases[] = {{"sine:freq=300,amp=1,h3=0.01", -40}, {"sine:freq=1234,amp=1.2,h2=0.0012", -60},
                 // 7 x 1100 Hz lies above the Nyquist frequency and folds back to 2298.8 Hz.
                 {"sine:freq=1100,amp=1,h7=0.0316", -30}};
    for (const Case& c : cases) {
        const analysis::Measurements m = analysis::measure(record(c.shape));
        ASSERT_TRUE(m.sine) << c.shape << ": " << m.no_sine;
        ASSERT_TRUE(m.sine->thd_db) << c.shape;
        EXPECT_NEAR(*m.sine->thd_db, c.thd_db, 0.5) << c.shape;
    }
}

TEST_F(Recorded, ASignalDrivenPastTheSupplyReportsItsClippedSamples) {
    const analysis::Measurements m =
        analysis::measure(record([](double t) { return 1.65 + 2.0 * std::sin(2 * std::numbers::pi * 50 * t); }));
    // Above 3.3 V for 2 asin(1.65 / 2) / 2 pi of each period, 31 % of the time.
    const double share = 1 - 2 * std::asin(1.65 / 2.0) / std::numbers::pi;
    // The share covers both ends together: asin(0.825) is about 0.970, which makes it 0.382, so
    // each end should hold about 0.191 of the records. The tolerance of 0.01 is some 328 records.
    EXPECT_NEAR(static_cast<double>(m.clipping.at_full_scale.count) / tools::kDumpRecords, share / 2, 0.01);
    EXPECT_NEAR(static_cast<double>(m.clipping.at_zero.count) / tools::kDumpRecords, share / 2, 0.01);
    EXPECT_EQ(m.stats.maximum, 4095);
    EXPECT_EQ(m.stats.minimum, 0);
}

TEST_F(Recorded, FramesInARowEachGetTheirOwnMeasurementsNumberedAsTheirFiles) {
    const test_files::ScratchDir scratch{"recorded-frames"};
    emulator::EmulatorConfig c;
    c.inputs.pa2 = signals::make_signal(signals::parse_signal("sine:freq=437.3,amp=1"));
    emulator::Emulator emu(kFirmware, c);
    // The callback lets the capture code move the emulated board on to the tick it asks for.
    exchange::BenchLine line(emu.board(), [&emu](board::Tick t) { emu.run_until(t); });
    // Far short of the 3.28 s a recording takes, so run_capture meets a board whose first
    // recording is still incomplete.
    emu.run_until_seconds(0.05);
    exchange::CaptureOptions o;
    o.port = "emulated board";
    o.output = (scratch.path() / "rec.npy").string();
    o.format = tools::Format::npy;
    o.measure = (scratch.path() / "m.json").string();
    o.frames = 2;
    o.quiet = true;
    ASSERT_EQ(exchange::run_capture(o, {line, line, nullptr}, exchange::Io{}), exchange::kOk);
    // The whole list is compared, so a stray file, or one without its number, fails as well as a
    // missing one.
    EXPECT_EQ(test_files::files_in(scratch.path()),
              (std::vector<std::string>{"m-0001.json", "m-0002.json", "rec-0001.npy", "rec-0002.npy"}));
    for (const char* n : {"0001", "0002"}) {
        const std::string json = test_files::content(scratch.path() / ("m-" + std::string(n) + ".json"));
        EXPECT_NE(json.find("\"source\": \"" + (scratch.path() / ("rec-" + std::string(n) + ".npy")).string() + "\""),
                  std::string::npos) << json;
        // The newline and exactly two spaces tie the match to a key at the outer level; one
        // indented deeper is passed over.
        const std::size_t at = json.find("\n  \"frequency_hz\": ");
        ASSERT_NE(at, std::string::npos) << json;
        // The searched text is 19 characters long, so 18 lands on its final space, which strtod
        // skips before it reads the number.
        EXPECT_NEAR(std::strtod(json.c_str() + at + 18, nullptr), 437.3, 1e-6 * kRate) << json;
    }
}

// The figures SciPy and NumPy give for the .npy quarnel-emu wrote, beside
// quarnel-emu's JSON of the same recording.
constexpr const char* kScipyCheck = R"(
import json, sys
import numpy as np
from scipy import optimize, signal
x = np.load(sys.argv[1]).astype(float)
ours = json.load(open(sys.argv[2]))
fs = 84e6 / 8401
n = np.arange(len(x))
w = signal.windows.blackmanharris(len(x), sym=False)
spectrum = np.abs(np.fft.rfft((x - x.mean()) * w))
k = np.argmax(spectrum[5:]) + 5
def sine(n, a, f, p, c):
    return c + a * np.sin(2 * np.pi * f * n / fs + p)
guess = [np.std(x) * np.sqrt(2), k * fs / len(x), 0, x.mean()]
(a, f, p, c), _ = optimize.curve_fit(sine, n, x, p0=guess)
if a < 0:
    a, p = -a, p + np.pi
residual = x - sine(n, a, f, p, c)
sinad = 20 * np.log10(a / np.sqrt(2) / np.sqrt(np.mean(residual ** 2)))
# Harmonics 2 to 10 fitted at once with the fundamental, where they fold to.
columns = [np.ones(len(x))]
for h in range(1, 11):
    fh = abs((h * f + fs / 2) % fs - fs / 2)
    columns += [np.cos(2 * np.pi * fh * n / fs), np.sin(2 * np.pi * fh * n / fs)]
design = np.array(columns).T
coefficients, *_ = np.linalg.lstsq(design, x, rcond=None)
amplitudes = np.hypot(coefficients[1::2], coefficients[2::2])
thd = 10 * np.log10(np.sum(amplitudes[1:] ** 2) / amplitudes[0] ** 2)
snr = 20 * np.log10(a / np.sqrt(2) / np.sqrt(np.mean((x - design @ coefficients) ** 2)))
s = ours['sine']
checks = [('frequency_hz', f, ours['frequency_hz'], 1e-6 * fs), ('amplitude_code', a, s['amplitude_code'], 0.05),
          ('offset_code', c, s['offset_code'], 0.05), ('sinad_db', sinad, s['sinad_db'], 0.05),
          ('snr_db', snr, s['snr_db'], 0.05), ('thd_dbc', thd, s['thd_dbc'], 0.1),
          ('enob_bits', (sinad - 1.76) / 6.02, s['enob_bits'], 0.01),
          ('mean_code', x.mean(), ours['mean_code'], 1e-6), ('rms_code', np.sqrt(np.mean(x ** 2)), ours['rms_code'], 1e-6),
          ('minimum_code', x.min(), ours['minimum_code'], 0), ('maximum_code', x.max(), ours['maximum_code'], 0)]
for name, theirs, mine, tolerance in checks:
    print('%-15s scipy %.6f ours %.6f %s' % (name, theirs, mine, 'ok' if abs(theirs - mine) <= tolerance else 'DIFFERS'))
)";

TEST_F(Recorded, SciPyGivesTheSameFiguresFromTheNpyAndSigrokCliStillReadsTheSession) {
    const test_files::ScratchDir scratch{"recorded"};
    const fs::path npy = scratch.path() / "rec.npy", json = scratch.path() / "rec.json", sr = scratch.path() / "rec.sr";
    const std::string shape = "sine:freq=523.25,amp=1.1,offset=1.6,h3=0.005,noise=0.003";
    // One run writes both files, so SciPy works on the very samples, noise included, that the JSON
    // describes.
    const auto emu = run({QUARNEL_EMU, "--elf", kFirmware, "--signal", shape, "--out", npy.string(), "--measure", json.string()});
    ASSERT_EQ(emu.status, 0) << emu.err;
    // Four printed decimals make this stricter than the script's 0.01 Hz: the estimate has to
    // round to 523.2500.
    EXPECT_NE(emu.out.find("frequency     523.2500 Hz"), std::string::npos) << emu.out;
    const auto py = run({QUARNEL_PYTHON3, "-c", kScipyCheck, npy.string(), json.string()});
    ASSERT_EQ(py.status, 0) << py.err;
    EXPECT_EQ(py.out.find("DIFFERS"), std::string::npos) << py.out;
    // One line for each of the script's 11 checks. Without the count, a script that printed
    // nothing would pass the search for DIFFERS; a check added there needs this number raised.
    EXPECT_EQ(std::count(py.out.begin(), py.out.end(), '\n'), 11) << py.out;

    // A second emulation, so nothing below compares its samples with those of the first.
    const auto session = run({QUARNEL_EMU, "--elf", kFirmware, "--signal", shape, "--out", sr.string(), "-q"});
    ASSERT_EQ(session.status, 0) << session.err;
    EXPECT_EQ(session.out, "");
    const auto shown = run({QUARNEL_SIGROK_CLI, "-i", sr.string(), "--show"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("Analog sample count: 32768"), std::string::npos) << shown.out;
    const auto metadata = run({QUARNEL_PYTHON3, "-c",
                               "import sys, zipfile, configparser\n"
                               "c = configparser.ConfigParser()\n"
                               "c.read_string(zipfile.ZipFile(sys.argv[1]).read('metadata').decode())\n"
                               "print(round(float(c['measurements']['frequency_hz']), 2), c['device 1']['samplerate'])\n",
                               sr.string()});
    // The session holds the rate in whole hertz, 9998.8 becoming 9999. The exit status needs no
    // check of its own, since a script that fails before printing leaves the output empty and the
    // comparison shows its error text.
    EXPECT_EQ(metadata.out, "523.25 9999 Hz\n") << metadata.err;
}

}  // namespace
