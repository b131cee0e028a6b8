// A recording read back from any file the tools write it to: CSV, WAV,
// NumPy, sigrok session or raw dump, as the records it was written from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/formats.h"

namespace tools {

struct RecordingFile {
    Format format = Format::csv;
    // The records as written: a CSV, NumPy file or raw dump keeps values
    // above 12 bits as received, a WAV file has them at full scale, and a
    // sigrok session's volts are turned back into codes.
    std::vector<std::uint16_t> records;
};

// By content first (NumPy, RIFF and ZIP signatures), then by name (.bin and
// .raw are raw dumps), else CSV. Throws std::invalid_argument naming the file
// and what in it is not as the tools write it: a recording is taken at the
// recorder's sampling rate, so a WAV or session at another rate, or a CSV
// whose seconds do not follow its sampling period, is refused rather than
// measured against the wrong clock.
RecordingFile read_recording(const std::string& name, const std::string& bytes);
RecordingFile load_recording(const std::string& path);

}  // namespace tools
