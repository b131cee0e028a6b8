#include "signals/signal_file.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "signals/signal_shape.h"
#include "tools/dump_format.h"
#include "tools/formats.h"
#include "tools/input_file.h"
#include "tools/number.h"
#include "tools/sample_file_layout.h"

namespace signals {
namespace {

[[noreturn]] void bad(const std::string& path, const std::string& what) {
    throw std::invalid_argument(path + ": " + what);
}

std::string unquoted(std::string_view s) {
    while (!s.empty() && (std::isspace(static_cast<unsigned char>(s.front())) || s.front() == '"')) s.remove_prefix(1);
    while (!s.empty() && (std::isspace(static_cast<unsigned char>(s.back())) || s.back() == '"')) s.remove_suffix(1);
    return std::string(s);
}

// Split at the commas outside double quotes: a spreadsheet quotes a field
// that holds one ("1,5" with a decimal comma), and it is one field.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::string field;
    bool quoted = false;
    for (const char c : line) {
        if (c == ',' && !quoted) {
            out.push_back(unquoted(field));
            field.clear();
            continue;
        }
        if (c == '"') quoted = !quoted;
        field += c;
    }
    out.push_back(unquoted(field));
    return out;
}

bool number(const std::string& text, double& value) {
    const std::optional<double> v = tools::parse_number(text);
    if (v) value = *v;
    return v.has_value();
}

// Sample and hold over (time, volts) pairs in time order.
board::Signal held(std::vector<double> times, std::vector<double> volts) {
    auto t = std::make_shared<const std::vector<double>>(std::move(times));
    auto v = std::make_shared<const std::vector<double>>(std::move(volts));
    return [t, v](double seconds) {
        const auto after = std::upper_bound(t->begin(), t->end(), seconds);
        const auto k = after == t->begin() ? 0 : static_cast<std::size_t>(after - t->begin()) - 1;
        return (*v)[k];
    };
}

// A spreadsheet set to decimal commas writes its CSV with semicolons
// between the columns; others write tabs. Said beside the error such a
// line gives, which alone would not show why.
std::string separator_hint(const std::string& line) {
    const char* found = line.find(';') != std::string::npos    ? "semicolons"
                        : line.find('\t') != std::string::npos ? "tabs"
                                                               : nullptr;
    if (!found) return "";
    return std::string(" (columns separated by ") + found +
           "? this reads commas between the columns and a decimal point in the numbers)";
}

// A line of numbers this long is no CSV this reads; the bound keeps one
// endless line from being copied whole.
constexpr std::size_t kLongestLine = 64 * 1024;

// Whether the samples read so far are all a run until `until` can play: a
// recording replays one recording's worth, a signal by time its last row
// before `until` and the one after it.
bool past_use(const std::vector<double>& times, bool recording, double until) {
    if (recording) return times.size() >= tools::kDumpRecords;
    return !times.empty() && times.back() > until;
}

std::string seconds_text(double s) {
    char text[48];
    std::snprintf(text, sizeof text, "%.4g s", s);
    return text;
}

FileSignal load_csv(const std::string& path, std::string_view text, double until) {
    std::vector<double> times, volts;
    int time_column = 0, value_column = 1, sample_column = -1;
    bool by_sample = false, codes = false, header_seen = false;
    // A spreadsheet's "CSV UTF-8" opens with a byte-order mark.
    std::size_t line_number = 0, from = text.starts_with("\xEF\xBB\xBF") ? 3 : 0, header_columns = 0;
    bool cut = false;   // rows past what the run can play were left unread
    while (from < text.size()) {
        if (past_use(times, sample_column >= 0, until)) {
            cut = true;
            break;
        }
        // Looked for no further than a line may run, so that one endless line is not read whole.
        std::size_t end = text.substr(from, kLongestLine + 1).find('\n');
        end = end == std::string::npos ? std::min(text.size(), from + kLongestLine + 1) : from + end;
        ++line_number;
        if (end - from > kLongestLine)
            bad(path, "line " + std::to_string(line_number) + " is longer than " + std::to_string(kLongestLine) +
                          " characters: not a CSV of numbers");
        std::string line(text.substr(from, end - from));
        from = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (unquoted(line).empty()) continue;
        const std::vector<std::string> f = fields(line);
        const std::string where = "line " + std::to_string(line_number);

        double first = 0;
        if (!header_seen && times.empty() && !number(f[0], first)) {
            header_seen = true;
            header_columns = f.size();
            auto column = [&](std::string_view name) {
                for (std::size_t k = 0; k < f.size(); ++k) {
                    std::string lower = f[k];
                    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
                    if (lower == name) return static_cast<int>(k);
                }
                return -1;
            };
            sample_column = column("sample");
            time_column = column("seconds");
            if (time_column < 0) {
                time_column = column("sample");
                by_sample = time_column >= 0;
            }
            value_column = column("value");
            codes = value_column >= 0;
            if (!codes) value_column = column("volts");
            if (time_column < 0)
                bad(path, where + ": no \"seconds\" or \"sample\" column in \"" + line + "\"" + separator_hint(line));
            if (value_column < 0)
                bad(path, where + ": no \"value\" or \"volts\" column in \"" + line + "\"" + separator_hint(line));
            continue;
        }
        if (!header_seen && f.size() != 2)
            bad(path, where + ": without a header the rows must be two columns, seconds and volts" + separator_hint(line));
        // A row cut short (a file copied before its writer finished) would
        // still give a number in the columns it kept, the last one truncated.
        if (f.size() < header_columns)
            bad(path, where + ": " + std::to_string(f.size()) + " columns where the header names " +
                          std::to_string(header_columns) + " (a line cut short?)");
        double t = 0, v = 0;
        const std::string& ts = f[static_cast<std::size_t>(time_column)];
        const std::string& vs = f[static_cast<std::size_t>(value_column)];
        if (!number(ts, t)) bad(path, where + ": time \"" + ts + "\" is not a number" + separator_hint(line));
        if (!number(vs, v)) bad(path, where + ": value \"" + vs + "\" is not a number" + separator_hint(line));
        if (by_sample) t *= tools::kSamplePeriodSeconds;
        if (!times.empty() && t < times.back()) bad(path, where + ": time " + ts + " goes back");
        if (codes) {
            if (v < 0 || v > tools::kFullScale || v != std::floor(v))
                bad(path, where + ": value " + vs + " is not a 12-bit code (0 to 4095)");
            v = tools::step_middle_volts(v);
        } else if (v < 0 || v > kSupplyVolts) {
            bad(path, where + ": " + vs + " V is outside 0 to 3.3 V");
        }
        if (sample_column >= 0) {
            const std::string& ks = f[static_cast<std::size_t>(sample_column)];
            double k = 0;
            if (!number(ks, k) || k != static_cast<double>(times.size()))
                bad(path, where + ": sample \"" + ks + "\" where " + std::to_string(times.size()) +
                              " comes next: a recording numbers its samples 0, 1, 2 and on");
        }
        times.push_back(t);
        volts.push_back(v);
    }
    if (times.empty()) bad(path, "no samples");
    const std::string description = path + " (CSV, " + std::to_string(times.size()) + " samples from " +
                                    seconds_text(times.front()) + " to " + seconds_text(times.back()) +
                                    (cut ? "; the rest, past what the run plays, not read" : "") + ")";
    std::vector<double> recording;
    if (sample_column >= 0) recording = volts;
    return {held(std::move(times), std::move(volts)), description, std::move(recording)};
}

std::uint32_t le(std::string_view s, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(k)]);
    return v;
}

// Above the core's clock no part of the board could tell samples apart.
constexpr std::uint32_t kFastestRate = 168'000'000;

FileSignal load_wav(const std::string& path, std::string_view data, double until) {
    const tools::WavLayout w = tools::wav_layout(data);
    if (w.overrun_id == "data")
        bad(path, "WAV data chunk of " + std::to_string(w.overrun_size) + " bytes where the file holds " +
                      std::to_string(w.overrun_room) + " after its header (a file cut short?)");
    if (!w.broken.empty()) bad(path, w.broken);
    const unsigned format = w.sample_format, channels = w.channels, bits = w.bits;
    const std::uint32_t rate = w.rate;
    const std::size_t samples_at = w.samples_at, samples_bytes = w.samples_bytes;
    const bool pcm = format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool float32 = format == 3 && bits == 32;
    if (!pcm && !float32)
        bad(path, "WAV of format " + std::to_string(format) + " with " + std::to_string(bits) +
                      "-bit samples: only 8-, 16-, 24- and 32-bit PCM and 32-bit float play");
    if (channels == 0) bad(path, "WAV with 0 channels");
    if (rate == 0) bad(path, "WAV with a rate of 0 Hz");
    if (rate > kFastestRate)
        bad(path, "WAV with a rate of " + std::to_string(rate) + " Hz, above the core's 168 MHz clock: nothing on the board could see such samples");
    const std::size_t frame = std::size_t{channels} * bits / 8, frames = samples_bytes / frame;
    if (frames == 0) {
        if (samples_bytes == 0) bad(path, "WAV without samples (a data chunk of 0 bytes)");
        bad(path, "WAV with " + std::to_string(channels) + " channels of " + std::to_string(bits) + " bits: a frame is " +
                      std::to_string(frame) + " bytes, more than the data chunk's " + std::to_string(samples_bytes));
    }
    // Frames after the one that plays at `until` are never seen.
    const double last_used = std::floor(until * rate) + 1;
    const std::size_t used = last_used < static_cast<double>(frames) ? static_cast<std::size_t>(last_used) + 1 : frames;

    auto volts = std::make_shared<std::vector<double>>(used);
    for (std::size_t k = 0; k < used; ++k) {
        const std::size_t at = samples_at + k * frame;
        double v;
        if (float32) {
            const std::uint32_t u = le(data, at, 4);
            float f;
            std::memcpy(&f, &u, sizeof f);
            if (!std::isfinite(f))
                bad(path, "sample " + std::to_string(k) + " is not a finite number (" +
                              (std::isnan(f) ? "NaN" : f > 0 ? "+infinity" : "-infinity") + ")");
            v = (std::clamp(static_cast<double>(f), -1.0, 1.0) + 1) / 2 * kSupplyVolts;
        } else {
            const double steps = std::ldexp(1.0, static_cast<int>(bits));
            double s = le(data, at, static_cast<int>(bits / 8));   // offset binary for 8 bits
            if (bits > 8) s = std::fmod(s + steps / 2, steps);     // two's complement to offset binary
            v = (s + 0.5) / steps * kSupplyVolts;                        // the middle of the sample's step
        }
        (*volts)[k] = v;
    }
    const std::string description = path + " (WAV, " + std::to_string(bits) + "-bit, " + std::to_string(rate) + " Hz, " +
                                    (used < frames ? std::to_string(used) + " of " : "") + std::to_string(frames) + " samples" +
                                    (used < frames ? ", the rest past what the run plays" : "") + ")";
    const double r = rate;
    return {[volts, r](double seconds) {
                const double k = std::floor(seconds * r);
                const std::size_t last = volts->size() - 1;
                return (*volts)[k <= 0 ? 0 : k >= static_cast<double>(last) ? last : static_cast<std::size_t>(k)];
            },
            description, {}};
}

// A recording from its 12-bit codes: by time, sample k at k sampling periods
// after power-up; by sample, for a replay per recording.
// `total`: the samples in the file, of which `codes` holds those a replay plays.
FileSignal from_codes(const std::string& path, const char* kind, const std::vector<std::uint32_t>& codes, std::size_t total) {
    if (codes.empty()) bad(path, "no samples");
    std::vector<double> times, volts;
    for (std::size_t k = 0; k < codes.size(); ++k) {
        if (codes[k] > tools::kFullScale)
            bad(path, "sample " + std::to_string(k) + " is " + std::to_string(codes[k]) + ", not a 12-bit code (0 to 4095)");
        times.push_back(static_cast<double>(k) * tools::kSamplePeriodSeconds);
        volts.push_back(tools::step_middle_volts(codes[k]));
    }
    const std::string description = path + " (" + kind + ", " + std::to_string(codes.size()) + " samples" +
                                    (total > codes.size() ? " of " + std::to_string(total) + ", one recording's worth" : "") + ")";
    std::vector<double> recording = volts;
    return {held(std::move(times), std::move(volts)), description, std::move(recording)};
}

// A NumPy array of 16-bit integers, one dimension, as quarnel-capture writes.
FileSignal load_npy(const std::string& path, std::string_view data) {
    const tools::NpyHeader n = tools::npy_header(data);
    if (!n.broken.empty()) bad(path, n.broken);
    const std::string& header = n.header;
    const bool little = n.descr == "<u2" || n.descr == "<i2", big = n.descr == ">u2" || n.descr == ">i2";
    if (!little && !big) bad(path, "NumPy array not of 16-bit integers (descr '<u2' or '<i2'): " + header);
    if (n.fortran_order) bad(path, "NumPy array in Fortran order");
    if (!n.length) bad(path, "NumPy array not of one dimension: " + header);
    const std::size_t count = *n.length, samples_at = n.samples_at;
    if ((data.size() - samples_at) / 2 < count)
        bad(path, "NumPy array of " + std::to_string(count) + " values holds only " + std::to_string((data.size() - samples_at) / 2));
    std::vector<std::uint32_t> codes(std::min(count, tools::kDumpRecords));   // a replay plays no more
    for (std::size_t k = 0; k < codes.size(); ++k) {
        const auto lo = static_cast<unsigned char>(data[samples_at + 2 * k]), hi = static_cast<unsigned char>(data[samples_at + 2 * k + 1]);
        const std::uint32_t v = little ? (hi << 8 | lo) : (lo << 8 | hi);
        codes[k] = v;   // a negative int16 reads above 4095 and is refused with it
    }
    return from_codes(path, "NumPy", codes, count);
}

// The recorder's dump as it came: two bytes a sample, high byte first.
FileSignal load_dump(const std::string& path, std::string_view data) {
    if (data.size() % 2 != 0) bad(path, "a raw dump of " + std::to_string(data.size()) + " bytes is not whole samples");
    std::vector<std::uint32_t> codes(std::min(data.size() / 2, tools::kDumpRecords));   // a replay plays no more
    for (std::size_t k = 0; k < codes.size(); ++k)
        codes[k] = static_cast<std::uint32_t>(static_cast<unsigned char>(data[2 * k]) << 8 | static_cast<unsigned char>(data[2 * k + 1]));
    return from_codes(path, "raw dump", codes, data.size() / 2);
}

}  // namespace

FileSignal read_signal_file(const std::string& name, std::string_view data, double until) {
    if (data.starts_with("\x93NUMPY")) return load_npy(name, data);
    if (tools::format_of_file(name) == tools::Format::raw) return load_dump(name, data);
    if (data.starts_with("RIFF")) return load_wav(name, data, until);
    // Binary files show a NUL early; a later one fails as a field that is no number.
    if (data.substr(0, 64 * 1024).find('\0') != std::string::npos) bad(name, "not a file PA2 plays: a CSV, WAV or NumPy (.npy) file, or a raw dump named .bin");
    return load_csv(name, data, until);
}

FileSignal load_signal_file(const std::string& path, double until) {
    tools::InputFile in(path);
    return read_signal_file(path, in.mapped(), until);
}

}  // namespace signals
