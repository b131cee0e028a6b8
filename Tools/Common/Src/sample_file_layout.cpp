/*
 * Finds where the samples sit in a WAV or NumPy file held in memory, without decoding them. Both
 * readers report trouble through the `broken` text of the struct they return, so a caller looks at
 * that before using the offsets. A length read from the file is compared with the bytes left
 * before it is used.
 */
#include "tools/sample_file_layout.h"

#include <cctype>

namespace tools {
namespace {

// The caller makes sure that at + bytes lies within s. The bytes 0x10 0x27 give 0x2710, which is
// 10000.
std::uint32_t layout_le(std::string_view s, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(k)]);
    return v;
}

}  // namespace

WavLayout wav_layout(std::string_view data) {
    WavLayout w;
    if (data.size() < 12 || data.compare(8, 4, "WAVE") != 0) {
        w.broken = "not a WAV file (no RIFF/WAVE header)";
        return w;
    }
    for (std::size_t at = 12; at + 8 <= data.size();) {
        const std::string id(data.substr(at, 4));
        const std::size_t size = layout_le(data, at + 4, 4), body = at + 8;
        // Subtracting cannot wrap, since the loop condition keeps body within the file; adding
        // size to body might where size_t has 32 bits.
        if (size > data.size() - body) {
            w.overrun_id = id;
            w.overrun_size = size;
            w.overrun_room = data.size() - body;
            w.broken = "WAV chunk \"" + id + "\" runs past the end of the file";
            return w;
        }
        if (id == "fmt ") {
            if (size < 16) {
                w.broken = "WAV format chunk too short";
                return w;
            }
            w.format = w.sample_format = layout_le(data, body, 2);
            w.channels = layout_le(data, body + 2, 2);
            w.rate = layout_le(data, body + 4, 4);
            w.bits = layout_le(data, body + 14, 2);
            // 0xFFFE marks the extensible format, whose real sample format is the first two bytes
            // of the GUID at offset 24.
            if (w.format == 0xFFFE && size >= 26) w.sample_format = layout_le(data, body + 24, 2);
            w.have_format = true;
        } else if (id == "data") {
            w.samples_at = body;
            w.samples_bytes = size;
            w.have_data = true;
        }
        // An odd chunk is followed by a pad byte that size leaves out: 5 bytes at 20 put the next
        // chunk at 26.
        at = body + size + (size & 1);
    }
    if (!w.have_format || !w.have_data) w.broken = "WAV file without format or data chunk";
    return w;
}

NpyHeader npy_header(std::string_view data) {
    NpyHeader n;
    if (data.size() < 10) {
        n.broken = "NumPy file too short for its header";
        return n;
    }
    const int version = static_cast<unsigned char>(data[6]);
    if (version < 1 || version > 3) {
        n.broken = "NumPy format version " + std::to_string(version) + " is not one this reads";
        return n;
    }
    const std::size_t length_bytes = version == 1 ? 2 : 4, at = 8 + length_bytes;
    if (data.size() < at) {
        n.broken = "NumPy file too short for its header";
        return n;
    }
    const std::size_t header_size = layout_le(data, 8, static_cast<int>(length_bytes));
    if (header_size > data.size() - at) {
        n.broken = "NumPy header runs past the end of the file";
        return n;
    }
    n.header = std::string(data.substr(at, header_size));
    n.samples_at = at + header_size;
    const std::string& h = n.header;
    const std::size_t descr = h.find("'descr': '");
    if (descr != std::string::npos) {
        const std::size_t from = descr + 10, to = h.find('\'', from);
        if (to != std::string::npos) n.descr = h.substr(from, to - from);
    }
    // Only an explicit False clears this; a header without the key counts as Fortran order.
    n.fortran_order = h.find("'fortran_order': False") == std::string::npos;
    const std::size_t shape = h.find("'shape': (");
    if (shape != std::string::npos) {
        std::size_t count = 0, digits = shape + 10;
        const std::size_t first_digit = digits;
        // Twelve digits at most, so the count cannot overflow.
        while (digits < h.size() && std::isdigit(static_cast<unsigned char>(h[digits])) && digits - first_digit < 12)
            count = count * 10 + static_cast<std::size_t>(h[digits++] - '0');
        // Only a one-dimensional shape sets the length: "(32768,)" gives 32768, while "(2, 3)" or
        // a count of 13 digits leaves it unset.
        if (digits != first_digit && h.compare(digits, 2, ",)") == 0) n.length = count;
    }
    return n;
}

}  // namespace tools
