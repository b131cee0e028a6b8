// Reader for the firmware's ELF32 little-endian ARM image: sections, symbols,
// program headers and the bytes the loader puts at a load address.
//
// The image keeps one copy of the file; the bytes and names of sections,
// segments and symbols are views into it, valid as long as the image (or a
// copy of it) is, so that a file's tables cost memory in proportion to the
// file, however many of them point at the same bytes.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace image {

// Values of the ELF format that callers compare against.
inline constexpr std::uint32_t SHT_PROGBITS = 1;
inline constexpr std::uint32_t SHT_SYMTAB = 2;
inline constexpr std::uint32_t SHT_NOBITS = 8;
inline constexpr std::uint32_t SHT_INIT_ARRAY = 14;
inline constexpr std::uint32_t SHT_FINI_ARRAY = 15;
inline constexpr std::uint32_t SHT_PREINIT_ARRAY = 16;
inline constexpr std::uint32_t SHF_WRITE = 0x1;
inline constexpr std::uint32_t SHF_ALLOC = 0x2;
inline constexpr std::uint32_t SHF_EXECINSTR = 0x4;
inline constexpr std::uint32_t PT_LOAD = 1;

struct Section {
    std::uint16_t index = 0;
    std::string_view name;
    std::uint32_t type = 0;     // SHT_...
    std::uint32_t flags = 0;    // SHF_...
    std::uint32_t address = 0;  // run-time (virtual) address
    std::uint32_t size = 0;
    std::span<const std::uint8_t> bytes;  // file content; empty for NOBITS

    bool nobits() const { return type == SHT_NOBITS; }
    bool alloc() const { return (flags & SHF_ALLOC) != 0; }
    std::uint32_t end() const { return address + size; }
};

enum class Binding { local, global, weak, other };
enum class SymbolType { notype, object, func, section, file, other };
std::ostream& operator<<(std::ostream& os, Binding b);
std::ostream& operator<<(std::ostream& os, SymbolType t);

struct Symbol {
    std::string_view name;
    std::uint32_t value = 0;  // functions keep the Thumb bit as the linker wrote it
    std::uint32_t size = 0;
    Binding binding = Binding::local;
    SymbolType type = SymbolType::notype;
    std::uint16_t section_index = 0;  // 0 undefined, 0xFFF1 absolute
    std::string_view section;         // name of the section it is defined in, "" if none

    bool defined() const { return section_index != 0; }
};

struct Segment {
    std::uint32_t type = 0;  // PT_...
    std::uint32_t flags = 0;
    std::uint32_t virtual_address = 0;
    std::uint32_t physical_address = 0;  // load address
    std::uint32_t file_size = 0;
    std::uint32_t memory_size = 0;
    std::span<const std::uint8_t> bytes;  // the file_size bytes the loader copies
};

class ElfImage {
public:
    // Throws std::runtime_error naming the file when it is missing, not a
    // regular file (a FIFO, a device), larger than 64 MiB, not an ELF32
    // little-endian ARM file, or its tables run past its end.
    static ElfImage load(const std::string& path);
    // Same checks on bytes already in memory; `origin` names them in errors.
    static ElfImage parse(std::vector<std::uint8_t> file, const std::string& origin);

    std::uint32_t entry() const { return entry_; }
    const std::vector<Section>& sections() const { return sections_; }
    const std::vector<Symbol>& symbols() const { return symbols_; }
    const std::vector<Segment>& segments() const { return segments_; }

    // nullptr when absent. A symbol lookup prefers global, then weak, then local.
    const Section* section(std::string_view name) const;
    const Symbol* symbol(std::string_view name) const;
    // Defined symbols whose value is `value` (function values compared with
    // and without the Thumb bit), in table order; no section, file or ARM
    // mapping symbols.
    std::vector<const Symbol*> symbols_at(std::uint32_t value) const;

    // Load image: bytes of PT_LOAD segments at their physical addresses.
    // Throws std::out_of_range when any byte of the range is not in the image.
    std::vector<std::uint8_t> load_bytes(std::uint32_t lma, std::uint32_t n) const;
    std::uint32_t load_word(std::uint32_t lma) const;  // little-endian

private:
    std::shared_ptr<const std::vector<std::uint8_t>> file_;
    std::string origin_;
    std::uint32_t entry_ = 0;
    std::vector<Section> sections_;
    std::vector<Symbol> symbols_;
    std::vector<Segment> segments_;
};

}  // namespace image
