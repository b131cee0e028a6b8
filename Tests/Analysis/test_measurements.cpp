// The measurements of signals whose make-up is known: a quantised sine, one
// with noise of a given RMS, with harmonics (aliased ones among them),
// clipped, and the signals that have no sine in them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/measurements.h"
#include "analysis/report.h"
#include "signals.h"

namespace {

using analysis::Measurements;

using namespace test_signals;

// Ninety-eight tens, one 0 and one 30 keep every figure checkable by hand: the mean is (980 + 0 +
// 30) / 100 = 10.1 and the mean square is 10700 / 100 = 107.
TEST(Measure, StatisticsInCodesOfAKnownHandfulOfSamples) {
    std::vector<double> x(100, 10.0);
    x[3] = 0;
    x[50] = 30;
    const Measurements m = analysis::measure(x, kRate);
    EXPECT_EQ(m.stats.samples, 100u);
    EXPECT_EQ(m.stats.minimum, 0);
    EXPECT_EQ(m.stats.maximum, 30);
    EXPECT_EQ(m.stats.peak_to_peak(), 30);
    EXPECT_DOUBLE_EQ(m.stats.mean, 10.1);
    EXPECT_DOUBLE_EQ(m.stats.rms, std::sqrt((98 * 100.0 + 900) / 100));
    // The deviations from 10.1 are 0.1 for the tens, 10.1 for the 0 and 19.9 for the 30. Their
    // mean square is 4.99, which is also 107 - 10.1 squared. The divisor is the sample count, not
    // the count less one.
    EXPECT_NEAR(m.stats.ac_rms, std::sqrt((98 * 0.01 + 10.1 * 10.1 + 19.9 * 19.9) / 100), 1e-12);
    // Full scale is 4096 steps, so the highest code, 4095, stands for one step less than 3.3 V.
    EXPECT_NEAR(analysis::volts_of(4096), 3.3, 1e-12);
}

TEST(Measure, AQuantisedSineGivesItsFrequencyAmplitudeOffsetPhaseAndTheConvertersFigures) {
    // The wave runs from about 806 to 3288 codes, clear of both rails, so the clipping check at
    // the end must find nothing.
    const double f = 300.0, a = 1240.9, c = 2047.3, phase = 0.7;
    const Measurements m = analysis::measure(converted([&](double t) { return c + a * std::sin(kTwoPi * f * t + phase); }), kRate);
    ASSERT_TRUE(m.frequency_hz) << m.no_frequency;
    // A millionth of the rate is about 0.01 Hz. The next line asks for a thousand times less.
    EXPECT_NEAR(*m.frequency_hz, f, 1e-6 * kRate);
    EXPECT_NEAR(*m.frequency_hz, f, 1e-5);   // far better than the 1 ppm of the clock asked
    ASSERT_TRUE(m.sine) << m.no_sine;
    EXPECT_NEAR(m.sine->amplitude, a, 0.05);
    EXPECT_NEAR(m.sine->offset, c, 0.05);
    // The phase is that of a sine at the first sample: 0.7 rad is 40.1 degrees. A fit that counted
    // from a cosine would be 90 degrees off.
    EXPECT_NEAR(m.sine->phase_deg, phase * 180 / std::numbers::pi, 0.01);
    EXPECT_NEAR(m.sine->sinad_db, ideal_sinad(a), 0.3);
    // ENOB follows from the measured SINAD alone, with no allowance for a sine smaller than full
    // scale: 69.7 dB gives 11.3 bits.
    EXPECT_NEAR(m.sine->enob_bits, (m.sine->sinad_db - 1.76) / 6.02, 1e-12);
    ASSERT_TRUE(m.sine->thd_db);
    // Quantising leaves traces at the harmonics, so THD has a value even for a pure sine. It can
    // only be bounded, not predicted.
    EXPECT_LT(*m.sine->thd_db, -80.0);
    ASSERT_TRUE(m.sine->sfdr_db);
    EXPECT_GT(*m.sine->sfdr_db, 75.0);
    EXPECT_FALSE(m.clipping.any());
}

TEST(Measure, NoiseOfAKnownRmsGivesThatSnrWithTheQuantisation) {
    for (const double sigma : {0.5, 2.0, 20.0}) {
        // Seeding inside the loop gives each level the same run of random numbers, so the three
        // cases differ in scale only.
        std::mt19937_64 random(42);
        std::normal_distribution<double> gauss(0, sigma);
        const double a = 1500;
        const Measurements m = analysis::measure(
            converted([&](double t) { return 2048 + a * std::sin(kTwoPi * 437.1 * t) + gauss(random); }), kRate);
        ASSERT_TRUE(m.sine) << m.no_sine;
        EXPECT_NEAR(m.sine->snr_db, ideal_sinad(a, sigma), 0.2) << "noise " << sigma;
        EXPECT_NEAR(m.sine->sinad_db, ideal_sinad(a, sigma), 0.2) << "noise " << sigma;
        // Independent noises add as squares: 0.5 codes with the quantisation's 1/12 give sqrt(0.25
        // + 0.083) = 0.577. At 20 codes the quantisation no longer shows.
        EXPECT_NEAR(m.sine->noise_rms, std::sqrt(sigma * sigma + 1.0 / 12), 0.03 * sigma) << "noise " << sigma;
    }
}

struct HarmonicCase {
    // This becomes part of the test's name, where GoogleTest takes only letters, digits and
    // underscores, and it must be unique within the suite.
    const char* name;
    double fundamental_hz;
    int order;
    // Relative to the fundamental's amplitude, so negative for a weaker harmonic.
    double level_dbc;
    double folded_hz;   // where it lands
};

class Harmonics : public testing::TestWithParam<HarmonicCase> {};

TEST_P(Harmonics, AHarmonicOfKnownLevelGivesThatThdAndSfdrWhereverItFolds) {
    const HarmonicCase& h = GetParam();
    // A level in dB is 20 log10 of an amplitude ratio: -40 dBc makes 18 codes of 1800, and -60 dBc
    // only 1.8. The sum stays within the rails, so clipping adds no harmonics of its own.
    const double a = 1800, ah = a * std::pow(10, h.level_dbc / 20);
    const Measurements m = analysis::measure(converted([&](double t) {
        return 2048 + a * std::sin(kTwoPi * h.fundamental_hz * t) + ah * std::sin(kTwoPi * h.order * h.fundamental_hz * t + 1);
    }), kRate);
    ASSERT_TRUE(m.sine) << m.no_sine;
    // The list starts at the second harmonic, hence the order less 2.
    const analysis::Harmonic& got = m.sine->harmonics[static_cast<std::size_t>(h.order - 2)];
    EXPECT_EQ(got.order, h.order);
    EXPECT_NEAR(got.frequency_hz, h.folded_hz, 1e-3);
    ASSERT_TRUE(got.amplitude) << got.not_measured;
    EXPECT_NEAR(*got.amplitude, ah, 0.02 * ah);
    ASSERT_TRUE(m.sine->thd_db);
    // With a single harmonic present, THD is simply that harmonic's level.
    EXPECT_NEAR(*m.sine->thd_db, h.level_dbc, 0.2);
    ASSERT_TRUE(m.sine->sfdr_db);
    // SFDR is counted downwards from the fundamental as a positive number, so the sign turns.
    EXPECT_NEAR(*m.sine->sfdr_db, -h.level_dbc, 0.3);
    // The spur's place may be off by two bins of the spectrum, whereas the harmonic's own
    // frequency above has to hold to 1 mHz.
    EXPECT_NEAR(m.sine->spur_hz, h.folded_hz, 2 * m.spectrum.bin_hz);
    // Distortion is in SINAD, not in SNR.
    EXPECT_NEAR(m.sine->sinad_db, -h.level_dbc, 0.3);
    // With the harmonic taken out, only quantisation is left, about 72.9 dB below 1800 codes
    // whatever the harmonic's level. In SINAD the same noise costs 0.2 dB beside a harmonic at -60
    // dBc, which its 0.3 dB tolerance covers.
    EXPECT_NEAR(m.sine->snr_db, ideal_sinad(a), 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, Harmonics,
    testing::Values(HarmonicCase{"third_at_minus_40_dBc", 300, 3, -40, 900},
                    HarmonicCase{"second_at_minus_60_dBc", 1000, 2, -60, 2000},
                    // 2 x 3100 Hz lies above the Nyquist frequency and folds back.
                    HarmonicCase{"second_above_nyquist_folds_back", 3100, 2, -50, kRate - 6200},
                    // 9 x 1234.5 Hz lies beyond the rate itself.
                    HarmonicCase{"ninth_beyond_the_rate_wraps_round", 1234.5, 9, -45, 9 * 1234.5 - kRate}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Measure, HarmonicsThatFoldOntoDcOrTheFundamentalAreNamedNotMeasured) {
    // At a quarter of the rate the 2nd lands on the Nyquist frequency, the
    // 3rd on the fundamental, the 4th on DC.
    const double f = kRate / 4;
    const Measurements m = analysis::measure(converted([&](double t) { return 2048 + 1500 * std::sin(kTwoPi * f * t + 0.3); }), kRate);
    ASSERT_TRUE(m.sine) << m.no_sine;
    // Indices 0, 1 and 2 are the 2nd, 3rd and 4th harmonics.
    const auto& h = m.sine->harmonics;
    EXPECT_EQ(h[0].not_measured, "folds onto the Nyquist frequency");
    EXPECT_EQ(h[1].not_measured, "folds onto the fundamental");
    EXPECT_EQ(h[2].not_measured, "folds onto DC");
    EXPECT_FALSE(h[1].amplitude);
    // The higher orders repeat the same three places, the 5th on the fundamental again, so no
    // harmonic is left to sum and THD stays empty instead of reading as zero distortion.
    EXPECT_FALSE(m.sine->thd_db) << "no harmonic lands anywhere else";
}

TEST(Measure, ClippedSamplesAreCountedAtEachRailWithTheirFirstAndLast) {
    // The crests would reach 4348 and the troughs -252, so each period of about 200 samples spends
    // some 30 at either rail.
    const Measurements m = analysis::measure(converted([](double t) { return 2048 + 2300 * std::sin(kTwoPi * 50 * t); }), kRate);
    EXPECT_GT(m.clipping.at_full_scale.count, 1000u);
    EXPECT_GT(m.clipping.at_zero.count, 1000u);
    // The two counts need not match exactly: the record can end within a period, and the rails lie
    // at slightly different distances from 2048.
    EXPECT_NEAR(static_cast<double>(m.clipping.at_full_scale.count), static_cast<double>(m.clipping.at_zero.count), 200);
    // The first crest at 50 Hz comes in its first quarter period, 50 samples.
    EXPECT_LT(m.clipping.at_full_scale.first, 50u);
    EXPECT_GT(m.clipping.at_zero.first, 100u);
    // The last 200 samples span a whole period, so they must hold a trough.
    EXPECT_GT(m.clipping.at_zero.last, kN - 200);
    EXPECT_EQ(m.stats.maximum, 4095);
    EXPECT_EQ(m.stats.minimum, 0);
    EXPECT_NE(analysis::table(m).find("samples at 4095 (samples"), std::string::npos) << analysis::table(m);
}

TEST(Measure, RecordsAbove12BitsAreCountedAndTakenAtFullScale) {
    std::vector<std::uint16_t> r(1000, 100);
    // 0x1234 is 4660. Cutting it to 12 bits would give 564, an ordinary reading, so the maximum
    // below shows that it is held at 4095 instead. It counts both as over range and as clipped.
    r[10] = 0x1234;
    const Measurements m = analysis::measure(r);
    EXPECT_EQ(m.over_range, 1u);
    EXPECT_EQ(m.stats.maximum, 4095);
    EXPECT_EQ(m.clipping.at_full_scale.count, 1u);
    // This overload is given no rate and must supply the sampling rate itself.
    EXPECT_DOUBLE_EQ(m.rate_hz, kRate);
}

struct NoSineCase {
    const char* name;
    std::function<double(double)> signal;
    // Kept apart from the sine: a square wave has a period and thus a frequency, yet gets no sine
    // figures.
    bool has_frequency;
    double frequency_hz;
    const char* why;   // in the reason given
};

class NoSine : public testing::TestWithParam<NoSineCase> {};

TEST_P(NoSine, SignalsWithoutASineSaySoAndInventNoFigures) {
    const NoSineCase& c = GetParam();
    const Measurements m = analysis::measure(converted(c.signal), kRate);
    EXPECT_FALSE(m.sine);
    EXPECT_NE(m.no_sine.find(c.why), std::string::npos) << m.no_sine;
    EXPECT_EQ(m.frequency_hz.has_value(), c.has_frequency) << m.no_frequency;
    // The value is tested again because a failed EXPECT above does not stop the test, and an empty
    // optional must not be read.
    if (c.has_frequency && m.frequency_hz) {
        EXPECT_NEAR(*m.frequency_hz, c.frequency_hz, 0.01);
    }
    if (!c.has_frequency) {
        EXPECT_FALSE(m.no_frequency.empty());
    }
    const std::string t = analysis::table(m);
    EXPECT_EQ(t.find("SINAD"), std::string::npos) << t;
}

// The engine is shared and moves on with each sample drawn, so repeating the test within one
// process measures different noise.
std::mt19937_64 noise_source(3);
// Position within a period, from 0 up to but not including 1: at 50 Hz, t = 0.013 s gives
// frac(0.65) = 0.65, the low half of the square wave.
double frac(double x) { return x - std::floor(x); }

INSTANTIATE_TEST_SUITE_P(
    Kinds, NoSine,
    testing::Values(NoSineCase{"flat_line", [](double) { return 1234.0; }, false, 0, "flat line"},
                    NoSineCase{"square_wave", [](double t) { return frac(50 * t) < 0.5 ? 3000.0 : 1000.0; }, true, 50,
                               "not a sine"},
                    NoSineCase{"sawtooth", [](double t) { return 1000 + 2000 * frac(40 * t); }, true, 40, "not a sine"},
                    NoSineCase{"white_noise",
                               [](double) { return std::uniform_real_distribution<double>(1000, 3000)(noise_source); },
                               false, 0, "no spectral line stands out"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Measure, TooFewSamplesForASpectrumIsSaid) {
    const std::vector<double> x = {1, 2, 3, 4, 5};
    const Measurements m = analysis::measure(x, kRate);
    // The statistics need no spectrum, so they are still given for five samples.
    EXPECT_EQ(m.stats.samples, 5u);
    EXPECT_FALSE(m.frequency_hz);
    EXPECT_NE(m.no_frequency.find("too few samples"), std::string::npos);
}

TEST(Report, JsonCarriesNullsBesideTheReasonForWhatCouldNotBeMeasured) {
    const Measurements flat = analysis::measure(std::vector<double>(1000, 7.0), kRate);
    const std::string j = analysis::json(flat, "a \"flat\" file");
    EXPECT_NE(j.find("\"source\": \"a \\\"flat\\\" file\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"frequency_hz\": null"), std::string::npos) << j;
    EXPECT_NE(j.find("\"no_frequency\": \"a flat line"), std::string::npos) << j;
    EXPECT_NE(j.find("\"sine\": null"), std::string::npos) << j;
    // JSON has no NaN or infinity, which a ratio over a flat line's zero variance could yield. The
    // search covers the whole text, so a key or message containing "inf" or "nan" would fail here
    // too.
    EXPECT_EQ(j.find("nan"), std::string::npos) << j;
    EXPECT_EQ(j.find("inf"), std::string::npos) << j;
}

}  // namespace
