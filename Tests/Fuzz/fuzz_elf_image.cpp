// The ELF reader on any bytes, and the emulator booting what it accepts:
// the reader either refuses with an error naming the file, or gives tables
// that agree with themselves, and the emulated board loads such an image or
// refuses it without harm.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/emulator.h"
#include "fuzz_check.h"
#include "image/elf_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::optional<image::ElfImage> img;
    try {
        img.emplace(image::ElfImage::parse(std::vector<std::uint8_t>(data, data + size), "fuzz.elf"));
    } catch (const std::runtime_error& e) {
        FUZZ_CHECK(std::string_view(e.what()).starts_with("fuzz.elf: "), "%s", e.what());
        return 0;
    }

    for (const image::Section& s : img->sections()) {
        if (s.nobits() || s.type == 0) {
            FUZZ_CHECK(s.bytes.empty(), "section %u without file content holds %zu bytes", s.index, s.bytes.size());
        } else {
            FUZZ_CHECK(s.bytes.size() == s.size, "section %u: %zu bytes for a size of %u", s.index, s.bytes.size(), s.size);
        }
    }
    std::size_t looked_up = 0;
    for (const image::Symbol& s : img->symbols()) {
        if (!s.defined() || ++looked_up > 64) continue;
        const image::Symbol* found = img->symbol(s.name);
        FUZZ_CHECK(found != nullptr && found->name == s.name && found->defined(), "defined symbol not found by name");
    }
    for (const image::Segment& s : img->segments()) {
        if (s.type != image::PT_LOAD) continue;
        FUZZ_CHECK(s.bytes.size() == s.file_size, "segment of %u bytes holds %zu", s.file_size, s.bytes.size());
        if (s.file_size == 0 || s.file_size > 4096) continue;
        try {
            FUZZ_CHECK(img->load_bytes(s.physical_address, s.file_size).size() == s.file_size, "short load image");
        } catch (const std::out_of_range&) {
            // A segment whose addresses wrap past 4 GiB is not all in the image.
        }
    }

    try {
        emulator::Emulator emu(*img);
        emu.run_for(3000);
    } catch (const std::runtime_error&) {
        // An image that does not fit the chip, refused with a reason.
    } catch (const std::out_of_range&) {
    }
    return 0;
}
