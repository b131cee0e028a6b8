// What the capture tool makes of the bytes a recorder sends: records, the
// ones that cannot be 12-bit values, and the files written from them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/dump_format.h"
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

TEST_F(OutputFiles, ALinkStaysALinkAndAPipeIsWrittenAsItIs) {
    // A link to the latest run: the run's file gets the bytes.
    fs::create_directory(dir / "runs");
    std::ofstream(dir / "runs" / "rec.csv") << "old";
    fs::create_symlink("runs/rec.csv", dir / "latest.csv");
    tools::check_writable((dir / "latest.csv").string());
    tools::write_replacing((dir / "latest.csv").string(), "new");
    EXPECT_TRUE(fs::is_symlink(dir / "latest.csv"));
    EXPECT_EQ(content(dir / "runs" / "rec.csv"), "new");
    EXPECT_EQ(files_in(dir / "runs"), std::vector<std::string>{"rec.csv"});

    // A pipe (as /dev/stdout is under a shell's "|"): its reader gets the
    // bytes, and the pipe stays, also when a file is dropped unfinished.
    const fs::path pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);   // a writer's open then goes through
    ASSERT_GE(reader, 0);
    tools::check_writable(pipe.string());
    tools::write_replacing(pipe.string(), "through the pipe");
    char buffer[64];
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "through the pipe");
    { tools::ReplacingFile dropped(pipe.string()); }
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{"latest.csv", "pipe", "runs"}));
}

// A run killed between its write and its rename leaves its new file beside
// the output; the next one for that output removes those nobody writes.
TEST_F(OutputFiles, ANewFileLeftByAKilledRunIsRemovedByTheNextOne) {
    auto leftover = [&](const std::string& name, int age_seconds) {
        const fs::path p = dir / name;
        std::ofstream(p) << "a complete recording";
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
        return p;
    };
    leftover(".rec.csv.a1B2c3", 60);                 // a killed run's
    leftover(".rec.csv.Xy9876", 3600);
    leftover(".rec.csv.young1", 0);                  // perhaps a writer that has not locked it yet
    leftover(".rec.csv.bak", 60);                    // not one of ours
    leftover(".other.csv.a1B2c3", 60);               // another output's
    const fs::path held = leftover(".rec.csv.held00", 60);
    const int writer = ::open(held.c_str(), O_RDONLY);   // a run still writing it
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);

    tools::write_replacing((dir / "rec.csv").string(), "new");
    ::close(writer);
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{".other.csv.a1B2c3", ".rec.csv.bak", ".rec.csv.held00",
                                                       ".rec.csv.young1", "rec.csv"}));
    EXPECT_EQ(content(dir / "rec.csv"), "new");
}

TEST_F(OutputFiles, CheckingAPlaceLeavesNoFileThere) {
    tools::check_writable((dir / "rec.csv").string());
    EXPECT_TRUE(files_in(dir).empty());
}

}  // namespace
