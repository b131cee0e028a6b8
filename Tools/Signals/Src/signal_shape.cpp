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

constexpr double kMixSawVolts = 0.3;     // the slow part of the default signal
constexpr double kMixSawPeriod = 4.0;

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

double number(std::string_view key, std::string_view text) {
    const std::optional<double> v = tools::parse_number(text);
    if (!v) throw std::invalid_argument("signal " + std::string(key) + " " + quoted(text) + " is not a number");
    return *v;
}

double frac(double x) { return x - std::floor(x); }

// A well-mixed 64-bit hash (splitmix64's finaliser).
std::uint64_t mix64(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

SignalShape parse_signal(std::string_view text) {
    SignalShape shape;
    const std::size_t colon = text.find(':');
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
            if ((key == "freq" && noise) || (key == "seed" && !noise))
                throw std::invalid_argument("signal setting " + quoted(key) + " does nothing for " + std::string(kind) +
                                            (noise ? " (it takes amp, offset and seed)" : " (it takes freq, amp and offset)"));
            if (key == "freq") shape.frequency = number(key, value);
            else if (key == "amp") shape.amplitude = number(key, value);
            else if (key == "offset") shape.offset = number(key, value);
            else if (key == "seed") {
                const std::optional<std::int64_t> s = tools::parse_whole_number(value, 0, 4294967295);
                if (!s) throw std::invalid_argument("signal seed " + quoted(value) + " is not a whole number from 0 to 4294967295");
                shape.seed = static_cast<std::uint32_t>(*s);
            } else {
                throw std::invalid_argument("unknown signal setting " + quoted(key) + " (freq, amp, offset, seed)");
            }
        }
    }

    // Far above what the converter follows; a higher one (up to 1e308) makes
    // the phase infinite and PA2 not a number.
    constexpr double kHighestFrequency = 1e9;
    if (shape.kind != SignalShape::Kind::noise && !(shape.frequency > 0 && shape.frequency <= kHighestFrequency))
        throw std::invalid_argument("signal frequency must be above 0 Hz and at most 1 GHz");
    if (shape.amplitude < 0) throw std::invalid_argument("signal amplitude must not be negative");
    const double swing = shape.amplitude + (shape.kind == SignalShape::Kind::mix ? kMixSawVolts : 0.0);
    if (shape.offset - swing < 0 || shape.offset + swing > kSupplyVolts) {
        char msg[128];
        std::snprintf(msg, sizeof msg, "signal would leave 0 to %.1f V (%.3g V to %.3g V)", kSupplyVolts,
                      shape.offset - swing, shape.offset + swing);
        throw std::invalid_argument(msg);
    }
    return shape;
}

board::Signal make_signal(const SignalShape& s) {
    const double two_pi_f = 2 * std::numbers::pi * s.frequency;
    switch (s.kind) {
        case SignalShape::Kind::sine:
            return [=](double t) { return s.offset + s.amplitude * std::sin(two_pi_f * t); };
        case SignalShape::Kind::square:
            return [=](double t) { return s.offset + (frac(s.frequency * t) < 0.5 ? s.amplitude : -s.amplitude); };
        case SignalShape::Kind::ramp:
            return [=](double t) { return s.offset + s.amplitude * (2 * frac(s.frequency * t) - 1); };
        case SignalShape::Kind::noise:
            return [=](double t) {
                const auto us = static_cast<std::uint64_t>(std::floor(t * 1e6));
                const double u = static_cast<double>(mix64(us ^ (std::uint64_t{s.seed} << 40)) >> 11) * 0x1p-53;
                return s.offset + s.amplitude * (2 * u - 1);
            };
        case SignalShape::Kind::mix:
            break;
    }
    return [=](double t) {
        return s.offset + s.amplitude * std::sin(two_pi_f * t) + kMixSawVolts * (2 * frac(t / kMixSawPeriod) - 1);
    };
}

std::string describe(const SignalShape& s) {
    char text[160];
    switch (s.kind) {
        case SignalShape::Kind::noise:
            std::snprintf(text, sizeof text, "noise of %g V around %g V (seed %u)", s.amplitude, s.offset, s.seed);
            break;
        case SignalShape::Kind::mix:
            std::snprintf(text, sizeof text, "%g Hz sine of %g V around %g V plus a %g V sawtooth over %g s",
                          s.frequency, s.amplitude, s.offset, kMixSawVolts, kMixSawPeriod);
            break;
        default: {
            const char* name = s.kind == SignalShape::Kind::sine ? "sine" : s.kind == SignalShape::Kind::square ? "square" : "ramp";
            std::snprintf(text, sizeof text, "%g Hz %s of %g V around %g V", s.frequency, name, s.amplitude, s.offset);
        }
    }
    return text;
}

}  // namespace signals
