// quarnel-emu --trace in short runs on the pseudo-terminal, with no host
// attached: the window and the subset a user asks for, read back by
// sigrok-cli as well as strictly.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "programs.h"
#include "test_files.h"
#include "vcd_reader.h"

namespace {

constexpr double kSamplePeriod = 8401 / 84e6;

test_programs::Printed quarnel_emu(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {QUARNEL_EMU, "--elf", QUARNEL_FIRMWARE_ELF};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_programs::run_program(argv);
}

class TraceRequest : public ::testing::Test {
protected:
    std::string path(const char* name) const { return (scratch.path() / name).string(); }
    const test_files::ScratchDir scratch{"quarnel-trace"};
};

TEST_F(TraceRequest, AWindowHoldsItsStretchOfDeviceTimeAndSigrokReadsIt) {
    const std::string vcd = path("window.vcd");
    const auto r = quarnel_emu({"--pty", "--seconds", "0.06", "--trace", vcd, "--trace-from", "0.02", "--trace-to", "0.05"});
    ASSERT_EQ(r.status, 0) << r.out;
    const vcd_test::Dump d = vcd_test::read(test_files::content(vcd));
    ASSERT_TRUE(d.errors.empty()) << d.errors.front();
    EXPECT_EQ(d.first_time, 20'000'000'000u);
    EXPECT_EQ(d.last_time, 50'000'000'000u);
    EXPECT_EQ(d.vars.size(), 13u);
    const auto pa0 = d.edges("PA0_TIM5_CH1", true);
    EXPECT_NEAR(static_cast<double>(pa0.size()), 0.03 / kSamplePeriod, 1.0);

    // sigrok's timing decoder measures the trigger's period in the window.
    // The pulse is one 84 MHz tick wide, so the file is read at 1 GHz: the
    // window keeps that to 30 million samples.
    const auto t = test_programs::run_program({QUARNEL_SIGROK_CLI, "-I", "vcd:downsample=1000", "-i", vcd, "-P",
                                               "timing:data=PA0_TIM5_CH1:edge=rising", "-A", "timing=time"});
    ASSERT_EQ(t.status, 0) << t.out;
    EXPECT_EQ(t.out.find("sr:"), std::string::npos) << t.out.substr(0, 500);   // no complaint from the reader
    std::istringstream lines(t.out);
    std::size_t periods = 0;
    for (std::string line; std::getline(lines, line);) {
        double us = 0;
        if (std::sscanf(line.c_str(), "timing-1: %lf μs", &us) != 1) continue;
        ++periods;
        EXPECT_NEAR(us, kSamplePeriod * 1e6, 0.0015) << line;   // read to the nanosecond
    }
    EXPECT_GE(periods + 2, pa0.size()) << t.out.substr(0, 500);
}

TEST_F(TraceRequest, ASubsetHoldsOnlyTheSignalsNamed) {
    const std::string vcd = path("subset.vcd");
    const auto r = quarnel_emu({"--pty", "--seconds", "0.03", "--trace", vcd, "--trace-pins", "PA0,PD15,handler_mode"});
    ASSERT_EQ(r.status, 0) << r.out;
    const vcd_test::Dump d = vcd_test::read(test_files::content(vcd));
    ASSERT_TRUE(d.errors.empty()) << d.errors.front();
    std::vector<std::string> names;
    for (const auto& [name, v] : d.vars) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"PA0_TIM5_CH1", "PD15_LD6_blue", "handler_mode"}));
    EXPECT_EQ(d.first_time, 0u);
    // The power-up recording's interrupts, one a conversion.
    const auto pa0 = d.edges("PA0_TIM5_CH1", true), handler = d.edges("handler_mode", true);
    EXPECT_GT(pa0.size(), 100u);
    EXPECT_NEAR(static_cast<double>(handler.size()), static_cast<double>(pa0.size()), 1.0);

    const auto bits = test_programs::run_program({QUARNEL_SIGROK_CLI, "-I", "vcd:downsample=100000", "-i", vcd,
                                                  "-O", "bits:width=0", "--samples", "10"});
    ASSERT_EQ(bits.status, 0) << bits.out;
    for (const char* name : {"PA0_TIM5_CH1:", "PD15_LD6_blue:", "handler_mode:"})
        EXPECT_NE(bits.out.find(name), std::string::npos) << bits.out.substr(0, 500);
}

// GTKWave opens the save file written beside the trace (the trace found
// through it alone), with the signals in their groups and PA2 drawn as an
// analogue trace that is unknown until the first conversion.
TEST_F(TraceRequest, GTKWaveOpensTheSaveFileBesideTheTraceWithTheSignalsGrouped) {
    const std::string vcd = path("run.vcd"), gtkw = path("run.gtkw"), tcl = path("look.tcl");
    const auto r = quarnel_emu({"--pty", "--seconds", "0.03", "--trace", vcd});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("gtkwave " + gtkw), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" kB)"), std::string::npos) << r.out;   // not "(0.0 MB)"
    test_files::write(tcl,
                      "for {set i 0} {$i < [gtkwave::getTotalNumTraces]} {incr i} {\n"
                      "  puts \"trace [gtkwave::getTraceNameFromIndex $i] [format %x [gtkwave::getTraceFlagsFromIndex $i]]\"\n"
                      "}\n"
                      "gtkwave::setMarker 1000000000\n"
                      "puts \"PA2 at 1 ms: [gtkwave::getTraceValueAtMarkerFromName internal.PA2_ADC2_IN2]\"\n"
                      "gtkwave::setMarker 25000000000\n"
                      "puts \"PA2 at 25 ms: [gtkwave::getTraceValueAtMarkerFromName internal.PA2_ADC2_IN2]\"\n"
                      "gtkwave::/File/Quit\n");
    // From another folder: the save file names the trace by its whole path.
    const auto g = test_programs::run_program({"sh", "-c", "cd / && " + test_programs::quoted(QUARNEL_XVFB_RUN) + " -a " +
                                                               test_programs::quoted(QUARNEL_GTKWAVE) + " -S " +
                                                               test_programs::quoted(tcl) + " " + test_programs::quoted(gtkw)});
    ASSERT_EQ(g.status, 0) << g.out;
    std::vector<std::string> rows;
    std::istringstream lines(g.out);
    double before = 0, after = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("trace ", 0) == 0) rows.push_back(line.substr(6));
        std::sscanf(line.c_str(), "PA2 at 1 ms: %lf", &before);
        std::sscanf(line.c_str(), "PA2 at 25 ms: %lf", &after);
    }
    const std::vector<std::string> expected = {
        "USART3 800200", "PC10_USART3_TX 28", "PC11_USART3_RX 28", "USART3 1000200",
        "Sampling 800200", "PA0_TIM5_CH1 28", "PA2_ADC2_IN2 8028", " 20000", " 20000", " 20000", " 20000", "Sampling 1000200",
        "LEDs 800200", "PD12_LD4_green 28", "PD13_LD3_orange 28", "PD14_LD5_red 28", "PD15_LD6_blue 28", "LEDs 1000200",
        "Interrupts 800200", "ADC_IRQ_pending 28", "ADC_IRQ_active 28", "USART3_IRQ_pending 28", "USART3_IRQ_active 28",
        "handler_mode 28", "Interrupts 1000200"};
    EXPECT_EQ(rows, expected) << g.out;
    EXPECT_TRUE(std::isnan(before)) << g.out;   // unknown, not 0 V
    EXPECT_GT(after, 0.3) << g.out;             // the default signal, sampled
    EXPECT_LT(after, 3.0) << g.out;
}

// A save file that GTKWave wrote (a view someone arranged and saved) stays;
// one that quarnel-emu wrote is made anew for the new trace.
TEST_F(TraceRequest, ASaveFileSomeoneArrangedIsKept) {
    const std::string vcd = path("run.vcd"), gtkw = path("run.gtkw");
    test_files::write(gtkw, "[*] GTKWave Analyzer v3.3.118 (w)1999-2023 BSI\n@28\npins.PD15_LD6_blue\n");
    const auto kept = quarnel_emu({"--pty", "--seconds", "0.01", "--trace", vcd, "--trace-pins", "PD15"});
    ASSERT_EQ(kept.status, 0) << kept.out;
    EXPECT_EQ(test_files::content(gtkw), "[*] GTKWave Analyzer v3.3.118 (w)1999-2023 BSI\n@28\npins.PD15_LD6_blue\n");
    EXPECT_NE(kept.out.find("kept " + gtkw), std::string::npos) << kept.out;

    std::filesystem::remove(gtkw);
    ASSERT_EQ(quarnel_emu({"--pty", "--seconds", "0.01", "--trace", vcd, "--trace-pins", "PD15"}).status, 0);
    ASSERT_EQ(quarnel_emu({"--pty", "--seconds", "0.01", "--trace", vcd, "--trace-pins", "PC10,PD14"}).status, 0);
    const std::string ours = test_files::content(gtkw);
    EXPECT_NE(ours.find("pins.PC10_USART3_TX"), std::string::npos) << ours;
    EXPECT_EQ(ours.find("PD15"), std::string::npos) << ours;   // the earlier run's view is gone
}

// The command quarnel-emu prints after a trace decodes the dump with
// sigrok-cli as it stands, in a few seconds: the downsampling is in it.
TEST_F(TraceRequest, ThePrintedSigrokCommandDecodesTheDump) {
    const std::string vcd = path("dump.vcd"), dump = path("dump.bin");
    const auto r = quarnel_emu({"--out", dump, "--trace", vcd, "--trace-from", "3.39", "--trace-to", "3.43"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::size_t at = r.out.find("sigrok-cli ");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::vector<std::string> argv;
    std::istringstream words(r.out.substr(at, r.out.find('\n', at) - at));
    for (std::string w; words >> w;) argv.push_back(w);
    argv[0] = QUARNEL_SIGROK_CLI;
    const auto d = test_programs::run_program(argv);
    ASSERT_EQ(d.status, 0) << d.out.substr(0, 500);
    std::string bytes;
    std::istringstream lines(d.out);
    for (std::string line; std::getline(lines, line);) {
        unsigned value = 0;
        if (std::sscanf(line.c_str(), "uart-1: %2x", &value) == 1) bytes.push_back(static_cast<char>(value));
    }
    const std::string received = test_files::content(dump);
    EXPECT_GT(bytes.size(), 2500u);   // 0.03 s of the dump at 93,333 bytes a second
    EXPECT_TRUE(received.compare(0, bytes.size(), bytes) == 0) << bytes.size() << " bytes decoded";
}

// `--trace /dev/stdout | ...`: the pipe carries the trace alone; the port's
// name, which stdout would otherwise give, goes to stderr.
TEST_F(TraceRequest, ATraceOnStdoutIntoAPipeIsTheDumpAloneAndThePortIsNamedOnStderr) {
    const std::string command = test_programs::quoted(QUARNEL_EMU) + " --elf " + test_programs::quoted(QUARNEL_FIRMWARE_ELF) +
                                " --pty --seconds 0.03 --trace /dev/stdout --trace-pins PA0,PD15 | cat";
    const test_programs::Outcome r = test_programs::run({"sh", "-c", command});
    ASSERT_EQ(r.status, 0) << r.err;
    const vcd_test::Dump d = vcd_test::read(r.out);
    ASSERT_TRUE(d.errors.empty()) << d.errors.front() << "\n" << r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 300));
    EXPECT_GT(d.edges("PA0_TIM5_CH1", true).size(), 100u);
    EXPECT_NE(r.err.find("serial port: /dev/pts/"), std::string::npos) << r.err;
}

TEST_F(TraceRequest, ARunStoppedByCtrlCLeavesTheOldTraceAndNoPartOfTheNewOne) {
    const std::string vcd = path("old.vcd");
    test_files::write(vcd, "an older trace\n");
    const std::vector<std::string> args = {QUARNEL_EMU, "--elf", QUARNEL_FIRMWARE_ELF, "--out", path("rec.csv"),
                                           "--seconds", "600", "--trace", vcd};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    // Stopped part way (the run would take minutes), once the new trace's
    // file beside the old one holds a part of it: before that, the only
    // file there may be the brief one that checks the folder can be written.
    auto trace_under_way = [&] {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(scratch.path(), ec))
            // A file gone between the listing and the look (the brief one) has no size: ec says so.
            if (const auto size = e.file_size(ec); !ec && e.path().filename() != "old.vcd" && size > 0) return true;
        return false;
    };
    for (int k = 0; k < 1000 && !trace_under_way(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(trace_under_way()) << "no trace written within 10 s";
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(test_files::content(vcd), "an older trace\n");
    EXPECT_EQ(test_files::files_in(scratch.path()), std::vector<std::string>{"old.vcd"});
}

}  // namespace
