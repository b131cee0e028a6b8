// Whole numbers as the commands' options take them (--frames, --gdb,
// --cycles-per-instruction, --plot-size, a signal's seed): any way of
// writing a number, as long as it is whole and in the option's range.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "tools/number.h"

namespace {

struct WholeCase {
    const char* text;
    std::int64_t lowest, highest;
    std::optional<std::int64_t> read;
};

TEST(WholeNumber, IsTakenInRangeWrittenAnyWayAndRefusedOtherwise) {
    const WholeCase cases[] = {
        {"40", 1, 100, 40},        {"4e1", 1, 100, 40},         {"40.0", 1, 100, 40},
        {"+7", 1, 100, 7},         {"1", 1, 100, 1},            {"100", 1, 100, 100},
        {"0", 1, 100, std::nullopt}, {"101", 1, 100, std::nullopt}, {"-1", 0, 100, std::nullopt},
        {"1.5", 1, 100, std::nullopt}, {"99.999", 1, 100, std::nullopt},
        {"", 1, 100, std::nullopt}, {"abc", 1, 100, std::nullopt}, {"12abc", 1, 100, std::nullopt},
        {"inf", 1, 100, std::nullopt}, {"nan", 1, 100, std::nullopt}, {"1e400", 1, 100, std::nullopt},
        {"4294967295", 0, 4294967295, 4294967295}, {"4294967296", 0, 4294967295, std::nullopt},
        {"65535", 0, 65535, 65535}, {"0", 0, 65535, 0},
    };
    for (const WholeCase& c : cases)
        EXPECT_EQ(tools::parse_whole_number(c.text, c.lowest, c.highest), c.read)
            << "\"" << c.text << "\" in " << c.lowest << " to " << c.highest;
}

}  // namespace
