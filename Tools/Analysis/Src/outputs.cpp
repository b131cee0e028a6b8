/*
 * Turns finished measurements into what the tools library writes: a key=value section for a sigrok
 * session, and the detail window, spectrum and text box of a plot. encode() and plot() each build
 * their part from the Measurements and hand it to the library together with the records. Nothing
 * is measured here, so the Measurements must belong to the very records passed beside them. The
 * text box and the wording of a frequency come from the report functions, which keeps picture and
 * report in step.
 */
#include "analysis/outputs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "analysis/report.h"
#include "tools/dump_format.h"

namespace analysis {
namespace {

// The detail panel shows this many periods, and never fewer samples than
// make a trace one can follow.
constexpr double kDetailPeriods = 4;
constexpr double kDetailFewestSamples = 40;
// Without a period, the first 20 ms.
constexpr double kDetailPlainSeconds = 0.02;

// A value that is infinite or not a number gives an empty string, so its key is left out of the
// section altogether.
std::string line(const char* key, double v, const char* f = "%.6g") {
    if (!std::isfinite(v)) return "";
    char text[96];
    std::snprintf(text, sizeof text, f, v);
    return std::string(key) + "=" + text + "\n";
}

std::string printed(const char* f, double a) {
    char text[128];
    std::snprintf(text, sizeof text, f, a);
    return text;
}

}  // namespace

std::string session_section(const Measurements& m) {
    const Statistics& s = m.stats;
    std::string t = "[measurements]\n";
    t += "sample_rate_hz=" + printed("%.6f", m.rate_hz) + "\n";
    t += line("minimum_volts", volts_of(s.minimum));
    t += line("maximum_volts", volts_of(s.maximum));
    t += line("mean_volts", volts_of(s.mean));
    t += line("rms_volts", volts_of(s.rms));
    t += line("peak_to_peak_volts", volts_of(s.peak_to_peak()));
    t += "clipped_at_0=" + std::to_string(m.clipping.at_zero.count) + "\n";
    t += "clipped_at_4095=" + std::to_string(m.clipping.at_full_scale.count) + "\n";
    if (m.frequency_hz) t += line("frequency_hz", *m.frequency_hz, "%.6f");
    else t += "frequency_hz=none (" + m.no_frequency + ")\n";
    // The section ends here without a sine, giving the reason instead; the figures below may be
    // read only past this test.
    if (!m.sine) return t + "sine=none (" + m.no_sine + ")\n";
    const SineFigures& f = *m.sine;
    t += line("amplitude_volts", volts_of(f.amplitude));
    t += line("offset_volts", volts_of(f.offset));
    t += line("phase_degrees", f.phase_deg, "%.3f");
    t += line("sinad_db", f.sinad_db, "%.3f");
    t += line("snr_db", f.snr_db, "%.3f");
    // THD and SFDR can be absent although a sine was found. Their keys then stay, with the word
    // none.
    t += f.thd_db ? line("thd_dbc", *f.thd_db, "%.3f") : "thd_dbc=none\n";
    t += f.sfdr_db ? line("sfdr_dbc", *f.sfdr_db, "%.3f") : "sfdr_dbc=none\n";
    t += line("enob_bits", f.enob_bits, "%.3f");
    return t;
}

// Only the sigrok session carries the measurements; for other formats m has no effect.
std::string encode(tools::Format format, std::span<const std::uint16_t> records, const Measurements& m) {
    if (format == tools::Format::sr) return tools::sigrok_session(records, session_section(m));
    return tools::encode(format, records);
}

tools::PlotAnalysis plot_analysis(const Measurements& m, const std::optional<tools::PlotWindow>& asked) {
    tools::PlotAnalysis a;
    const double length = static_cast<double>(m.stats.samples) / m.rate_hz;
    if (asked) {
        a.detail = asked;
        a.detail_title = printed("Detail: %g s", asked->start) + printed(" to %g s", asked->end);
    } else if (m.frequency_hz) {
        // The longer of the two minimums wins, but never more than the recording. At 1000 samples
        // a second and 200 Hz, four periods last 0.02 s and 40 samples 0.04 s, so 0.04 s is shown
        // and the title, computed from the span really used, says 8 periods.
        const double span = std::min(length, std::max(kDetailPeriods / *m.frequency_hz, kDetailFewestSamples / m.rate_hz));
        a.detail = tools::PlotWindow{0, span};
        a.detail_title = printed("Detail: %g periods of ", std::round(span * *m.frequency_hz * 10) / 10) +
                         frequency_text(m);
    } else {
        a.detail = tools::PlotWindow{0, std::min(length, kDetailPlainSeconds)};
        a.detail_title = "Detail: the first " + printed("%g ms", 1e3 * a.detail->end) + "; no period to show: " + m.no_frequency;
    }
    a.spectrum_dbfs = m.spectrum.dbfs;
    a.spectrum_bin_hz = m.spectrum.bin_hz;
    a.spectrum_title = "Spectrum, " + std::string(name_of(m.spectrum.window)) + " window (dBFS: 0 is a full-scale sine)";
    a.fundamental_hz = m.frequency_hz;
    if (m.sine)
        for (const Harmonic& h : m.sine->harmonics)
            if (h.amplitude) a.harmonics.emplace_back(h.order, h.frequency_hz);
    // The box text comes as one string with a newline after each line, so splitting it leaves no
    // empty entry at the end.
    std::istringstream lines(box_lines(m));
    for (std::string l; std::getline(lines, l);) a.box.push_back(l);
    return a;
}

// info is a copy, so clearing its window leaves the caller's alone. The window must be read by
// plot_analysis() before it is cleared.
std::string plot(tools::PlotKind kind, std::span<const std::uint16_t> records, tools::PlotInfo info, const Measurements& m) {
    info.analysis = plot_analysis(m, info.window);
    info.window.reset();   // the whole recording on top; the window asked for is the detail
    return tools::plot(kind, records, info);
}

}  // namespace analysis
