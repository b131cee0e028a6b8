/*
 * Turns a text such as "sine:freq=440,amp=1" into a checked SignalShape, and a shape into a
 * function from seconds to volts or into a line of text for people. The range checks sit in
 * parse_signal alone: make_signal and describe take the shape as it is, so one filled in by hand
 * must already keep the same bounds. The returned functions hold their own copy of the shape and
 * no changing state. Noise is hashed from the time and the seed, not drawn from a running
 * generator, so asking for the same moment twice, or out of order, gives the same voltage.
 */
#include "signals/signal_shape.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tools/number.h"

namespace signals {
namespace {

// The slow part of the default signal: a sine too, so that a recording
// taken at any time since power-up drifts smoothly and never shows a step.
constexpr double kMixDriftVolts = 0.3;   // peak
// In seconds: the drift is at its highest 1 s after power-up and at its lowest at 3 s.
constexpr double kMixDriftPeriod = 4.0;
// Gaussian noise is cut at this many times its RMS, so that a signal's
// bounds hold at every moment; a sample lands beyond it once in 1.7 million.
constexpr double kNoiseLimit = 5.0;

struct KindName {
    std::string_view name;
    SignalShape::Kind kind;
};
constexpr KindName kKinds[] = {{"mix", SignalShape::Kind::mix},
                               {"sine", SignalShape::Kind::sine},
                               {"square", SignalShape::Kind::square},
                               {"ramp", SignalShape::Kind::ramp},
                               {"noise", SignalShape::Kind::noise}};

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The key serves only the error message; ranges are checked in parse_signal once all settings are
// read.
double number(std::string_view key, std::string_view text) {
    const std::optional<double> v = tools::parse_number(text);
    if (!v) throw std::invalid_argument("signal " + std::string(key) + " " + quoted(text) + " is not a number");
    return *v;
}

// Floor, not truncation, keeps the phase rising for a negative x as well: -0.25 gives 0.75.
double frac(double x) { return x - std::floor(x); }

// A well-mixed 64-bit hash (splitmix64's finaliser).
std::uint64_t mix64(std::uint64_t x) {
    // Unsigned arithmetic wraps by definition, and each step here can be undone, so two different
    // inputs never give the same hash.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A uniform number in (0, 1) from a hash of the microsecond and the seed.
double uniform(std::uint64_t us, std::uint32_t seed, std::uint64_t stream) {
    const std::uint64_t h = mix64(us ^ (std::uint64_t{seed} << 40) ^ (stream << 62));
    // The top 53 bits are as many as a double holds exactly. The added half keeps the result above
    // 0, where the logarithm in gaussian would be infinite: a hash of 0 gives 2^-54.
    return (static_cast<double>(h >> 11) + 0.5) * 0x1p-53;
}

// Box-Muller from two uniforms of the microsecond: a new value every
// microsecond, independent of the uniform noise kind's values.
double gaussian(double t, std::uint32_t seed) {
    // The time must not be negative, since a negative double has no defined conversion to an
    // unsigned integer.
    const auto us = static_cast<std::uint64_t>(std::floor(t * 1e6));
    // Streams 1 and 2 give the radius and the angle separate uniforms. A first uniform of 0.1353
    // gives a radius of sqrt(-2 x -2) = 2, which the cosine then scales to between -2 and 2.
    const double g = std::sqrt(-2 * std::log(uniform(us, seed, 1))) * std::cos(2 * std::numbers::pi * uniform(us, seed, 2));
    return std::clamp(g, -kNoiseLimit, kNoiseLimit);
}

// "h2" to "h10": the order; 0 for any other key.
int harmonic_order(std::string_view key) {
    if (key.size() < 2 || key[0] != 'h') return 0;
    // The order 1 would be the signal's own frequency, so "h1" gives 0 like "h11" does, and
    // parse_signal reports both as unknown settings.
    const std::optional<std::int64_t> k = tools::parse_whole_number(key.substr(1), 2, SignalShape::kHighestHarmonic);
    return k && key.substr(1).find_first_not_of("0123456789") == std::string_view::npos ? static_cast<int>(*k) : 0;
}

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    // Without this, text of blanks alone would make substr throw std::out_of_range; it gives an
    // empty view instead.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

// Reads the kind, then the settings in whatever order they come, and only then checks the values,
// because the limits depend on several of them together.
SignalShape parse_signal(std::string_view text) {
    SignalShape shape;
    const std::size_t colon = text.find(':');
    // With no colon the count is npos and the whole text is the kind. It is matched exactly, so "
    // sine" or an empty text is refused.
    const std::string_view kind = text.substr(0, colon);
    bool known = false;
    for (const KindName& k : kKinds)
        if (k.name == kind) {
            shape.kind = k.kind;
            known = true;
        }
    if (!known) throw std::invalid_argument("unknown signal kind " + quoted(kind) + " (sine, square, ramp, noise or mix)");

    if (colon != std::string_view::npos) {
        std::string_view rest = text.substr(colon + 1);
        if (rest.empty()) throw std::invalid_argument("nothing after " + quoted(std::string(kind) + ":"));
        std::vector<std::string_view> given;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            // Spaces around a setting are for the eye: "sine:freq=440, amp=1".
            const std::string_view item = trimmed(rest.substr(0, comma));
            // A trailing comma leaves nothing and ends the loop, while an empty item, as in
            // "amp=1,,freq=2", has no equals sign and is refused.
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
            const std::size_t eq = item.find('=');
            if (eq == std::string_view::npos)
                throw std::invalid_argument("signal setting " + quoted(item) + " is not key=value");
            const std::string_view key = trimmed(item.substr(0, eq)), value = trimmed(item.substr(eq + 1));
            if (std::find(given.begin(), given.end(), key) != given.end())
                throw std::invalid_argument("signal setting " + quoted(key) + " given twice");
            given.push_back(key);
            // A setting the kind has no use for would be dropped unseen.
            const bool noise = shape.kind == SignalShape::Kind::noise;
            const int order = harmonic_order(key);
            if ((key == "freq" || order) && noise)
                throw std::invalid_argument("signal setting " + quoted(key) + " does nothing for " + std::string(kind) +
                                            " (it takes amp, offset, seed and noise)");
            if (key == "freq") shape.frequency = number(key, value);
            else if (order) shape.harmonics[static_cast<std::size_t>(order)] = number(key, value);
            else if (key == "noise") shape.noise_rms = number(key, value);
            else if (key == "amp") shape.amplitude = number(key, value);
            else if (key == "offset") shape.offset = number(key, value);
            else if (key == "seed") {
                const std::optional<std::int64_t> s = tools::parse_whole_number(value, 0, 4294967295);
                if (!s) throw std::invalid_argument("signal seed " + quoted(value) + " is not a whole number from 0 to 4294967295");
                // The cast loses nothing, as the upper limit above is the largest 32-bit value.
                shape.seed = static_cast<std::uint32_t>(*s);
            } else {
                throw std::invalid_argument("unknown signal setting " + quoted(key) +
                                            " (freq, amp, offset, seed, noise, h2 to h10)");
            }
        }
        // Checked after the loop because the noise may follow the seed, as in
        // "sine:seed=3,noise=0.1". An explicit noise=0 counts as none.
        if (shape.kind != SignalShape::Kind::noise && shape.noise_rms == 0 &&
            std::find(given.begin(), given.end(), "seed") != given.end())
            throw std::invalid_argument("signal setting \"seed\" does nothing for " + std::string(kind) +
                                        " without noise (it takes freq, amp, offset, noise, and seed for the noise)");
    }

    // Far above what the converter follows; a higher one (up to 1e308) makes
    // the phase infinite and PA2 not a number.
    constexpr double kHighestFrequency = 1e9;
    // Written as a negated range so that a NaN, which fails both comparisons, is refused too.
    if (shape.kind != SignalShape::Kind::noise && !(shape.frequency > 0 && shape.frequency <= kHighestFrequency))
        throw std::invalid_argument("signal frequency must be above 0 Hz and at most 1 GHz");
    if (shape.amplitude < 0) throw std::invalid_argument("signal amplitude must not be negative");
    if (shape.noise_rms < 0) throw std::invalid_argument("signal noise must not be negative");
    // The worst case, with all peaks at one moment. The default mix swings 1 + 0.3 = 1.3 V, so
    // 0.35 V to 2.95 V; noise=0.05 adds 0.25 V and still fits, noise=0.1 adds 0.5 V and is
    // refused.
    double swing = shape.amplitude + (shape.kind == SignalShape::Kind::mix ? kMixDriftVolts : 0.0) + kNoiseLimit * shape.noise_rms;
    // Entries 0 and 1 have no key that sets them, so they stay 0 and add nothing.
    for (const double h : shape.harmonics) {
        if (h < 0) throw std::invalid_argument("signal harmonics must not be negative");
        swing += h;
    }
    // The peaks may never in fact coincide, so this can refuse a signal that would just have
    // stayed inside.
    if (shape.offset - swing < 0 || shape.offset + swing > kSupplyVolts) {
        char msg[128];
        std::snprintf(msg, sizeof msg, "signal would leave 0 to %.1f V (%.3g V to %.3g V%s)", kSupplyVolts,
                      shape.offset - swing, shape.offset + swing,
                      shape.noise_rms > 0 ? ", the noise at 5 times its RMS" : "");
        throw std::invalid_argument(msg);
    }
    return shape;
}

namespace {

// Each lambda copies the shape, though it comes in by reference, so the signal may outlive the
// caller's shape.
board::Signal plain_signal(const SignalShape& s) {
    const double two_pi_f = 2 * std::numbers::pi * s.frequency;
    switch (s.kind) {
        case SignalShape::Kind::sine:
            return [=](double t) { return s.offset + s.amplitude * std::sin(two_pi_f * t); };
        case SignalShape::Kind::square:
            // High for the first half of each period: at 1000 Hz, 0.2 ms gives offset + amp and
            // 0.7 ms offset - amp.
            return [=](double t) { return s.offset + (frac(s.frequency * t) < 0.5 ? s.amplitude : -s.amplitude); };
        case SignalShape::Kind::ramp:
            // Starts at offset - amp at time 0, passes the offset half a period later, and drops
            // back at the period's end.
            return [=](double t) { return s.offset + s.amplitude * (2 * frac(s.frequency * t) - 1); };
        case SignalShape::Kind::noise:
            return [=](double t) {
                const auto us = static_cast<std::uint64_t>(std::floor(t * 1e6));
                // No half is added as in uniform: 0 is welcome here, since no logarithm follows,
                // and gives exactly offset - amp.
                const double u = static_cast<double>(mix64(us ^ (std::uint64_t{s.seed} << 40)) >> 11) * 0x1p-53;
                return s.offset + s.amplitude * (2 * u - 1);
            };
        case SignalShape::Kind::mix:
            break;
    }
    return [=](double t) {
        return s.offset + s.amplitude * std::sin(two_pi_f * t) +
               kMixDriftVolts * std::sin(2 * std::numbers::pi * t / kMixDriftPeriod);
    };
}

}  // namespace

board::Signal make_signal(const SignalShape& s) {
    board::Signal plain = plain_signal(s);
    const bool harmonics = std::any_of(s.harmonics.begin(), s.harmonics.end(), [](double h) { return h != 0; });
    // A shape without extras skips the wrapper and its loop at each reading.
    if (!harmonics && s.noise_rms == 0) return plain;
    return [plain = std::move(plain), s](double t) {
        double v = plain(t);
        // Each harmonic is 0 at time 0, as the fundamental sine is: with freq=1000, h3=0.1 adds a
        // 3000 Hz sine of 0.1 V peak.
        for (int k = 2; k <= SignalShape::kHighestHarmonic; ++k)
            if (const double h = s.harmonics[static_cast<std::size_t>(k)]; h != 0)
                v += h * std::sin(2 * std::numbers::pi * k * s.frequency * t);
        // gaussian stays within 5 either way, so this adds at most 5 times the RMS, the margin
        // parse_signal allowed for.
        if (s.noise_rms > 0) v += s.noise_rms * gaussian(t, s.seed);
        return v;
    };
}

std::string describe(const SignalShape& s) {
    char text[160];
    switch (s.kind) {
        case SignalShape::Kind::noise:
            std::snprintf(text, sizeof text, "noise of %g V around %g V (seed %u)", s.amplitude, s.offset, s.seed);
            break;
        case SignalShape::Kind::mix:
            std::snprintf(text, sizeof text, "%g Hz sine of %g V peak around %g V plus a slow sine of %g V peak over %g s",
                          s.frequency, s.amplitude, s.offset, kMixDriftVolts, kMixDriftPeriod);
            break;
        default: {
            const char* name = s.kind == SignalShape::Kind::sine ? "sine" : s.kind == SignalShape::Kind::square ? "square" : "ramp";
            std::snprintf(text, sizeof text, "%g Hz %s of %g V around %g V", s.frequency, name, s.amplitude, s.offset);
        }
    }
    // Copied out here because the buffer is used again for each part that follows.
    std::string out = text;
    for (int k = 2; k <= SignalShape::kHighestHarmonic; ++k)
        if (const double h = s.harmonics[static_cast<std::size_t>(k)]; h != 0) {
            std::snprintf(text, sizeof text, ", harmonic %d of %g V", k, h);
            out += text;
        }
    if (s.noise_rms > 0) {
        std::snprintf(text, sizeof text, ", Gaussian noise of %g V RMS (seed %u)", s.noise_rms, s.seed);
        out += text;
    }
    return out;
}

}  // namespace signals
