// `make flash` on a machine with no board: the dry run prints the command
// that would write the image, for each flasher, and refuses unknown ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programs.h"

namespace {

struct Flash {
    const char* name;
    std::vector<std::string> variables;
    int status;
    const char* printed;   // stdout, exactly
};

class FlashDryRun : public ::testing::TestWithParam<Flash> {};

TEST_P(FlashDryRun, PrintsTheFlasherCommandLine) {
    std::vector<std::string> argv = {"make", "-s", "--no-print-directory", "-C", QUARNEL_SOURCE_DIR, "flash", "DRY_RUN=1"};
    argv.insert(argv.end(), GetParam().variables.begin(), GetParam().variables.end());
    const test_programs::Outcome r = test_programs::run(test_programs::without_make_server(argv));
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_EQ(r.out, GetParam().printed);
}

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

}  // namespace
