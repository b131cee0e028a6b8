// A sigrok session file is a ZIP archive: "version", an INI-style
// "metadata" naming the device's channels and rate, and the samples of each
// analog channel as little-endian 32-bit floats in "analog-1-<channel>-<chunk>".
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "tools/dump_format.h"
#include "tools/formats.h"
#include "tools/little_endian.h"

namespace tools {
namespace {

std::uint32_t crc32(std::string_view bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char b : bytes) c = table[(c ^ static_cast<unsigned char>(b)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

struct Member {
    std::string name;
    std::string data;
};

// A ZIP archive of stored (uncompressed) members, dated 1980-01-01 so the
// same recording always gives the same bytes.
std::string zip_stored(const std::vector<Member>& members) {
    constexpr std::uint32_t kDosDate = (0 << 9) | (1 << 5) | 1, kDosTime = 0;
    std::string out, directory;
    for (const Member& m : members) {
        const std::uint32_t crc = crc32(m.data), size = static_cast<std::uint32_t>(m.data.size());
        const auto offset = static_cast<std::uint32_t>(out.size());
        const auto name_size = static_cast<std::uint32_t>(m.name.size());
        auto common = [&](std::string& s) {
            put_le(s, 10, 2);         // version needed: 1.0
            put_le(s, 0, 2);          // flags
            put_le(s, 0, 2);          // stored
            put_le(s, kDosTime, 2);
            put_le(s, kDosDate, 2);
            put_le(s, crc, 4);
            put_le(s, size, 4);       // compressed
            put_le(s, size, 4);       // uncompressed
            put_le(s, name_size, 2);
            put_le(s, 0, 2);          // extra field
        };
        put_le(out, 0x04034B50, 4);   // local file header
        common(out);
        out += m.name;
        out += m.data;

        put_le(directory, 0x02014B50, 4);   // central directory entry
        put_le(directory, 0x031E, 2);       // made by: Unix, 3.0
        common(directory);
        put_le(directory, 0, 2);            // comment
        put_le(directory, 0, 2);            // disk
        put_le(directory, 0, 2);            // internal attributes
        put_le(directory, 0100644u << 16, 4);   // external: a plain file, rw-r--r--
        put_le(directory, offset, 4);
        directory += m.name;
    }
    const auto directory_at = static_cast<std::uint32_t>(out.size());
    const auto count = static_cast<std::uint32_t>(members.size());
    out += directory;
    put_le(out, 0x06054B50, 4);   // end of central directory
    put_le(out, 0, 2);
    put_le(out, 0, 2);
    put_le(out, count, 2);
    put_le(out, count, 2);
    put_le(out, static_cast<std::uint32_t>(directory.size()), 4);
    put_le(out, directory_at, 4);
    put_le(out, 0, 2);            // comment
    return out;
}

}  // namespace

std::string sigrok_session(std::span<const std::uint16_t> records, std::string_view more_metadata) {
    std::string samples;
    samples.reserve(records.size() * 4);
    for (const std::uint16_t r : records) {
        const auto v = static_cast<float>(volts(r));
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        put_le(samples, bits, 4);
    }
    const std::string metadata = "[device 1]\nsamplerate=" + std::to_string(kWholeHzRate) +
                                 " Hz\ntotal analog=1\nanalog1=PA2\n" +
                                 (more_metadata.empty() ? std::string() : "\n" + std::string(more_metadata));
    return zip_stored({{"version", "2"}, {"metadata", metadata}, {"analog-1-1-1", samples}});
}

}  // namespace tools
