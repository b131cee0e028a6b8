// The server on the packet level, against the real image on the emulated
// board: what a debugger that sends anything at all gets back.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emulator/emulator.h"
#include "gdb/board_target.h"
#include "gdb/packet.h"
#include "remote_client.h"

namespace {

using gdb_test::RemoteClient;

constexpr const char* kFirmware = QUARNEL_FIRMWARE_ELF;
constexpr std::uint32_t kResultsPointer = 0x20000020;   // checked against the image below
constexpr std::uint32_t kTim5Cnt = 0x40000C24, kCpuid = 0xE000ED00, kRccCfgr = 0x40023808;

std::string hex_word(std::uint32_t v) { return gdb::le_hex(v, 4); }

std::uint32_t word(const std::string& le) { return static_cast<std::uint32_t>(*gdb::parse_le_hex(le, 4)); }

std::string read_request(std::uint32_t address, std::uint32_t n) {
    char b[32];
    std::snprintf(b, sizeof b, "m%x,%x", address, n);
    return b;
}

// The image on the board with the server, run in a thread of its own as
// quarnel-emu runs it: the core halted at its reset vector until a
// debugger lets it go, then up to `seconds` of device time.
class Served : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(emu.address_of("ResultsPointer"), kResultsPointer); }
    void TearDown() override {
        // A debugger that leaves lets the board run to its end.
        client.reset();
        if (runner.joinable()) runner.join();
    }

    // Starts the board (for `seconds` of device time, as the test has set
    // them) and attaches a client.
    RemoteClient& connect() {
        runner = std::thread([this, limit = seconds] {
            try {
                emu.run_until_seconds(limit);
            } catch (const gdb::Killed&) {
                killed = true;
            }
            finished = true;
        });
        client = std::make_unique<RemoteClient>(target.port());
        return *client;
    }

    // Runs to the sample handler's first instruction with a breakpoint.
    void to_sample_handler(RemoteClient& c) {
        const std::uint32_t handler = emu.address_of("ADC_IRQHandler");
        char z[40];
        std::snprintf(z, sizeof z, "Z1,%x,2", handler);
        ASSERT_EQ(c.ask(z), "OK");
        const auto stop = c.ask("c");
        ASSERT_TRUE(stop.has_value());
        EXPECT_EQ(stop->substr(0, 3), "T05");
        EXPECT_EQ(word(*c.ask("pf")), handler);
        std::snprintf(z, sizeof z, "z1,%x,2", handler);
        ASSERT_EQ(c.ask(z), "OK");
    }

    double seconds = 0.02;
    emulator::Emulator emu{kFirmware};
    gdb::BoardTarget target{emu, 0};
    std::thread runner;
    std::unique_ptr<RemoteClient> client;
    std::atomic<bool> finished{false}, killed{false};
};

TEST_F(Served, WaitsAtTheResetVectorAndDescribesTheCore) {
    RemoteClient& c = connect();
    const std::string features = *c.ask("qSupported:multiprocess+;swbreak+;hwbreak+;xmlRegisters=arm");
    for (const char* f : {"PacketSize=4000", "qXfer:features:read+", "qXfer:memory-map:read+", "swbreak+"})
        EXPECT_NE(features.find(f), std::string::npos) << f;
    EXPECT_EQ(c.ask("?")->substr(0, 3), "T05");
    EXPECT_EQ(word(*c.ask("pf")), emu.read_word(4) & ~1u);   // the reset vector
    EXPECT_EQ(word(*c.ask("pd")), emu.read_word(0));         // SP from word 0

    std::string xml;
    for (std::uint32_t at = 0;;) {   // in pieces, as GDB reads it
        char q[64];
        std::snprintf(q, sizeof q, "qXfer:features:read:target.xml:%x,100", at);
        const std::string part = *c.ask(q);
        ASSERT_FALSE(part.empty());
        xml += part.substr(1);
        at += static_cast<std::uint32_t>(part.size() - 1);
        if (part[0] == 'l') break;
        ASSERT_EQ(part[0], 'm');
    }
    for (const char* s : {"org.gnu.gdb.arm.m-profile", "org.gnu.gdb.arm.vfp", "name=\"xpsr\"", "name=\"msp\"",
                          "name=\"primask\"", "name=\"basepri\"", "name=\"faultmask\"", "name=\"control\"",
                          "name=\"d15\"", "name=\"fpscr\""})
        EXPECT_NE(xml.find(s), std::string::npos) << s;
    const std::string map = *c.ask("qXfer:memory-map:read::0,fff");
    EXPECT_EQ(map[0], 'l');
    EXPECT_NE(map.find("<memory type=\"flash\" start=\"0x08000000\" length=\"0x10000\">"), std::string::npos) << map;
    EXPECT_NE(map.find("<property name=\"blocksize\">0x4000</property>"), std::string::npos);
    EXPECT_NE(map.find("<memory type=\"ram\" start=\"0x20000000\" length=\"0x20000\"/>"), std::string::npos);
    EXPECT_EQ(c.ask("qXfer:features:read:other.xml:0,100"), "E00");
    ASSERT_EQ(c.ask("D"), "OK");
}

// Checksums and framing: a damaged packet is answered '-' and not acted on;
// the debugger's retry then works.
TEST_F(Served, DamagedPacketsAreRefusedAndRetried) {
    RemoteClient& c = connect();
    c.send_raw("$Pd=00000000#00");   // would move SP: checksum wrong
    auto e = c.next();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->kind, gdb::ReaderEvent::Kind::nack);
    EXPECT_EQ(word(*c.ask("pd")), emu.read_word(0));   // not acted on
    // One longer than the server takes would come again as long: it is
    // received and answered with an error, not asked for again.
    c.send_raw("$" + std::string(gdb::kMaxPayload + 1, '0') + "#00");
    e = c.next();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->kind, gdb::ReaderEvent::Kind::ack);
    e = c.next();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->kind, gdb::ReaderEvent::Kind::packet);
    EXPECT_EQ(e->payload, "E.packet longer than the 16384 bytes quarnel-emu takes (PacketSize)");
    c.send_raw("+");
    // A reply that came to us damaged is sent again on '-'.
    c.send_raw(gdb::frame("pf"));
    while ((e = c.next()) && e->kind != gdb::ReaderEvent::Kind::packet) {
    }
    ASSERT_TRUE(e.has_value());
    const std::string first = e->payload;
    c.send_raw("-");
    while ((e = c.next()) && e->kind != gdb::ReaderEvent::Kind::packet) {
    }
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->payload, first);
    c.send_raw("+");
    // Without acknowledgements after QStartNoAckMode.
    ASSERT_EQ(c.ask("QStartNoAckMode"), "OK");
    c.acks = false;
    EXPECT_EQ(word(*c.ask("pf")), word(first));
    ASSERT_EQ(c.ask("D"), "OK");
}

struct Exchange {
    const char* name;
    std::string ask;
    std::string reply;
};
void PrintTo(const Exchange& x, std::ostream* os) { *os << x.name; }

// Malformed, unknown and impossible requests get the protocol's empty or
// error reply, and the session goes on.
class BadRequests : public Served, public ::testing::WithParamInterface<Exchange> {};

TEST_P(BadRequests, AreAnsweredAndChangeNothing) {
    RemoteClient& c = connect();
    const std::string regs = *c.ask("g");
    EXPECT_EQ(c.ask(GetParam().ask), GetParam().reply);
    EXPECT_EQ(c.ask("g"), regs);
    EXPECT_EQ(c.ask("m20000000,4").value_or("").size(), 8u);   // still serving
    ASSERT_EQ(c.ask("D"), "OK");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadRequests,
    ::testing::Values(
        Exchange{"unknown_query", "qQuarnelNothing", ""}, Exchange{"unknown_v_packet", "vNothing", ""},
        Exchange{"read_without_length", "m20000000", "E01"}, Exchange{"read_not_hex", "mzz,4", "E01"},
        Exchange{"read_nothing_there", "m30000000,4", "E02"},
        Exchange{"read_past_end_of_sram", "m2001fffe,4", "E02"},
        Exchange{"read_wrapping_the_space", "mfffffffe,4", "E01"},
        Exchange{"read_peripheral_hole", "m40008000,4", "E02"},   // nothing on the chip between APB1 and APB2
        Exchange{"read_address_too_wide", "m100000000,4", "E01"},
        Exchange{"write_bad_hex", "M20000000,2:zz00", "E01"},
        Exchange{"write_length_mismatch", "M20000000,4:0000", "E01"},
        Exchange{"write_flash_plainly", "M08000000,4:00000000", "E02"},
        Exchange{"write_boot_alias", "X0,1:\x01", "E02"},
        Exchange{"write_nothing_there", "M30000000,4:00000000", "E02"},
        Exchange{"register_out_of_range", "p99", "E03"}, Exchange{"register_not_hex", "pq", "E01"},
        Exchange{"register_write_short", "P0=0100", "E01"},
        Exchange{"process_stack_refused", "P16=02000000", "E03"},   // CONTROL.SPSEL
        Exchange{"basepri_refused", "P14=10000000", "E03"},
        Exchange{"all_registers_short", "G0000", "E01"}, Exchange{"g_with_junk", "gx", "E01"},
        Exchange{"breakpoint_kind_unknown", "Z7,8000000,2", ""},
        Exchange{"breakpoint_malformed", "Z1;8000000", "E01"},
        Exchange{"breakpoint_nowhere", "Z1,30000000,2", "E03"},
        Exchange{"watchpoint_nowhere", "Z2,30000000,4", "E03"},
        Exchange{"watchpoint_zero_length", "Z2,20000000,0", "E01"},
        Exchange{"vcont_unknown_action", "vCont;x", "E01"},
        Exchange{"flash_erase_outside", "vFlashErase:20000000,4000", "E04"},
        Exchange{"flash_write_outside", "vFlashWrite:20000000:\x01\x02", "E04"},
        Exchange{"monitor_not_hex", "qRcmd,zz", "E01"},
        Exchange{"monitor_unknown", "qRcmd," + gdb::to_hex(std::string_view("format c:")), "E01"},
        Exchange{"empty_packet", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Served, MemoryAsTheCoreSeesIt) {
    RemoteClient& c = connect();
    // RAM holds the power-up fill until the start-up code clears it.
    EXPECT_EQ(c.ask("m20000020,4"), "a5a5a5a5");
    // Binary writes carry the bytes that must be escaped (the client's
    // framing escapes them as GDB does).
    ASSERT_EQ(c.ask("X20000100,6:" + std::string("#$}*\0\xff", 6)), "OK");
    EXPECT_EQ(c.ask("m20000100,6"), "23247d2a00ff");
    ASSERT_EQ(c.ask("M10000000,2:beef"), "OK");   // CCM RAM
    EXPECT_EQ(c.ask("m10000000,2"), "beef");
    // Flash at its own address and at the boot alias; the system space.
    EXPECT_EQ(c.ask("m8000000,8"), c.ask("m0,8"));
    EXPECT_EQ(word(*c.ask("me000ed00,4")), 0x410FC241u);   // CPUID
    EXPECT_EQ(word(*c.ask("m40023800,4")) & 0x3u, 0x3u);    // RCC CR: HSI on and ready at reset
    // A long read comes back whole or short, never past the packet size.
    const std::string big = *c.ask("m20000000,10000");
    EXPECT_GT(big.size(), 1000u);
    EXPECT_LE(big.size(), gdb::kMaxPayload);
    ASSERT_EQ(c.ask("D"), "OK");
}

TEST_F(Served, RegistersReadAndWritten) {
    RemoteClient& c = connect();
    const std::string all = *c.ask("g");
    // 23 words, 16 doubles, FPSCR.
    EXPECT_EQ(all.size(), 2u * (23 * 4 + 16 * 8 + 4));
    EXPECT_EQ(all.substr(15 * 8, 8), *c.ask("pf"));
    ASSERT_EQ(c.ask("P0=" + hex_word(0x12345678)), "OK");
    EXPECT_EQ(c.ask("p0"), hex_word(0x12345678));
    ASSERT_EQ(c.ask("P17=" + gdb::le_hex(0x400921FB54442D18ull, 8)), "OK");   // d0 = pi
    EXPECT_EQ(c.ask("p17"), gdb::le_hex(0x400921FB54442D18ull, 8));
    // D0 is S1:S0 to the core.
    EXPECT_EQ(emu.reg(emulator::s_reg(0)), 0x54442D18u);
    EXPECT_EQ(emu.reg(emulator::s_reg(1)), 0x400921FBu);
    // The exception number is the core's: a write keeps it (0, thread mode).
    ASSERT_EQ(c.ask("P10=" + hex_word(0xF1000022)), "OK");
    EXPECT_EQ(word(*c.ask("p10")), 0xF1000000u);
    // G writes what g read, back as it was.
    std::string changed = all;
    changed.replace(0, 8, hex_word(0xCAFEF00D));
    ASSERT_EQ(c.ask("G" + changed), "OK");
    EXPECT_EQ(c.ask("p0"), hex_word(0xCAFEF00D));
    ASSERT_EQ(c.ask("D"), "OK");
}

// A step is one instruction; the board moves on by that instruction only.
TEST_F(Served, StepsOneInstructionAndTimeStandsStillWhileHalted) {
    RemoteClient& c = connect();
    // Two steps, by 's' and by the vCont form GDB uses.
    for (const char* step : {"s", "vCont;s:1"}) {
        const std::uint32_t pc = word(*c.ask("pf"));
        const std::uint32_t first = word(*c.ask(read_request(pc, 4)));
        const bool wide = (first & 0xF800) >= 0xE800;   // a 32-bit Thumb instruction
        const auto stop = c.ask(step);
        ASSERT_TRUE(stop.has_value());
        EXPECT_EQ(stop->substr(0, 3), "T05");
        EXPECT_EQ(word(*c.ask("pf")), pc + (wide ? 4 : 2)) << step;
    }

    to_sample_handler(c);
    // TIM5 runs at 84 MHz while the core runs; with the core halted, many
    // round trips of wall time later it reads the same.
    const std::string count = *c.ask("m40000c24,4");
    for (int k = 0; k < 200; ++k) ASSERT_EQ(c.ask("m40000c24,4"), count);
    ASSERT_EQ(c.ask("D"), "OK");
}

TEST_F(Served, CtrlCHaltsARunningBoard) {
    seconds = 60;   // far more than the test takes: only the halt ends it early
    RemoteClient& c = connect();
    c.send_raw(gdb::frame("c"));
    auto e = c.next();   // its '+'
    ASSERT_TRUE(e.has_value());
    c.send_raw("\x03");
    const auto stop = c.next();
    ASSERT_TRUE(stop.has_value());
    ASSERT_EQ(stop->kind, gdb::ReaderEvent::Kind::packet);
    EXPECT_EQ(stop->payload.substr(0, 3), "T02");
    c.send_raw("+");
    EXPECT_FALSE(finished);
    ASSERT_EQ(c.ask("k"), std::nullopt);   // kill: no reply, the run ends
    runner.join();
    EXPECT_TRUE(killed);
}

// Kilobytes of memory the process holds.
long resident_kib() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    long kib = -1;
    char line[256];
    while (f && std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
    if (f) std::fclose(f);
    return kib;
}

// A debugger that keeps sending while the core runs: acks and noise are not
// kept, packets only up to a bound, and Ctrl-C behind it all still halts.
TEST_F(Served, BytesSentWhileTheCoreRunsAreNotHeldWithoutBound) {
    seconds = 600;   // only the halt ends it early
    RemoteClient& c = connect();
    c.send_raw(gdb::frame("c"));
    ASSERT_EQ(c.next()->kind, gdb::ReaderEvent::Kind::ack);
    const long before = resident_kib();
    const std::string acks(1 << 20, '+');
    for (int k = 0; k < 16; ++k) c.send_raw(acks);   // each byte had been an event kept for the halt
    std::string packets;
    for (int k = 0; k < 100; ++k) packets += gdb::frame("m20000020,4");
    c.send_raw(packets);
    c.send_raw("\x03");
    auto stop = c.next();
    ASSERT_TRUE(stop.has_value());
    ASSERT_EQ(stop->kind, gdb::ReaderEvent::Kind::packet);
    EXPECT_EQ(stop->payload.substr(0, 3), "T02");
    EXPECT_LT(resident_kib() - before, 64 * 1024) << "KiB more after 16 MiB of acks";
    c.send_raw("+");
    // The packets kept are answered in order, then what is asked now.
    c.send_raw(gdb::frame("?"));
    int answered = 0;
    for (auto e = c.next(); e; e = c.next()) {
        if (e->kind != gdb::ReaderEvent::Kind::packet) continue;
        c.send_raw("+");
        if (e->payload[0] == 'T') break;
        ++answered;
    }
    EXPECT_EQ(answered, 64);
    EXPECT_EQ(c.ask("k"), std::nullopt);
}

// Ctrl-C pressed as GDB continued comes in one read with the "c": it halts
// the run that packet starts.
TEST_F(Served, CtrlCRightBehindTheContinueHaltsTheRun) {
    seconds = 600;
    RemoteClient& c = connect();
    ASSERT_EQ(c.ask("?")->substr(0, 3), "T05");
    c.send_raw(gdb::frame("c") + "\x03");
    auto e = c.next();
    while (e && e->kind != gdb::ReaderEvent::Kind::packet) e = c.next();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->payload.substr(0, 3), "T02");
    c.send_raw("+");
    EXPECT_EQ(c.ask("k"), std::nullopt);
}

// GDB's watch on a RAM variable: translated code is dropped for it, and that
// costs no more memory than the code itself.
TEST_F(Served, WatchpointsOnRamCostLittleMemory) {
    RemoteClient& c = connect();
    const long before = resident_kib();
    ASSERT_EQ(c.ask("Z2,20000000,1"), "OK");
    EXPECT_LT(resident_kib() - before, 64 * 1024) << "KiB more after one watchpoint";
    for (std::uint32_t k = 1; k < 64; ++k) {
        char z[40];
        std::snprintf(z, sizeof z, "Z2,%x,1", 0x20000000 + 4 * k);
        ASSERT_EQ(c.ask(z), "OK") << z;
    }
    EXPECT_LT(resident_kib() - before, 64 * 1024) << "KiB more after 64 watchpoints";
    ASSERT_EQ(c.ask("D"), "OK");
}

TEST_F(Served, WatchpointOnAPeripheralRegisterStopsAfterTheAccess) {
    RemoteClient& c = connect();
    // The sample handler reads ADC2's data register.
    ASSERT_EQ(c.ask("Z3,4001214c,4"), "OK");
    const auto stop = c.ask("c");
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->substr(0, 3), "T05");
    EXPECT_NE(stop->find("rwatch:4001214c;"), std::string::npos) << *stop;
    EXPECT_NE(word(*c.ask("p10")) & 0x1FF, 0u);   // in a handler
    // The instruction before the PC is the load (a 16-bit ldr here or a 32-bit one).
    ASSERT_EQ(c.ask("z3,4001214c,4"), "OK");
    ASSERT_EQ(c.ask("D"), "OK");
}

// What one debugger can make the board hold is bounded (1024 breakpoints, 64
// watchpoints) by what is set, whatever it asked to remove that was never set.
TEST_F(Served, BreakAndWatchpointsAreBoundedByWhatIsSet) {
    struct Bound {
        char type;
        std::uint32_t base, step, most;
    };
    RemoteClient& c = connect();
    // Flash for the breakpoints; registers for the watchpoints, which need no
    // engine hook each (adding one costs tens of milliseconds).
    for (const Bound b : {Bound{'1', 0x08000000, 2, 1024}, Bound{'2', 0x40000000, 4, 64}}) {
        char z[40];
        auto ask = [&](char op, std::uint32_t k) {
            std::snprintf(z, sizeof z, "%c%c,%x,%x", op, b.type, b.base + b.step * k, b.step);
            return c.ask(z);
        };
        for (std::uint32_t k = 0; k < b.most; ++k) ASSERT_EQ(ask('Z', k), "OK") << z;
        for (int n = 0; n < 3; ++n) ASSERT_EQ(ask('z', b.most + 1), "OK");   // never set
        EXPECT_EQ(ask('Z', b.most), "E03") << z;
        ASSERT_EQ(ask('z', 0), "OK");
        EXPECT_EQ(ask('Z', b.most), "OK") << z;
    }
    ASSERT_EQ(c.ask("D"), "OK");
}

TEST_F(Served, MonitorResetIsAPowerOnReset) {
    seconds = 1;   // two boots
    RemoteClient& c = connect();
    to_sample_handler(c);
    EXPECT_NE(word(*c.ask("m40023808,4")), 0u);   // RCC CFGR: PLL switched in
    EXPECT_EQ(word(*c.ask("m20000020,4")), 0u);   // cleared by the start-up code
    ASSERT_EQ(c.ask("qRcmd," + gdb::to_hex(std::string_view("reset"))), "OK");
    EXPECT_NE(c.console.find("power-on reset"), std::string::npos) << c.console;
    EXPECT_EQ(word(*c.ask("pf")), emu.read_word(4) & ~1u);
    EXPECT_EQ(word(*c.ask("p10")), 0x01000000u);   // thread mode, Thumb
    EXPECT_EQ(word(*c.ask("m40023808,4")), 0u);   // on HSI as at power-up
    EXPECT_EQ(word(*c.ask("m20000020,4")), 0xA5A5A5A5u);
    EXPECT_EQ(word(*c.ask("m40000c00,4")), 0u);   // TIM5 CR1
    // And it boots again.
    to_sample_handler(c);
    EXPECT_EQ(word(*c.ask("m20000020,4")), 0u);
    EXPECT_EQ(c.ask("k"), std::nullopt);
}

// The forms probe servers take. `reset run` and `resume` let the core run
// on its own with GDB at its prompt: what GDB then asks is answered with
// the core halted for the moment, and it runs on after.
TEST_F(Served, MonitorResetRunResumeAndHaltAsWithAProbe) {
    seconds = 60;   // far more than the test takes
    RemoteClient& c = connect();
    auto monitor = [&](std::string_view command) { return c.ask("qRcmd," + gdb::to_hex(command)); };
    const std::uint32_t reset_pc = emu.read_word(4) & ~1u;
    // True when `address` reads something else within `asks` reads.
    auto changes = [&](const char* request, int asks) {
        const std::string first = *c.ask(request);
        for (int k = 0; k < asks; ++k)
            if (c.ask(request) != first) return true;
        return false;
    };
    ASSERT_EQ(monitor("help"), "OK");
    for (const char* form : {"monitor reset ", "monitor reset halt", "monitor reset run", "monitor halt",
                             "monitor resume"})
        EXPECT_NE(c.console.find(form), std::string::npos) << form << " is not in:\n" << c.console;

    ASSERT_EQ(monitor("reset run"), "OK");
    EXPECT_NE(c.console.find("the core runs on its own"), std::string::npos) << c.console;
    // The start-up code switches the PLL in and the sampling starts.
    bool booted = false;
    for (int k = 0; k < 20000 && !booted; ++k) booted = word(*c.ask("m40023808,4")) != 0;
    ASSERT_TRUE(booted) << "RCC CFGR never left HSI";
    EXPECT_TRUE(changes("m20000020,4", 20000)) << "ResultsPointer stood still";

    ASSERT_EQ(monitor("halt"), "OK");
    EXPECT_NE(c.console.find("halted: pc 0x"), std::string::npos) << c.console;
    EXPECT_FALSE(changes("m40000c24,4", 200)) << "TIM5's count went on while halted";

    ASSERT_EQ(monitor("resume"), "OK");
    EXPECT_TRUE(changes("m40000c24,4", 20000)) << "TIM5's count stood still";

    ASSERT_EQ(monitor("  reset   halt "), "OK");
    EXPECT_EQ(word(*c.ask("pf")), reset_pc);
    EXPECT_FALSE(changes("pf", 200)) << "the core left its reset vector";

    // GDB's own continue and Ctrl-C work as before.
    c.send_raw(gdb::frame("c"));
    ASSERT_TRUE(c.next().has_value());   // its '+'
    c.send_raw("\x03");
    const auto stop = c.next();
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->payload.substr(0, 3), "T02");
    c.send_raw("+");
    EXPECT_EQ(c.ask("k"), std::nullopt);
}

// The board run for a second on a thread of its own, as quarnel-emu --gdb
// runs it, and whether a stop signal ended it.
struct SignalledRun {
    explicit SignalledRun(emulator::Emulator& emu)
        : runner([this, &emu] {
              thread = static_cast<pid_t>(::syscall(SYS_gettid));
              try {
                  emu.run_until_seconds(1);
              } catch (const gdb::Killed& k) {
                  by_signal = k.by == gdb::Killed::By::signal;
                  what = k.what();
              }
              done = true;
          }) {}
    std::atomic<pid_t> thread{0};
    std::atomic<bool> done{false};
    std::string what;
    bool by_signal = false;
    std::thread runner;   // last, so it starts once the rest is made
};

// A stop signal whose handler ran just before the server began to wait (no
// debugger there yet) ends the wait, as one during it does: it is not missed.
TEST(ServerStop, ASignalBeforeTheWaitEndsTheRunAtOnce) {
    emulator::Emulator emu{kFirmware};
    gdb::BoardTarget target{emu, 0};
    volatile std::sig_atomic_t stop = SIGTERM;
    target.stop_on(&stop);
    SignalledRun run(emu);
    // A generous bound: without the flag looked at, the wait is for ever.
    for (int k = 0; k < 3000 && !run.done; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!run.done) {
        RemoteClient c(target.port());   // lets the stuck run go
        c.ask("k");
    }
    run.runner.join();
    EXPECT_TRUE(run.by_signal) << run.what;
    EXPECT_EQ(run.what, "no debugger was attached");
    EXPECT_EQ(emu.board().seconds(), 0.0) << "the core ran";
}

// The debugger's last words and a stop signal at once, as on a busy machine
// (GDB detaches as it quits, just after `shell kill`): the signal's handler
// has run when the server wakes to the bytes. They are not served, and the
// core does not run on.
struct LastWords {
    const char* name;
    const char* packet;   // nothing: it hangs up
    const char* said;
};

class ServerStopWith : public ::testing::TestWithParam<LastWords> {};

// The thread's system call, while it waits in one.
bool waits_in_ppoll(pid_t thread) {
    std::ifstream f("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    return f >> number && number == SYS_ppoll;
}

TEST_P(ServerStopWith, TheSignalGoesFirst) {
    const LastWords& w = GetParam();
    emulator::Emulator emu{kFirmware};
    gdb::BoardTarget target{emu, 0};
    volatile std::sig_atomic_t stop = 0;
    target.stop_on(&stop);
    SignalledRun run(emu);
    auto c = std::make_unique<RemoteClient>(target.port());
    ASSERT_EQ(c->ask("QStartNoAckMode"), "OK");
    c->acks = false;   // so that nothing more comes from it after a reply
    ASSERT_EQ(c->ask("?")->substr(0, 3), "T05");
    // The server waits on it, the core halted; then the handler sets the flag
    // (no signal interrupts that wait) and the bytes come.
    bool waiting = false;
    for (int k = 0; k < 3000 && !(waiting = run.thread != 0 && waits_in_ppoll(run.thread)); ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = SIGTERM;
    if (w.packet) {
        c->send_raw(gdb::frame(w.packet));
        EXPECT_TRUE(c->closed()) << "no reply comes";
    } else {
        c.reset();
    }
    run.runner.join();   // a board that ran on stops at 1 s
    ASSERT_TRUE(waiting) << "the server never waited on the debugger";
    EXPECT_TRUE(run.by_signal) << run.what;
    EXPECT_EQ(run.what, w.said);
    EXPECT_EQ(emu.board().seconds(), 0.0) << "the core ran";
}

INSTANTIATE_TEST_SUITE_P(
    Last, ServerStopWith,
    ::testing::Values(LastWords{"detach", "D", "the debugger that held the core was cut off"},
                      LastWords{"continue", "c", "the debugger that held the core was cut off"},
                      LastWords{"kill", "vKill;1", "the debugger that held the core was cut off"},
                      LastWords{"hang_up", nullptr, "the debugger that held the core had gone away"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Served, FlashProgrammedAsAProbeDoesIt) {
    RemoteClient& c = connect();
    ASSERT_EQ(c.ask("vFlashErase:080e0000,20000"), "OK");   // the last sector
    EXPECT_EQ(c.ask("m80e0000,4"), "ffffffff");
    ASSERT_EQ(c.ask("vFlashWrite:80e0000:" + std::string("\x12\x34#\0", 4)), "OK");
    ASSERT_EQ(c.ask("vFlashDone"), "OK");
    EXPECT_EQ(c.ask("m80e0000,4"), "123423" "00");
    // Programming only clears bits: 0x23 over 0x12 leaves 0x02.
    ASSERT_EQ(c.ask("vFlashWrite:80e0000:#"), "OK");
    EXPECT_EQ(c.ask("m80e0000,1"), "02");
    ASSERT_EQ(c.ask("D"), "OK");
}

TEST_F(Served, SecondDebuggerIsRefusedAndALeavingOneLetsTheBoardRun) {
    RemoteClient& first = connect();
    ASSERT_EQ(first.ask("?")->substr(0, 3), "T05");
    {
        RemoteClient second(target.port());   // the board halted, waiting on the first
        // What GDB sends first, and shows the text of an "E." reply to.
        EXPECT_EQ(second.ask("qSupported:swbreak+;hwbreak+"), "E.another debugger is attached to quarnel-emu; detach it first");
        EXPECT_TRUE(second.closed());
    }
    EXPECT_EQ(first.ask("m20000020,4"), "a5a5a5a5");   // the first goes on
    // It vanishes without a word: the board runs to the end of its run.
    client.reset();
    runner.join();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(killed);
    EXPECT_GE(emu.board().seconds(), seconds);
}

// A debugger that lets the core run, hangs up and dials again at once is
// the one attached, not a second one, however soon it comes back.
TEST_F(Served, ADebuggerThatReconnectsAtOnceIsTakenBack) {
    seconds = 600;
    connect();
    for (int k = 0; k < 20; ++k) {
        client->send_raw(gdb::frame("c"));
        ASSERT_EQ(client->next()->kind, gdb::ReaderEvent::Kind::ack);
        client = std::make_unique<RemoteClient>(target.port());   // the old one closed first
        const auto stop = client->ask("?");
        ASSERT_TRUE(stop.has_value()) << "attempt " << k;
        ASSERT_EQ(stop->substr(0, 1), "T") << "attempt " << k << ": " << *stop;
    }
    EXPECT_EQ(client->ask("k"), std::nullopt);
}

// Second debuggers that say nothing are refused beside the board, which the
// first goes on driving meanwhile.
TEST_F(Served, SilentSecondDebuggersAreRefusedWhileTheFirstGoesOn) {
    seconds = 600;
    RemoteClient& first = connect();
    first.send_raw(gdb::frame("c"));
    ASSERT_EQ(first.next()->kind, gdb::ReaderEvent::Kind::ack);
    std::vector<std::unique_ptr<RemoteClient>> silent;
    for (int k = 0; k < 12; ++k) silent.push_back(std::make_unique<RemoteClient>(target.port()));
    first.send_raw("\x03");
    const auto stop = first.next();
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->payload.substr(0, 3), "T02");
    first.send_raw("+");
    EXPECT_EQ(first.ask("m20000020,4")->size(), 8u);
    for (auto& s : silent) {
        auto e = s->next();
        while (e && e->kind != gdb::ReaderEvent::Kind::packet) e = s->next();
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->payload, "E.another debugger is attached to quarnel-emu; detach it first");
        EXPECT_TRUE(s->closed());
    }
    EXPECT_EQ(first.ask("k"), std::nullopt);
}

// The emulator works countdown loops (SUBS Rd, #1; BNE back) out at once;
// with a breakpoint in one, every pass stops there.
TEST_F(Served, BreakpointInACountdownLoopSeesEveryPass) {
    const std::uint32_t main_at = emu.address_of("main");
    const std::vector<std::uint8_t> code = emu.read_bytes(main_at, 0x400);
    std::uint32_t bne = 0;
    unsigned rd = 0;
    for (std::size_t k = 0; k + 4 <= code.size(); k += 2) {
        const unsigned first = code[k] | code[k + 1] << 8, second = code[k + 2] | code[k + 3] << 8;
        if ((first & 0xF8FF) == 0x3801 && second == 0xD1FD) {   // subs rN, #1; bne.n back to it
            bne = main_at + static_cast<std::uint32_t>(k) + 2;
            rd = (first >> 8) & 7;
            break;
        }
    }
    ASSERT_NE(bne, 0u) << "no countdown loop in main";
    RemoteClient& c = connect();
    char z[40];
    std::snprintf(z, sizeof z, "Z1,%x,2", bne);
    ASSERT_EQ(c.ask(z), "OK");
    char reg[8];
    std::snprintf(reg, sizeof reg, "p%x", rd);
    std::uint32_t before = 0;
    for (int pass = 0; pass < 3; ++pass) {
        const auto stop = c.ask("c");
        ASSERT_TRUE(stop.has_value());
        ASSERT_EQ(stop->substr(0, 3), "T05");
        EXPECT_EQ(word(*c.ask("pf")), bne);
        const std::uint32_t count = word(*c.ask(reg));
        if (pass > 0) {
            EXPECT_EQ(count, before - 1) << "pass " << pass;
        }
        before = count;
    }
    EXPECT_EQ(c.ask("k"), std::nullopt);
}

}  // namespace
