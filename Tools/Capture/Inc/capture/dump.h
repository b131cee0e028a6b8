// The files the capture tool writes from a dump's records: CSV, WAV and a
// picture of the waveform.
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

// WAV players want a whole number of samples per second: the sampling rate
// rounded (0.012 % fast).
inline constexpr std::uint32_t kWavRate = 9999;

enum class Format { csv, wav, raw };
std::optional<Format> format_named(std::string_view name);    // "csv", "wav", "raw"
std::optional<Format> format_of_file(std::string_view path);  // by extension; .bin counts as raw
std::string_view name_of(Format format);

// File contents. CSV: header, then sample index, seconds since the first
// sample, the record as received and its volts. WAV: 16-bit mono PCM at
// kWavRate, code 2048 at 0, one code 16 steps (a record above full scale is
// written as full scale). Raw: the dump as it came.
std::string csv(const std::vector<std::uint16_t>& records);
std::string wav(const std::vector<std::uint16_t>& records);
// The waveform over the recording, volts against seconds, as an SVG picture:
// per pixel column the first, lowest, highest and last sample, so short
// spikes survive the reduction.
std::string svg(const std::vector<std::uint16_t>& records, std::string_view title);

}  // namespace capture
