/*
 * Words one set of measurements in three ways: a table to read, short lines for the box in a plot,
 * and JSON for other programs. The three follow the same order, from plain statistics to frequency
 * to sine figures, and stop early with the stored reason when there is no frequency or no sine to
 * describe. Small formatters shared by them settle how codes, clipping, decibels and absent values
 * look, so a change there shows in several outputs at once.
 */
#include "analysis/report.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace analysis {
namespace {

// The attribute lets the compiler check arguments against a literal format. It sits on a
// declaration of its own because GCC does not accept it in this place on a definition.
std::string printed(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 255 characters is cut off. json() therefore joins its values with + and sends only
// short pieces through here.
std::string printed(const char* f, ...) {
    char text[256];
    va_list args;
    va_start(args, f);
    std::vsnprintf(text, sizeof text, f, args);
    va_end(args);
    return text;
}

// codes_format must take exactly one double; callers use it to show whole codes for extremes and
// decimals for averages.
std::string codes_and_volts(double codes, const char* codes_format = "%.1f") {
    return printed(codes_format, codes) + printed(" (%.4f V)", volts_of(codes));
}

// The empty string for a count of zero is what clipping_text() relies on to leave a rail out. The
// samples need not be neighbours: a count of 3 with first 10 and last 50 reads as 3 samples, 10 to
// 50.
std::string rail_text(const Rail& r, const char* where) {
    if (r.count == 0) return "";
    if (r.count == 1) return printed("1 sample at %s (sample %zu)", where, r.first);
    return printed("%zu samples at %s (samples %zu to %zu)", r.count, where, r.first, r.last);
}

std::string clipping_text(const Clipping& c) {
    if (!c.any()) return "none";
    std::string low = rail_text(c.at_zero, "0"), high = rail_text(c.at_full_scale, "4095");
    return low.empty() ? high : high.empty() ? low : low + ", " + high;
}

std::string decibels(const std::optional<double>& v, const char* unit) {
    return v ? printed("%.1f %s", *v, unit) : std::string("not measured");
}

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') out += '\\', out += ch;
        else if (c < 0x20) out += printed("\\u%04x", c);
        else out += ch;
    }
    return out + "\"";
}

// JSON has no way to write infinity or NaN, so such values become null, as absent ones do in the
// overload below.
std::string json_number(double v, const char* f = "%.10g") { return std::isfinite(v) ? printed(f, v) : "null"; }
std::string json_number(const std::optional<double>& v) { return v ? json_number(*v) : "null"; }

}  // namespace

// The frequency must be present, so callers test it first. It gets four decimals when a sine was
// fitted and two when not.
std::string frequency_text(const Measurements& m) {
    return printed(m.sine ? "%.4f Hz" : "%.2f Hz", *m.frequency_hz);
}

std::string table(const Measurements& m) {
    const Statistics& s = m.stats;
    std::string t;
    auto row = [&t](const char* name, const std::string& value) { t += printed("  %-13s %s\n", name, value.c_str()); };
    row("samples", printed("%zu at %.3f Hz (%.4f s)", s.samples, m.rate_hz, static_cast<double>(s.samples) / m.rate_hz));
    // An empty recording has no statistics worth showing, so the table ends after its first row.
    if (s.samples == 0) return t;
    row("minimum", codes_and_volts(s.minimum, "%.0f"));
    row("maximum", codes_and_volts(s.maximum, "%.0f"));
    row("peak-to-peak", codes_and_volts(s.peak_to_peak(), "%.0f"));
    row("mean", codes_and_volts(s.mean, "%.2f"));
    row("RMS", codes_and_volts(s.rms, "%.2f") + ", about the mean " + codes_and_volts(s.ac_rms, "%.2f"));
    row("clipped", clipping_text(m.clipping));
    if (m.over_range) row("above 12 bits", printed("%zu records, counted at 4095", m.over_range));
    row("frequency", m.frequency_hz ? frequency_text(m) : m.no_frequency);
    if (!m.sine) {
        row("sine", m.no_sine);
        return t;
    }
    const SineFigures& f = *m.sine;
    row("amplitude", codes_and_volts(f.amplitude, "%.2f") + " peak");
    row("offset", codes_and_volts(f.offset, "%.2f"));
    row("phase", printed("%.2f degrees at the first sample", f.phase_deg));
    row("SINAD", printed("%.2f dB", f.sinad_db));
    row("SNR", printed("%.2f dB", f.snr_db));
    row("THD", decibels(f.thd_db, "dBc") + " (harmonics 2 to 10)");
    // The spur's frequency is shown only beside a measured SFDR; json() ties the two together in
    // the same way.
    row("SFDR", f.sfdr_db ? printed("%.1f dBc (spur at %.2f Hz)", *f.sfdr_db, f.spur_hz) : "not measured");
    row("ENOB", printed("%.2f bits", f.enob_bits));
    return t;
}

// Every line ends in a newline, including those of the early returns, because plot_analysis()
// splits the text there.
std::string box_lines(const Measurements& m) {
    std::string t;
    const Statistics& s = m.stats;
    t += printed("min %.3f V  max %.3f V  mean %.3f V\n", volts_of(s.minimum), volts_of(s.maximum), volts_of(s.mean));
    t += printed("RMS %.3f V  peak-to-peak %.3f V\n", volts_of(s.rms), volts_of(s.peak_to_peak()));
    if (m.clipping.any()) t += "clipped: " + clipping_text(m.clipping) + "\n";
    if (!m.frequency_hz) return t + "no frequency: " + m.no_frequency + "\n";
    t += "frequency " + frequency_text(m) + "\n";
    if (!m.sine) return t + m.no_sine + "\n";
    const SineFigures& f = *m.sine;
    t += printed("amplitude %.4f V  offset %.4f V\n", volts_of(f.amplitude), volts_of(f.offset));
    t += printed("SINAD %.1f dB  SNR %.1f dB  ENOB %.2f bits\n", f.sinad_db, f.snr_db, f.enob_bits);
    t += "THD " + decibels(f.thd_db, "dBc") + "  SFDR " + decibels(f.sfdr_db, "dBc") + "\n";
    return t;
}

std::string json(const Measurements& m, const std::string& source) {
    const Statistics& s = m.stats;
    std::string j = "{\n";
    // JSON allows no comma before a closing brace, so each path through this function must pass
    // last on its final field and on no other.
    auto field = [&j](const char* name, const std::string& value, bool last = false) {
        j += printed("  \"%s\": ", name) + value + (last ? "\n" : ",\n");
    };
    field("source", json_string(source));
    field("samples", printed("%zu", s.samples));
    field("sample_rate_hz", json_number(m.rate_hz));
    field("minimum_code", json_number(s.minimum));
    field("maximum_code", json_number(s.maximum));
    field("mean_code", json_number(s.mean));
    field("rms_code", json_number(s.rms));
    field("ac_rms_code", json_number(s.ac_rms));
    field("peak_to_peak_code", json_number(s.peak_to_peak()));
    field("minimum_volts", json_number(volts_of(s.minimum)));
    field("maximum_volts", json_number(volts_of(s.maximum)));
    field("mean_volts", json_number(volts_of(s.mean)));
    field("rms_volts", json_number(volts_of(s.rms)));
    field("ac_rms_volts", json_number(volts_of(s.ac_rms)));
    field("peak_to_peak_volts", json_number(volts_of(s.peak_to_peak())));
    // Without clipped samples there is no first or last to report, so only the count is written.
    auto rail = [](const Rail& r) {
        return r.count ? printed("{\"count\": %zu, \"first\": %zu, \"last\": %zu}", r.count, r.first, r.last)
                       : std::string("{\"count\": 0}");
    };
    field("clipped_at_0", rail(m.clipping.at_zero));
    field("clipped_at_4095", rail(m.clipping.at_full_scale));
    field("above_12_bits", printed("%zu", m.over_range));
    field("window", json_string(std::string(name_of(m.spectrum.window))));
    field("frequency_hz", json_number(m.frequency_hz));
    if (!m.frequency_hz) field("no_frequency", json_string(m.no_frequency));
    // The sine field is always present, as null or as an object, and a null is followed by the
    // reason.
    if (!m.sine) {
        field("sine", "null");
        field("no_sine", json_string(m.no_sine), true);
        return j + "}\n";
    }
    const SineFigures& f = *m.sine;
    std::string h = "[";
    for (std::size_t k = 0; k < f.harmonics.size(); ++k) {
        const Harmonic& x = f.harmonics[k];
        // The comma goes before each entry except the first, so the list needs no special case at
        // its end.
        h += printed("%s\n      {\"order\": %d, \"frequency_hz\": ", k ? "," : "", x.order) + json_number(x.frequency_hz) +
             ", \"amplitude_code\": " + json_number(x.amplitude);
        // The level is relative to the fundamental: an amplitude of 10 codes against 1000 gives
        // -40 dBc. A zero amplitude has no finite logarithm, so its level is left out.
        if (x.amplitude && *x.amplitude > 0)
            h += ", \"level_dbc\": " + json_number(20 * std::log10(*x.amplitude / f.amplitude));
        if (!x.not_measured.empty()) h += ", \"not_measured\": " + json_string(x.not_measured);
        h += "}";
    }
    h += "\n    ]";
    // The nested object is built in its own string, indented two spaces deeper, and then goes in
    // as the value of one field.
    std::string sine = "{\n";
    auto inner = [&sine](const char* name, const std::string& value, bool last = false) {
        sine += printed("    \"%s\": ", name) + value + (last ? "\n" : ",\n");
    };
    inner("amplitude_code", json_number(f.amplitude));
    inner("amplitude_volts", json_number(volts_of(f.amplitude)));
    inner("offset_code", json_number(f.offset));
    inner("offset_volts", json_number(volts_of(f.offset)));
    inner("phase_degrees", json_number(f.phase_deg));
    inner("sinad_db", json_number(f.sinad_db));
    inner("snr_db", json_number(f.snr_db));
    inner("thd_dbc", json_number(f.thd_db));
    inner("sfdr_dbc", json_number(f.sfdr_db));
    inner("spur_hz", f.sfdr_db ? json_number(f.spur_hz) : "null");
    inner("enob_bits", json_number(f.enob_bits));
    inner("noise_rms_code", json_number(f.noise_rms));
    inner("noise_and_distortion_rms_code", json_number(f.nad_rms));
    inner("harmonics", h, true);
    field("sine", sine + "  }", true);
    return j + "}\n";
}

}  // namespace analysis
