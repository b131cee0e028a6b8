// What the recorder sends on "b": 65536 bytes, 32768 big-endian records of a
// 12-bit conversion result, one per sampling period of 8401 ticks of 84 MHz.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "chip/recorder.h"

namespace tools {

inline constexpr std::size_t kDumpBytes = 65536;
inline constexpr std::size_t kDumpRecords = kDumpBytes / 2;
// The sampling clock: TIM5 on the 84 MHz timer clock wraps every 8401 ticks.
inline constexpr std::uint32_t kSamplePeriodTicks = 8401;
inline constexpr double kSampleClockHz = 84e6;
inline constexpr double kSamplePeriodSeconds = kSamplePeriodTicks / kSampleClockHz;
inline constexpr double kSampleRateHz = kSampleClockHz / kSamplePeriodTicks;   // 9998.81
inline constexpr double kReferenceVolts = chip::recorder::kReferenceVolts;
inline constexpr unsigned kFullScale = 4095;

// One recording: 32768 sampling periods, 3.277 s.
inline constexpr double kRecordingSeconds = kDumpRecords * kSamplePeriodSeconds;
// From "a" to the last sample stored (the command byte, up to one period to
// the first trigger, then the recording), rounded up: the shortest pause
// before "b" that gets a whole dump of the new recording.
inline constexpr double kShortestPauseSeconds = 3.28;
// On the recorder's line a dump takes 0.702 s.
inline constexpr double kDumpSeconds =
    kDumpBytes * chip::recorder::kLineBitsPerByte / chip::recorder::kLineBitsPerSecond;

struct Decoded {
    std::vector<std::uint16_t> records;   // as received, high byte first
    std::vector<std::size_t> bad;         // records whose top four bits are not zero
};

// Throws std::invalid_argument for an odd number of bytes.
Decoded decode_dump(std::span<const std::uint8_t> dump);

// One LSB is the reference over 4096.
double volts(std::uint16_t code);
// The middle of a code's step: the volts a converter reads back as `code`.
double step_middle_volts(double code);

}  // namespace tools
