// What the capture tool makes of the bytes a recorder sends: records, the
// ones that cannot be 12-bit values, the picture drawn from them and the
// files they are written to.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "capture/dump.h"
#include "tools/replacing_file.h"
#include "line.h"
#include "test_files.h"

namespace fs = std::filesystem;
using test_files::content;
using test_files::files_in;

namespace {

struct DecodeCase {
    const char* name;
    std::vector<std::uint8_t> dump;
    std::vector<std::uint16_t> records;
    std::vector<std::size_t> bad;
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, ReadsRecordsHighByteFirstAndNamesTheOnesAbove12Bits) {
    const tools::Decoded d = tools::decode_dump(GetParam().dump);
    EXPECT_EQ(d.records, GetParam().records);
    EXPECT_EQ(d.bad, GetParam().bad);
}

INSTANTIATE_TEST_SUITE_P(
    Dumps, Decode,
    ::testing::Values(
        DecodeCase{"ZeroMidAndFullScale", {0x00, 0x00, 0x01, 0x23, 0x0F, 0xFF}, {0, 291, 4095}, {}},
        DecodeCase{"TopBitsSetAtTwoIndices", {0x00, 0x05, 0x10, 0x00, 0x0F, 0xFF, 0xFF, 0xFF}, {5, 0x1000, 4095, 0xFFFF}, {1, 3}},
        // 0x0123 0x0FFF 0x00.. with the first byte lost on the line.
        DecodeCase{"DumpOneByteOffAfterALostByte", {0x23, 0x0F, 0xFF, 0x00}, {0x230F, 0xFF00}, {0, 1}},
        DecodeCase{"Empty", {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeOddLength, IsRefusedWithTheByteCount) {
    const std::vector<std::uint8_t> three{0x00, 0x01, 0x02};
    try {
        tools::decode_dump(three);
        FAIL() << "three bytes decoded";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("3 bytes"), std::string::npos) << e.what();
    }
}

// The y coordinates of the waveform's polyline.
std::vector<double> trace_heights(const std::string& svg) {
    const std::size_t at = svg.find("points=\"", svg.find("<polyline"));
    if (at == std::string::npos) return {};
    const std::size_t from = at + 8, to = svg.find('"', from);
    std::vector<double> ys;
    std::istringstream points(svg.substr(from, to - from));
    for (std::string p; points >> p;) ys.push_back(std::stod(p.substr(p.find(',') + 1)));
    return ys;
}

TEST(Plot, SquareWaveShowsTwoLevelsTheHigherCodeAbove) {
    std::vector<std::uint16_t> square(tools::kDumpRecords);
    for (std::size_t k = 0; k < square.size(); ++k) square[k] = (k / 100) % 2 ? 3289 : 806;
    const std::vector<double> ys = trace_heights(capture::svg(square, "square"));
    const std::set<double> levels(ys.begin(), ys.end());
    ASSERT_EQ(levels.size(), 2u);
    const double high = *levels.begin(), low = *levels.rbegin();   // SVG y grows downwards
    EXPECT_LT(high, low);
    EXPECT_GT(std::count(ys.begin(), ys.end(), high), 100);
    EXPECT_GT(std::count(ys.begin(), ys.end(), low), 100);
}

TEST(Plot, OneSampleSpikeInAWholeRecordingStillShows) {
    std::vector<std::uint16_t> flat(tools::kDumpRecords, 0);
    flat[12345] = 4095;
    const std::vector<double> ys = trace_heights(capture::svg(flat, "spike"));
    const std::set<double> levels(ys.begin(), ys.end());
    EXPECT_EQ(levels.size(), 2u);
    EXPECT_LT(ys.size(), tools::kDumpRecords / 4) << "the picture should be reduced to pixel columns";
}

class OutputFiles : public ::testing::Test {
protected:
    const test_files::ScratchDir scratch{"capture-files"};
    const fs::path& dir = scratch.path();
};

TEST_F(OutputFiles, NewContentReplacesTheOldFileAndNothingElseIsLeft) {
    std::ofstream(dir / "rec.csv") << "old";
    tools::write_replacing((dir / "rec.csv").string(), "new content");
    EXPECT_EQ(content(dir / "rec.csv"), "new content");
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"rec.csv"});
}

TEST_F(OutputFiles, AFailedWriteNamesThePathAndLeavesTheFolderAsItWas) {
    fs::create_directories(dir / "taken" / "inside");   // a non-empty folder where the file should go
    std::ofstream(dir / "keep.csv") << "old";
    for (const fs::path& target : {dir / "taken", dir / "missing" / "rec.csv"}) {
        try {
            tools::write_replacing(target.string(), "new");
            ADD_FAILURE() << "wrote " << target;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("cannot write " + target.string()), std::string::npos) << e.what();
        }
        EXPECT_THROW(tools::check_writable(target.string()), std::runtime_error) << target;
    }
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{"keep.csv", "taken"}));
    EXPECT_EQ(files_in(dir / "taken"), std::vector<std::string>{"inside"});
    EXPECT_EQ(content(dir / "keep.csv"), "old");
}

TEST_F(OutputFiles, CheckingAPlaceLeavesNoFileThere) {
    tools::check_writable((dir / "rec.csv").string());
    EXPECT_TRUE(files_in(dir).empty());
}

}  // namespace
