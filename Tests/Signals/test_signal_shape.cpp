// What amp means for each kind, the default signal, which a recording taken
// at any time must not show as a fault, and the bench signal's
// imperfections put in on purpose: Gaussian noise of a
// given RMS from a seed, and harmonics of given peak volts; the parser's
// refusals of settings that would do nothing or leave 0 to 3.3 V.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "signals/signal_shape.h"

namespace {

using signals::make_signal;
using signals::parse_signal;

// The signal at a recording's sampling instants, 100 us apart.
std::vector<double> sampled(const std::string& text, std::size_t count = 32768) {
    const board::Signal s = make_signal(parse_signal(text));
    std::vector<double> v(count);
    for (std::size_t k = 0; k < count; ++k) v[k] = s(0.1 + static_cast<double>(k) * 8401 / 84e6);
    return v;
}

constexpr double kSamplePeriod = 8401 / 84e6;

struct ShapeSpan {
    double low, high;
};

ShapeSpan shape_span(const std::string& text, double seconds, double step) {
    const board::Signal s = make_signal(parse_signal(text));
    ShapeSpan r{1e9, -1e9};
    for (double t = 0; t < seconds; t += step) {
        r.low = std::min(r.low, s(t));
        r.high = std::max(r.high, s(t));
    }
    return r;
}

// amp is the peak: every kind spans offset - amp to offset + amp.
TEST(SignalShape, AmpIsThePeakForEveryKind) {
    struct Case {
        const char* text;
        double low, high;
    };
    for (const Case& c : {Case{"sine:freq=50,amp=0.5,offset=1", 0.5, 1.5}, Case{"square:freq=50,amp=0.5,offset=1", 0.5, 1.5},
                          Case{"ramp:freq=50,amp=0.5,offset=1", 0.5, 1.5}, Case{"noise:amp=0.5,offset=1", 0.5, 1.5},
                          Case{"mix:freq=50,amp=0.5,offset=1", 0.2, 1.8}}) {
        const ShapeSpan s = shape_span(c.text, 4.0, 1e-5 * std::numbers::sqrt2);   // a step no period shares
        EXPECT_NEAR(s.low, c.low, 2e-3) << c.text;
        EXPECT_NEAR(s.high, c.high, 2e-3) << c.text;
    }
}

// The default drifts slowly with time since power-up, smoothly: between two
// samples it never moves more than its sines can, wherever a recording
// starts (a sawtooth's wrap had shown as a 0.6 V step, a glitch to the eye).
TEST(SignalShape, TheDefaultNeverStepsWhereverARecordingFalls) {
    const board::Signal s = signals::make_signal(signals::SignalShape{});
    const double steepest = 2 * std::numbers::pi * (300 * 1.0 + 0.25 * 0.3) * kSamplePeriod;
    double largest = 0;
    double previous = s(0);
    for (long k = 1; k < static_cast<long>(60 / kSamplePeriod); ++k) {
        const double v = s(static_cast<double>(k) * kSamplePeriod);
        largest = std::max(largest, std::abs(v - previous));
        previous = v;
    }
    EXPECT_LE(largest, steepest);
    EXPECT_GT(largest, 0.9 * 2 * std::numbers::pi * 300 * kSamplePeriod * std::sin(std::numbers::pi / 2));   // it does move
    EXPECT_EQ(signals::describe(signals::SignalShape{}),
              "300 Hz sine of 1 V peak around 1.65 V plus a slow sine of 0.3 V peak over 4 s");
}

TEST(SignalShape, NoiseHasTheRmsAskedAroundTheSignalAndRepeatsBySeed) {
    const std::vector<double> clean = sampled("sine:freq=300,amp=1");
    const std::vector<double> noisy = sampled("sine:freq=300,amp=1,noise=0.02");
    double sum = 0, sum2 = 0, largest = 0;
    for (std::size_t k = 0; k < clean.size(); ++k) {
        const double d = noisy[k] - clean[k];
        sum += d;
        sum2 += d * d;
        largest = std::max(largest, std::abs(d));
    }
    const double n = static_cast<double>(clean.size());
    EXPECT_NEAR(sum / n, 0.0, 0.02 * 4 / std::sqrt(n));
    EXPECT_NEAR(std::sqrt(sum2 / n), 0.02, 0.02 * 0.02);
    EXPECT_LE(largest, 5 * 0.02);
    EXPECT_GT(largest, 3 * 0.02) << "a Gaussian's tail, not a uniform's";

    EXPECT_EQ(sampled("sine:freq=300,amp=1,noise=0.02,seed=1"), noisy) << "seed 1 is the default";
    EXPECT_EQ(sampled("sine:freq=300,amp=1,seed=7,noise=0.02"), sampled("sine:freq=300,amp=1,noise=0.02,seed=7"));
    EXPECT_NE(sampled("sine:freq=300,amp=1,noise=0.02,seed=7"), noisy);
}

TEST(SignalShape, NoiseOnTheNoiseKindAddsToItsUniformValues) {
    const std::vector<double> uniform = sampled("noise:amp=0.5");
    const std::vector<double> both = sampled("noise:amp=0.5,noise=0.01");
    double sum2 = 0;
    for (std::size_t k = 0; k < uniform.size(); ++k) sum2 += (both[k] - uniform[k]) * (both[k] - uniform[k]);
    EXPECT_NEAR(std::sqrt(sum2 / static_cast<double>(uniform.size())), 0.01, 0.0003);
}

TEST(SignalShape, AHarmonicIsASineAtThatMultipleOfTheFrequencyInPhase) {
    const board::Signal plain = make_signal(parse_signal("sine:freq=100,amp=1"));
    const board::Signal with = make_signal(parse_signal("sine:freq=100,amp=1,h3=0.1,h10=0.02"));
    for (const double t : {0.0, 1e-4, 0.00123, 0.5, 3.21}) {
        const double expected = 0.1 * std::sin(2 * std::numbers::pi * 300 * t) + 0.02 * std::sin(2 * std::numbers::pi * 1000 * t);
        EXPECT_NEAR(with(t) - plain(t), expected, 1e-12) << "at " << t << " s";
    }
    EXPECT_EQ(signals::describe(parse_signal("mix:h2=0.05,noise=0.001,seed=4")),
              "300 Hz sine of 1 V peak around 1.65 V plus a slow sine of 0.3 V peak over 4 s, harmonic 2 of 0.05 V, "
              "Gaussian noise of 0.001 V RMS (seed 4)");
}

struct Refusal {
    const char* name;
    const char* text;
    const char* message;
};

class SignalShapeRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(SignalShapeRefuses, WithAMessageNamingTheSetting) {
    try {
        parse_signal(GetParam().text);
        FAIL() << GetParam().text << " was taken";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SignalShapeRefuses,
    testing::Values(Refusal{"NegativeNoise", "sine:noise=-0.1", "noise must not be negative"},
                    Refusal{"NoiseNotANumber", "sine:noise=some", "noise \"some\" is not a number"},
                    // Five times the RMS above the crest passes 3.3 V.
                    Refusal{"NoiseTailPastTheSupply", "sine:amp=1.5,noise=0.05", "the noise at 5 times its RMS"},
                    Refusal{"HarmonicsPastTheSupply", "sine:amp=1.5,h3=0.1,h5=0.1", "would leave 0 to 3.3 V"},
                    Refusal{"NegativeHarmonic", "sine:h2=-0.1", "harmonics must not be negative"},
                    Refusal{"HarmonicOfNoise", "noise:h3=0.1", "signal setting \"h3\" does nothing for noise"},
                    Refusal{"FirstHarmonic", "sine:h1=0.1", "unknown signal setting \"h1\""},
                    Refusal{"EleventhHarmonic", "sine:h11=0.1", "unknown signal setting \"h11\""},
                    Refusal{"HarmonicSpeltAsAFraction", "sine:h3.0=0.1", "unknown signal setting \"h3.0\""},
                    Refusal{"SeedWithoutNoise", "square:seed=2", "signal setting \"seed\" does nothing for square without noise"},
                    Refusal{"NoiseTwice", "sine:noise=0.01,noise=0.02", "signal setting \"noise\" given twice"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
