// A recording played back on the emulated board with the exchange that made
// it records the same values, sample for sample: the replay's sample 0 lines
// up with each recording's first sample, whenever the recording starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "bench/serial_adapter.h"
#include "emulator/emulator.h"
#include "exchange/bench_line.h"
#include "signals/replay.h"
#include "signals/signal_file.h"
#include "test_files.h"
#include "tools/dump_format.h"
#include "tools/formats.h"

namespace fs = std::filesystem;

namespace {

constexpr double kPause = 3.3;   // from "a" to "b", as the host program waits

std::vector<std::uint16_t> dump_records(emulator::Emulator&, exchange::BenchLine& host) {
    host.send('b');
    std::vector<std::uint8_t> dump;
    std::string lost;
    exchange::receive(host, host, nullptr, dump, tools::kDumpBytes, 1.0, 1.5, lost);
    EXPECT_EQ(dump.size(), tools::kDumpBytes);
    dump.resize(dump.size() & ~std::size_t{1});
    return tools::decode_dump(dump).records;
}

std::vector<std::uint16_t> commanded(emulator::Emulator& e, exchange::BenchLine& host, double a_at) {
    e.run_until_seconds(a_at);
    host.send('a');
    e.run_for_seconds(kPause);
    return dump_records(e, host);
}

class Replay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(QUARNEL_FIRMWARE_ELF)) GTEST_FAIL() << "no firmware image at " << QUARNEL_FIRMWARE_ELF;
    }
    // The recording as a file, loaded the way --pa2-file loads it.
    signals::FileSignal as_file(const std::vector<std::uint16_t>& records) {
        return signals::load_signal_file(test_files::write(scratch.path() / "rec.csv", tools::csv(records)).string());
    }
    const test_files::ScratchDir scratch{"replay"};
};

TEST_F(Replay, PowerUpAndCommandedRecordingsOfAReplayedRecordingEqualIt) {
    // Every sample its own value, so a shift by one shows everywhere.
    std::vector<std::uint16_t> recording(tools::kDumpRecords);
    for (std::size_t k = 0; k < recording.size(); ++k) recording[k] = static_cast<std::uint16_t>(static_cast<std::uint32_t>(k * 2654435761u) >> 20);
    const signals::FileSignal file = as_file(recording);
    ASSERT_EQ(file.recording.size(), tools::kDumpRecords);

    emulator::Emulator board(QUARNEL_FIRMWARE_ELF);
    board.board().set_voltage({'A', 2}, signals::replay_per_recording(board.board(), file.recording));
    exchange::BenchLine host(board.board(), [&board](auto t) { board.run_until(t); });
    // The power-up recording starts with the first conversion after reset; a
    // commanded one, after the recorder has gone idle, in another phase of
    // the sampling clock. (One commanded while the power-up recording runs
    // is quarnel-emu's own exchange, checked with the command.)
    board.run_until_seconds(3.4);
    EXPECT_EQ(dump_records(board, host), recording) << "power-up recording";
    EXPECT_EQ(commanded(board, host, 4.3), recording) << "\"a\" from idle";
}

// The replay on its own, on a board with no core: what the converter would
// read at each sampling instant, and LD6 coming on starting it over.
TEST(ReplayAlone, CountsConversionsFromEachStartAndHoldsTheLastSample) {
    constexpr double kT = tools::kSamplePeriodSeconds;
    board::Board b;
    const board::Signal pa2 = signals::replay_per_recording(b, {0.5, 1.0, 1.5});
    // The first reading after reset is sample 0, whenever it comes.
    const double first = 0.0123;
    EXPECT_EQ(pa2(first), 0.5);
    EXPECT_EQ(pa2(first + kT), 1.0);
    EXPECT_EQ(pa2(first + 2 * kT), 1.5);
    EXPECT_EQ(pa2(first + 3 * kT), 1.5) << "past the end the last sample holds";
    EXPECT_EQ(pa2(first + 9000 * kT), 1.5);

    // LD6 (PD15) on: the next reading is sample 0 again. It stays on for the
    // recording; no further change starts it over.
    b.write(0x40023830, 4, 1u << 3);   // RCC AHB1ENR: GPIOD's clock
    b.write(0x40020C00, 4, 1u << 30);  // GPIOD MODER: PD15 an output
    b.write(0x40020C18, 4, 1u << 15);  // GPIOD BSRR: PD15 set
    const double again = first + 9000.4 * kT;
    EXPECT_EQ(pa2(again), 0.5);
    EXPECT_EQ(pa2(again + kT), 1.0);
    b.write(0x40020C18, 4, 1u << 15);
    EXPECT_EQ(pa2(again + 2 * kT), 1.5);
    // Off and on again: a new recording.
    b.write(0x40020C18, 4, 1u << 31);
    EXPECT_EQ(pa2(again + 3 * kT), 1.5);
    b.write(0x40020C18, 4, 1u << 15);
    EXPECT_EQ(pa2(again + 4 * kT), 0.5);
}

}  // namespace
