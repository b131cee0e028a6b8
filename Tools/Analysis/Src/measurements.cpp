#include "analysis/measurements.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "analysis/sine_fit.h"
#include "tools/dump_format.h"

namespace analysis {
namespace {

// Below this many samples a spectrum has too few bins to tell a line from noise.
constexpr std::size_t kFewestSamples = 64;
// A spectral line stands out when its main lobe holds this many times the
// power that a typical stretch of the spectrum of that width holds.
constexpr double kLineProminence = 100;   // 20 dB
// A periodic signal counts as a sine while its harmonics carry less than a
// tenth of its fundamental's power (THD below -10 dBc): a square wave's
// carry 18 %, a sawtooth's 55 %.
constexpr double kSineThdLimit = 0.1;

std::string format(const char* f, double a, double b = 0) {
    char text[160];
    std::snprintf(text, sizeof text, f, a, b);
    return text;
}

Statistics statistics(std::span<const double> x) {
    Statistics s;
    s.samples = x.size();
    if (x.empty()) return s;
    s.minimum = *std::min_element(x.begin(), x.end());
    s.maximum = *std::max_element(x.begin(), x.end());
    double sum = 0, sum2 = 0;
    for (const double v : x) {
        sum += v;
        sum2 += v * v;
    }
    const double n = static_cast<double>(x.size());
    s.mean = sum / n;
    s.rms = std::sqrt(sum2 / n);
    double dev2 = 0;
    for (const double v : x) dev2 += (v - s.mean) * (v - s.mean);
    s.ac_rms = std::sqrt(dev2 / n);
    return s;
}

Clipping clipping(std::span<const double> x) {
    Clipping c;
    auto note = [](Rail& r, std::size_t k) {
        if (r.count++ == 0) r.first = k;
        r.last = k;
    };
    for (std::size_t k = 0; k < x.size(); ++k) {
        if (x[k] <= 0) note(c.at_zero, k);
        if (x[k] >= tools::kFullScale) note(c.at_full_scale, k);
    }
    return c;
}

double lobe_power(const Spectrum& s, std::size_t centre) {
    const auto half = static_cast<std::size_t>(s.lobe_bins() - 1);
    const std::size_t from = centre > half ? centre - half : 0, to = std::min(centre + half, s.power.size() - 1);
    double p = 0;
    for (std::size_t k = from; k <= to; ++k) p += s.power[k];
    return p;
}

// Folded into 0 to rate / 2.
double folded(double f, double rate) {
    const double r = std::fmod(f, rate);
    return r > rate / 2 ? rate - r : r;
}

// The spectral line of the largest power clear of DC, refined between its
// bins; or why there is none.
std::optional<double> dominant_line(const Spectrum& s, std::string& why) {
    const auto lobe = static_cast<std::size_t>(s.lobe_bins());
    const std::size_t first = lobe + 1, last = s.power.size() - 1 - lobe;
    if (s.power.size() < 4 * lobe + 8) {
        why = "too few samples for a spectrum";
        return std::nullopt;
    }
    std::size_t peak = first;
    for (std::size_t k = first; k <= last; ++k)
        if (s.power[k] > s.power[peak]) peak = k;
    std::vector<double> rest(s.power.begin() + static_cast<std::ptrdiff_t>(first),
                             s.power.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    std::nth_element(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(rest.size() / 2), rest.end());
    const double typical = rest[rest.size() / 2] * static_cast<double>(2 * lobe - 1);
    const double line = lobe_power(s, peak);
    if (!(line > kLineProminence * typical)) {
        why = typical > 0 ? format("no spectral line stands out (the largest is %.1f dB above the spectrum's median)",
                                   10 * std::log10(line / typical))
                          : "no spectral line stands out";
        return std::nullopt;
    }
    // Gaussian interpolation on the log magnitudes of the peak's neighbours.
    const double l = std::log(std::max(s.power[peak - 1], 1e-300)), c = std::log(std::max(s.power[peak], 1e-300)),
                 r = std::log(std::max(s.power[peak + 1], 1e-300));
    const double curve = l - 2 * c + r;
    const double delta = curve < 0 ? std::clamp(0.5 * (l - r) / curve, -0.5, 0.5) : 0.0;
    return (static_cast<double>(peak) + delta) * s.bin_hz;
}

SineFigures sine_figures(std::span<const double> x, double rate, const SineFit& fit, const Spectrum& lines) {
    SineFigures f;
    f.amplitude = fit.amplitude;
    f.offset = fit.offset;
    f.phase_deg = fit.phase_rad * 180 / std::numbers::pi;
    f.nad_rms = fit.residual_rms;
    const double signal_rms = fit.amplitude / std::numbers::sqrt2;
    f.sinad_db = 20 * std::log10(signal_rms / f.nad_rms);
    f.enob_bits = (f.sinad_db - 1.76) / 6.02;

    // Harmonics 2 to 10 where they land once sampled; one that lands on DC,
    // the Nyquist frequency, the fundamental or a lower harmonic is not
    // separable from it and is named so.
    const double guard = 2 * lines.bin_hz, nyquist = rate / 2;
    std::vector<double> tones = {fit.frequency_hz};
    std::vector<std::size_t> tone_of;   // per harmonic, its index in tones, or 0 when not measured
    for (int order = 2; order <= 10; ++order) {
        Harmonic h;
        h.order = order;
        h.frequency_hz = folded(order * fit.frequency_hz, rate);
        std::size_t tone = 0;
        if (h.frequency_hz < guard) h.not_measured = "folds onto DC";
        else if (h.frequency_hz > nyquist - guard) h.not_measured = "folds onto the Nyquist frequency";
        else if (std::abs(h.frequency_hz - fit.frequency_hz) < guard) h.not_measured = "folds onto the fundamental";
        else {
            for (std::size_t j = 0; j < f.harmonics.size() && h.not_measured.empty(); ++j)
                if (tone_of[j] && std::abs(h.frequency_hz - f.harmonics[j].frequency_hz) < guard)
                    h.not_measured = "folds onto harmonic " + std::to_string(f.harmonics[j].order);
            if (h.not_measured.empty()) {
                tone = tones.size();
                tones.push_back(h.frequency_hz);
            }
        }
        tone_of.push_back(tone);
        f.harmonics.push_back(h);
    }
    const std::optional<ToneFit> all = fit_tones(x, rate, tones);
    double harmonic_power = 0;
    bool any = false;
    if (all) {
        for (std::size_t j = 0; j < f.harmonics.size(); ++j)
            if (tone_of[j]) {
                const double a = all->amplitude[tone_of[j]];
                f.harmonics[j].amplitude = a;
                harmonic_power += a * a;
                any = true;
            }
        f.noise_rms = all->residual_rms;
    } else {
        for (std::size_t j = 0; j < f.harmonics.size(); ++j)
            if (tone_of[j]) f.harmonics[j].not_measured = "not separable in this recording";
        f.noise_rms = f.nad_rms;
    }
    if (any) f.thd_db = 10 * std::log10(std::max(harmonic_power, 1e-300) / (fit.amplitude * fit.amplitude));
    f.snr_db = 20 * std::log10(signal_rms / f.noise_rms);

    // The largest spur: the spectrum of what the fit leaves, clear of DC and
    // of the fundamental's own lobe (where a fit that is not quite the sine
    // leaves a trace of it), with each line's power summed over its main lobe.
    std::vector<double> residual(x.size());
    const double w = 2 * std::numbers::pi * fit.frequency_hz / rate;
    for (std::size_t k = 0; k < x.size(); ++k)
        residual[k] = x[k] - (fit.offset + fit.amplitude * std::sin(w * static_cast<double>(k) + fit.phase_rad));
    const Spectrum rs = spectrum(residual, rate, lines.window);
    const auto lobe = static_cast<std::size_t>(rs.lobe_bins());
    std::size_t spur = 0;
    double spur_power = 0;
    const double fundamental_bin = fit.frequency_hz / rs.bin_hz;
    for (std::size_t k = lobe; k + 1 < rs.power.size(); ++k)
        if (std::abs(static_cast<double>(k) - fundamental_bin) > static_cast<double>(lobe) &&
            rs.power[k] >= rs.power[k - 1] && rs.power[k] >= rs.power[k + 1]) {
            const double p = lobe_power(rs, k);
            if (p > spur_power) spur_power = p, spur = k;
        }
    if (spur_power > 0) {
        f.sfdr_db = 10 * std::log10(fit.amplitude * fit.amplitude / 2 / spur_power);
        f.spur_hz = rs.frequency(spur);
    }
    return f;
}

}  // namespace

double volts_of(double codes) { return codes * tools::kReferenceVolts / 4096; }

Measurements measure(std::span<const std::uint16_t> records, Window window) {
    std::vector<double> codes(records.size());
    std::size_t over = 0;
    for (std::size_t k = 0; k < records.size(); ++k) {
        over += records[k] > tools::kFullScale;
        codes[k] = std::min<double>(records[k], tools::kFullScale);
    }
    Measurements m = measure(codes, tools::kSampleRateHz, window);
    m.over_range = over;
    return m;
}

Measurements measure(std::span<const double> x, double rate, Window window) {
    Measurements m;
    m.rate_hz = rate;
    m.stats = statistics(x);
    m.clipping = clipping(x);
    if (x.size() < kFewestSamples) {
        m.no_frequency = m.no_sine = "too few samples (" + std::to_string(x.size()) + ") for a spectrum";
        return m;
    }
    std::vector<double> ac(x.begin(), x.end());
    for (double& v : ac) v -= m.stats.mean;
    m.spectrum = spectrum(x, rate, window);
    if (m.stats.peak_to_peak() == 0) {
        m.no_frequency = "a flat line: every sample is " + format("%.0f", m.stats.minimum);
        m.no_sine = "no sine: a flat line";
        return m;
    }
    const Spectrum centred = spectrum(ac, rate, window);
    const std::optional<double> line = dominant_line(centred, m.no_frequency);
    if (!line) {
        m.no_sine = "no sine: " + m.no_frequency;
        return m;
    }
    const std::optional<SineFit> fit = fit_sine(x, rate, *line);
    if (!fit) {
        m.no_frequency = format("the sine fit from the spectrum's line at %.4f Hz did not settle", *line);
        m.no_sine = "no sine: " + m.no_frequency;
        return m;
    }
    m.frequency_hz = fit->frequency_hz;
    SineFigures f = sine_figures(x, rate, *fit, m.spectrum);
    if (f.thd_db && *f.thd_db > 10 * std::log10(kSineThdLimit)) {
        m.no_sine = format("not a sine: its harmonics carry %.0f %% of the fundamental's power (THD %.1f dBc)",
                           100 * std::pow(10, *f.thd_db / 10), *f.thd_db);
        return m;
    }
    m.sine = std::move(f);
    return m;
}

}  // namespace analysis
