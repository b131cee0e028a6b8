// Little-endian fields, as the WAV, NumPy and ZIP formats lay them out.
#pragma once

#include <cstdint>
#include <string>

namespace tools {

inline void put_le(std::string& out, std::uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
}

}  // namespace tools
