/*
 * Draws a recording with cairo and returns the picture as a string of PNG, SVG or PDF bytes.
 * plot() settles the page size and makes the surface; draw() then gets its frames from
 * plot_frame() for a lone waveform, or from plot_panels() for a page of three, and passes them to
 * the functions that paint a panel. A frame ties pixels to volts and seconds, or to dBFS and hertz
 * for the spectrum. Colour, line width and font live in the cairo context and carry over from one
 * function to the next.
 */
#include "tools/plot.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>

#include "tools/dump_format.h"
#include "tools/file_name.h"

namespace tools {
namespace {

// Room around the plot area for the title, the tick labels and the axis titles.
constexpr int kMarginLeft = 78, kMarginRight = 28, kMarginTop = 64, kMarginBottom = 58;

struct Rgb {
    double r, g, b;
};
constexpr Rgb kTrace{0.12, 0.37, 0.75}, kGrid{0.87, 0.87, 0.87}, kInk{0.15, 0.15, 0.15}, kFaint{0.35, 0.35, 0.35};
constexpr Rgb kMark{0.80, 0.25, 0.10};   // the lines the measurements found

void colour(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// 1, 2 or 5 times a power of ten, giving at most `most` steps over `span`.
double nice_step(double span, int most) {
    // `span` has to be above zero, as its logarithm is taken. A span of 42 in at most 10 steps
    // gives raw 4.2 and decade 1, so the step is 5.
    const double raw = span / most;
    const double decade = std::pow(10.0, std::floor(std::log10(raw)));
    // The 1e-9 allowance keeps a raw step that rounding put a hair above 2 at 2, instead of 5.
    for (const double m : {1.0, 2.0, 5.0})
        if (m * decade >= raw * (1 - 1e-9)) return m * decade;
    // Reached when raw is above five decades: 0.9 over 10 steps is 0.09, the decade 0.01 and the
    // step 0.1.
    return 10 * decade;
}

enum class Align { left, centre, right };

// Draws `s` with its baseline at `y`, moved left by none, half or all of its advance width, so
// that `x` is its left edge, centre or right edge. The font face and size stay set in the context
// afterwards.
void text(cairo_t* cr, double x, double y, const std::string& s, Align align, double size, bool bold = false) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    const double dx = align == Align::left ? 0 : align == Align::centre ? e.x_advance / 2 : e.x_advance;
    cairo_move_to(cr, x - dx, y);
    cairo_show_text(cr, s.c_str());
}

// A line of text shrunk as needed to fit `width`, down to a size still read.
void fitted_text(cairo_t* cr, double x, double y, const std::string& s, double width, double size, bool bold) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    // Width follows size nearly in proportion, so one division is enough: 300 wide at size 15 in a
    // room of 200 gives 10. The floor of 7 wins over the fit, so a very long line may still pass
    // `width`.
    if (e.x_advance > width) size = std::max(7.0, size * width / e.x_advance);
    text(cr, x, y, s, Align::left, size, bold);
}

// `f` has to be a printf format for one double; text beyond 63 characters is cut.
std::string format(const char* f, double v) {
    char s[64];
    std::snprintf(s, sizeof s, f, v);
    return s;
}

// Clamped before the conversion, so a record over full scale is drawn one step under 3.3 V and not
// above the frame.
double volts_drawn(std::uint16_t code) { return volts(std::min<std::uint16_t>(code, kFullScale)); }

// Title: what, when, from where; then how it was sampled and what is shown.
void draw_title(cairo_t* cr, std::span<const std::uint16_t> records, const PlotInfo& info, double frame_left, double w) {
    colour(cr, kInk);
    std::string title = "Quarnel recording of PA2";
    if (!info.date.empty()) title += ", " + info.date;
    if (!info.source.empty()) title += ", " + info.source;
    // From the frame's left edge where it fits, else from nearer the picture's.
    const double x0 = w >= 900 ? frame_left : 14, room = w - x0 - 10;
    fitted_text(cr, x0, 24, title, room, 15, true);
    char sub[200];
    // The two escaped bytes are the micro sign in UTF-8, the encoding cairo's text calls take. The
    // `s` after them is no hex digit, so the escape ends there.
    std::snprintf(sub, sizeof sub, "%zu samples at %.1f samples/s (one every %.3f \xC2\xB5s), 12-bit over 0 to 3.3 V",
                  records.size(), kSampleRateHz, kSamplePeriodSeconds * 1e6);
    std::string subtitle = sub;
    if (info.window) {
        std::snprintf(sub, sizeof sub, "; showing %g s to %g s", info.window->start, info.window->end);
        subtitle += sub;
    }
    colour(cr, kFaint);
    fitted_text(cr, x0, 44, subtitle, room, 12, false);
}

// A time axis under a frame: a round step, in ms for a short span.
void draw_time_grid(cairo_t* cr, const PlotFrame& f, const std::function<double(double)>& x_of, int most_ticks) {
    const double span = f.seconds_right - f.seconds_left;
    const bool in_ms = span < 0.5;
    const double unit = in_ms ? 1e3 : 1.0;
    // Chosen in the unit shown, so that the labels are round, then turned back into seconds: 0.02
    // s is 20 ms, and at most ten ticks give 2 ms, or 0.002 s.
    const double step = nice_step(span * unit, most_ticks) / unit;
    // The digits after the point that the step needs: 0.5 has a logarithm of -0.3, floored to -1,
    // so one decimal; 20 gives -1 before the max, so none. The 1e-9 keeps an exact power of ten
    // from being floored one too low.
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step * unit) + 1e-9)));
    // Starts at the first multiple of the step inside the frame, so ticks stay on round times
    // whatever the window: from 0.503 s with a step of 0.002 s the first is 0.504 s. The
    // allowances keep a tick lying exactly on either edge.
    for (double t = std::ceil(f.seconds_left / step - 1e-9) * step; t <= f.seconds_right + step * 1e-9; t += step) {
        // A one-unit line centred on a half pixel fills one pixel column instead of blurring over
        // two.
        const double x = std::round(x_of(t)) + 0.5;
        colour(cr, kGrid);
        cairo_move_to(cr, x, f.top);
        cairo_line_to(cr, x, f.bottom);
        cairo_stroke(cr);
        colour(cr, kInk);
        char label[32];
        // For a frame starting at 0, the ceil above gives negative zero, which would print with a
        // minus sign; a value this near zero is printed as plain 0.
        std::snprintf(label, sizeof label, "%.*f", decimals, std::fabs(t * unit) < step * unit * 1e-6 ? 0.0 : t * unit);
        text(cr, x, f.bottom + 17, label, Align::centre, 11);
    }
    colour(cr, kInk);
    text(cr, (f.left + f.right) / 2.0, f.bottom + 44, in_ms ? "time since the first sample (ms)" : "time since the first sample (s)",
         Align::centre, 12);
}

// Moves the origin to the title's place and turns it a quarter anticlockwise, so the text reads
// upwards. The save and restore keep the turn from everything drawn later.
void draw_y_title(cairo_t* cr, const PlotFrame& f, const char* title) {
    colour(cr, kInk);
    cairo_save(cr);
    cairo_translate(cr, f.left - 56, (f.top + f.bottom) / 2.0);
    cairo_rotate(cr, -M_PI / 2);
    text(cr, 0, 0, title, Align::centre, 12);
    cairo_restore(cr);
}

void draw_border(cairo_t* cr, const PlotFrame& f) {
    colour(cr, kFaint);
    cairo_set_line_width(cr, 1);
    // The half-pixel offsets put the line just outside the plot area, on pixel columns left - 1
    // and right, so the trace's own columns, left to right - 1, stay uncovered.
    cairo_rectangle(cr, f.left - 0.5, f.top - 0.5, f.right - f.left + 1, f.bottom - f.top + 1);
    cairo_stroke(cr);
}

// PA2 in volts against time within the frame: grid, labels, the trace.
void draw_waveform(cairo_t* cr, std::span<const std::uint16_t> records, const PlotFrame& f, int most_ticks = 10) {
    const double span = f.seconds_right - f.seconds_left;
    auto x_of = [&](double seconds) { return f.left + (f.right - f.left) * (seconds - f.seconds_left) / span; };
    // Keeps fractions, for lines and dots; the envelope takes whole rows from row_of() instead.
    auto y_of = [&](double v) { return f.bottom - (f.bottom - f.top) * (v - f.volts_bottom) / (f.volts_top - f.volts_bottom); };

    // Grid and tick labels: every 0.5 V (1 V where the frame is low), and a round time step.
    cairo_set_line_width(cr, 1);
    const double volt_step = f.bottom - f.top < 120 ? 1.0 : 0.5;
    for (double v = 0; v <= f.volts_top + 1e-9; v += volt_step) {
        const double y = std::round(y_of(v)) + 0.5;
        colour(cr, kGrid);
        cairo_move_to(cr, f.left, y);
        cairo_line_to(cr, f.right, y);
        cairo_stroke(cr);
        colour(cr, kInk);
        text(cr, f.left - 7, y + 4, format("%.1f", v), Align::right, 11);
    }
    draw_time_grid(cr, f, x_of, most_ticks);
    draw_y_title(cr, f, "PA2 (V)");
    // The waveform, clipped to the plot area.
    cairo_save(cr);
    // The clip lets the line drawn further down run on to samples outside the window without
    // marking the margins. It holds until cairo_restore.
    cairo_rectangle(cr, f.left, f.top, f.right - f.left, f.bottom - f.top);
    cairo_clip(cr);
    colour(cr, kTrace);
    const std::size_t n = records.size();
    // Samples in the window: those at seconds_left up to seconds_right.
    const auto first = static_cast<std::size_t>(std::clamp(std::ceil(f.seconds_left / kSamplePeriodSeconds - 1e-9), 0.0, static_cast<double>(n)));
    // One past the last sample in the window: an edge at 10.5 periods floors to 10, so `past` is
    // 11. The clamp to n keeps a window longer than the recording within the records.
    const auto past = static_cast<std::size_t>(std::clamp(std::floor(f.seconds_right / kSamplePeriodSeconds + 1e-9) + 1, 0.0, static_cast<double>(n)));
    const int columns = f.right - f.left;
    // The order of the tests matters, as the difference is unsigned. A frame 1094 wide still draws
    // 1094 samples as a line and turns to the envelope at 1095.
    if (past > first && past - first > static_cast<std::size_t>(columns)) {
        // Envelope: per pixel column the span of its samples, joined to the
        // column before so that an edge between columns is drawn too.
        std::optional<std::uint16_t> before;
        for (int c = 0; c < columns; ++c) {
            // A column takes the samples from its left edge up to, but not including, its right
            // one. Neighbours compute their common edge alike, so they neither share nor skip a
            // sample.
            const double from = f.seconds_left + span * c / columns, to = f.seconds_left + span * (c + 1) / columns;
            const auto i0 = static_cast<std::size_t>(std::clamp(std::ceil(from / kSamplePeriodSeconds - 1e-9), 0.0, static_cast<double>(n)));
            const auto i1 = static_cast<std::size_t>(std::clamp(std::ceil(to / kSamplePeriodSeconds - 1e-9), 0.0, static_cast<double>(n)));
            // A window that reaches past the recording's end leaves columns without a sample. They
            // stay blank, and the read of i1 - 1 below needs at least one.
            if (i1 <= i0) continue;
            std::uint16_t lo = std::min<std::uint16_t>(records[i0], kFullScale), hi = lo;
            for (std::size_t i = i0; i < i1; ++i) {
                const auto v = std::min<std::uint16_t>(records[i], kFullScale);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            const std::uint16_t last = std::min<std::uint16_t>(records[i1 - 1], kFullScale);
            if (before) {
                // If the column before ended at code 100 and this one runs from 3000 to 3100, the
                // bar covers 100 to 3100.
                lo = std::min(lo, *before);
                hi = std::max(hi, *before);
            }
            before = last;
            // The higher value has the smaller row number. With the + 1, a column of equal samples
            // still gets a bar one pixel high.
            const int top = f.row_of(volts_drawn(hi)), bottom = f.row_of(volts_drawn(lo));
            cairo_rectangle(cr, f.left + c, top, 1, bottom - top + 1);
        }
        cairo_fill(cr);
    } else if (past > first) {
        // Few samples: a line through them, one beyond each edge so it
        // leaves the frame, and dots where they stand apart.
        const std::size_t a = first > 0 ? first - 1 : 0, b = std::min(past + 1, n);
        cairo_set_line_width(cr, 1.5);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        for (std::size_t i = a; i < b; ++i) {
            const double x = x_of(static_cast<double>(i) * kSamplePeriodSeconds), y = y_of(volts_drawn(records[i]));
            if (i == a) cairo_move_to(cr, x, y);
            else cairo_line_to(cr, x, y);
        }
        cairo_stroke(cr);
        // Dots are 5 units across, so at 6 or more between samples they do not touch: a frame 1094
        // wide shows them up to 182 samples.
        if ((f.right - f.left) / static_cast<double>(past - first) >= 6) {
            for (std::size_t i = first; i < past; ++i) {
                cairo_arc(cr, x_of(static_cast<double>(i) * kSamplePeriodSeconds), y_of(volts_drawn(records[i])), 2.5, 0, 2 * M_PI);
                cairo_fill(cr);
            }
        }
    }
    cairo_restore(cr);

    // Comes after the restore, since the border lies just outside the clipped area.
    draw_border(cr, f);
}


// The spectrum in dBFS against hertz: the highest bin of each pixel column,
// so that a line narrower than a column still shows at its height.
void draw_spectrum(cairo_t* cr, const PlotAnalysis& a, const PlotFrame& f) {
    const double span = f.seconds_right - f.seconds_left;
    auto x_of = [&](double hz) { return f.left + (f.right - f.left) * (hz - f.seconds_left) / span; };
    auto y_of = [&](double db) { return f.bottom - (f.bottom - f.top) * (db - f.volts_bottom) / (f.volts_top - f.volts_bottom); };
    cairo_set_line_width(cr, 1);
    const double db_step = f.bottom - f.top < 120 ? 40 : 20;
    for (double db = f.volts_bottom; db <= f.volts_top + 1e-9; db += db_step) {
        const double y = std::round(y_of(db)) + 0.5;
        colour(cr, kGrid);
        cairo_move_to(cr, f.left, y);
        cairo_line_to(cr, f.right, y);
        cairo_stroke(cr);
        colour(cr, kInk);
        text(cr, f.left - 7, y + 4, format("%.0f", db), Align::right, 11);
    }
    // About one label for each 70 units of width, held between 2 and 10: a frame 300 wide gets at
    // most 4 steps.
    const double step = nice_step(span, std::max(2, std::min(10, (f.right - f.left) / 70)));
    for (double hz = 0; hz <= f.seconds_right + step * 1e-9; hz += step) {
        const double x = std::round(x_of(hz)) + 0.5;
        colour(cr, kGrid);
        cairo_move_to(cr, x, f.top);
        cairo_line_to(cr, x, f.bottom);
        cairo_stroke(cr);
        colour(cr, kInk);
        text(cr, x, f.bottom + 17, format("%.0f", hz), Align::centre, 11);
    }
    text(cr, (f.left + f.right) / 2.0, f.bottom + 44, "frequency (Hz), 0 to the Nyquist frequency", Align::centre, 12);
    draw_y_title(cr, f, "dBFS");

    cairo_save(cr);
    cairo_rectangle(cr, f.left, f.top, f.right - f.left, f.bottom - f.top);
    cairo_clip(cr);
    // The lines found: the fundamental, and each harmonic where it folds to.
    cairo_set_line_width(cr, 1);
    const double dashes[] = {4, 3};
    cairo_set_dash(cr, dashes, 2, 0);
    if (a.fundamental_hz) {
        colour(cr, kMark);
        cairo_move_to(cr, std::round(x_of(*a.fundamental_hz)) + 0.5, f.top);
        cairo_line_to(cr, std::round(x_of(*a.fundamental_hz)) + 0.5, f.bottom);
        cairo_stroke(cr);
    }
    // The dash stays in the context until cleared, and would break up the trace below.
    cairo_set_dash(cr, nullptr, 0, 0);
    colour(cr, kTrace);
    const int columns = f.right - f.left;
    const std::size_t bins = a.spectrum_dbfs.size();
    bool started = false;
    // Without bins the loop does not run, as `bins - 1` below would wrap round.
    for (int c = 0; c < columns && bins > 0; ++c) {
        const double from = f.seconds_left + span * c / columns, to = f.seconds_left + span * (c + 1) / columns;
        // Bin k stands at k * spectrum_bin_hz. Holding k0 to the last bin keeps the reads below in
        // range.
        auto k0 = static_cast<std::size_t>(std::clamp(std::ceil(from / a.spectrum_bin_hz - 1e-9), 0.0, static_cast<double>(bins - 1)));
        auto k1 = static_cast<std::size_t>(std::clamp(std::ceil(to / a.spectrum_bin_hz - 1e-9), 0.0, static_cast<double>(bins)));
        // With fewer bins than columns, some columns have none of their own; they take the next
        // bin up, so the trace has no gaps.
        if (k1 <= k0) k1 = k0 + 1;
        double top = a.spectrum_dbfs[k0];
        for (std::size_t k = k0; k < k1 && k < bins; ++k) top = std::max(top, a.spectrum_dbfs[k]);
        // Held to 1 dB under the frame, so that even a bin at minus infinity gives the path a
        // finite point, which the clip then hides.
        const double x = f.left + c + 0.5, y = y_of(std::max(top, f.volts_bottom - 1));
        if (!started) cairo_move_to(cr, x, y);
        else cairo_line_to(cr, x, y);
        started = true;
    }
    cairo_stroke(cr);
    colour(cr, kMark);
    if (a.fundamental_hz) text(cr, x_of(*a.fundamental_hz) + 4, f.top + 13, "f", Align::left, 11, true);
    for (const auto& [order, hz] : a.harmonics) {
        const double x = x_of(hz);
        cairo_move_to(cr, x - 4, f.top + 1);
        cairo_line_to(cr, x + 4, f.top + 1);
        cairo_line_to(cr, x, f.top + 8);
        cairo_close_path(cr);
        cairo_fill(cr);
        text(cr, x, f.top + 20, std::to_string(order), Align::centre, 10);
    }
    cairo_restore(cr);
    draw_border(cr, f);
}

// Paints from back to front: white, the title, then one waveform or, with an analysis, three
// panels and the box of measurements. The geometry comes from the same plot_frame() and
// plot_panels() that callers can use, so positions they compute match the picture.
void draw(cairo_t* cr, std::span<const std::uint16_t> records, const PlotInfo& info) {
    colour(cr, {1, 1, 1});
    cairo_paint(cr);
    if (!info.analysis) {
        const PlotFrame f = plot_frame(info, records.size());
        draw_title(cr, records, info, f.left, info.size.width);
        draw_waveform(cr, records, f);
        return;
    }
    const PlotAnalysis& a = *info.analysis;
    const PlotPanels p = plot_panels(info, records.size());
    draw_title(cr, records, info, p.whole.left, p.page.width);
    auto heading = [&](const PlotFrame& f, const std::string& s) {
        colour(cr, kInk);
        fitted_text(cr, f.left, f.top - 7, s, f.right - f.left, 12, true);
    };
    heading(p.whole, "The whole recording");
    const int ticks = std::max(2, std::min(10, (p.whole.right - p.whole.left) / 70));
    draw_waveform(cr, records, p.whole, ticks);
    heading(p.detail, a.detail_title);
    draw_waveform(cr, records, p.detail, ticks);
    heading(p.spectrum, a.spectrum_title);
    draw_spectrum(cr, a, p.spectrum);

    // The measurements, a line each, in a box beside the panels.
    const double line_height = 17;
    // The box shrinks to its lines but stays within its column: 10 lines want 16 + 17 * 11 = 203
    // units, the eleventh being the heading.
    const double box_bottom = std::min<double>(p.box_bottom, p.box_top + 16 + line_height * (static_cast<double>(a.box.size()) + 1));
    colour(cr, {0.97, 0.97, 0.97});
    cairo_rectangle(cr, p.box_left, p.box_top, p.box_right - p.box_left, box_bottom - p.box_top);
    cairo_fill(cr);
    draw_border(cr, PlotFrame{p.box_left, p.box_top, p.box_right, static_cast<int>(box_bottom), 0, 0, 0, 0});
    colour(cr, kInk);
    fitted_text(cr, p.box_left + 10, p.box_top + 20, "Measurements", p.box_right - p.box_left - 20, 12, true);
    // One size for all the lines, the one the widest fits at.
    const double room = p.box_right - p.box_left - 20;
    double size = 11;
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    for (const std::string& l : a.box) {
        // Measured at the size reached so far, so the size can only go down, and a line that
        // already fits leaves it alone.
        cairo_set_font_size(cr, size);
        cairo_text_extents_t e;
        cairo_text_extents(cr, l.c_str(), &e);
        if (e.x_advance > room) size = std::max(7.0, size * room / e.x_advance);
    }
    double y = p.box_top + 20 + line_height;
    for (const std::string& l : a.box) {
        // In a box too low for all the lines, those at the end are left out instead of running
        // over its edge.
        if (y > box_bottom - 4) break;
        fitted_text(cr, p.box_left + 10, y, l, room, size, false);
        y += line_height;
    }
}

// Cairo's write callback for all three kinds of file. `closure` is the string plot() returns; it
// has to outlive the surface, which still writes through it when finished.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

void check(cairo_status_t status) {
    if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error(std::string("cannot draw the plot: ") + cairo_status_to_string(status));
}

}  // namespace

// Gives whole rows, from `top` to `bottom` - 1. With top 64 and bottom 422, 0 V computes as 422
// and is held to row 421, inside the frame. The frame has to be at least one row high for the
// clamp to be valid.
int PlotFrame::row_of(double v) const {
    const double y = bottom - (bottom - top) * (v - volts_bottom) / (volts_top - volts_bottom);
    return std::clamp(static_cast<int>(std::floor(y)), top, bottom - 1);
}

std::optional<PlotKind> plot_kind_of_file(std::string_view path) {
    const std::string ext = extension_of(path);
    if (ext == "png") return PlotKind::png;
    if (ext == "svg") return PlotKind::svg;
    if (ext == "pdf") return PlotKind::pdf;
    return std::nullopt;
}

PlotFrame plot_frame(const PlotInfo& info, std::size_t records) {
    PlotFrame f{};
    f.left = kMarginLeft;
    f.top = kMarginTop;
    f.right = info.size.width - kMarginRight;
    f.bottom = info.size.height - kMarginBottom;
    f.volts_bottom = 0;
    f.volts_top = kReferenceVolts;
    if (info.window) {
        f.seconds_left = info.window->start;
        f.seconds_right = info.window->end;
    } else {
        f.seconds_left = 0;
        // n records span n periods, so the last sample stands one period before the right edge. An
        // empty recording counts as one, which keeps the span above zero for the divisions in the
        // axis mapping.
        f.seconds_right = static_cast<double>(std::max<std::size_t>(records, 1)) * kSamplePeriodSeconds;
    }
    return f;
}

// Stacks three frames of equal height at the left and leaves a column at the right for the box. On
// the 1200 by 960 page the box is 312 wide, and the frames run from 78 to 844 and are 223 high.
PlotPanels plot_panels(const PlotInfo& info, std::size_t records) {
    PlotPanels p{};
    p.page = info.size_asked ? info.size : kPanelPageSize;
    const int w = p.page.width, h = p.page.height;
    // The box takes a column at the right; each panel a heading above its
    // frame and its tick labels and axis title below.
    const int box_width = std::clamp(w * 26 / 100, 150, 330);
    constexpr int kHeading = 22, kBelow = 56, kFirstTop = kMarginTop + 14;
    // Two headings are counted, not three, as the first lies in the space above kFirstTop. The
    // least height of 16 matters on low pages: 320 would leave only 10.
    const int frame_height = std::max(16, (h - kFirstTop - 3 * kBelow - 2 * kHeading) / 3);
    const int right = w - kMarginRight - box_width - 16;
    int top = kFirstTop;
    auto frame = [&](double left_value, double right_value, double bottom_value, double top_value) {
        PlotFrame f{kMarginLeft, top, right, top + frame_height, bottom_value, top_value, left_value, right_value};
        // `top` moves on with each call, so the calls below have to stay in the order of the
        // panels down the page. At 223 high they start at 78, 379 and 680.
        top += frame_height + kBelow + kHeading;
        return f;
    };
    const double length = static_cast<double>(std::max<std::size_t>(records, 1)) * kSamplePeriodSeconds;
    p.whole = frame(0, length, 0, kReferenceVolts);
    const PlotWindow detail = info.analysis && info.analysis->detail ? *info.analysis->detail : PlotWindow{0, length};
    p.detail = frame(detail.start, detail.end, 0, kReferenceVolts);
    // dBFS from a round level under most of the floor up to 0 (or the
    // highest bin, DC of a signal above half scale reads up to +6).
    double highest = 0, floor_db = -120;
    if (info.analysis && !info.analysis->spectrum_dbfs.empty()) {
        std::vector<double> db = info.analysis->spectrum_dbfs;
        highest = std::max(0.0, *std::max_element(db.begin(), db.end()));
        // Finds the level that about one bin in a hundred lies below, so that a few very low bins
        // do not stretch the axis. It reorders the values, hence the copy; under 100 bins the
        // index is 0, the lowest.
        std::nth_element(db.begin(), db.begin() + static_cast<std::ptrdiff_t>(db.size() / 100), db.end());
        floor_db = db[db.size() / 100];
    }
    // An excess of up to 0.5 dB keeps the top at 0, while +6 raises it to 10.
    const double db_top = highest <= 0.5 ? 0.0 : std::ceil(highest / 10) * 10;
    // At least 10 dB under that level, down to a multiple of 20: -93 becomes -103, then -120. The
    // clamp stops at -240 and keeps at least 40 dB in view.
    const double db_bottom = std::clamp(std::floor((floor_db - 10) / 20) * 20, -240.0, db_top - 40);
    // The last bin lies at the Nyquist frequency, so the width is one step less than the bins: 101
    // bins of 50 Hz end at 5000 Hz. Counting at least two keeps the subtraction from wrapping or
    // giving zero.
    const double nyquist = info.analysis ? info.analysis->spectrum_bin_hz * static_cast<double>(
                                               std::max<std::size_t>(info.analysis->spectrum_dbfs.size(), 2) - 1)
                                         : kSampleRateHz / 2;
    p.spectrum = frame(0, nyquist, db_bottom, db_top);
    p.box_left = right + 16;
    p.box_right = w - kMarginRight;
    p.box_top = kFirstTop - 8;
    p.box_bottom = h - kMarginBottom;
    return p;
}

std::string plot(PlotKind kind, std::span<const std::uint16_t> records, const PlotInfo& asked) {
    std::string out;
    PlotInfo info = asked;
    // The same choice as in plot_panels(): the surface and the layout have to agree on the page,
    // or panels would fall outside the picture.
    if (info.analysis && !info.size_asked) info.size = kPanelPageSize;
    const double w = info.size.width, h = info.size.height;
    cairo_surface_t* surface = nullptr;
    switch (kind) {
        case PlotKind::png: surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, info.size.width, info.size.height); break;
        case PlotKind::svg: surface = cairo_svg_surface_create_for_stream(append, &out, w, h); break;
        case PlotKind::pdf: surface = cairo_pdf_surface_create_for_stream(append, &out, w, h); break;
    }
    // Cairo hands back a surface object even when creating it fails, with the error in its status,
    // so the owner is set up first and the check follows.
    const std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> s(surface, cairo_surface_destroy);
    check(cairo_surface_status(surface));
    cairo_t* cr = cairo_create(surface);
    const std::unique_ptr<cairo_t, decltype(&cairo_destroy)> c(cr, cairo_destroy);
    draw(cr, records, info);
    // A context keeps its first error and ignores drawing after it, so one check covers all that
    // draw() did.
    check(cairo_status(cr));
    if (kind == PlotKind::png) {
        // Pending drawing has to reach the pixels before they are encoded. An image surface has no
        // stream of its own, so the PNG bytes are written in this separate step.
        cairo_surface_flush(surface);
        check(cairo_surface_write_to_png_stream(surface, append, &out));
    } else {
        cairo_surface_finish(surface);   // writes the rest of the file
        // Writing the rest can fail too, so the status is read after the finish; `out` is complete
        // only then.
        check(cairo_surface_status(surface));
    }
    return out;
}

std::string utc_now_text() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // Fills the caller's own struct, where gmtime would use one shared by the whole process.
    gmtime_r(&now, &utc);
    char s[40];
    std::strftime(s, sizeof s, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return s;
}

}  // namespace tools
