// The files a recording is written to, one writer per format, shared by
// quarnel-capture and quarnel-emu so both write the same columns and bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tools {

// Players and viewers want a whole number of samples per second: the
// sampling rate rounded (0.012 % fast), for WAV and sigrok sessions.
inline constexpr std::uint32_t kWholeHzRate = 9999;

enum class Format { csv, wav, raw, npy, sr };

std::optional<Format> format_named(std::string_view name);    // "csv", "wav", "raw", "npy", "sr"
std::optional<Format> format_of_file(std::string_view path);  // by extension; .bin counts as raw
std::string_view name_of(Format format);
inline constexpr std::string_view kFormatNames = "csv, wav, raw, npy or sr";

// A file's bytes from the records of a dump, as received.
std::string encode(Format format, std::span<const std::uint16_t> records);

// CSV: header "sample,seconds,value,volts", then the index, seconds since
// the first sample at the recorder's sampling period, the record as received
// and its volts (3.3 V over 4096).
std::string csv(std::span<const std::uint16_t> records);
// WAV: 16-bit mono PCM at kWholeHzRate, code 2048 at 0, 16 steps a code (a
// record above full scale is written as full scale).
std::string wav(std::span<const std::uint16_t> records);
// Raw: the dump as the recorder sent it, two bytes a record, high byte first.
std::string raw(std::span<const std::uint16_t> records);
// NumPy: a one-dimensional array of little-endian unsigned 16-bit records as
// received (format 1.0, what numpy.load reads).
std::string npy(std::span<const std::uint16_t> records);
// A sigrok session (the .sr files of sigrok-cli and PulseView): one analog
// channel, PA2, in volts at kWholeHzRate; `more_metadata`, sections of
// its own, follows the device's in the metadata (sigrok reads past them).
std::string sigrok_session(std::span<const std::uint16_t> records, std::string_view more_metadata = {});

}  // namespace tools
