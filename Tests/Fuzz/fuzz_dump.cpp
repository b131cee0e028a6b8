// The dump decoder on any bytes from the line, and every file format
// written from what it decodes: whole records only, the ones above 12 bits
// named, and the raw file the same bytes again.
#include <span>
#include <stdexcept>
#include <string>

#include "fuzz_check.h"
#include "tools/dump_format.h"
#include "tools/formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    tools::Decoded d;
    try {
        d = tools::decode_dump(bytes);
    } catch (const std::invalid_argument&) {
        FUZZ_CHECK(size % 2 == 1, "%zu bytes refused", size);
        return 0;
    }
    FUZZ_CHECK(size % 2 == 0, "%zu bytes are not whole records", size);
    FUZZ_CHECK(d.records.size() == size / 2, "%zu records from %zu bytes", d.records.size(), size);
    std::size_t next_bad = 0;
    for (std::size_t k = 0; k < d.records.size(); ++k) {
        FUZZ_CHECK(d.records[k] == (bytes[2 * k] << 8 | bytes[2 * k + 1]), "record %zu", k);
        const bool listed = next_bad < d.bad.size() && d.bad[next_bad] == k;
        FUZZ_CHECK(listed == (d.records[k] > tools::kFullScale), "record %zu = %u listed %d", k, d.records[k], listed);
        if (listed) ++next_bad;
    }
    FUZZ_CHECK(next_bad == d.bad.size(), "bad records listed twice or out of order");

    const std::string raw = tools::raw(d.records);
    FUZZ_CHECK(raw == std::string(reinterpret_cast<const char*>(data), size), "raw file differs from the dump");
    for (const tools::Format f : {tools::Format::csv, tools::Format::wav, tools::Format::npy, tools::Format::sr})
        FUZZ_CHECK(!tools::encode(f, d.records).empty(), "empty %s file", std::string(tools::name_of(f)).c_str());
    return 0;
}
