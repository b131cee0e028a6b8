// Signals for the measurements' tests: a recording's length at the
// recorder's rate, and what a 12-bit converter makes of a signal in codes.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

namespace test_signals {

inline constexpr double kRate = 84e6 / 8401;
inline constexpr std::size_t kN = 32768;
inline constexpr double kTwoPi = 2 * std::numbers::pi;

// The step each sample falls in, held within the range.
inline std::vector<double> converted(const std::function<double(double)>& codes_at) {
    std::vector<double> x(kN);
    for (std::size_t n = 0; n < kN; ++n)
        x[n] = std::clamp(std::floor(codes_at(static_cast<double>(n) / kRate) + 0.5), 0.0, 4095.0);
    return x;
}

// A sine of `amplitude` codes peak over white noise and the converter's steps.
inline double ideal_sinad(double amplitude, double noise_rms = 0) {
    return 20 * std::log10(amplitude / std::numbers::sqrt2 / std::sqrt(noise_rms * noise_rms + 1.0 / 12));
}

}  // namespace test_signals
