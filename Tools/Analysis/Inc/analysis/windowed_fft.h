// A recording's spectrum from 0 to the Nyquist frequency, computed by FFTW
// over the whole recording through a named window.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace analysis {

// Blackman-Harris (four terms, sidelobes 92 dB down) keeps a 12-bit
// converter's spurs clear of the fundamental's leakage; Hann and the
// rectangle for comparison.
enum class Window { blackman_harris, hann, rectangular };
std::string_view name_of(Window window);
std::optional<Window> window_named(std::string_view name);
std::vector<double> window_weights(Window window, std::size_t length);

// A 12-bit converter's full scale for a sine: 2048 codes peak.
inline constexpr double kFullScaleAmplitude = 2048;

struct Spectrum {
    Window window = Window::blackman_harris;
    double bin_hz = 0;            // rate / samples
    // Per bin, 0 to samples / 2: mean-square codes, one-sided, so that the
    // bins of a tone's main lobe add up to its mean square and those of
    // white noise to its variance.
    std::vector<double> power;
    // Per bin: a tone centred on the bin reads its peak amplitude against
    // full scale (0 dBFS: 2048 codes peak); DC reads its level.
    std::vector<double> dbfs;
    double frequency(std::size_t bin) const { return static_cast<double>(bin) * bin_hz; }
    // Half the width of the window's main lobe, in bins.
    int lobe_bins() const;
};

// Nothing for fewer than two samples.
Spectrum spectrum(std::span<const double> codes, double rate_hz, Window window = Window::blackman_harris);

}  // namespace analysis
