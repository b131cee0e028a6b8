// The linked firmware image as a flash programmer and the core would see it:
// the vector table, the memory map and what the start-up code relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "firmware_elf.h"
#include "image/elf_image.h"
#include "stm32f407xx.h"
#include "text_match.h"

using image::Binding;
using image::ElfImage;
using image::Section;
using image::Symbol;
using image::SymbolType;

namespace {

// Both ends are exclusive, one past the last byte, which suits the half-open ranges placed_in
// takes. kFlashEnd therefore also serves as the start of the gap that is checked between flash and
// RAM.
constexpr std::uint32_t kFlashEnd = kFlash + kFlashSize;
constexpr std::uint32_t kRamEnd = kRam + kRamSize;

// Looks up the linked image afresh for each test and wraps the lookups the tests share. Symbols,
// sections and vector words are compared as the image stores them, so a function's value keeps its
// Thumb bit and has to be masked before it is used as an address.
class FirmwareImage : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, which is why img() and the helpers
    // built on it can dereference image_ without a check of their own.
    void SetUp() override {
        std::string why;
        image_ = firmware_elf(why);
        ASSERT_NE(image_, nullptr) << "no firmware image to check: " << why;
    }

    const ElfImage& img() const { return *image_; }

    const Symbol& sym(const std::string& name) const { return symbol_in(img(), name); }
    // Throws on a missing section instead of returning null, so callers can chain on the
    // reference. Tests for which absence is a legal outcome go through placed_in and compare names
    // instead.
    const Section& sec(const std::string& name) const {
        const Section* s = img().section(name);
        if (s == nullptr) throw std::runtime_error("section " + name + " is not in the image");
        return *s;
    }
    // Takes a word index into the table, not an interrupt number: word 0 is the initial stack
    // pointer, word 1 the reset vector, and device interrupt n sits at word 16 + n. Word 15 is
    // thus read at kFlash + 60.
    std::uint32_t vector(unsigned word) const { return img().load_word(kFlash + 4 * word); }
    std::uint32_t default_handler() const { return sym("Default_Handler").value; }

    // Name of the source file a local symbol came from.
    std::string file_of(const Symbol& target) const {
        // An ELF symbol table puts a file symbol ahead of the local symbols of that file, so the
        // last one passed names the source. The match is by address, so the target must be a
        // reference into img().symbols(); a copy would never be found and would give an empty
        // name. A symbol that is not local gives an empty name too, since the preceding file
        // symbol says nothing about it.
        std::string file;
        for (const Symbol& s : img().symbols()) {
            if (s.type == SymbolType::file) file = s.name;
            if (&s == &target) return s.binding == Binding::local ? file : std::string();
        }
        return {};
    }

    // Allocated sections with content in [from, to), in address order.
    std::vector<const Section*> placed_in(std::uint32_t from, std::uint32_t to) const {
        // A section belongs to the range its start address falls in, whatever its end. Empty
        // sections are dropped because they occupy nothing yet would appear in the order checks,
        // and sections that are not allocated take no memory on the target.
        std::vector<const Section*> out;
        for (const Section& s : img().sections()) {
            if (s.alloc() && s.size > 0 && s.address >= from && s.address < to) out.push_back(&s);
        }
        // The callers walk the result as a memory map, each section against the end of the one
        // before, and the section headers need not be in address order.
        std::sort(out.begin(), out.end(), [](const Section* a, const Section* b) { return a->address < b->address; });
        return out;
    }

    const ElfImage* image_ = nullptr;
};

// 392 bytes are 98 words: 16 for the core and 82 for the device's interrupts. The section and the
// symbol are checked apart, so the table has to fill its section with nothing before or after it.
TEST_F(FirmwareImage, VectorTableFillsTheFirst392BytesOfFlash) {
    const Section& table = sec(".isr_vector");
    EXPECT_EQ(table.address, kFlash);
    EXPECT_EQ(table.size, 392u);
    EXPECT_EQ(sym("g_pfnVectors").value, kFlash);
    EXPECT_EQ(sym("g_pfnVectors").size, 392u);
    EXPECT_EQ(img().entry(), sym("Reset_Handler").value);
}

// The top is one past the last RAM byte. The core lowers the stack pointer before it stores, so
// the first word pushed lands at 0x2001FFFC, inside RAM.
TEST_F(FirmwareImage, InitialStackPointerIsTheTopOfRam) {
    EXPECT_EQ(vector(0), 0x20020000u);
    EXPECT_EQ(sym("_estack").value, 0x20020000u);
}

// The word counts from the start of the table, so a device interrupt appears here as 16 plus its
// number: ADC is interrupt 18 and word 34, USART3 is 39 and word 55.
struct Served {
    unsigned word;
    const char* handler;
    Binding binding;  // weak: the start-up module's own; global: the application's
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Served. Without it a failing case would be printed as raw bytes.
void PrintTo(const Served& c, std::ostream* os) { *os << "word " << c.word << " " << c.handler; }

class ServedVector : public FirmwareImage, public ::testing::WithParamInterface<Served> {};

// A handler the application stops defining would fall back to the weak alias of Default_Handler,
// and the vector would still match its symbol. The binding check and the final inequality are what
// expose that. Bit 0 must be set because a Cortex-M core executes Thumb code only and faults on a
// vector without it.
TEST_P(ServedVector, HoldsItsHandlerInThumbState) {
    const Served c = GetParam();
    const Symbol& handler = sym(c.handler);
    EXPECT_EQ(handler.type, SymbolType::func);
    EXPECT_EQ(handler.binding, c.binding);
    EXPECT_EQ(vector(c.word), handler.value);
    EXPECT_EQ(vector(c.word) & 1u, 1u);
    EXPECT_NE(handler.value, default_handler());
}

// The handler name becomes the test's suffix, so each may appear once and may hold only letters,
// digits and underscores. Reset_Handler is the single weak entry, as the start-up module supplies
// it.
INSTANTIATE_TEST_SUITE_P(
    Table, ServedVector,
    ::testing::Values(Served{1, "Reset_Handler", Binding::weak}, Served{2, "NMI_Handler", Binding::global},
                      Served{3, "HardFault_Handler", Binding::global}, Served{4, "MemManage_Handler", Binding::global},
                      Served{5, "BusFault_Handler", Binding::global}, Served{6, "UsageFault_Handler", Binding::global},
                      Served{11, "SVC_Handler", Binding::global}, Served{12, "DebugMon_Handler", Binding::global},
                      Served{14, "PendSV_Handler", Binding::global}, Served{15, "SysTick_Handler", Binding::global},
                      Served{34, "ADC_IRQHandler", Binding::global}, Served{55, "USART3_IRQHandler", Binding::global}),
    [](const auto& info) { return std::string(info.param.handler); });

// The core reserves words 7 to 10 and 13. The last one, word 95, is device interrupt 79, which has
// no handler in this table; the loop over the device interrupts below skips it for that reason.
TEST_F(FirmwareImage, ReservedVectorsAreZero) {
    for (unsigned word : {7u, 8u, 9u, 10u, 13u, 16u + 79u}) EXPECT_EQ(vector(word), 0u) << "word " << word;
}

TEST_F(FirmwareImage, EveryOtherDeviceInterruptEntersDefaultHandler) {
    ASSERT_EQ(default_handler() & 1u, 1u);
    // Interrupts 0 to 81 are words 16 to 97, the last word of the table. The three exceptions are
    // the two interrupts the application serves and the empty entry 79; serving another interrupt
    // means adding it here and to ServedVector, and taking it out of the Unserved table.
    for (unsigned n = 0; n < 82; ++n) {
        if (n == static_cast<unsigned>(ADC_IRQn) || n == static_cast<unsigned>(USART3_IRQn) || n == 79) continue;
        EXPECT_EQ(vector(16 + n), default_handler()) << "device interrupt " << n;
    }
}

TEST_F(FirmwareImage, DefaultHandlerIsABranchToItself) {
    // Bit 0 of the symbol marks Thumb state and is not part of the address, so it is cleared
    // before the bytes are read. They form the little-endian halfword 0xE7FE, a branch by -4; the
    // PC reads as the instruction's address plus 4, so the target is the instruction itself.
    const std::vector<std::uint8_t> code = img().load_bytes(default_handler() & ~1u, 2);
    EXPECT_EQ(code, (std::vector<std::uint8_t>{0xFE, 0xE7}));  // b .
}

// The handler names follow the device's interrupt numbers.
struct Unserved {
    int irq;
    const char* handler;
};
// UNSERVED(TIM2) yields Unserved{TIM2_IRQn, "TIM2_IRQHandler"}. Operands of # and ## are not
// macro-expanded, which matters because names such as RCC and FLASH are themselves macros in the
// device header. Passing the name through another macro first would expand it and break both
// halves.
#define UNSERVED(name) Unserved{name##_IRQn, #name "_IRQHandler"}

TEST_F(FirmwareImage, UnservedHandlerNamesAreWeakAliasesOfDefaultHandler) {
    // The RNG entry is spelled out because its interrupt constant and its handler name have
    // different stems, which the macro cannot express.
    const Unserved table[] = {
        UNSERVED(WWDG), UNSERVED(PVD), UNSERVED(TAMP_STAMP), UNSERVED(RTC_WKUP), UNSERVED(FLASH), UNSERVED(RCC),
        UNSERVED(EXTI0), UNSERVED(EXTI1), UNSERVED(EXTI2), UNSERVED(EXTI3), UNSERVED(EXTI4),
        UNSERVED(DMA1_Stream0), UNSERVED(DMA1_Stream1), UNSERVED(DMA1_Stream2), UNSERVED(DMA1_Stream3),
        UNSERVED(DMA1_Stream4), UNSERVED(DMA1_Stream5), UNSERVED(DMA1_Stream6), UNSERVED(CAN1_TX),
        UNSERVED(CAN1_RX0), UNSERVED(CAN1_RX1), UNSERVED(CAN1_SCE), UNSERVED(EXTI9_5), UNSERVED(TIM1_BRK_TIM9),
        UNSERVED(TIM1_UP_TIM10), UNSERVED(TIM1_TRG_COM_TIM11), UNSERVED(TIM1_CC), UNSERVED(TIM2), UNSERVED(TIM3),
        UNSERVED(TIM4), UNSERVED(I2C1_EV), UNSERVED(I2C1_ER), UNSERVED(I2C2_EV), UNSERVED(I2C2_ER), UNSERVED(SPI1),
        UNSERVED(SPI2), UNSERVED(USART1), UNSERVED(USART2), UNSERVED(EXTI15_10), UNSERVED(RTC_Alarm),
        UNSERVED(OTG_FS_WKUP), UNSERVED(TIM8_BRK_TIM12), UNSERVED(TIM8_UP_TIM13), UNSERVED(TIM8_TRG_COM_TIM14),
        UNSERVED(TIM8_CC), UNSERVED(DMA1_Stream7), UNSERVED(FSMC), UNSERVED(SDIO), UNSERVED(TIM5), UNSERVED(SPI3),
        UNSERVED(UART4), UNSERVED(UART5), UNSERVED(TIM6_DAC), UNSERVED(TIM7), UNSERVED(DMA2_Stream0),
        UNSERVED(DMA2_Stream1), UNSERVED(DMA2_Stream2), UNSERVED(DMA2_Stream3), UNSERVED(DMA2_Stream4),
        UNSERVED(ETH), UNSERVED(ETH_WKUP), UNSERVED(CAN2_TX), UNSERVED(CAN2_RX0), UNSERVED(CAN2_RX1),
        UNSERVED(CAN2_SCE), UNSERVED(OTG_FS), UNSERVED(DMA2_Stream5), UNSERVED(DMA2_Stream6),
        UNSERVED(DMA2_Stream7), UNSERVED(USART6), UNSERVED(I2C3_EV), UNSERVED(I2C3_ER), UNSERVED(OTG_HS_EP1_OUT),
        UNSERVED(OTG_HS_EP1_IN), UNSERVED(OTG_HS_WKUP), UNSERVED(OTG_HS), UNSERVED(DCMI),
        Unserved{RNG_IRQn, "HASH_RNG_IRQHandler"}, UNSERVED(FPU),
    };
    // Each name is checked as a symbol and then through the table, so a right handler in the wrong
    // slot fails as well; WWDG, interrupt 0, must be word 16. Weak binding lets a module take over
    // an interrupt just by defining a function of that name.
    for (const Unserved& u : table) {
        const Symbol* s = img().symbol(u.handler);
        ASSERT_NE(s, nullptr) << u.handler << " is missing";
        EXPECT_EQ(s->binding, Binding::weak) << u.handler;
        EXPECT_EQ(s->value, default_handler()) << u.handler;
        EXPECT_EQ(vector(16 + static_cast<unsigned>(u.irq)), s->value) << u.handler << " entry";
    }
}

TEST_F(FirmwareImage, DataIsSystemCoreClockLoadedWithTheInternalOscillatorFrequency) {
    const Section& data = sec(".data");
    EXPECT_EQ(data.address, kRam);
    EXPECT_EQ(data.size, 4u);
    EXPECT_EQ(sym("SystemCoreClock").value, kRam);
    EXPECT_EQ(sym("SystemCoreClock").size, 4u);
    EXPECT_EQ(sym("_sdata").value, kRam);
    EXPECT_EQ(sym("_edata").value, kRam + 4);
    // _sidata is a flash address, so this reads the initial value that start-up copies to RAM, not
    // the variable's own location.
    EXPECT_EQ(img().load_word(sym("_sidata").value), 16000000u);

    // The loader puts .data's bytes at _sidata in flash, not at its RAM address.
    const auto seg = std::find_if(img().segments().begin(), img().segments().end(), [&](const image::Segment& s) {
        return s.type == image::PT_LOAD && s.virtual_address == kRam;
    });
    // Must stay fatal, since the next line dereferences the iterator. The search relies on .data
    // being the first thing in RAM, so that its segment starts exactly at kRam.
    ASSERT_NE(seg, img().segments().end());
    EXPECT_EQ(seg->physical_address, sym("_sidata").value);
}

TEST_F(FirmwareImage, BssHoldsTheCaptureBufferAndItsIndex) {
    const Section& bss = sec(".bss");
    EXPECT_TRUE(bss.nobits());
    // Shared bounds mean no gap: .data ends at 0x20000004 and .bss begins there.
    EXPECT_EQ(sym("_sbss").value, sym("_edata").value);
    EXPECT_EQ(sym("_sbss").value, bss.address);
    EXPECT_EQ(sym("_ebss").value, bss.end());
    // 0x20000004 plus 0x10020 bytes. The total moves with any new zero-initialised variable, so
    // such a change has to update this number.
    EXPECT_EQ(bss.end(), 0x20010024u);  // 65568 bytes: ours and 28 of the run-time's

    for (const auto& [name, size] : {std::pair{"Results", 65536u}, std::pair{"ResultsPointer", 4u}}) {
        const Symbol& s = sym(name);
        EXPECT_EQ(s.size, size) << name;
        EXPECT_EQ(s.section, ".bss") << name;
        EXPECT_GE(s.value, bss.address) << name;
        EXPECT_LE(s.value + s.size, bss.end()) << name;
    }
}

// Start-up copies and clears in whole words. A bound off a word boundary would make its last store
// reach past the section, or its address comparison miss the exact end.
TEST_F(FirmwareImage, StartUpBoundsAreWordAligned) {
    for (const char* name : {"_sidata", "_sdata", "_edata", "_sbss", "_ebss"}) {
        EXPECT_EQ(sym(name).value % 4, 0u) << name;
    }
}

TEST_F(FirmwareImage, FlashHoldsCodeTablesThenTheDataImageInLayoutOrder) {
    // A list of what may appear, not of what must: sections the linker left out are skipped over
    // below, and the ones that are required are named separately.
    const std::vector<std::string> order = {".isr_vector", ".text", ".rodata", ".ARM.extab", ".ARM",
                                            ".preinit_array", ".init_array", ".fini_array"};
    std::vector<std::string> seen;
    std::uint32_t at = kFlash;
    for (const Section* s : placed_in(kFlash, kFlashEnd)) {
        // Gaps are accepted in flash, since alignment may leave padding between sections; only
        // overlap fails. The RAM test is stricter and demands that the addresses meet.
        EXPECT_GE(s->address, at) << s->name << " overlaps the section before it";
        at = s->end();
        seen.emplace_back(s->name);
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), ".isr_vector");
    // Every section placed is one of the layout's, in the layout's order.
    std::size_t next = 0;
    for (const std::string& name : seen) {
        // The search begins after the previous match, so the names must form a subsequence of the
        // order. After .text, at index 1, next is 2; .ARM is then found at index 4 and sets next
        // to 5, and a .rodata coming later would no longer be found.
        const auto pos = std::find(order.begin() + static_cast<std::ptrdiff_t>(next), order.end(), name);
        ASSERT_NE(pos, order.end()) << name << " is out of place in flash";
        next = static_cast<std::size_t>(pos - order.begin()) + 1;
    }
    for (const char* needed : {".text", ".rodata", ".init_array", ".fini_array"}) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), needed), seen.end()) << needed;
    }
    // The .data image follows the last table directly.
    EXPECT_EQ(sym("_sidata").value, sec(".fini_array").end());
    // at now holds the end of the highest section in flash, so nothing allocated lies behind
    // .fini_array. The .data section is listed under its RAM address and so does not count here,
    // although its initial bytes follow in flash.
    EXPECT_EQ(at, sec(".fini_array").end());
}

TEST_F(FirmwareImage, RamHoldsDataBssAndTheReservationFromTheBottomUp) {
    std::vector<std::string> seen;
    std::uint32_t at = kRam;
    // With equality at each step the sections start at 0x20000000, 0x20000004 and 0x20010024.
    // Adding a section to RAM changes both this chain and the list of names below.
    for (const Section* s : placed_in(kRam, kRamEnd)) {
        EXPECT_EQ(s->address, at) << s->name << " does not follow the section before it";
        at = s->end();
        seen.emplace_back(s->name);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{".data", ".bss", "._user_heap_stack"}));
    // Nothing anywhere else, the core-coupled RAM included.
    EXPECT_EQ(placed_in(kFlashEnd, kRam).size() + placed_in(0, kFlash).size() + placed_in(kRamEnd, 0xFFFFFFFF).size(),
              0u);
}

// The linker script states the memories again, in its own language: they
// must be the chip's.
TEST(LinkerScript, MemoryRegionsAreTheChipsMemories) {
    // A plain TEST without the fixture, as it reads the script's text and needs no built image.
    std::ifstream in(QUARNEL_LINKER_SCRIPT);
    ASSERT_TRUE(in) << "cannot read " << QUARNEL_LINKER_SCRIPT;
    std::stringstream text;
    text << in.rdbuf();
    const std::string script = text.str();
    const std::size_t open = script.find("MEMORY");
    ASSERT_NE(open, std::string::npos);
    // Cuts from the keyword to the first closing brace, so assignments elsewhere in the script
    // cannot match the pattern. If there is no brace the length becomes huge and substr stops at
    // the end of the text.
    const std::string block = script.substr(open, script.find('}', open) - open);

    // NAME (attributes) : ORIGIN = 0x..., LENGTH = nK or nM
    const char* region = R"((\w+)\s*\([^)]*\)\s*:\s*ORIGIN\s*=\s*(0x[0-9A-Fa-f]+)\s*,\s*LENGTH\s*=\s*(\d+)([KM]?))";
    std::map<std::string, chip::Memory> regions;
    for (const auto& m : text_match::search_all(block, region)) {
        // Group 4 is the optional suffix and is empty for a plain byte count, which gives a unit
        // of 1. A length of 128K becomes 128 * 1024 = 131072 bytes.
        const std::uint32_t unit = m[4] == "K" ? 1024u : m[4] == "M" ? 1024u * 1024u : 1u;
        regions[m[1]] = {static_cast<std::uint32_t>(std::stoul(m[2], nullptr, 16)),
                         static_cast<std::uint32_t>(std::stoul(m[3])) * unit};
    }
    // The exact count catches an added region, and also one written in a form the pattern does not
    // recognise, which would otherwise go unnoticed.
    ASSERT_EQ(regions.size(), 3u) << block;
    const std::pair<const char*, chip::Memory> expected[] = {
        {"FLASH", chip::kFlash}, {"RAM", chip::kSram}, {"CCMRAM", chip::kCcm}};
    for (const auto& [name, memory] : expected) {
        // Asserted before the lookups because operator[] would insert a missing region as a zeroed
        // one.
        ASSERT_EQ(regions.count(name), 1u) << name;
        EXPECT_EQ(regions[name].base, memory.base) << name;
        EXPECT_EQ(regions[name].size, memory.size) << name;
    }
}

TEST_F(FirmwareImage, ReservationKeepsHeapAndStackRoomBelowTheStackTop) {
    const Section& reservation = sec("._user_heap_stack");
    EXPECT_TRUE(reservation.nobits());
    EXPECT_EQ(sym("_Min_Heap_Size").value, 0x200u);
    EXPECT_EQ(sym("_Min_Stack_Size").value, 0x400u);
    EXPECT_EQ(sym("_end").value, 0x20010028u);  // _ebss rounded up to 8
    // The section starts at _ebss itself, so the 4 bytes of padding up to _end belong to it.
    EXPECT_EQ(reservation.address, sym("_ebss").value);
    // 0x20010028 + 0x200 for the heap + 0x400 for the stack. These are minimum sizes: the RAM from
    // here up to _estack is not assigned to any section.
    EXPECT_EQ(reservation.end(), 0x20010628u);
    EXPECT_LE(reservation.end(), sym("_estack").value);
}

TEST_F(FirmwareImage, StaticInitialisationRunsOnlyTheRunTimesOwnEntry) {
    const Section& init = sec(".init_array");
    // The loop below steps by one word and would read beyond the section if the size were not a
    // multiple of 4.
    ASSERT_EQ(init.size % 4, 0u);
    EXPECT_EQ(init.size, 4u);
    for (std::uint32_t at = init.address; at < init.end(); at += 4) {
        const std::uint32_t entry = img().load_word(at);
        std::vector<const Symbol*> named;
        // Several symbols can share one address, so those that are not functions are left out and
        // each remaining name has to pass the origin check.
        for (const Symbol* s : img().symbols_at(entry)) {
            if (s->type == SymbolType::func) named.push_back(s);
        }
        // Without this an entry that matches no function would pass, because the loop over its
        // names would have nothing to check.
        ASSERT_FALSE(named.empty()) << "entry " << entry << " names no function";
        // The compiler's run-time start-up file, never a module of ours.
        for (const Symbol* s : named) EXPECT_EQ(file_of(*s), "crtstuff.c") << s->name;
    }
    // A static constructor of ours would show up under this prefix.
    for (const Symbol& s : img().symbols()) {
        // rfind with position 0 can match only at the start of the name, which makes it a prefix
        // test: it returns 0 for a match and npos otherwise.
        EXPECT_NE(s.name.rfind("_GLOBAL__sub_I_", 0), 0u) << s.name << " is a static constructor";
    }
}

}  // namespace
