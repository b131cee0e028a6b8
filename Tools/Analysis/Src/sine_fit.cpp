#include "analysis/sine_fit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace analysis {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// Solves a x = b (a symmetric, n by n, row major, of normal equations) by
// elimination with partial pivoting; false when a is singular to working
// precision. A column's pivot is judged against its own diagonal: the
// frequency column of the sine fit is many orders above the others.
bool solve(std::vector<double>& a, std::vector<double>& b) {
    const std::size_t n = b.size();
    std::vector<double> diagonal(n);
    for (std::size_t i = 0; i < n; ++i) diagonal[i] = std::abs(a[i * n + i]);
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivot = col;
        for (std::size_t r = col + 1; r < n; ++r)
            if (std::abs(a[r * n + col]) > std::abs(a[pivot * n + col])) pivot = r;
        if (!(std::abs(a[pivot * n + col]) > diagonal[col] * 1e-12)) return false;
        if (pivot != col) {
            for (std::size_t c = 0; c < n; ++c) std::swap(a[col * n + c], a[pivot * n + c]);
            std::swap(b[col], b[pivot]);
        }
        for (std::size_t r = col + 1; r < n; ++r) {
            const double f = a[r * n + col] / a[col * n + col];
            for (std::size_t c = col; c < n; ++c) a[r * n + c] -= f * a[col * n + c];
            b[r] -= f * b[col];
        }
    }
    for (std::size_t r = n; r-- > 0;) {
        double v = b[r];
        for (std::size_t c = r + 1; c < n; ++c) v -= a[r * n + c] * b[c];
        b[r] = v / a[r * n + r];
    }
    return true;
}

// Normal equations of a least-squares fit, built a row of the design at a time.
class LeastSquares {
public:
    explicit LeastSquares(std::size_t columns) : n_(columns), ata_(columns * columns), atb_(columns) {}
    void add(const double* row, double y) {
        for (std::size_t i = 0; i < n_; ++i) {
            atb_[i] += row[i] * y;
            for (std::size_t j = i; j < n_; ++j) ata_[i * n_ + j] += row[i] * row[j];
        }
    }
    std::optional<std::vector<double>> solution() {
        for (std::size_t i = 0; i < n_; ++i)
            for (std::size_t j = 0; j < i; ++j) ata_[i * n_ + j] = ata_[j * n_ + i];
        if (!solve(ata_, atb_)) return std::nullopt;
        return atb_;
    }

private:
    std::size_t n_;
    std::vector<double> ata_, atb_;
};

// Sample times centred on the recording's middle keep the offset and
// frequency columns apart, which the fit's conditioning needs.
double centred(std::size_t k, std::size_t n) { return static_cast<double>(k) - 0.5 * static_cast<double>(n - 1); }

double wrapped(double phase) { return std::remainder(phase, kTwoPi); }

}  // namespace

std::optional<SineFit> fit_sine(std::span<const double> x, double rate_hz, double guess_hz) {
    const std::size_t n = x.size();
    if (n < 8 || !(rate_hz > 0) || !(guess_hz > 0) || guess_hz >= rate_hz / 2) return std::nullopt;
    // Radians per sample; a, b the cosine and sine parts, c the offset.
    double w = kTwoPi * guess_hz / rate_hz, a = 0, b = 0, c = 0;
    {
        LeastSquares ls(3);
        for (std::size_t k = 0; k < n; ++k) {
            const double t = centred(k, n);
            const double row[3] = {std::cos(w * t), std::sin(w * t), 1.0};
            ls.add(row, x[k]);
        }
        const auto s = ls.solution();
        if (!s) return std::nullopt;
        a = (*s)[0], b = (*s)[1], c = (*s)[2];
    }
    // One bin: a step larger than that would leave the peak the guess found.
    const double bin = kTwoPi / static_cast<double>(n);
    SineFit fit;
    bool settled = false;
    for (int iteration = 1; iteration <= 50 && !settled; ++iteration) {
        LeastSquares ls(4);
        for (std::size_t k = 0; k < n; ++k) {
            const double t = centred(k, n), co = std::cos(w * t), si = std::sin(w * t);
            const double row[4] = {co, si, 1.0, t * (b * co - a * si)};
            ls.add(row, x[k]);
        }
        const auto s = ls.solution();
        if (!s) return std::nullopt;
        a = (*s)[0], b = (*s)[1], c = (*s)[2];
        const double dw = std::clamp((*s)[3], -bin, bin);
        w += dw;
        fit.iterations = iteration;
        if (!(w > 0 && w < std::numbers::pi)) return std::nullopt;
        // A billionth of a bin: far below what noise lets a recording tell.
        settled = std::abs(dw) < 1e-9 * bin;
    }
    if (!settled) return std::nullopt;
    fit.frequency_hz = w * rate_hz / kTwoPi;
    fit.amplitude = std::hypot(a, b);
    fit.offset = c;
    // a cos + b sin = A sin(wt + theta) with A sin theta = a, A cos theta = b.
    fit.phase_rad = wrapped(std::atan2(a, b) - w * 0.5 * static_cast<double>(n - 1));
    double sum2 = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double t = centred(k, n);
        const double r = x[k] - (a * std::cos(w * t) + b * std::sin(w * t) + c);
        sum2 += r * r;
    }
    fit.residual_rms = std::sqrt(sum2 / static_cast<double>(n));
    return fit;
}

std::optional<ToneFit> fit_tones(std::span<const double> x, double rate_hz, std::span<const double> frequencies_hz) {
    const std::size_t n = x.size(), tones = frequencies_hz.size(), columns = 1 + 2 * tones;
    if (n < columns + 1 || !(rate_hz > 0)) return std::nullopt;
    std::vector<double> w(tones);
    for (std::size_t j = 0; j < tones; ++j) w[j] = kTwoPi * frequencies_hz[j] / rate_hz;
    LeastSquares ls(columns);
    std::vector<double> row(columns);
    auto fill = [&](std::size_t k) {
        const double t = centred(k, n);
        row[0] = 1.0;
        for (std::size_t j = 0; j < tones; ++j) {
            row[1 + 2 * j] = std::cos(w[j] * t);
            row[2 + 2 * j] = std::sin(w[j] * t);
        }
    };
    for (std::size_t k = 0; k < n; ++k) {
        fill(k);
        ls.add(row.data(), x[k]);
    }
    const auto s = ls.solution();
    if (!s) return std::nullopt;
    ToneFit fit;
    fit.offset = (*s)[0];
    for (std::size_t j = 0; j < tones; ++j) {
        const double a = (*s)[1 + 2 * j], b = (*s)[2 + 2 * j];
        fit.amplitude.push_back(std::hypot(a, b));
        fit.phase_rad.push_back(wrapped(std::atan2(a, b) - w[j] * 0.5 * static_cast<double>(n - 1)));
    }
    double sum2 = 0;
    for (std::size_t k = 0; k < n; ++k) {
        fill(k);
        double model = 0;
        for (std::size_t c = 0; c < columns; ++c) model += row[c] * (*s)[c];
        sum2 += (x[k] - model) * (x[k] - model);
    }
    fit.residual_rms = std::sqrt(sum2 / static_cast<double>(n));
    return fit;
}

}  // namespace analysis
