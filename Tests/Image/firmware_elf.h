// The firmware image under test, read once per test program.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "image/elf_image.h"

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
