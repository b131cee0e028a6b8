// The recorder's dump and what the capture tool makes of it: 65536 bytes,
// 32768 big-endian records of a 12-bit conversion result, one per sampling
// period of 8401 ticks of 84 MHz; and the files written from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace capture {

inline constexpr std::size_t kDumpBytes = 65536;
inline constexpr std::size_t kRecords = kDumpBytes / 2;
inline constexpr double kSamplePeriod = 8401.0 / 84e6;           // seconds
inline constexpr double kSampleRate = 1.0 / kSamplePeriod;        // 9998.81 Hz
inline constexpr double kRecordingSeconds = kRecords * kSamplePeriod;   // 3.277 s
inline constexpr double kLineBitRate = 42e6 / 45;                 // BRR 0x2D on 42 MHz
inline constexpr double kDumpSeconds = kDumpBytes * 10 / kLineBitRate;  // 0.702 s
inline constexpr double kReferenceVolts = 3.3;
inline constexpr unsigned kFullScale = 4095;
// WAV players want a whole number of samples per second: the sampling rate
// rounded (0.012 % fast).
inline constexpr std::uint32_t kWavRate = 9999;

struct Decoded {
    std::vector<std::uint16_t> records;   // as received, high byte first
    std::vector<std::size_t> bad;         // records whose top four bits are not zero
};

// Throws std::invalid_argument for an odd number of bytes.
Decoded decode(std::span<const std::uint8_t> dump);

// One LSB is the reference over 4096.
double volts(std::uint16_t code);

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
