// A number as the commands read it from a word: the whole word, finite.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace tools {

inline std::optional<double> parse_number(std::string_view text) {
    const std::string s(text);
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
    return v;
}

// A whole number from `lowest` to `highest`, written any way parse_number
// reads ("40", "4e1", "40.0"); nothing for a fraction or one out of range.
// Callers name the option and its range in their own message.
inline std::optional<std::int64_t> parse_whole_number(std::string_view text, std::int64_t lowest, std::int64_t highest) {
    const std::optional<double> v = parse_number(text);
    if (!v || *v != std::floor(*v) || *v < static_cast<double>(lowest) || *v > static_cast<double>(highest))
        return std::nullopt;
    return static_cast<std::int64_t>(*v);
}

}  // namespace tools
