/*
 * Keeps the emulated flash, SRAM and CCM in three host byte arrays and turns device addresses into
 * pointers to them. Loading an image and reading memory both go through the same lookup, which
 * gives null for a range that no single region holds. The boot alias has no array of its own and
 * resolves to the flash bytes.
 */
#include "emulator/memory_map.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace emulator {

Memory::Memory(std::uint8_t ram_fill) {
    // Erased flash reads as ones, so bytes no segment covers look unprogrammed.
    flash.assign(kFlash.size, 0xFF);
    sram.assign(kSram.size, ram_fill);
    ccm.assign(kCcm.size, ram_fill);
}

void Memory::load(const image::ElfImage& image) {
    bool loaded = false;
    for (const image::Segment& s : image.segments()) {
        if (s.type != image::PT_LOAD) continue;
        char msg[160];
        // The core's view of it must fit one memory too: memory past the file
        // bytes (a .bss) is what the start-up code clears, and it must be there.
        if (s.file_size > s.memory_size || !host(s.virtual_address, s.memory_size)) {
            std::snprintf(msg, sizeof msg,
                          "segment at 0x%08X of %u bytes (%u from the file) does not fit the flash or RAM there",
                          s.virtual_address, s.memory_size, s.file_size);
            throw std::runtime_error(msg);
        }
        // A segment with no file bytes leaves the RAM fill in place and does not count as loaded.
        if (s.file_size == 0) continue;
        // Bytes go to the physical address, where initialised data is stored, which may differ
        // from the virtual address checked above.
        std::uint8_t* to = host(s.physical_address, s.file_size);
        if (!to) {
            std::snprintf(msg, sizeof msg, "segment loaded at 0x%08X (%u bytes) does not fit the flash or RAM there",
                          s.physical_address, s.file_size);
            throw std::runtime_error(msg);
        }
        std::memcpy(to, s.bytes.data(), s.file_size);
        loaded = true;
    }
    // Blank flash would boot from an erased vector table and only fault.
    if (!loaded) throw std::runtime_error("no loadable segment with bytes from the file: nothing to put in flash");
}

// Casting const away is sound here because this overload runs only on a non-const Memory.
std::uint8_t* Memory::host(std::uint32_t address, std::uint32_t n) {
    return const_cast<std::uint8_t*>(static_cast<const Memory&>(*this).host(address, n));
}

const std::uint8_t* Memory::host(std::uint32_t address, std::uint32_t n) const {
    if (kFlash.contains(address, n)) return flash.data() + (address - kFlash.base);
    if (kBootAlias.contains(address, n)) return flash.data() + (address - kBootAlias.base);
    if (kSram.contains(address, n)) return sram.data() + (address - kSram.base);
    if (kCcm.contains(address, n)) return ccm.data() + (address - kCcm.base);
    return nullptr;
}

// All or nothing: on false, the destination is untouched.
bool Memory::read(std::uint32_t address, void* to, std::uint32_t n) const {
    const std::uint8_t* from = host(address, n);
    if (!from) return false;
    std::memcpy(to, from, n);
    return true;
}

}  // namespace emulator
