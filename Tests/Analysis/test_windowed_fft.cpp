// The spectrum's scale: a tone reads its level in dBFS at its bin, DC its
// offset, and the bins of white noise add up to its variance.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/windowed_fft.h"
#include "signals.h"

namespace {

using analysis::Spectrum;
using analysis::Window;

using test_signals::kN;
using test_signals::kRate;

std::vector<double> tone(double bins, double amplitude, double offset) {
    std::vector<double> x(kN);
    for (std::size_t n = 0; n < kN; ++n)
        x[n] = offset + amplitude * std::sin(2 * std::numbers::pi * bins * static_cast<double>(n) / kN);
    return x;
}

TEST(Spectrum, CoversZeroToNyquistInBinsOfRateOverLength) {
    const Spectrum s = analysis::spectrum(tone(100, 1, 0), kRate);
    EXPECT_EQ(s.power.size(), kN / 2 + 1);
    EXPECT_EQ(s.dbfs.size(), kN / 2 + 1);
    EXPECT_DOUBLE_EQ(s.bin_hz, kRate / kN);
    EXPECT_NEAR(s.frequency(kN / 2), kRate / 2, 1e-9);
}

class ToneLevel : public testing::TestWithParam<Window> {};

TEST_P(ToneLevel, AFullScaleToneAtABinReadsZeroDbfsAndHalfScaleMinusSix) {
    const Spectrum full = analysis::spectrum(tone(1000, 2048, 2048), kRate, GetParam());
    EXPECT_NEAR(full.dbfs[1000], 0.0, 1e-6);
    EXPECT_NEAR(full.dbfs[0], 20 * std::log10(2048.0 / 2048), 1e-6);   // DC at its level: 2048 codes
    const Spectrum half = analysis::spectrum(tone(1000, 1024, 0), kRate, GetParam());
    EXPECT_NEAR(half.dbfs[1000], -6.0206, 1e-3);
    // The lobe's bins hold the tone's mean square, whatever the window.
    double lobe = 0;
    for (int k = 1000 - half.lobe_bins(); k <= 1000 + half.lobe_bins(); ++k) lobe += half.power[static_cast<std::size_t>(k)];
    EXPECT_NEAR(lobe, 1024.0 * 1024 / 2, 1024.0 * 1024 / 2 * 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Windows, ToneLevel, testing::Values(Window::blackman_harris, Window::hann, Window::rectangular),
                         [](const auto& info) {
                             std::string name(analysis::name_of(info.param));
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

TEST(Spectrum, WhiteNoiseBinsAddUpToItsVariance) {
    std::mt19937_64 random(7);
    std::normal_distribution<double> gauss(0, 3.0);
    std::vector<double> x(kN);
    for (double& v : x) v = gauss(random);
    const Spectrum s = analysis::spectrum(x, kRate);
    double total = 0;
    for (const double p : s.power) total += p;
    EXPECT_NEAR(total, 9.0, 9.0 * 0.03);
}

TEST(Spectrum, BlackmanHarrisKeepsLeakageNinetyDecibelsDownBeyondItsLobe) {
    // Halfway between bins, the worst case for leakage.
    const Spectrum s = analysis::spectrum(tone(2000.5, 2048, 0), kRate);
    for (std::size_t k = 1; k < s.dbfs.size(); ++k)
        if (k < 2000 - 5 || k > 2001 + 5) {
            ASSERT_LT(s.dbfs[k], -90.0) << "bin " << k;
        }
    // Scalloping: the peak bin is under a dB low, not more.
    EXPECT_GT(s.dbfs[2000], -0.9);
}

TEST(Spectrum, WindowsByName) {
    EXPECT_EQ(analysis::window_named("blackman-harris"), Window::blackman_harris);
    EXPECT_EQ(analysis::window_named("hann"), Window::hann);
    EXPECT_EQ(analysis::window_named("rectangular"), Window::rectangular);
    EXPECT_FALSE(analysis::window_named("hamming"));
}

}  // namespace
