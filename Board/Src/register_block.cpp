/*
 * Builds readable names for registers: word_name() numbers the words of a multi-word entry, and
 * field_names() lists the fields a bit mask touches.
 */
#include "board/register_table.h"

#include <cstdlib>
#include <cstring>

namespace board {

// Counting starts from the range's first number: word 1 of "SHPR1..3" is "SHPR2". Without a range,
// k itself is appended.
std::string word_name(const char* name, std::uint32_t words, std::uint32_t k) {
    if (words <= 1) return name;
    const char* range = std::strstr(name, "..");
    if (!range) return name + std::to_string(k);
    const char* digits = range;
    while (digits > name && digits[-1] >= '0' && digits[-1] <= '9') --digits;
    const std::string prefix(name, digits);
    return prefix + std::to_string(std::atoi(digits) + static_cast<int>(k));
}

std::string RegisterBlock::field_names(std::uint32_t offset, std::uint32_t mask) const {
    RegisterView v;
    std::string names;
    if (view(offset, v))
        for (const Field& f : v.fields)
            if (f.mask() & mask) names += (names.empty() ? "" : ", ") + std::string(f.name);
    return names;
}

}  // namespace board
