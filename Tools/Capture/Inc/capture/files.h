// Where the capture tool keeps what it could not finish.
#pragma once

#include <string>

namespace capture {

// Where an incomplete dump is kept: beside the output it was meant for.
inline std::string partial_path(const std::string& output) { return output + ".partial"; }

}  // namespace capture
