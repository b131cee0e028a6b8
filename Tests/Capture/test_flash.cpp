// `make flash` on a machine with no board: the dry run prints the command
// that would write the image, for each flasher, and refuses unknown ones.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct Flash {
    const char* name;
    const char* variables;
    int status;
    const char* printed;   // stdout, exactly
};

class FlashDryRun : public ::testing::TestWithParam<Flash> {};

TEST_P(FlashDryRun, PrintsTheFlasherCommandLine) {
    // Out of any outer make's job server, so the output is the recipe's alone.
    const std::string command = std::string("env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s --no-print-directory -C '") +
                                QUARNEL_SOURCE_DIR + "' flash DRY_RUN=1 " + GetParam().variables + " 2>/dev/null";
    std::FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    const int s = pclose(p);
    EXPECT_EQ(WIFEXITED(s) ? WEXITSTATUS(s) : -1, GetParam().status);
    EXPECT_EQ(out, GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(
    Flashers, FlashDryRun,
    ::testing::Values(
        Flash{"StFlashWritesTheBinaryAtTheStartOfFlash", "", 0,
              "st-flash --reset write build/firmware/Quarnel.bin 0x08000000\n"},
        Flash{"OpenOcdProgramsTheElfWithTheDiscoveryBoardFile", "FLASHER=openocd", 0,
              "openocd -f board/stm32f4discovery.cfg -c \"program build/firmware/Quarnel.elf verify reset exit\"\n"},
        Flash{"OpenOcdTakesAnotherBoardFile", "FLASHER=openocd OPENOCD_CFG=my-board.cfg", 0,
              "openocd -f my-board.cfg -c \"program build/firmware/Quarnel.elf verify reset exit\"\n"},
        Flash{"UnknownFlasherIsRefused", "FLASHER=jlink", 2, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
