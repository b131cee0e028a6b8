// The emulated board as GDB users meet it: gdb-multiarch in batch mode
// against quarnel-emu --gdb with the real image.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "programs.h"
#include "test_files.h"
#include "text_match.h"
#include "vcd_reader.h"

namespace {

constexpr const char* kFirmware = QUARNEL_FIRMWARE_ELF;

using test_programs::Child;

class UnderGdb : public ::testing::Test {
protected:
    // quarnel-emu --gdb on any free port, with `extra` options.
    void start(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {QUARNEL_EMU, "--gdb", "0", "--out", (dir / "out.csv").string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        emu = std::make_unique<Child>(argv, dir / "emu.err");
        ASSERT_TRUE(emu->read_until("\n", 60)) << emu->text();
        const auto m = text_match::search(emu->text(), "gdb server: 127\\.0\\.0\\.1:([0-9]+)");
        ASSERT_TRUE(m) << emu->text();
        port = (*m)[1];
    }

    // GDB in batch mode with the settings `make debug` loads and these
    // commands after `target remote`; with
    // `interrupt_after`, Ctrl-C (SIGINT to GDB, as a terminal sends it)
    // once that text has appeared.
    std::string gdb(const std::vector<std::string>& commands, const std::string& interrupt_after = {}) {
        std::vector<std::string> argv = {"gdb-multiarch", "-nx", "-batch", "-x", QUARNEL_GDB_SCRIPT, "-ex", "set pagination off",
                                         "-ex", "set confirm off", "-ex", "target " + target + " 127.0.0.1:" + port};
        for (const std::string& c : commands) {
            argv.push_back("-ex");
            argv.push_back(c);
        }
        argv.push_back(kFirmware);
        Child g(argv, {}, !interrupt_after.empty());
        if (!interrupt_after.empty()) {
            EXPECT_TRUE(g.read_until(interrupt_after, 60)) << g.text();
            // A Ctrl-C that lands before GDB waits on the board is lost, as
            // at a terminal: press it again until the board halts.
            do kill(g.pid(), SIGINT);
            while (!g.read_until("Program received signal", 0.2) && !g.ended());
        }
        std::string out = g.read_all();
        g.wait();
        return out;
    }

    std::string emu_log() const { return test_files::content(dir / "emu.err"); }

    const test_files::ScratchDir scratch{"quarnel-gdb"};
    const std::filesystem::path& dir = scratch.path();
    std::unique_ptr<Child> emu;
    std::string port;
    std::string target = "remote";   // or "extended-remote"
};

#define EXPECT_HAS(text, part) EXPECT_NE((text).find(part), std::string::npos) << "no \"" << (part) << "\" in:\n" << (text)

TEST_F(UnderGdb, BreakInTheSampleHandlerAndReadTheRecord) {
    start();
    const std::string out = gdb({"break ADC_IRQHandler", "continue", "continue", "print ResultsPointer",
                                 "print $xpsr & 0x1ff", "print/x Results[0] & 0xf0", "bt", "kill"});
    EXPECT_HAS(out, "Breakpoint 1, ADC_IRQHandler");
    EXPECT_HAS(out, "$1 = 2\n");
    EXPECT_HAS(out, "$2 = 34\n");   // exception 16 + 18, the converters' interrupt
    EXPECT_HAS(out, "$3 = 0x0\n");  // a record's first byte holds 4 bits only
    EXPECT_HAS(out, "<signal handler called>");   // GDB unwinds through the exception frame
    EXPECT_HAS(out, "main ()");
    EXPECT_EQ(emu->wait(), 0) << emu_log();
}

TEST_F(UnderGdb, WatchpointStopsAfterTheStoreThatChangedTheIndex) {
    start();
    const std::string out = gdb({"break ADC_IRQHandler", "continue", "delete", "watch ResultsPointer", "continue",
                                 "info symbol $pc", "kill"});
    EXPECT_HAS(out, "Hardware watchpoint 2: ResultsPointer");
    EXPECT_HAS(out, "Old value = 0\nNew value = 2\n");
    EXPECT_HAS(out, "ADC_IRQHandler + ");   // still in the handler that stored it
    EXPECT_EQ(emu->wait(), 0);
}

// Every read is seen, also of code the engine translated before the
// watchpoint was set and again after GDB stepped over the last hit.
TEST_F(UnderGdb, ReadWatchpointStopsAtEverySample) {
    start();
    const std::string out = gdb({"break ADC_IRQHandler", "continue", "continue", "delete", "rwatch ResultsPointer",
                                 "continue", "continue", "continue", "kill"});
    EXPECT_HAS(out, "Hardware read watchpoint 2: ResultsPointer\n\nValue = 2\n");
    EXPECT_HAS(out, "Hardware read watchpoint 2: ResultsPointer\n\nValue = 4\n");
    EXPECT_HAS(out, "Hardware read watchpoint 2: ResultsPointer\n\nValue = 6\n");
    EXPECT_EQ(out.find("USART3_IRQHandler"), std::string::npos) << out;
    EXPECT_EQ(emu->wait(), 0);
}

TEST_F(UnderGdb, StepiAndWrittenRegistersAndMemoryTakeEffect) {
    start();
    // At the reset vector: ldr r0, =_estack; mov sp, r0.
    const std::string out = gdb({"x/2i $pc", "stepi", "print/x $pc", "set $r0 = 0x2001fff0", "stepi",
                                 "print/x $sp", "break ADC_IRQHandler", "continue", "set var ResultsPointer = 100",
                                 "continue", "print ResultsPointer", "kill"});
    const auto m = text_match::search(out, "=> 0x[0-9a-f]+ <Reset_Handler>:[^\n]*\n\\s+(0x[0-9a-f]+)");
    ASSERT_TRUE(m) << out;
    EXPECT_HAS(out, "$1 = " + (*m)[1] + "\n");   // one instruction on
    EXPECT_HAS(out, "$2 = 0x2001fff0\n");
    EXPECT_HAS(out, "$3 = 102\n");
    EXPECT_EQ(emu->wait(), 0);
}

TEST_F(UnderGdb, CtrlCHaltsTheRunningBoard) {
    start({"--seconds", "600"});   // runs for minutes unless halted
    // GDB in batch mode says nothing as it continues: the echo just before.
    const std::string out = gdb({"echo continuing\\n", "continue", "print (int)($pc != 0)", "kill"}, "continuing");
    EXPECT_HAS(out, "Program received signal SIGINT, Interrupt.");
    EXPECT_HAS(out, "$1 = 1\r\n");   // on a terminal
    EXPECT_EQ(emu->wait(), 0);
}

// As a probe's .gdbinit has it: `monitor reset halt`, and GDB shows the
// core at its reset vector without a flush by hand.
TEST_F(UnderGdb, MonitorResetHaltGivesAPowerOnBoard) {
    start();
    const std::string out =
        gdb({"monitor help", "break ADC_IRQHandler", "continue", "monitor reset halt", "info symbol $pc",
             "x/wx &ResultsPointer", "x/wx 0x40023808", "continue", "print ResultsPointer", "kill"});
    EXPECT_HAS(out, "monitor reset halt");   // the help
    EXPECT_HAS(out, "power-on reset: pc 0x");
    EXPECT_HAS(out, "Reset_Handler in section");
    EXPECT_HAS(out, ":\t0xa5a5a5a5\n");   // RAM as at power-up
    EXPECT_HAS(out, "0x40023808:\t0x00000000\n");   // RCC CFGR: back on HSI
    EXPECT_HAS(out, "$1 = 0\n");   // booted again: cleared by the start-up code
    EXPECT_EQ(emu->wait(), 0);
}

// An instruction put into SRAM reads DMA2's LISR, which the model lacks;
// then a fetch from where there is no memory faults.
TEST_F(UnderGdb, MonitorUnmodelledListsWhatTheFirmwareReachedAndTheFaults) {
    start();
    const std::string out = gdb({"monitor unmodelled", "break main", "continue", "set $r0 = 0x40026400",
                                 "set {short}0x20001000 = 0x6801",   // ldr r1, [r0]
                                 "set $pc = 0x20001000", "stepi", "print/x $r1", "set $pc = 0x30000000", "continue",
                                 "monitor unmodelled", "kill"});
    EXPECT_HAS(out, "nothing the board model does not cover has been met, and no fault\n");
    EXPECT_HAS(out, "$1 = 0x0\n");   // DMA2 as at reset
    EXPECT_HAS(out, "unmodelled: 4-byte read of DMA2 LISR (0x40026400), which gave 0x00000000: the model lacks DMA2, "
                    "which reads as at reset and takes writes; pc 0x20001000\n");
    EXPECT_HAS(out, "fault: BusFault at 0x30000000 (an instruction fetched where there is no memory): the core took "
                    "HardFault; pc 0x30000000\n");
    EXPECT_EQ(emu->wait(), 0);
    EXPECT_HAS(emu_log(), "quarnel-emu: unmodelled: 4-byte read of DMA2 LISR");
}

// In the sample handler, before it reads DR: the listing shows EOC set, and
// shows it again, as reading DR would have cleared it.
TEST_F(UnderGdb, MonitorPeripheralListsRegistersAndFieldsByNameWithoutSideEffects) {
    start();
    const std::string out = gdb({"break ADC_IRQHandler", "continue", "monitor peripheral ADC1", "monitor peripheral adc1",
                                 "monitor peripheral USART3", "monitor peripheral DMA2", "kill"});
    const auto sr = text_match::search(out, "\n  SR +0x[0-9a-f]{8} AWD=0 EOC=1 JEOC=0 JSTRT=0 STRT=1 OVR=0\n");
    ASSERT_TRUE(sr) << out;
    EXPECT_NE(out.find((*sr)[0], out.find((*sr)[0]) + 1), std::string::npos) << "EOC still set the second time:\n" << out;
    EXPECT_HAS(out, "ADC1 at 0x40012000\n");
    EXPECT_HAS(out, " EXTSEL=0xa EXTEN=0x1 SWSTART=0\n");   // TIM5 CC1, rising edge
    EXPECT_HAS(out, " DMA=0* ");
    EXPECT_HAS(out, "USART3 at 0x40004800\n  SR        0x000000c0 PE=0 FE=0 NF=0 ORE=0 IDLE=0 RXNE=0 TC=1 TXE=1 LBD=0 CTS=0\n");
    EXPECT_HAS(out, "  BRR       0x0000002d DIV_Fraction=0xd DIV_Mantissa=0x2\n");
    EXPECT_HAS(out, "  (* stored by the model, which does nothing with it)\n");
    EXPECT_HAS(out, "no modelled peripheral \"DMA2\": the chip has it, the board model does not; the model has TIM2");
    EXPECT_EQ(emu->wait(), 0);
}

// `monitor reset run` lets the board boot with GDB at its prompt; `monitor
// halt` stops it, and GDB reads where.
TEST_F(UnderGdb, MonitorResetRunThenHaltFindsTheBoardBooted) {
    start();
    // Each read halts the core for the moment; in between it boots.
    std::ofstream(dir / "wait.gdb") << "set $reads = 0\n"
                                       "while (*(unsigned *)0x40023808 & 0xc) != 8 && $reads < 100000\n"
                                       "  set $reads = $reads + 1\n"
                                       "end\n";
    const std::string out = gdb({"monitor reset run", "source " + (dir / "wait.gdb").string(), "monitor halt",
                                 "print (int)($pc != 0)", "print/x *(unsigned *)0x40023808 & 0xc", "kill"});
    EXPECT_HAS(out, "the core runs on its own");
    EXPECT_HAS(out, "halted: pc 0x");
    EXPECT_HAS(out, "$2 = 0x8\n");   // RCC CFGR SWS: running on the PLL
    EXPECT_EQ(out.find("rror"), std::string::npos) << out;
    EXPECT_EQ(emu->wait(), 0);
}

// What probe scripts read on connecting: the debug unit's ID code, the
// unique ID and the flash size, as on the chip.
TEST_F(UnderGdb, IdentificationRegistersReadAsTheChips) {
    start();
    const std::string out = gdb({"print/x *(unsigned *)0xE0042000 & 0xfff", "print/x *(unsigned *)0xE0042000 >> 16",
                                 "print *(unsigned short *)0x1FFF7A22", "x/3wx 0x1FFF7A10",
                                 "set *(unsigned *)0xE0042004 = 7", "print *(unsigned *)0xE0042004", "kill"});
    EXPECT_HAS(out, "$1 = 0x413\n");    // DEV_ID: STM32F405/407
    EXPECT_HAS(out, "$2 = 0x1007\n");   // REV_ID
    EXPECT_HAS(out, "$3 = 1024\n");     // KiB of flash
    EXPECT_HAS(out, "0x1fff7a10:\t0x001f0028\t0x41555111\t0x4c454e52\n");
    EXPECT_HAS(out, "$4 = 7\n");        // DBGMCU_CR takes the low-power debug bits
    EXPECT_EQ(out.find("Cannot access memory"), std::string::npos) << out;
    EXPECT_EQ(emu->wait(), 0);
}

TEST_F(UnderGdb, FaultAndLockUpHaltWithTheirReason) {
    start();
    const std::string out = gdb({"break main", "continue", "set $pc = 0x30000000", "continue",
                                 "print $xpsr & 0x1ff", "set $pc = 0x30000000", "continue", "kill"});
    EXPECT_HAS(out, "HardFault: the core took it at 0x30000000");
    EXPECT_HAS(out, "Program received signal SIGSEGV");
    EXPECT_HAS(out, "$1 = 3\n");   // in HardFault
    EXPECT_HAS(out, "lock-up: the core met a fault it could not take");
    EXPECT_EQ(emu->wait(), 0);
}

TEST_F(UnderGdb, LoadPutsTheImageIntoFlash) {
    start({"--elf", CORE_TEST_IMAGE});   // another image in flash to begin with
    const std::string out = gdb({"load", "compare-sections", "monitor reset", "maintenance flush register-cache",
                                 "break ADC_IRQHandler", "continue", "print ResultsPointer", "kill"});
    EXPECT_HAS(out, "Transfer rate");
    EXPECT_HAS(out, "matched.");
    EXPECT_EQ(out.find("MIS-MATCHED"), std::string::npos) << out;
    EXPECT_HAS(out, "Breakpoint 1, ADC_IRQHandler");
    EXPECT_HAS(out, "$1 = 0\n");
    EXPECT_EQ(emu->wait(), 0);
}

// With the exchange: the debugger stops the board in the sample handler,
// leaves, and the recording and the dump go on to the file.
TEST_F(UnderGdb, DetachLetsTheExchangeFinish) {
    start();
    const std::string out = gdb({"break ADC_IRQHandler", "continue", "delete", "detach"});
    EXPECT_HAS(out, "Breakpoint 1, ADC_IRQHandler");
    EXPECT_EQ(emu->wait(), 0) << emu_log();
    EXPECT_HAS(emu->read_all(), "wrote 32768 samples");
    std::ifstream csv(dir / "out.csv");
    int lines = 0;
    for (std::string l; std::getline(csv, l);) ++lines;
    EXPECT_EQ(lines, 1 + 32768);
    EXPECT_HAS(emu_log(), "debugger detached; the board runs on");
}

// Under extended-remote, `run` kills the board's run and starts it afresh,
// and after `kill` another `run` does; the server stays for it.
TEST_F(UnderGdb, ExtendedRemoteRunStartsTheBoardFromPowerUpAgainAndAgain) {
    start();
    target = "extended-remote";
    const std::string out = gdb({"break main", "run", "kill", "run", "delete", "detach"});
    std::size_t at_main = 0;
    for (std::size_t at = out.find("Breakpoint 1, main ()"); at != std::string::npos; at = out.find("Breakpoint 1, main ()", at + 1))
        ++at_main;
    EXPECT_EQ(at_main, 2u) << out;
    EXPECT_EQ(out.find("Remote connection closed"), std::string::npos) << out;
    // Detached, the board runs the exchange to its end.
    EXPECT_EQ(emu->wait(), 0) << emu_log();
    EXPECT_HAS(emu->read_all(), "wrote 32768 samples");
}

// A trace runs on under the debugger: device time stands still while the
// core is halted, and a reset in the handler ends handler mode there.
TEST_F(UnderGdb, TraceFollowsTheBoardThroughHaltsAndAReset) {
    const std::string vcd = (dir / "run.vcd").string();
    start({"--trace", vcd});
    const std::string out = gdb({"break ADC_IRQHandler", "continue", "monitor reset", "delete", "detach"});
    EXPECT_HAS(out, "ADC_IRQHandler ()");   // the stop at the breakpoint
    EXPECT_EQ(emu->wait(), 0) << emu_log();
    EXPECT_HAS(emu_log(), "wrote a trace");
    const vcd_test::Dump d = vcd_test::read(test_files::content(vcd));
    ASSERT_TRUE(d.errors.empty()) << d.errors.front();
    // The breakpoint: the first conversion's handler, entered once before the
    // reset ended it; then the boot again and the whole exchange.
    const auto entered = d.edges("handler_mode", true), left = d.edges("handler_mode", false);
    ASSERT_GE(entered.size(), 2u);
    ASSERT_GE(left.size(), 1u);
    const auto pa0 = d.edges("PA0_TIM5_CH1", true);
    ASSERT_GE(pa0.size(), 2u);
    EXPECT_LT(pa0[0], entered[0]);
    EXPECT_LT(left[0], pa0[1]);   // the reset, before the next conversion
    EXPECT_FALSE(d.level_at("ADC_IRQ_active", left[0]));
    EXPECT_EQ(d.edges("USART3_IRQ_active", true).size(), 65536u + 2u);
    EXPECT_EQ(d.edges("PD14_LD5_red", true).size(), 1u);   // LD5 over the dump
}

}  // namespace

namespace {

// quarnel-emu --gdb serving the serial line, stopped by a signal: it says
// what ended the run and how the line went, as --pty does, and goes at once.
struct StopCase {
    const char* name;
    int signal;
    // gdb-multiarch when the signal comes: none, at its prompt with the core
    // halted, or with the core running on its own (`monitor resume`).
    enum class Gdb { none, holds_the_core, lets_it_run } gdb;
    const char* said;
};

class GdbServerStopped : public ::testing::TestWithParam<StopCase> {};

TEST_P(GdbServerStopped, SaysWhatEndedItAndHowTheLineWent) {
    const StopCase& c = GetParam();
    const test_files::ScratchDir scratch{"quarnel-gdb-stop"};
    Child emu({QUARNEL_EMU, "--gdb", "0"}, scratch.path() / "emu.err");
    // The signal may come as soon as the port is named.
    ASSERT_TRUE(emu.read_until("\n", 60)) << emu.text();
    const auto m = text_match::search(emu.text(), "gdb server: 127\\.0\\.0\\.1:([0-9]+)");
    ASSERT_TRUE(m) << emu.text();
    if (c.gdb != StopCase::Gdb::none) {
        // GDB at its prompt when quarnel-emu is told to stop; GDB's detach as
        // it quits may come in before quarnel-emu runs again.
        const std::string signal = "shell kill -" + std::to_string(c.signal) + " " + std::to_string(emu.pid());
        std::vector<std::string> gdb = {"gdb-multiarch", "-nx", "-batch", "-ex", "set confirm off", "-ex",
                                        "target remote 127.0.0.1:" + (*m)[1]};
        if (c.gdb == StopCase::Gdb::lets_it_run) gdb.insert(gdb.end(), {"-ex", "monitor resume"});
        gdb.insert(gdb.end(), {"-ex", signal, kFirmware});
        test_programs::run_program(gdb);
    } else {
        kill(emu.pid(), c.signal);
    }
    emu.read_all();   // to its end: a generous bound on the going
    ASSERT_TRUE(emu.ended());
    EXPECT_EQ(emu.wait(), 0);
    const std::string log = test_files::content(scratch.path() / "emu.err");
    EXPECT_HAS(log, std::string("quarnel-emu: ") + c.said);
    // The line's summary; the core never ran, unless let.
    if (c.gdb != StopCase::Gdb::lets_it_run) {
        EXPECT_HAS(log, "quarnel-emu: stopped after 0.000 device seconds in ");
    }
    EXPECT_HAS(log, "; 0 bytes from the host, 0 to it\n");
    EXPECT_EQ(log.find("the debugger ended the run"), std::string::npos) << log;
    EXPECT_EQ(log.find("the board runs on"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, GdbServerStopped,
    // Before the core first halts for a debugger the note after the ';' is not there yet.
    ::testing::Values(StopCase{"sigint", SIGINT, StopCase::Gdb::none, "SIGINT ended the run"},
                      StopCase{"sigterm", SIGTERM, StopCase::Gdb::none, "SIGTERM ended the run"},
                      StopCase{"sigint_under_gdb", SIGINT, StopCase::Gdb::holds_the_core,
                               "SIGINT ended the run; the debugger that held the core was cut off\n"},
                      StopCase{"sigterm_under_gdb", SIGTERM, StopCase::Gdb::holds_the_core,
                               "SIGTERM ended the run; the debugger that held the core was cut off\n"},
                      StopCase{"sigterm_with_the_core_let_run_under_gdb", SIGTERM, StopCase::Gdb::lets_it_run,
                               "SIGTERM ended the run; the attached debugger was cut off\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// `make debug` as a person ends it, on a terminal of its own, with GDB's
// commands in batch mode: afterwards no emulator is left and its port is free
// for the next one.
struct DebugEnd {
    const char* name;
    std::vector<std::string> commands;   // after `target remote`
    enum class Then { nothing, ctrl_c, close_terminal } then;
    const char* emulator_said;           // its last words in the log
};

class MakeDebug : public ::testing::TestWithParam<DebugEnd> {};

// Processes whose command line names `word`.
std::vector<std::string> processes_naming(const std::string& word) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end while it is read (ESRCH): it then names nothing.
        std::string line;
        if (const int fd = ::open((entry.path() / "cmdline").c_str(), O_RDONLY); fd >= 0) {
            char buffer[4096];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) line.append(buffer, static_cast<std::size_t>(n));
            ::close(fd);
        }
        for (char& c : line)
            if (c == '\0') c = ' ';
        if (line.find(word) != std::string::npos) found.push_back(name + ": " + line);
    }
    return found;
}

// What the next quarnel-emu needs of the port.
bool port_free(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    ::close(fd);
    return ok;
}

TEST_P(MakeDebug, LeavesNoEmulatorRunningHoweverGdbEnds) {
    const DebugEnd& c = GetParam();
    const test_files::ScratchDir scratch{"quarnel-make-debug"};
    // The image under a name of this test's own, which the emulator's command line carries.
    const std::filesystem::path elf = scratch.path() / "Quarnel.elf";
    std::filesystem::copy_file(kFirmware, elf);
    std::string gdb_args = "-batch";
    for (const std::string& command : c.commands) gdb_args += " -ex " + test_programs::quoted(command);
    // make expands a '$' on its command line too: a person writes $$pc.
    for (std::size_t at = gdb_args.find('$'); at != std::string::npos; at = gdb_args.find('$', at + 2)) gdb_args.insert(at, "$");
    Child make(test_programs::without_make_server(
                   {"make", "-s", "--no-print-directory", "-C", QUARNEL_SOURCE_DIR, "-o", "firmware", "-o", "emulator",
                    "debug", std::string("EMU=") + QUARNEL_EMU, "ELF=" + elf.string(), "GDB_PORT=0",
                    "DEBUG_LOG=" + (scratch.path() / "emu.log").string(), "GDB_ARGS=" + gdb_args}),
               {}, true);
    ASSERT_TRUE(make.read_until("serial port:", 60)) << make.text();
    const auto m = text_match::search(make.text(), "gdb server: 127\\.0\\.0\\.1:([0-9]+)");
    ASSERT_TRUE(m) << make.text();
    const int port = std::stoi((*m)[1]);
    if (c.then != DebugEnd::Then::nothing) {
        ASSERT_TRUE(make.read_until("continuing", 60)) << make.text();
        if (c.then == DebugEnd::Then::ctrl_c) {
            // A Ctrl-C before GDB waits on the board is lost: again until it halts.
            do make.type("\x03");
            while (!make.read_until("Program received signal SIGINT", 0.2) && !make.ended());
        } else {
            make.hang_up();
        }
    }
    const std::optional<int> status = make.wait_for(60);
    ASSERT_TRUE(status.has_value()) << "make debug still runs:\n" << make.text();
    // Gone as make returns (its shell waits for it); a generous bound all the same.
    std::vector<std::string> left = processes_naming(elf.string());
    for (int k = 0; k < 100 && !left.empty(); ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        left = processes_naming(elf.string());
    }
    EXPECT_TRUE(left.empty()) << left.front() << "\n" << make.text();
    EXPECT_TRUE(port_free(port)) << port;
    EXPECT_HAS(test_files::content(scratch.path() / "emu.log"), c.emulator_said);
    // A Ctrl-C meant for GDB is no failure of make's.
    EXPECT_EQ(make.text().find("make: ***"), std::string::npos) << make.text();
    if (c.then == DebugEnd::Then::nothing && c.commands.size() > 1) {
        EXPECT_HAS(make.text(), "Reset_Handler in section");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, MakeDebug,
    ::testing::Values(DebugEnd{"quit", {"break main", "continue", "monitor reset halt", "info symbol $pc"}, DebugEnd::Then::nothing,
                               "SIGTERM ended the run"},
                      DebugEnd{"ctrl_c_then_quit", {"echo continuing\\n", "continue"}, DebugEnd::Then::ctrl_c,
                               "SIGTERM ended the run"},
                      DebugEnd{"closed_terminal", {"echo continuing\\n", "continue"}, DebugEnd::Then::close_terminal,
                               "SIGTERM ended the run"},
                      DebugEnd{"kill", {"kill"}, DebugEnd::Then::nothing, "the debugger ended the run"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
