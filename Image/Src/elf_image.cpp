/*
 * Turns the raw bytes of an ELF file into tables of segments, sections and symbols, then answers
 * lookups by name, by value and by load address. load() reads the file and hands it to parse(),
 * which checks the header, then reads program headers, section headers, section names and symbols
 * in that order, because names and symbols depend on the finished section table. The first failed
 * check throws, so a caller gets a complete image or none. Names and byte ranges point into one
 * shared buffer that the image owns, and the lookups only read the finished tables.
 */
#include "image/elf_image.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <ostream>
#include <stdexcept>

#include "tools/input_file.h"

namespace image {
namespace {

constexpr std::uint16_t EM_ARM = 40;
// Section indices from here up are reserved meanings, such as 0xFFF1 for absolute, and not
// positions in the section table.
constexpr std::uint16_t SHN_LORESERVE = 0xFF00;
constexpr std::size_t EHDR_SIZE = 52;
constexpr std::size_t SHDR_SIZE = 40;
constexpr std::size_t PHDR_SIZE = 32;
constexpr std::size_t SYM_SIZE = 16;
// What load() reads at most: the firmware's image, debug information and
// all, is a few hundred KiB.
constexpr std::uint64_t kLargestFile = 64u << 20;

// Bounds-checked little-endian reads; every failure names the file.
class Reader {
public:
    Reader(const std::vector<std::uint8_t>& file, const std::string& origin) : file_(file), origin_(origin) {}

    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error(origin_ + ": " + what);
    }

    // The offsets and sizes come from 32-bit fields, or products widened to 64 bits, so the sum
    // cannot wrap: 0xFFFFFFF0 + 0x20 gives 0x100000010 and is refused, where 32 bits would give
    // 0x10 and pass.
    void require(std::uint64_t offset, std::uint64_t size, const char* what) const {
        if (offset + size > file_.size()) {
            fail(std::string("truncated: ") + what + " runs past the end of the file (" +
                 std::to_string(file_.size()) + " bytes)");
        }
    }

    // The single-value reads do no check of their own. parse() must have passed the whole header
    // or table through require() before reading fields from it.
    std::uint8_t u8(std::uint64_t at) const { return file_[at]; }
    std::uint16_t u16(std::uint64_t at) const {
        return static_cast<std::uint16_t>(file_[at] | (file_[at + 1] << 8));
    }
    std::uint32_t u32(std::uint64_t at) const {
        return static_cast<std::uint32_t>(file_[at]) | (static_cast<std::uint32_t>(file_[at + 1]) << 8) |
               (static_cast<std::uint32_t>(file_[at + 2]) << 16) | (static_cast<std::uint32_t>(file_[at + 3]) << 24);
    }

    std::span<const std::uint8_t> bytes(std::uint64_t offset, std::uint64_t size, const char* what) const {
        // The check has to come first, since subspan() past the end is undefined. The result is a
        // view, so nothing is copied.
        require(offset, size, what);
        return std::span<const std::uint8_t>(file_).subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
    }

    // NUL-terminated name at `index` inside the string table [offset, offset + size).
    std::string_view name(std::uint64_t offset, std::uint64_t size, std::uint32_t index, const char* what) const {
        // Needs a table range already known to lie in the file. An empty table refuses even index
        // 0.
        if (index >= size) fail(std::string("name of ") + what + " lies outside its string table");
        const auto first = file_.begin() + static_cast<std::ptrdiff_t>(offset + index);
        const auto last = file_.begin() + static_cast<std::ptrdiff_t>(offset + size);
        // The search stops at the table's end, not the file's: for a table at 100 of size 10,
        // index 4 searches bytes 104 to 109. A name can therefore not run on into whatever follows
        // the table.
        const auto nul = std::find(first, last, std::uint8_t{0});
        if (nul == last) fail(std::string("name of ") + what + " is not terminated in its string table");
        return {reinterpret_cast<const char*>(&*first), static_cast<std::size_t>(nul - first)};
    }

private:
    // References, not copies: the buffer and the origin string must outlive the reader, as they do
    // within parse().
    const std::vector<std::uint8_t>& file_;
    const std::string& origin_;
};

// A symbol's info byte holds the binding in its upper four bits and the type in its lower four, so
// 0x12 is a global function.
Binding binding_of(std::uint8_t info) {
    switch (info >> 4) {
        case 0: return Binding::local;
        case 1: return Binding::global;
        case 2: return Binding::weak;
        default: return Binding::other;
    }
}

SymbolType type_of(std::uint8_t info) {
    switch (info & 0xF) {
        case 0: return SymbolType::notype;
        case 1: return SymbolType::object;
        case 2: return SymbolType::func;
        case 3: return SymbolType::section;
        case 4: return SymbolType::file;
        default: return SymbolType::other;
    }
}

std::string hex(std::uint64_t v) {
    // Room for the longest result: "0x", 16 digits and the terminator make 19. The width of 8 is
    // only a minimum, so an address above 32 bits still prints in full.
    char buf[19];
    std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(v));
    return buf;
}

// Order of preference for symbol(); the lower number wins.
int rank(Binding b) {
    switch (b) {
        case Binding::global: return 0;
        case Binding::weak: return 1;
        case Binding::local: return 2;
        default: return 3;
    }
}

}  // namespace

std::ostream& operator<<(std::ostream& os, Binding b) {
    switch (b) {
        case Binding::local: return os << "local";
        case Binding::global: return os << "global";
        case Binding::weak: return os << "weak";
        default: return os << "other";
    }
}

std::ostream& operator<<(std::ostream& os, SymbolType t) {
    switch (t) {
        case SymbolType::notype: return os << "notype";
        case SymbolType::object: return os << "object";
        case SymbolType::func: return os << "func";
        case SymbolType::section: return os << "section";
        case SymbolType::file: return os << "file";
        default: return os << "other";
    }
}

ElfImage ElfImage::load(const std::string& path) {
    std::vector<std::uint8_t> file;
    try {
        const tools::InputFile in(path);
        file = in.read_all(kLargestFile, "an image for the chip, symbols and debug information and all, is far smaller");
    } catch (const std::invalid_argument& e) {
        // Rethrown as the type the header promises, so callers need to catch one type for both
        // unreadable and malformed files.
        throw std::runtime_error(e.what());
    }
    return parse(std::move(file), path);
}

ElfImage ElfImage::parse(std::vector<std::uint8_t> bytes, const std::string& origin) {
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    // Refers to the vector inside the shared object, so it stays valid when the pointer moves into
    // the image below.
    const std::vector<std::uint8_t>& file = *shared;
    const Reader r(file, origin);

    // The magic is tested before the header's length, so a short file of another kind is reported
    // as not ELF and not as truncated.
    if (file.size() < 4 || file[0] != 0x7F || file[1] != 'E' || file[2] != 'L' || file[3] != 'F') {
        r.fail("not an ELF file");
    }
    r.require(0, EHDR_SIZE, "the ELF header");
    if (r.u8(4) != 1) r.fail("not a 32-bit ELF file (class " + std::to_string(r.u8(4)) + ")");
    if (r.u8(5) != 1) r.fail("not a little-endian ELF file (data encoding " + std::to_string(r.u8(5)) + ")");
    if (r.u16(18) != EM_ARM) r.fail("not an ARM ELF file (machine " + std::to_string(r.u16(18)) + ")");

    ElfImage img;
    img.file_ = std::move(shared);
    img.origin_ = origin;
    img.entry_ = r.u32(24);
    const std::uint32_t phoff = r.u32(28);
    const std::uint32_t shoff = r.u32(32);
    const std::uint16_t phentsize = r.u16(42);
    const std::uint16_t phnum = r.u16(44);
    const std::uint16_t shentsize = r.u16(46);
    const std::uint16_t shnum = r.u16(48);
    const std::uint16_t shstrndx = r.u16(50);

    // With no entries the offset and entry size are not looked at, so a file without program
    // headers passes whatever they hold.
    if (phnum != 0) {
        if (phentsize != PHDR_SIZE) r.fail("unexpected program header size " + std::to_string(phentsize));
        r.require(phoff, std::uint64_t{phnum} * PHDR_SIZE, "the program header table");
    }
    img.segments_.reserve(phnum);
    for (std::uint16_t i = 0; i < phnum; ++i) {
        const std::uint64_t at = phoff + std::uint64_t{i} * PHDR_SIZE;
        Segment s;
        s.type = r.u32(at);
        const std::uint32_t offset = r.u32(at + 4);
        s.virtual_address = r.u32(at + 8);
        s.physical_address = r.u32(at + 12);
        s.file_size = r.u32(at + 16);
        s.memory_size = r.u32(at + 20);
        s.flags = r.u32(at + 24);
        // Other segment types keep an empty view, and their file ranges are not checked.
        if (s.type == PT_LOAD) s.bytes = r.bytes(offset, s.file_size, "a loadable segment");
        img.segments_.push_back(std::move(s));
    }

    if (shnum != 0) {
        if (shentsize != SHDR_SIZE) r.fail("unexpected section header size " + std::to_string(shentsize));
        r.require(shoff, std::uint64_t{shnum} * SHDR_SIZE, "the section header table");
        // Guards the indexing by shstrndx in the naming pass below.
        if (shstrndx >= shnum) r.fail("section name table index " + std::to_string(shstrndx) + " out of range");
    }
    // Header fields needed only while parsing, kept at the same index as the section they belong
    // to.
    struct Raw {
        std::uint32_t name, offset, link;
    };
    std::vector<Raw> raw;
    raw.reserve(shnum);
    img.sections_.reserve(shnum);
    for (std::uint16_t i = 0; i < shnum; ++i) {
        const std::uint64_t at = shoff + std::uint64_t{i} * SHDR_SIZE;
        Section s;
        s.index = i;
        s.type = r.u32(at + 4);
        s.flags = r.u32(at + 8);
        s.address = r.u32(at + 12);
        const std::uint32_t offset = r.u32(at + 16);
        s.size = r.u32(at + 20);
        // NOBITS sections have a size but take no space in the file, and type 0 marks an unused
        // entry, so neither has a range to check.
        if (s.type != SHT_NOBITS && s.type != 0) s.bytes = r.bytes(offset, s.size, "a section");
        raw.push_back({r.u32(at), offset, r.u32(at + 24)});
        img.sections_.push_back(std::move(s));
    }
    // Names need a second pass, because the name table may come after the sections that use it.
    if (shnum != 0) {
        const Section& names = img.sections_[shstrndx];
        for (std::uint16_t i = 0; i < shnum; ++i) {
            img.sections_[i].name = r.name(raw[shstrndx].offset, names.bytes.size(), raw[i].name, "a section");
        }
    }

    bool have_symbols = false;
    for (std::uint16_t i = 0; i < shnum; ++i) {
        if (img.sections_[i].type != SHT_SYMTAB) continue;
        // The format allows one; each more would repeat the symbols it points at.
        if (have_symbols) r.fail("more than one symbol table");
        have_symbols = true;
        const Section& table = img.sections_[i];
        if (raw[i].link >= shnum) r.fail("symbol table links to a missing string table");
        const std::uint64_t str_offset = raw[raw[i].link].offset;
        // Taken from the checked view and not the header's size, so a linked section without file
        // content counts as an empty table.
        const std::uint64_t str_size = img.sections_[raw[i].link].bytes.size();
        img.symbols_.reserve(table.size / SYM_SIZE);
        // Only whole entries are read: a table of 40 bytes yields two symbols and its last 8 bytes
        // are ignored.
        for (std::uint64_t at = raw[i].offset; at + SYM_SIZE <= raw[i].offset + table.size; at += SYM_SIZE) {
            Symbol sym;
            sym.name = r.name(str_offset, str_size, r.u32(at), "a symbol");
            sym.value = r.u32(at + 4);
            sym.size = r.u32(at + 8);
            sym.binding = binding_of(r.u8(at + 12));
            sym.type = type_of(r.u8(at + 12));
            sym.section_index = r.u16(at + 14);
            // Undefined symbols and those with reserved indices keep an empty section name.
            if (sym.section_index != 0 && sym.section_index < SHN_LORESERVE) {
                if (sym.section_index >= shnum) r.fail("symbol " + std::string(sym.name) + " refers to a missing section");
                sym.section = img.sections_[sym.section_index].name;
            }
            img.symbols_.push_back(std::move(sym));
        }
    }
    return img;
}

// With duplicate names the first in table order is returned. The pointer refers into this image's
// own table, so it does not outlive this object, even if a copy does.
const Section* ElfImage::section(std::string_view name) const {
    for (const Section& s : sections_) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

const Symbol* ElfImage::symbol(std::string_view name) const {
    const Symbol* best = nullptr;
    for (const Symbol& s : symbols_) {
        if (s.name != name || !s.defined()) continue;
        // The strict comparison keeps the earlier symbol when two have equal rank. Undefined
        // references never count as a match.
        if (best == nullptr || rank(s.binding) < rank(best->binding)) best = &s;
    }
    return best;
}

std::vector<const Symbol*> ElfImage::symbols_at(std::uint32_t value) const {
    std::vector<const Symbol*> found;
    for (const Symbol& s : symbols_) {
        if (!s.defined() || s.type == SymbolType::section || s.type == SymbolType::file) continue;
        if (!s.name.empty() && s.name[0] == '$') continue;  // ARM mapping symbols ($t, $d) mark code and data
        const bool thumb = s.type == SymbolType::func;
        // A function stored as 0x08000101 is found by 0x08000101 and by 0x08000100; other symbols
        // must match exactly.
        if (s.value == value || (thumb && (s.value | 1u) == (value | 1u))) found.push_back(&s);
    }
    return found;
}

std::vector<std::uint8_t> ElfImage::load_bytes(std::uint32_t lma, std::uint32_t n) const {
    std::vector<std::uint8_t> out;
    out.reserve(n);
    std::uint64_t at = lma;
    // Kept in 64 bits so that a range reaching the top of the address space does not wrap to a
    // small end and skip the loop.
    const std::uint64_t end = std::uint64_t{lma} + n;
    while (at < end) {
        const Segment* in = nullptr;
        for (const Segment& s : segments_) {
            // Measured by file_size, so memory a segment only reserves beyond its file bytes is
            // not part of the load image. Where segments overlap, the first in the table supplies
            // the byte.
            if (s.type == PT_LOAD && at >= s.physical_address && at < std::uint64_t{s.physical_address} + s.file_size) {
                in = &s;
                break;
            }
        }
        if (in == nullptr) {
            throw std::out_of_range(origin_ + ": load address " + hex(at) + " is not in the load image");
        }
        const std::uint64_t from = at - in->physical_address;
        // A range may cross adjoining segments: with one ending at 0x08000100 and another starting
        // there, 0x20 bytes from 0x080000F0 take 0x10 from each. The match above ensures at least
        // one byte per turn, so the loop ends.
        const std::uint64_t take = std::min<std::uint64_t>(end - at, in->file_size - from);
        out.insert(out.end(), in->bytes.begin() + static_cast<std::ptrdiff_t>(from),
                   in->bytes.begin() + static_cast<std::ptrdiff_t>(from + take));
        at += take;
    }
    return out;
}

std::uint32_t ElfImage::load_word(std::uint32_t lma) const {
    // Either returns four bytes or throws, so the indexing below is in range. Bytes 78 56 34 12
    // give 0x12345678.
    const std::vector<std::uint8_t> b = load_bytes(lma, 4);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

}  // namespace image
