// The chip's memories as the emulator holds them: flash (with its boot alias
// at address 0, BOOT0 low), SRAM and the core-coupled RAM, as host buffers
// the engine runs on, and the image's loadable segments copied in.
#pragma once

#include <cstdint>
#include <vector>

#include "board/board.h"
#include "chip/memory_map.h"
#include "image/elf_image.h"

namespace emulator {

struct Region {
    std::uint32_t base;
    std::uint32_t size;

    bool contains(std::uint32_t address, std::uint32_t n) const {
        return address >= base && n <= size && address - base <= size - n;
    }
};

inline constexpr Region kFlash{chip::kFlash.base, chip::kFlash.size};
inline constexpr Region kBootAlias{chip::kBootAlias.base, chip::kBootAlias.size};
inline constexpr Region kSram{chip::kSram.base, chip::kSram.size};
inline constexpr Region kCcm{chip::kCcm.base, chip::kCcm.size};
inline constexpr Region kPeripherals{chip::kPeripherals.base, chip::kPeripherals.size};
inline constexpr Region kSystem{chip::kSystem.base, chip::kSystem.size};
inline constexpr Region kDebugUnit{chip::kDebugUnit.base, chip::kDebugUnit.size};
inline constexpr Region kDeviceId{chip::kDeviceId.base, chip::kDeviceId.size};

// The board's register windows, which the engine maps onto its bus.
inline constexpr Region kRegisterWindows[] = {kPeripherals, kSystem, kDebugUnit, kDeviceId};

inline bool in_register_window(std::uint32_t address, std::uint32_t n) {
    for (const Region& r : kRegisterWindows)
        if (r.contains(address, n)) return true;
    return false;
}

class Memory {
public:
    // Flash erased, RAM holding `ram_fill` as at power-up, so code that
    // relies on zeroed memory without clearing it shows.
    explicit Memory(std::uint8_t ram_fill);

    // Copies the PT_LOAD segments to their load addresses; throws
    // std::runtime_error for one whose file bytes (at its load address) or
    // memory size (at its run-time address) do not fit one memory, and for
    // an image that loads no bytes at all.
    void load(const image::ElfImage& image);

    // The host bytes behind [address, address + n), or nullptr when the
    // range is not inside one memory.
    std::uint8_t* host(std::uint32_t address, std::uint32_t n);
    const std::uint8_t* host(std::uint32_t address, std::uint32_t n) const;
    bool read(std::uint32_t address, void* to, std::uint32_t n) const;

    std::vector<std::uint8_t> flash, sram, ccm;
};

}  // namespace emulator
