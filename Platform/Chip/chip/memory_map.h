// The STM32F407VG's memories and register windows: where each sits and how
// large it is. The one statement of them for the device header, the host's
// register seam, the board model, the emulator and the image tests; the
// image tests check the linker script and the linked image against it.
// Plain constants, so the firmware can include it too.
#pragma once

#include <cstdint>

namespace chip {

struct Memory {
    std::uint32_t base;
    std::uint32_t size;

    constexpr std::uint32_t end() const { return base + size; }   // one past the last byte
};

inline constexpr Memory kFlash{0x08000000u, 1024u * 1024u};       // main flash
// Its erase sectors, in runs of one size: four of 16 KiB, one of 64 KiB, then
// seven of 128 KiB.
struct SectorRun {
    std::uint32_t offset;   // from kFlash.base
    std::uint32_t size;     // of each sector
    std::uint32_t count;
};
inline constexpr SectorRun kFlashSectors[] = {{0x00000u, 0x4000u, 4}, {0x10000u, 0x10000u, 1}, {0x20000u, 0x20000u, 7}};
inline constexpr Memory kBootAlias{0x00000000u, kFlash.size};    // flash again at 0, BOOT0 low
inline constexpr Memory kSram{0x20000000u, 128u * 1024u};         // SRAM1 and SRAM2, one block
inline constexpr std::uint32_t kSram1Size = 112u * 1024u;         // SRAM2 follows it
inline constexpr Memory kCcm{0x10000000u, 64u * 1024u};           // core-coupled, data bus only

// The register windows the board decodes.
inline constexpr Memory kPeripherals{0x40000000u, 0x00080000u};  // APB1, APB2, AHB1
inline constexpr Memory kSystem{0xE000E000u, 0x00001000u};       // SysTick, NVIC, SCB, FPU
inline constexpr Memory kDebugUnit{0xE0042000u, 0x00000010u};    // DBGMCU: ID code, freeze bits
inline constexpr Memory kDeviceId{0x1FFF7A10u, 0x00000014u};     // unique ID and flash size

}  // namespace chip
