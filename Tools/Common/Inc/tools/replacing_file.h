// Output files that are either the old one or the complete new one, never a
// half-written mix: what the host commands write their results with.
#pragma once

#include <string>
#include <string_view>

namespace tools {

// Writes `bytes` to a new file in the folder of `path` and renames it over
// `path` once all of it is on disk. Throws std::runtime_error naming `path`
// when that fails; the old file, if any, is then untouched and nothing is
// left behind.
void write_replacing(const std::string& path, std::string_view bytes);

// Throws as write_replacing would, without touching `path`; for a check
// before a long run.
void check_writable(const std::string& path);

}  // namespace tools
