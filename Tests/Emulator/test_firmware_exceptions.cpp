// The firmware image's own exception handlers, on the emulated board: an NMI
// comes and goes without disturbing the recording; a fault stops everything.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "bench/logs.h"
#include "bench/serial_adapter.h"
#include "board_view.h"
#include "emulator/emulator.h"

namespace firmware_exceptions_tests {
namespace {

using emulator::Emulator;

constexpr const char* kFirmware = QUARNEL_FIRMWARE_ELF;
constexpr std::uint32_t kIcsr = 0xE000ED04, kNmiPendSet = 1u << 31;

class FirmwareExceptions : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kFirmware))
            GTEST_FAIL() << "no firmware image at " << kFirmware << ": build the firmware preset first";
        emu_ = std::make_unique<Emulator>(kFirmware);
        // Into the power-up recording: the sampling clock runs.
        ASSERT_TRUE(emu_->run_until([this] { return sampling(); }, 16000000));
        emu_->run_for_seconds(0.01);
    }
    bool sampling() { return bench::sampling(emu_->board()); }
    std::int32_t index() { return static_cast<std::int32_t>(emu_->read_word(emu_->address_of("ResultsPointer"))); }

    std::unique_ptr<Emulator> emu_;
};

TEST_F(FirmwareExceptions, AnNmiReturnsAndTheRecordingGoesOnToItsEnd) {
    const std::uint64_t nmis = emu_->stats(emulator::kNmi).entries;
    emu_->board().write(kIcsr, 4, kNmiPendSet);
    emu_->run_for(100);
    EXPECT_EQ(emu_->stats(emulator::kNmi).entries, nmis + 1);
    EXPECT_NE(emu_->ipsr(), emulator::kNmi);  // it has returned
    emu_->run_for_seconds(3.4);
    EXPECT_EQ(index(), 65536);
    EXPECT_FALSE(sampling());
}

TEST_F(FirmwareExceptions, AFaultEndsInHardFaultHandlerAndStopsTheRecorder) {
    // An index far out of range: the next sample's store hits no memory.
    emu_->write_word(emu_->address_of("ResultsPointer"), 0xD0000000u);
    emu_->run_for_seconds(0.01);
    EXPECT_EQ(emu_->ipsr(), emulator::kHardFault);
    EXPECT_TRUE(emu_->pc_in("HardFault_Handler"));

    // For good: no sample handler runs again, so nothing stops the clock,
    // and a command finds no handler to answer it.
    bench::SerialAdapter host(emu_->board());
    const bench::LineLog line(emu_->board());
    host.send('b');
    emu_->run_for_seconds(0.5);
    EXPECT_TRUE(emu_->pc_in("HardFault_Handler"));
    EXPECT_EQ(index(), static_cast<std::int32_t>(0xD0000000u));
    EXPECT_TRUE(line.bytes().empty());
}

}  // namespace
}  // namespace firmware_exceptions_tests
