// The firmware image under test, read once per test program.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "chip/memory_map.h"
#include "image/elf_image.h"

// The chip's memories the image is laid out in.
inline constexpr std::uint32_t kFlash = chip::kFlash.base;
inline constexpr std::uint32_t kFlashSize = chip::kFlash.size;
inline constexpr std::uint32_t kRam = chip::kSram.base;
inline constexpr std::uint32_t kRamSize = chip::kSram.size;

// A symbol the image must have; a test that asks for a missing one fails.
inline const image::Symbol& symbol_in(const image::ElfImage& elf, const std::string& name) {
    const image::Symbol* s = elf.symbol(name);
    if (s == nullptr) throw std::runtime_error("symbol " + name + " is not in the image");
    return *s;
}

// nullptr when the image cannot be read; `why` then says what went wrong.
inline const image::ElfImage* firmware_elf(std::string& why) {
    static std::string error;
    static const std::unique_ptr<image::ElfImage> elf = []() -> std::unique_ptr<image::ElfImage> {
        try {
            return std::make_unique<image::ElfImage>(image::ElfImage::load(QUARNEL_FIRMWARE_ELF));
        } catch (const std::exception& e) {
            error = std::string(e.what()) + " (build the firmware preset before the host tests)";
            return nullptr;
        }
    }();
    why = error;
    return elf.get();
}
