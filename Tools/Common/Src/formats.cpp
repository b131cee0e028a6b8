/*
 * Turns a recording's 16-bit records into the bytes of an output file, and finds the format from a
 * name or a file's extension. One table serves the lookups in both directions, and encode() picks
 * the encoder for a format. An encoder builds the whole file in one string and keeps nothing
 * between calls. CSV, raw and NumPy output carry values above full scale as received, while WAV
 * limits them to full scale.
 */
#include "tools/formats.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <vector>

#include "tools/dump_format.h"
#include "tools/file_name.h"
#include "tools/little_endian.h"

namespace tools {
namespace {

struct Named {
    std::string_view name;
    Format format;
};
// Both lookups search this table, so a format left out of it could not be chosen by name and
// name_of() would give "?" for it.
constexpr Named kNames[] = {
    {"csv", Format::csv}, {"wav", Format::wav}, {"raw", Format::raw}, {"npy", Format::npy}, {"sr", Format::sr}};

}  // namespace

std::optional<Format> format_named(std::string_view name) {
    for (const Named& n : kNames)
        if (n.name == name) return n.format;
    return std::nullopt;
}

std::optional<Format> format_of_file(std::string_view path) {
    const std::string ext = extension_of(path);
    // "bin" counts only as an extension: it is not in kNames, so format_named("bin") finds
    // nothing.
    if (ext == "bin") return Format::raw;
    return format_named(ext);
}

std::string_view name_of(Format format) {
    for (const Named& n : kNames)
        if (n.format == format) return n.name;
    return "?";
}

std::string encode(Format format, std::span<const std::uint16_t> records) {
    switch (format) {
        case Format::csv: return csv(records);
        case Format::wav: return wav(records);
        case Format::raw: return raw(records);
        case Format::npy: return npy(records);
        case Format::sr: return sigrok_session(records);
    }
    return {};
}

std::string csv(std::span<const std::uint16_t> records) {
    std::string out = "sample,seconds,value,volts\n";
    // to_chars writes what printf's "%zu,%.9f,%u,%.6f" writes (both round the
    // exact binary value), faster; a line of any index and code fits in 64.
    constexpr std::size_t kLongest = 64;
    const std::size_t start = out.size();
    // Room for the longest possible lines is made once, so the loop can write through a bare
    // pointer with no reallocation: 32768 records take 2 MiB here, and the unused tail is cut off
    // at the end.
    out.resize(start + records.size() * kLongest);
    // A 12-bit code's volts, written the first time it comes (at most 8 characters).
    struct Volts {
        char text[15];
        std::uint8_t size = 0;
    };
    std::vector<Volts> written(kFullScale + 1);
    char* p = out.data() + start;
    for (std::size_t k = 0; k < records.size(); ++k) {
        char* const end = p + kLongest;
        p = std::to_chars(p, end, k).ptr;
        *p++ = ',';
        // The time is computed from the index rather than summed up, so rounding errors do not
        // build up along the recording.
        p = std::to_chars(p, end, static_cast<double>(k) * kSamplePeriodSeconds, std::chars_format::fixed, 9).ptr;
        *p++ = ',';
        const std::uint16_t code = records[k];
        p = std::to_chars(p, end, unsigned{code}).ptr;
        *p++ = ',';
        // Values above full scale have no entry in the table and are formatted afresh.
        if (code > kFullScale) {
            p = std::to_chars(p, end, volts(code), std::chars_format::fixed, 6).ptr;
        } else {
            Volts& v = written[code];
            // Size 0 marks a code not seen yet, as the text of a voltage is never empty.
            if (v.size == 0)
                v.size = static_cast<std::uint8_t>(std::to_chars(v.text, v.text + sizeof v.text, volts(code), std::chars_format::fixed, 6).ptr - v.text);
            p = std::copy_n(v.text, v.size, p);
        }
        *p++ = '\n';
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
    return out;
}

std::string wav(std::span<const std::uint16_t> records) {
    const auto data_bytes = static_cast<std::uint32_t>(records.size() * 2);
    std::string out;
    out.reserve(44 + data_bytes);
    out += "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8 gives the 36.
    put_le(out, 36 + data_bytes, 4);
    out += "WAVEfmt ";
    put_le(out, 16, 4);                // format chunk size
    put_le(out, 1, 2);                 // PCM
    put_le(out, 1, 2);                 // mono
    put_le(out, kWholeHzRate, 4);
    put_le(out, kWholeHzRate * 2, 4);  // bytes per second
    put_le(out, 2, 2);                 // bytes per frame
    put_le(out, 16, 2);                // bits per sample
    out += "data";
    put_le(out, data_bytes, 4);
    for (const std::uint16_t r : records) {
        const int code = std::min<int>(r, kFullScale);
        // Moves mid-scale to zero and stretches 12 bits to 16: 0 becomes -32768, 2048 becomes 0
        // and 4095 becomes 32752. Without the limit above, 5000 would give 47232 and wrap to a
        // negative sample.
        put_le(out, static_cast<std::uint16_t>(static_cast<std::int16_t>((code - 2048) * 16)), 2);
    }
    return out;
}

std::string raw(std::span<const std::uint16_t> records) {
    std::string out;
    out.reserve(records.size() * 2);
    for (const std::uint16_t r : records) {
        // High byte first, unlike the little-endian WAV and NumPy samples: 0x0ABC is written as 0A
        // BC.
        out.push_back(static_cast<char>(r >> 8));
        out.push_back(static_cast<char>(r & 0xFF));
    }
    return out;
}

std::string npy(std::span<const std::uint16_t> records) {
    std::string header = "{'descr': '<u2', 'fortran_order': False, 'shape': (" + std::to_string(records.size()) + ",), }";
    // Magic, version and length take 10 bytes; the header ends in a newline
    // and pads the whole preamble to a multiple of 64 bytes.
    const std::size_t preamble = (10 + header.size() + 1 + 63) / 64 * 64;
    // For 32768 records the dict is 61 characters, so the preamble is 128 bytes and 56 spaces go
    // in before the newline.
    header.append(preamble - 10 - header.size() - 1, ' ');
    header.push_back('\n');
    std::string out = "\x93NUMPY";
    out.push_back('\x01');
    out.push_back('\x00');
    // The length counts the padding and the newline but not the 10 bytes before the header.
    put_le(out, static_cast<std::uint32_t>(header.size()), 2);
    out += header;
    out.reserve(out.size() + records.size() * 2);
    for (const std::uint16_t r : records) put_le(out, r, 2);
    return out;
}

}  // namespace tools
