// The recorder as built around the chip: what the firmware's set-up and the
// board fix, stated once for the board model, the bench, the tools and the
// tests. Plain constants, as the memory map beside it.
#pragma once

#include <cstdint>

namespace chip::recorder {

// VDDA and VREF+ on the board's 3.3 V supply: the converters' full scale.
inline constexpr double kReferenceVolts = 3.3;

// USART3 on APB1 at 42 MHz with BRR 45 (0x2D): 933,333 bit/s, for 921,600
// nominal; 8N1, so 10 bits a byte.
inline constexpr std::uint32_t kLineBusHz = 42000000, kLineDivider = 45;
inline constexpr double kLineBitsPerSecond = static_cast<double>(kLineBusHz) / kLineDivider;
inline constexpr unsigned kLineBitsPerByte = 10;

// The LEDs, all on port D: LD4 green, LD3 orange, LD5 red, LD6 blue.
inline constexpr char kLedPort = 'D';
inline constexpr int kLd4Pin = 12, kLd3Pin = 13, kLd5Pin = 14, kLd6Pin = 15;

}  // namespace chip::recorder
