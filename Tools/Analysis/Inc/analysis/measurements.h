// The measurements of one recording: what any signal has (statistics in
// codes and volts, clipped samples), its dominant frequency where a spectral
// line stands out, and for a sine the fit and the figures of merit of
// IEEE Std 1241 (SINAD, SNR, THD, SFDR, ENOB). What cannot be measured is
// left empty with the reason, never guessed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/windowed_fft.h"

namespace analysis {

struct Statistics {   // in codes
    std::size_t samples = 0;
    double minimum = 0, maximum = 0, mean = 0;
    double rms = 0;      // of the whole signal, its offset included
    double ac_rms = 0;   // about the mean (the standard deviation)
    double peak_to_peak() const { return maximum - minimum; }
};

// Samples at either end of the converter's range, where the input may have
// gone further; first and last index of each.
struct Rail {
    std::size_t count = 0, first = 0, last = 0;
};
struct Clipping {
    Rail at_zero, at_full_scale;
    bool any() const { return at_zero.count + at_full_scale.count > 0; }
};

struct Harmonic {
    int order = 0;                  // 2 to 10
    double frequency_hz = 0;        // where it lies once folded into 0 to the Nyquist frequency
    std::optional<double> amplitude;   // peak codes; empty when it cannot be told apart
    std::string not_measured;       // why, when it cannot
};

struct SineFigures {
    double amplitude = 0;    // peak codes
    double offset = 0;       // codes
    double phase_deg = 0;    // of a sine, at the first sample
    double sinad_db = 0;
    double snr_db = 0;
    std::optional<double> thd_db;   // dBc; empty when no harmonic could be measured
    std::optional<double> sfdr_db;  // dBc; empty when no spur is left
    double spur_hz = 0;             // where the largest spur is
    double enob_bits = 0;
    double noise_rms = 0;           // codes, without the harmonics
    double nad_rms = 0;             // codes, noise and distortion
    std::vector<Harmonic> harmonics;
};

struct Measurements {
    double rate_hz = 0;
    Statistics stats;
    Clipping clipping;
    std::size_t over_range = 0;   // records above 12 bits, counted at full scale
    std::optional<double> frequency_hz;
    std::string no_frequency;     // why there is none
    std::optional<SineFigures> sine;
    std::string no_sine;          // why there are none
    Spectrum spectrum;
};

// The recorder's records at its sampling rate, 84 MHz / 8401.
Measurements measure(std::span<const std::uint16_t> records, Window window = Window::blackman_harris);
// Codes (fractional ones allowed) at any rate.
Measurements measure(std::span<const double> codes, double rate_hz, Window window = Window::blackman_harris);

// Volts of codes as the recordings' files give them: 3.3 V over 4096.
double volts_of(double codes);

}  // namespace analysis
