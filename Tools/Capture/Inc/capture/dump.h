// A picture of the waveform the capture tool draws from a dump's records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/dump_format.h"

namespace capture {

// The waveform over the recording, volts against seconds, as an SVG picture:
// per pixel column the first, lowest, highest and last sample, so short
// spikes survive the reduction.
std::string svg(const std::vector<std::uint16_t>& records, std::string_view title);

}  // namespace capture
