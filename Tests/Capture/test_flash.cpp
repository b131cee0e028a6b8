// `make flash` on a machine with no board: the dry run prints the command
// that would write the image, for each flasher, and refuses unknown ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programs.h"

namespace {

// Runs make on the source tree and judges it by exit status and printed text. FlashDryRun takes
// one Flash per case: its variables join a fixed command line, and its status and printed text are
// compared with what came back. The Make tests cover the bare command and JOBS, reading recipes
// from make -n instead of running them.
struct Flash {
    const char* name;
    std::vector<std::string> variables;
    int status;
    const char* printed;   // stdout, exactly
};

class FlashDryRun : public ::testing::TestWithParam<Flash> {};

TEST_P(FlashDryRun, PrintsTheFlasherCommandLine) {
    // Stdout is compared whole, so -s and --no-print-directory keep make's echoed recipes and
    // directory lines out of it. DRY_RUN=1 is a variable for the makefile, unlike -n: the recipe
    // itself still runs.
    std::vector<std::string> argv = {"make", "-s", "--no-print-directory", "-C", QUARNEL_SOURCE_DIR, "flash", "DRY_RUN=1"};
    argv.insert(argv.end(), GetParam().variables.begin(), GetParam().variables.end());
    const test_programs::Outcome r = test_programs::run(test_programs::without_make_server(argv));
    // GNU make exits with 2 when it stops on an error, as the jlink case expects.
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_EQ(r.out, GetParam().printed);
}

// Each name becomes a test name, so it must be unique and hold only letters, digits and
// underscores. The first case sets no variables and so pins the default flasher.
INSTANTIATE_TEST_SUITE_P(
    Flashers, FlashDryRun,
    ::testing::Values(
        Flash{"StFlashWritesTheBinaryAtTheStartOfFlash", {}, 0,
              "st-flash --reset write build/firmware/Quarnel.bin 0x08000000\n"},
        Flash{"OpenOcdProgramsTheElfWithTheDiscoveryBoardFile", {"FLASHER=openocd"}, 0,
              "openocd -f board/stm32f4discovery.cfg -c \"program build/firmware/Quarnel.elf verify reset exit\"\n"},
        Flash{"OpenOcdTakesAnotherBoardFile", {"FLASHER=openocd", "OPENOCD_CFG=my-board.cfg"}, 0,
              "openocd -f my-board.cfg -c \"program build/firmware/Quarnel.elf verify reset exit\"\n"},
        Flash{"UnknownFlasherIsRefused", {"FLASHER=jlink"}, 2, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A bare `make` lists the targets and builds nothing; JOBS sets how many
// compilers run, for the image as for the host side.
TEST(Make, ABareMakeListsTheTargetsAndRunsNothing) {
    const auto listed = test_programs::run(test_programs::without_make_server(
        {"make", "-s", "--no-print-directory", "-C", QUARNEL_SOURCE_DIR}));
    EXPECT_EQ(listed.status, 0) << listed.err;
    // The trailing space keeps longer words from matching: "make run " is not found in "make
    // runner".
    for (const char* target : {"make test ", "make run ", "make debug ", "make flash ", "JOBS=N "})
        EXPECT_NE(listed.out.find(target), std::string::npos) << target << "\n" << listed.out;
    // With -n make prints even recipe lines marked @, so a silenced build would show here.
    const auto would = test_programs::run(test_programs::without_make_server({"make", "-n", "--no-print-directory", "-C", QUARNEL_SOURCE_DIR}));
    EXPECT_EQ(would.status, 0) << would.err;
    EXPECT_EQ(would.out.find("cmake"), std::string::npos) << would.out;
    EXPECT_EQ(would.out.find("ctest"), std::string::npos) << would.out;
}

TEST(Make, JobsReachesEveryBuild) {
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"firmware", {"cmake --build --preset firmware -j 3"}},
        {"host", {"cmake --build --preset host -j 3"}},
        {"test", {"cmake --build --preset firmware -j 3", "cmake --build --preset host -j 3", "ctest --preset host -j 3"}}};
    for (const auto& [target, lines] : cases) {
        const auto would = test_programs::run(test_programs::without_make_server(
            {"make", "-n", "--no-print-directory", "-C", QUARNEL_SOURCE_DIR, target, "JOBS=3"}));
        EXPECT_EQ(would.status, 0) << would.err;
        // Looks for presence only: order and further lines are not checked.
        for (const std::string& line : lines) EXPECT_NE(would.out.find(line), std::string::npos) << target << ": " << line << "\n" << would.out;
    }
}

}  // namespace
