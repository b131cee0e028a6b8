/*
 * Computes the one-sided spectrum of a real recording through FFTW, after weighting the samples
 * with a chosen window. Each bin is scaled in two ways from the same transform: as power, for
 * adding bins together, and as a tone's level against full scale, for display. The window also
 * decides how far a tone spreads, which lobe_bins() tells from the window stored in the result.
 */
#include "analysis/windowed_fft.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace analysis {
namespace {

struct WindowName {
    std::string_view name;
    Window window;
};
// Both name lookups read this table. A new window needs an entry here, a formula in
// window_weights() and a width in lobe_bins().
constexpr WindowName kWindows[] = {{"blackman-harris", Window::blackman_harris},
                                   {"hann", Window::hann},
                                   {"rectangular", Window::rectangular}};

// Memory from fftw_malloc must go back through fftw_free, not delete or free.
struct FftwFree {
    void operator()(void* p) const { fftw_free(p); }
};

}  // namespace

std::string_view name_of(Window window) {
    for (const WindowName& w : kWindows)
        if (w.window == window) return w.name;
    return "?";
}

std::optional<Window> window_named(std::string_view name) {
    for (const WindowName& w : kWindows)
        if (w.name == name) return w.window;
    return std::nullopt;
}

std::vector<double> window_weights(Window window, std::size_t length) {
    std::vector<double> w(length, 1.0);
    // A single sample keeps weight 1, since the Hann formula would give it 0 and leave nothing to
    // divide by.
    if (length < 2 || window == Window::rectangular) return w;
    // Periodic form (the DFT-even window): its lobes sit on whole bins.
    const double step = 2 * std::numbers::pi / static_cast<double>(length);
    for (std::size_t n = 0; n < length; ++n) {
        const double x = step * static_cast<double>(n);
        // For a Hann window of length 4 the weights are 0, 0.5, 1 and 0.5.
        w[n] = window == Window::hann ? 0.5 - 0.5 * std::cos(x)
                                      : 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    }
    return w;
}

// Bins from a tone's peak to the first zero of the main lobe, on either side.
int Spectrum::lobe_bins() const {
    switch (window) {
        case Window::blackman_harris: return 4;
        case Window::hann: return 2;
        case Window::rectangular: return 1;
    }
    return 4;
}

Spectrum spectrum(std::span<const double> codes, double rate_hz, Window window) {
    Spectrum s;
    s.window = window;
    const std::size_t n = codes.size();
    // Too short to transform: the result has its window set but no bins.
    if (n < 2) return s;
    s.bin_hz = rate_hz / static_cast<double>(n);
    const std::vector<double> w = window_weights(window, n);
    double sum_w = 0, sum_w2 = 0;
    for (const double x : w) {
        sum_w += x;
        sum_w2 += x * x;
    }

    const std::size_t bins = n / 2 + 1;
    std::unique_ptr<double, FftwFree> in(static_cast<double*>(fftw_malloc(sizeof(double) * n)));
    std::unique_ptr<fftw_complex, FftwFree> out(static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * bins)));
    // FFTW_ESTIMATE plans without trial runs, and leaves the input alone.
    const fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in.get(), out.get(), FFTW_ESTIMATE);
    // Filling after planning stays correct even with planner flags that overwrite the arrays.
    for (std::size_t k = 0; k < n; ++k) in.get()[k] = codes[k] * w[k];
    fftw_execute(plan);
    fftw_destroy_plan(plan);

    s.power.resize(bins);
    s.dbfs.resize(bins);
    for (std::size_t k = 0; k < bins; ++k) {
        const double re = out.get()[k][0], im = out.get()[k][1];
        const double mag2 = re * re + im * im;
        // DC and the Nyquist bin have no mirror image to add.
        const bool single = k == 0 || (n % 2 == 0 && k == n / 2);
        // With this scale the bins add up to the mean square of the samples, weighted by the
        // squared window.
        s.power[k] = mag2 * (single ? 1.0 : 2.0) / (static_cast<double>(n) * sum_w2);
        const double amplitude = std::sqrt(mag2) * (single ? 1.0 : 2.0) / sum_w;
        // The floor keeps the logarithm finite: a silent bin reads -240 dB.
        s.dbfs[k] = 20 * std::log10(std::max(amplitude / kFullScaleAmplitude, 1e-12));
    }
    return s;
}

}  // namespace analysis
