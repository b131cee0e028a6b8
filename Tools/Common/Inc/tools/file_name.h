// What a file's name says of its kind: the extension, in lower case.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace tools {

// Where the extension of the name's last part starts: its dot, or npos when
// it has none ("rec", ".csv", "a.d/rec").
inline std::size_t extension_dot(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = path.find_last_of('.');
    return dot == std::string_view::npos || dot <= base ? std::string_view::npos : dot;
}

// "rec.CSV" and "out/rec.csv" give "csv"; "rec", ".csv" and "a.d/rec" give "".
inline std::string extension_of(std::string_view path) {
    const std::size_t dot = extension_dot(path);
    if (dot == std::string_view::npos) return "";
    std::string ext(path.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

}  // namespace tools
