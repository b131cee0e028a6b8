/*
 * Turns a dump's bytes into 16-bit records and codes into volts; a record above full scale is kept
 * and its index noted, not refused.
 */
#include "tools/dump_format.h"

#include <stdexcept>
#include <string>

namespace tools {

Decoded decode_dump(std::span<const std::uint8_t> dump) {
    if (dump.size() % 2 != 0)
        throw std::invalid_argument("a dump of " + std::to_string(dump.size()) + " bytes is not whole records");
    Decoded d;
    d.records.reserve(dump.size() / 2);
    for (std::size_t k = 0; k < dump.size(); k += 2) {
        // High byte first: the bytes 0x08 0x00 give 0x0800, code 2048.
        const auto record = static_cast<std::uint16_t>(dump[k] << 8 | dump[k + 1]);
        if (record > kFullScale) d.bad.push_back(k / 2);
        d.records.push_back(record);
    }
    return d;
}

double volts(std::uint16_t code) { return code * kReferenceVolts / 4096.0; }

double step_middle_volts(double code) { return (code + 0.5) * kReferenceVolts / 4096; }

}  // namespace tools
