// Least-squares sine fits of IEEE Std 1057: the four-parameter fit
// (frequency, amplitude, phase, offset) from a first estimate of the
// frequency, and a linear fit of sines at known frequencies (a fundamental
// and its harmonics) with an offset.
#pragma once

#include <optional>
#include <span>
#include <vector>

namespace analysis {

// x[n] = offset + amplitude * sin(2 pi frequency n / rate + phase): n counts
// samples from the first, so the phase is the one at the first sample.
struct SineFit {
    double frequency_hz = 0;
    double amplitude = 0;     // peak, in the samples' unit
    double offset = 0;
    double phase_rad = 0;     // -pi to pi
    double residual_rms = 0;  // what the sine and offset leave
    int iterations = 0;
};

// Nothing when the iteration does not settle or leaves the band from 0 to
// the Nyquist frequency.
std::optional<SineFit> fit_sine(std::span<const double> x, double rate_hz, double frequency_guess_hz);

// Amplitude and phase of a sine at each frequency given, fitted together with
// an offset; and the RMS of what they leave.
struct ToneFit {
    double offset = 0;
    std::vector<double> amplitude;   // peak, per frequency
    std::vector<double> phase_rad;
    double residual_rms = 0;
};
// Nothing when the frequencies are too close to tell apart in this many samples.
std::optional<ToneFit> fit_tones(std::span<const double> x, double rate_hz, std::span<const double> frequencies_hz);

}  // namespace analysis
