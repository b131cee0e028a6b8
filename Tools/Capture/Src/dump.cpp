/*
 * Draws a recording as an SVG picture, written as text from back to front: background, title, grid
 * with labels, trace and frame. Two small mappings turn seconds and codes into picture
 * coordinates, and grid and trace share the same scales. A short recording is drawn sample by
 * sample, a long one reduced to four points per pixel column, so the picture's size stays bounded.
 */
#include "capture/dump.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace capture {
namespace {

// snprintf returns the length it wanted, which can exceed the buffer, or a negative number on
// failure. The clamp appends at most the 255 characters really written, or none. Text of unknown
// length, such as the title, is appended directly instead.
template <typename... Args>
void appendf(std::string& out, const char* format, Args... args) {
    char line[256];
    const int n = std::snprintf(line, sizeof line, format, args...);
    out.append(line, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof line) - 1)));
}

// 1, 2 or 5 times a power of ten, giving at most `most` steps over `span`.
double nice_step(double span, int most) {
    // The span must be above zero for the logarithm. For 1 s and 8 steps, raw is 0.125 and the
    // decade 0.1; 0.1 is too small, so 0.2 is chosen and gives 5 steps.
    const double raw = span / most;
    const double decade = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (m * decade >= raw) return m * decade;
    return 10 * decade;
}

}  // namespace

std::string svg(const std::vector<std::uint16_t>& records, std::string_view title) {
    constexpr double width = 1000, height = 420, left = 64, right = 980, top = 36, bottom = 380;
    const std::size_t n = records.size();
    // Counting at least one sample keeps the span above zero for an empty recording, since x_of()
    // divides by it.
    const double span = static_cast<double>(std::max<std::size_t>(n, 1)) * tools::kSamplePeriodSeconds;
    auto x_of = [&](double seconds) { return left + (right - left) * seconds / span; };
    // Codes above full scale are drawn at the top edge. SVG's y grows downwards, hence the
    // subtraction from bottom.
    auto y_of = [&](std::uint16_t code) {
        const double v = std::min(tools::volts(std::min<std::uint16_t>(code, tools::kFullScale)), tools::kReferenceVolts);
        return bottom - (bottom - top) * v / tools::kReferenceVolts;
    };

    std::string out;
    appendf(out, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\">\n",
            width, height, width, height);
    out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    std::string escaped;
    for (const char c : title) {
        if (c == '<') escaped += "&lt;";
        else if (c == '>') escaped += "&gt;";
        else if (c == '&') escaped += "&amp;";
        else escaped += c;
    }
    appendf(out, "<text x=\"%.0f\" y=\"22\" font-family=\"sans-serif\" font-size=\"14\">", left);
    out += escaped + "</text>\n";
    out += "<g stroke=\"#ddd\" font-family=\"sans-serif\" font-size=\"11\" fill=\"#444\">\n";
    for (const double v : {0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, tools::kReferenceVolts}) {
        const double y = bottom - (bottom - top) * v / tools::kReferenceVolts;
        appendf(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", left, y, right, y);
        appendf(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" stroke=\"none\">%.1f V</text>\n", left - 6, y + 4, v);
    }
    const double step = nice_step(span, 8);
    // Adding step repeatedly gathers rounding error; the small allowance keeps a grid line that
    // falls on the very end.
    for (double t = 0; t <= span + 1e-12; t += step) {
        const double x = x_of(t);
        appendf(out, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", x, top, x, bottom);
        appendf(out, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" stroke=\"none\">%g s</text>\n", x, bottom + 16, t);
    }
    out += "</g>\n<polyline fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"1\" points=\"";

    auto point = [&](double x, std::uint16_t code) { appendf(out, "%.1f,%.1f ", x, y_of(code)); };
    const auto columns = static_cast<std::size_t>(right - left);
    // The plot is 916 columns wide, so up to 1832 samples are drawn one by one.
    if (n <= 2 * columns) {
        for (std::size_t k = 0; k < n; ++k) point(x_of(static_cast<double>(k) * tools::kSamplePeriodSeconds), records[k]);
    } else {
        for (std::size_t c = 0; c < columns; ++c) {
            // Neighbouring columns share their boundary, so each record falls in exactly one. With
            // more than two records per column on average, no column is empty, and reading its
            // first and last is valid. For 2000 records, column 0 takes records 0 and 1, column 1
            // takes 2 and 3.
            const std::size_t from = c * n / columns, to = (c + 1) * n / columns;
            const auto first = records.begin() + static_cast<std::ptrdiff_t>(from);
            const auto last = records.begin() + static_cast<std::ptrdiff_t>(to);
            const auto [lo, hi] = std::minmax_element(first, last);
            const double x = left + static_cast<double>(c) + 0.5;
            point(x, *first);
            // The extremes are drawn in the order they occurred, so the line within a column runs
            // forward in time.
            point(x, lo < hi ? *lo : *hi);
            point(x, lo < hi ? *hi : *lo);
            point(x, *(last - 1));
        }
    }
    // Each point leaves a space behind it. With no records the text ends in the opening quote, and
    // nothing is removed.
    if (out.back() == ' ') out.pop_back();
    out += "\"/>\n";
    appendf(out, "<rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#444\"/>\n", left, top,
            right - left, bottom - top);
    out += "</svg>\n";
    return out;
}

}  // namespace capture
