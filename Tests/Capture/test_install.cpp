// What a user gets from the build: `cmake --install` puts both tools and
// their manual pages under a prefix, the tools say their version, every
// option a tool lists in --help has its place in the manual page (as groff
// renders it, without a warning), and `make run` takes a signal written with
// spaces after its commas.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "programs.h"
#include "test_files.h"
#include "text_match.h"

namespace fs = std::filesystem;

namespace {

using test_programs::run_program;
using test_programs::without_make_server;

std::set<std::string> long_options(const std::string& text) {
    std::set<std::string> found;
    for (const auto& option : text_match::search_all(text, "--[a-z][a-z0-9-]*"))
        found.insert(option[0]);
    return found;
}

TEST(Install, PutsTheToolsAndTheirManualPagesUnderThePrefix) {
    const test_files::ScratchDir prefix("quarnel-install");
    const auto installed = run_program({"cmake", "--install", QUARNEL_BINARY_DIR, "--prefix", prefix.path().string()});
    ASSERT_EQ(installed.status, 0) << installed.out;

    EXPECT_TRUE(fs::exists(prefix.path() / "share/quarnel/quarnel.gdb"));   // for gdb-multiarch -x
    for (const std::string tool : {"quarnel-capture", "quarnel-emu", "quarnel-analyze"}) {
        SCOPED_TRACE(tool);
        const fs::path program = prefix.path() / "bin" / tool;
        const fs::path page = prefix.path() / "share/man/man1" / (tool + ".1");
        ASSERT_TRUE(fs::exists(program));
        ASSERT_TRUE(fs::exists(page));
        const auto version = run_program({program.string(), "--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, tool + " " + QUARNEL_VERSION_TEXT + "\n");

        // Rendered as `man` would, every warning on; groff's hyphens come out plain in ASCII.
        const auto rendered = run_program({"groff", "-man", "-Tascii", "-P-c", "-P-b", "-P-u", "-ww", page.string()});
        EXPECT_EQ(rendered.status, 0);
        EXPECT_EQ(rendered.out.find("warning"), std::string::npos) << rendered.out;
        EXPECT_NE(rendered.out.find("EXIT STATUS"), std::string::npos);
        const std::set<std::string> in_page = long_options(rendered.out);
        for (const std::string& option : long_options(run_program({program.string(), "--help"}).out))
            EXPECT_TRUE(in_page.contains(option)) << option << " is not in the manual page";
    }
}

// `man quarnel-capture` after `cmake --install`: man finds the pages beside
// the prefix's bin on PATH, with no MANPATH; and `man -l` reads each page
// from the source tree before anything is installed.
TEST(Install, ManFindsThePagesOnceInstalledAndReadsThemFromTheSourceBefore) {
    const test_files::ScratchDir prefix("quarnel-install-man");
    ASSERT_EQ(run_program({"cmake", "--install", QUARNEL_BINARY_DIR, "--prefix", prefix.path().string()}).status, 0);
    const std::string path = (prefix.path() / "bin").string() + ":/usr/local/bin:/usr/bin:/bin";
    for (const std::string tool : {"quarnel-capture", "quarnel-emu", "quarnel-analyze"}) {
        SCOPED_TRACE(tool);
        const auto found = run_program({"env", "-u", "MANPATH", "PATH=" + path, "man", "-w", tool});
        EXPECT_EQ(found.status, 0) << found.out;
        EXPECT_EQ(found.out, (prefix.path() / "share/man/man1" / (tool + ".1")).string() + "\n");
        const auto shown = run_program({"env", "-u", "MANPATH", "PATH=" + path, "MANPAGER=cat", "MANWIDTH=80", "man", tool});
        EXPECT_EQ(shown.status, 0) << shown.out;
        EXPECT_NE(shown.out.find("EXIT STATUS"), std::string::npos) << shown.out.substr(0, 400);
    }
    for (const char* page : {"Programs/Capture/quarnel-capture.1", "Programs/Emu/quarnel-emu.1", "Programs/Analyze/quarnel-analyze.1"}) {
        const auto read = run_program({"env", "MANPAGER=cat", "MANWIDTH=80", "man", "-l", (fs::path(QUARNEL_SOURCE_DIR) / page).string()});
        EXPECT_EQ(read.status, 0) << page << ": " << read.out;
        EXPECT_NE(read.out.find("EXIT STATUS"), std::string::npos) << page;
    }
}

TEST(MakeRun, TakesASignalWithSpacesAfterItsCommas) {
    if (!fs::exists(QUARNEL_FIRMWARE_ELF)) GTEST_FAIL() << "no firmware image at " << QUARNEL_FIRMWARE_ELF;
    const test_files::ScratchDir scratch("quarnel-make-run");
    const fs::path out = scratch.path() / "rec.csv", plot = scratch.path() / "rec.png";
    // What `make run` would run, as it would run it; the builds before it are
    // the suite's own.
    const auto plan = run_program(without_make_server({"make", "-s", "-n", "--no-print-directory", "-C", QUARNEL_SOURCE_DIR,
                                                       "run", "SIGNAL=sine:freq=440, amp=1", "OUT=" + out.string(),
                                                       "PLOT=" + plot.string()}));
    ASSERT_EQ(plan.status, 0) << plan.out;
    const std::string emu = "build/host/bin/quarnel-emu ";
    const std::size_t at = plan.out.rfind(emu);
    ASSERT_NE(at, std::string::npos) << plan.out;
    // The emulator of the build under test stands in for the host build's.
    const std::string run_line = test_programs::quoted(QUARNEL_EMU) + " " +
                                 plan.out.substr(at + emu.size(), plan.out.find('\n', at) - at - emu.size());
    const auto ran = run_program({"sh", "-c", std::string("cd ") + test_programs::quoted(QUARNEL_SOURCE_DIR) + " && " + run_line});
    ASSERT_EQ(ran.status, 0) << run_line << "\n" << ran.out;
    EXPECT_NE(ran.out.find("440 Hz sine of 1 V"), std::string::npos) << ran.out;
    EXPECT_EQ(test_files::files_in(scratch.path()), (std::vector<std::string>{"rec.csv", "rec.png"}));
}

}  // namespace
