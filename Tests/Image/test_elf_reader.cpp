// The ELF reader on small hand-made files: what it reads, and how it refuses
// files it cannot read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "heap_use.h"
#include "image/elf_image.h"

using image::Binding;
using image::ElfImage;
using image::SymbolType;

namespace {

// A two-segment image as the firmware link lays it out: code at the start
// of flash, one word of .data loaded right behind it and run from RAM.
class TinyElf {
public:
    TinyElf() {
        // The explicit lengths keep the embedded NULs; without them each string would end at its
        // first byte. Name fields below are byte offsets into these tables: .data is 7, after the
        // leading NUL and the 6 bytes of .text with its NUL.
        const std::string shstr = std::string("\0.text\0.data\0.bss\0.symtab\0.strtab\0.shstrtab\0", 44);
        const std::string str = std::string("\0Reset_Handler\0counter\0Spare_IRQHandler\0helper\0", 47);
        // Reserves 116 bytes for the file header and two program headers, which are filled in
        // last, once the offsets are known. So .text lands at file offset 116 and .data at 124.
        bytes_.resize(52 + 2 * 32);
        const std::size_t text = put({0x00, 0x48, 0x80, 0x47, 0xFE, 0xE7, 0x00, 0xBF});
        const std::size_t data = put({0x00, 0x24, 0xF4, 0x00});  // 16000000
        const std::size_t shstrtab = put_string(shstr);
        const std::size_t strtab = put_string(str);
        align4();
        const std::size_t symtab = bytes_.size();
        // ELF reserves symbol 0 as an all-zero entry. Local symbols must come before the others:
        // the 2 in the .symtab header below is the index of the first non-local one.
        symbol(0, 0, 0, 0, 0);
        symbol(40, 0x08000005, 2, 0x02, 1);  // helper: local function
        symbol(1, 0x08000001, 8, 0x12, 1);   // Reset_Handler: global function
        symbol(15, 0x20000000, 4, 0x11, 2);  // counter: global object
        symbol(23, 0x08000005, 2, 0x22, 1);  // Spare_IRQHandler: weak function
        align4();
        const std::size_t shoff = bytes_.size();
        // The order of these calls fixes the section numbers used elsewhere: 1 and 2 in the
        // symbols above, 5 as the symbol table's link to its strings, 6 in the file header.
        section(0, 0, 0, 0, 0, 0, 0, 0, 0);
        section(1, image::SHT_PROGBITS, 0x6, 0x08000000, text, 8, 0, 0, 2);
        section(7, image::SHT_PROGBITS, 0x3, 0x20000000, data, 4, 0, 0, 4);
        section(13, image::SHT_NOBITS, 0x3, 0x20000004, data + 4, 0x100, 0, 0, 4);
        section(18, image::SHT_SYMTAB, 0, 0, symtab, 5 * 16, 5, 2, 4);
        section(26, 3, 0, 0, strtab, str.size(), 0, 0, 1);
        section(34, 3, 0, 0, shstrtab, shstr.size(), 0, 0, 1);

        header(shoff);
        segment(52, text, 0x08000000, 0x08000000, 8, 8, 5);
        // The file supplies 4 bytes; the memory size adds the 0x100 of .bss, giving 0x104. The
        // load address is 0x08000000 plus the 8 bytes of .text.
        segment(84, data, 0x20000000, 0x08000008, 4, 0x104, 6);
    }

    std::vector<std::uint8_t> bytes_;

    // Writes little-endian over bytes that must already exist: it neither grows the vector nor
    // checks the index. Bits above the low 16 are dropped.
    void set16(std::size_t at, std::uint32_t v) {
        bytes_[at] = static_cast<std::uint8_t>(v);
        bytes_[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    void set32(std::size_t at, std::uint32_t v) {
        set16(at, v & 0xFFFF);
        set16(at + 2, v >> 16);
    }

private:
    // Returns a file offset, not a pointer, because later growth may move the vector's storage.
    std::size_t put(std::initializer_list<std::uint8_t> b) {
        const std::size_t at = bytes_.size();
        bytes_.insert(bytes_.end(), b);
        return at;
    }
    std::size_t put_string(const std::string& s) {
        const std::size_t at = bytes_.size();
        bytes_.insert(bytes_.end(), s.begin(), s.end());
        return at;
    }
    // Pads with zero bytes up to a multiple of 4: the string tables end at 219, so the symbol
    // table starts at 220.
    void align4() { bytes_.resize((bytes_.size() + 3) & ~std::size_t{3}); }
    void word(std::uint32_t v) {
        bytes_.resize(bytes_.size() + 4);
        set32(bytes_.size() - 4, v);
    }
    // Appends one 16-byte entry. The high four bits of info are the binding and the low four the
    // type: 0x12 is a global function, 0x22 a weak one.
    void symbol(std::uint32_t name, std::uint32_t value, std::uint32_t size, std::uint8_t info, std::uint16_t shndx) {
        word(name);
        word(value);
        word(size);
        bytes_.push_back(info);
        bytes_.push_back(0);
        bytes_.resize(bytes_.size() + 2);
        set16(bytes_.size() - 2, shndx);
    }
    // Appends one 40-byte header of ten words. The last is the entry size, which is non-zero just
    // for the symbol table.
    void section(std::uint32_t name, std::uint32_t type, std::uint32_t flags, std::uint32_t addr, std::size_t offset,
                 std::size_t size, std::uint32_t link, std::uint32_t info, std::uint32_t align) {
        for (std::uint32_t v : {name, type, flags, addr, static_cast<std::uint32_t>(offset),
                                static_cast<std::uint32_t>(size), link, info, align, type == image::SHT_SYMTAB ? 16u : 0u}) {
            word(v);
        }
    }
    void segment(std::size_t at, std::size_t offset, std::uint32_t vaddr, std::uint32_t paddr, std::uint32_t filesz,
                 std::uint32_t memsz, std::uint32_t flags) {
        set32(at, image::PT_LOAD);
        set32(at + 4, static_cast<std::uint32_t>(offset));
        set32(at + 8, vaddr);
        set32(at + 12, paddr);
        set32(at + 16, filesz);
        set32(at + 20, memsz);
        set32(at + 24, flags);
        set32(at + 28, 4);
    }
    void header(std::size_t shoff) {
        const std::uint8_t ident[16] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
        std::copy(std::begin(ident), std::end(ident), bytes_.begin());
        set16(16, 2);         // executable
        set16(18, 40);        // ARM
        set32(20, 1);
        set32(24, 0x08000001);  // entry
        set32(28, 52);          // program headers
        set32(32, static_cast<std::uint32_t>(shoff));
        set32(36, 0x05000400);
        set16(40, 52);
        set16(42, 32);
        // This count and the 7 sections below must match the segment and section calls in the
        // constructor.
        set16(44, 2);
        set16(46, 40);
        set16(48, 7);
        set16(50, 6);  // .shstrtab
    }
};

TEST(ElfReader, ReadsSectionsSymbolsSegmentsAndEntry) {
    const ElfImage img = ElfImage::parse(TinyElf().bytes_, "tiny.elf");

    EXPECT_EQ(img.entry(), 0x08000001u);
    ASSERT_EQ(img.sections().size(), 7u);
    const image::Section* text = img.section(".text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->address, 0x08000000u);
    EXPECT_EQ(text->size, 8u);
    EXPECT_TRUE(text->alloc());
    EXPECT_EQ(std::vector<std::uint8_t>(text->bytes.begin(), text->bytes.end()), (std::vector<std::uint8_t>{0x00, 0x48, 0x80, 0x47, 0xFE, 0xE7, 0x00, 0xBF}));
    const image::Section* bss = img.section(".bss");
    ASSERT_NE(bss, nullptr);
    EXPECT_TRUE(bss->nobits());
    EXPECT_EQ(bss->end(), 0x20000104u);
    EXPECT_TRUE(bss->bytes.empty());
    EXPECT_EQ(img.section(".nothing"), nullptr);

    const image::Symbol* counter = img.symbol("counter");
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->value, 0x20000000u);
    EXPECT_EQ(counter->size, 4u);
    EXPECT_EQ(counter->binding, Binding::global);
    EXPECT_EQ(counter->type, SymbolType::object);
    EXPECT_EQ(counter->section, ".data");
    const image::Symbol* spare = img.symbol("Spare_IRQHandler");
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(spare->binding, Binding::weak);
    EXPECT_EQ(spare->type, SymbolType::func);
    EXPECT_EQ(img.symbol("helper")->binding, Binding::local);
    EXPECT_EQ(img.symbol("missing"), nullptr);

    // A vector holds the Thumb address; the code starts one byte below.
    std::vector<std::string> at_vector;
    // Both symbols hold 0x08000005 yet are found at 0x08000004. The expected order is that of the
    // symbol table; sorting by name would put Spare_IRQHandler first.
    for (const image::Symbol* s : img.symbols_at(0x08000004)) at_vector.emplace_back(s->name);
    EXPECT_EQ(at_vector, (std::vector<std::string>{"helper", "Spare_IRQHandler"}));

    ASSERT_EQ(img.segments().size(), 2u);
    EXPECT_EQ(img.segments()[1].virtual_address, 0x20000000u);
    EXPECT_EQ(img.segments()[1].physical_address, 0x08000008u);
    EXPECT_EQ(img.segments()[1].memory_size, 0x104u);
}

TEST(ElfReader, LoadImageRunsAcrossSegmentsAtTheirLoadAddresses) {
    const ElfImage img = ElfImage::parse(TinyElf().bytes_, "tiny.elf");

    // Takes the last two bytes of .text and the first two of .data, which are neighbours by load
    // address although they belong to different segments.
    EXPECT_EQ(img.load_bytes(0x08000006, 4), (std::vector<std::uint8_t>{0x00, 0xBF, 0x00, 0x24}));
    EXPECT_EQ(img.load_word(0x08000008), 16000000u);  // .data's image, not its RAM address
    // 0x0800000C is one past the last loaded byte; an empty read there is accepted.
    EXPECT_TRUE(img.load_bytes(0x0800000C, 0).empty());
    EXPECT_THROW(img.load_word(0x20000000), std::out_of_range);  // run address of .data
    EXPECT_THROW(img.load_bytes(0x0800000A, 4), std::out_of_range);  // runs past the image
    EXPECT_THROW(img.load_bytes(0xFFFFFFFE, 4), std::out_of_range);  // wraps the address space
}

// A crafted file: a small image followed by thousands of section headers,
// each over the whole file. Reading it must not copy the file once per
// header; sections the loader does not place need no copy at all.
TEST(ElfReader, ManyHeadersOverTheWholeFileCostMemoryInProportionToTheFile) {
    TinyElf elf;
    std::vector<std::uint8_t>& bytes = elf.bytes_;
    const std::size_t headers = 2000;
    // The header table ends the file, so appended entries simply extend it: 580 + 2000 * 40 =
    // 80580 bytes. The final size is worked out first because each new header states it.
    const std::size_t size = bytes.size() + headers * 40;
    for (std::size_t k = 0; k < headers; ++k) {
        const std::size_t at = bytes.size();
        bytes.resize(at + 40);
        // Fields left at zero include the flags, so these sections are not marked for loading.
        elf.set32(at + 4, image::SHT_PROGBITS);
        elf.set32(at + 20, static_cast<std::uint32_t>(size));  // from offset 0 to the end
    }
    elf.set16(48, static_cast<std::uint32_t>(7 + headers));
    ASSERT_EQ(bytes.size(), size);

    // Measured after the file is built, so the vector's own growth is not counted. One copy per
    // header would take about 161 MB, against a limit of 8 * 80580 = 644640 bytes.
    const std::size_t before = heap_use::live();
    heap_use::reset_peak();
    const ElfImage img = ElfImage::parse(bytes, "crafted.elf");
    EXPECT_LE(heap_use::peak() - before, 8 * size) << "for a file of " << size << " bytes";
    ASSERT_EQ(img.sections().size(), 7 + headers);
    EXPECT_EQ(img.sections().back().bytes.size(), size);
    EXPECT_EQ(img.load_word(0x08000008), 16000000u);  // the image itself reads as before
}

// One way to damage a good file: spoil edits a fresh TinyElf, and message is a fragment the error
// text must contain.
struct BadFile {
    const char* what;
    std::function<void(TinyElf&)> spoil;
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of BadFile.
void PrintTo(const BadFile& f, std::ostream* os) { *os << f.what; }

class ElfReaderRefuses : public ::testing::TestWithParam<BadFile> {};

// The handler takes std::runtime_error, so a std::out_of_range, which derives from
// std::logic_error, would escape it and fail the test.
TEST_P(ElfReaderRefuses, WithAnErrorNamingTheFile) {
    TinyElf elf;
    GetParam().spoil(elf);
    try {
        ElfImage::parse(elf.bytes_, "spoilt.elf");
        FAIL() << "accepted a file with " << GetParam().what;
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("spoilt.elf"), std::string::npos) << text;
        EXPECT_NE(text.find(GetParam().message), std::string::npos) << text;
    }
}

// Apart from the two cases that shorten the file, each one overwrites a single field of a valid
// image, so the refusal can be traced to that field.
INSTANTIATE_TEST_SUITE_P(
    BadFiles, ElfReaderRefuses,
    ::testing::Values(
        BadFile{"no magic", [](TinyElf& e) { e.bytes_[1] = 'X'; }, "not an ELF file"},
        BadFile{"only the magic", [](TinyElf& e) { e.bytes_.resize(4); }, "truncated"},
        BadFile{"64-bit class", [](TinyElf& e) { e.bytes_[4] = 2; }, "not a 32-bit ELF"},
        BadFile{"big-endian data", [](TinyElf& e) { e.bytes_[5] = 2; }, "not a little-endian ELF"},
        BadFile{"x86 machine", [](TinyElf& e) { e.set16(18, 3); }, "not an ARM ELF"},
        BadFile{"section headers cut off", [](TinyElf& e) { e.bytes_.resize(e.bytes_.size() - 10); }, "truncated"},
        BadFile{"program headers past the end", [](TinyElf& e) { e.set32(28, 0x10000); }, "truncated"},
        BadFile{"segment bytes past the end", [](TinyElf& e) { e.set32(52 + 16, 0x10000); }, "truncated"},
        BadFile{"name table index out of range", [](TinyElf& e) { e.set16(50, 9); }, "section name table"},
        BadFile{"a symbol in a missing section", [](TinyElf& e) {
                    // Two bytes hold these offsets because the file is just 580 bytes long: shoff
                    // is 300, and header 4, .symtab, gives 220.
                    const std::uint32_t shoff = e.bytes_[32] | (e.bytes_[33] << 8);
                    const std::uint32_t symtab = e.bytes_[shoff + 4 * 40 + 16] | (e.bytes_[shoff + 4 * 40 + 17] << 8);
                    // Entry 3 is counter, and its section index sits at byte 14. Offset 220 + 48 +
                    // 14 = 282 gets 40, while the file has 7 sections.
                    e.set16(symtab + 3 * 16 + 14, 40);
                }, "missing section"},
        // .strtab's header retyped: a second table would repeat the symbols.
        BadFile{"two symbol tables", [](TinyElf& e) {
                    const std::uint32_t shoff = e.bytes_[32] | (e.bytes_[33] << 8);
                    e.set32(shoff + 5 * 40 + 4, image::SHT_SYMTAB);
                }, "more than one symbol table"}),
    [](const auto& info) {
        // GoogleTest wants unique names of letters, digits and underscores, so "64-bit class"
        // becomes 64_bit_class. The cast is needed because isalnum is undefined for negative char
        // values.
        std::string name;
        for (const char* c = info.param.what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(ElfReader, LoadsFromDiskAndNamesAMissingFile) {
    const std::filesystem::path dir = ::testing::TempDir();
    const std::filesystem::path path = dir / "tiny_image.elf";
    {
        // The inner scope closes the stream, which flushes it, before the file is loaded.
        const std::vector<std::uint8_t> bytes = TinyElf().bytes_;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    EXPECT_EQ(ElfImage::load(path.string()).load_word(0x08000008), 16000000u);
    // Besides cleaning up, this makes the same path the missing file for the second half.
    std::filesystem::remove(path);

    try {
        ElfImage::load(path.string());
        FAIL() << "loaded a file that does not exist";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(path.string() + ": cannot open"), std::string::npos) << e.what();
    }
}

}  // namespace
