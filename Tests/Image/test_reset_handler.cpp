// Reset_Handler from the built image, run on a bare Cortex-M4 core up to its
// call of SystemInit: what RAM holds then, and which stores got it there.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware_elf.h"
#include "image/elf_image.h"

using image::ElfImage;

namespace {

// Any non-zero pattern makes a word that start-up missed stand out from one it cleared; an
// untouched word reads 0xA5A5A5A5.
constexpr std::uint8_t kPowerUpFill = 0xA5;  // SRAM content is undefined at power-up

struct Store {
    std::uint64_t address;
    int size;
};

// Runs the real start-up code in an emulator. SetUp builds the memory as it is at power-up, a test
// may then register sections to be treated as empty, and run_to_system_init executes the code
// while the hooks collect its stores in stores_. The static callbacks reach the fixture through
// the user pointer passed at registration.
class ResetHandler : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        image_ = firmware_elf(why);
        ASSERT_NE(image_, nullptr) << "no firmware image to run: " << why;
        ASSERT_EQ(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), UC_ERR_OK);
        // The model has to be chosen before the first mapping, which initialises the engine and
        // fixes the CPU.
        ASSERT_EQ(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4), UC_ERR_OK);
        // Flash is mapped without write permission, so a store to it by the code under test ends
        // the run with an error. uc_mem_write is not bound by that and can still load the image.
        ASSERT_EQ(uc_mem_map(uc_, kFlash, kFlashSize, UC_PROT_READ | UC_PROT_EXEC), UC_ERR_OK);
        ASSERT_EQ(uc_mem_map(uc_, kRam, kRamSize, UC_PROT_ALL), UC_ERR_OK);
        for (const image::Segment& s : image_->segments()) {
            if (s.type == image::PT_LOAD && !s.bytes.empty()) {
                // Segments go to their physical address, so the initial value of .data lands in
                // flash and reaches RAM only if Reset_Handler copies it. A segment without file
                // content, such as one holding only .bss, has nothing to load.
                ASSERT_EQ(uc_mem_write(uc_, s.physical_address, s.bytes.data(), s.bytes.size()), UC_ERR_OK);
            }
        }
        // Filled over the whole of RAM after loading, so no value seen there later can stem from
        // the loader.
        const std::vector<std::uint8_t> fill(kRamSize, kPowerUpFill);
        ASSERT_EQ(uc_mem_write(uc_, kRam, fill.data(), fill.size()), UC_ERR_OK);
    }

    void TearDown() override {
        // TearDown also runs when SetUp failed, and the engine may not have been opened by then.
        if (uc_ != nullptr) uc_close(uc_);
    }

    std::uint32_t sym(const char* name) const { return symbol_in(*image_, name).value; }

    // Runs from the reset vector to the call of SystemInit, recording stores.
    void run_to_system_init() {
        uc_hook hook;
        // A begin address above the end address, 1 and 0 here, makes the hook apply to the entire
        // address space.
        ASSERT_EQ(uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&on_write), this, 1, 0),
                  UC_ERR_OK);
        const std::uint32_t reset = image_->load_word(kFlash + 4);
        // The start address keeps bit 0, which tells the engine to run in Thumb state, while the
        // stop address is compared with the PC and must have it cleared. The last argument caps
        // the run at a million instructions, ample for about 16,400 words to copy and clear.
        ASSERT_EQ(uc_emu_start(uc_, reset, sym("SystemInit") & ~1u, 0, 1'000'000), UC_ERR_OK);
        std::uint32_t pc = 0;
        uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
        // Hitting the instruction cap also returns UC_ERR_OK, so only the PC shows whether
        // SystemInit was reached.
        ASSERT_EQ(pc, sym("SystemInit") & ~1u) << "Reset_Handler did not reach SystemInit";
    }

    // Where a loop of Reset_Handler first tests its bound, the register
    // holding the end bound is given the start bound: the image as it would
    // be with that section empty.
    void empty_section_at(const char* loop, std::uint32_t start, std::uint32_t end) {
        // Has to be called before run_to_system_init, as it only arms a hook on the one
        // instruction at the loop's label. The hook stays registered until the engine is closed,
        // so its handle is not kept.
        empties_.push_back({sym(loop) & ~1u, start, end, false});
        uc_hook hook;
        uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&on_code), this, sym(loop) & ~1u,
                    sym(loop) & ~1u);
    }

    std::uint32_t ram_word(std::uint32_t at) const {
        std::uint32_t v = 0;
        uc_mem_read(uc_, at, &v, 4);
        return v;
    }
    std::vector<std::uint8_t> ram(std::uint32_t from, std::uint32_t to) const {
        std::vector<std::uint8_t> bytes(to - from);
        uc_mem_read(uc_, from, bytes.data(), bytes.size());
        return bytes;
    }

    uc_engine* uc_ = nullptr;
    std::vector<Store> stores_;

private:
    // One substitution to make at pc: a register holding end is given start. done limits it to the
    // first arrival there.
    struct Empty {
        std::uint32_t pc, start, end;
        bool done;
    };
    std::vector<Empty> empties_;

    static void on_write(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t, void* self) {
        static_cast<ResetHandler*>(self)->stores_.push_back({address, size});
    }
    static void on_code(uc_engine* uc, std::uint64_t address, std::uint32_t, void* self) {
        for (Empty& e : static_cast<ResetHandler*>(self)->empties_) {
            if (e.pc != address || e.done) continue;
            e.done = true;
            // The bound is recognised by its value, so the test does not depend on which low
            // register the code uses. For .data, a register holding _edata, 0x20000004, is changed
            // to 0x20000000, and the loop's first comparison finds it has nothing left to do.
            for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R7; ++r) {
                std::uint32_t v = 0;
                uc_reg_read(uc, r, &v);
                if (v == e.end) uc_reg_write(uc, r, &e.start);
            }
        }
    }

    const ElfImage* image_ = nullptr;
};

TEST_F(ResetHandler, EntersSystemInitWithDataCopiedBssClearedAndTheStackAtTheTopOfRam) {
    run_to_system_init();

    std::uint32_t sp = 0;
    uc_reg_read(uc_, UC_ARM_REG_SP, &sp);
    // The fixture never sets SP, so the value has to come from Reset_Handler.
    EXPECT_EQ(sp, 0x20020000u);
    EXPECT_EQ(ram_word(sym("SystemCoreClock")), 16000000u);
    EXPECT_EQ(ram_word(sym("ResultsPointer")), 0u);
    const std::vector<std::uint8_t> results = ram(sym("Results"), sym("Results") + 65536);
    EXPECT_EQ(std::count(results.begin(), results.end(), 0), 65536);

    // Word stores only, each inside .data or .bss, each word once; the rest
    // of RAM keeps its power-up content.
    const std::uint32_t sdata = sym("_sdata"), ebss = sym("_ebss");
    // (0x20010024 - 0x20000000) / 4 = 16393 stores. With as many stores as words, a word written
    // twice would leave another one unwritten, and that one would still hold the fill pattern.
    EXPECT_EQ(stores_.size(), (ebss - sdata) / 4);
    for (const Store& s : stores_) {
        ASSERT_EQ(s.size, 4) << "store at 0x" << std::hex << s.address;
        ASSERT_GE(s.address, sdata);
        ASSERT_LT(s.address, ebss);
    }
    // Covers the stack area as well, so it also shows that nothing was pushed before SystemInit.
    const std::vector<std::uint8_t> above = ram(ebss, kRam + kRamSize);
    EXPECT_EQ(std::count(above.begin(), above.end(), kPowerUpFill), static_cast<std::ptrdiff_t>(above.size()));
}

TEST_F(ResetHandler, EmptyDataAndBssAreNeitherCopiedNorCleared) {
    empty_section_at("LoopCopyDataInit", sym("_sdata"), sym("_edata"));
    empty_section_at("LoopFillZerobss", sym("_sbss"), sym("_ebss"));
    run_to_system_init();

    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(stores_.empty()) << stores_.size() << " stores, the first at 0x" << std::hex << stores_.front().address;
    EXPECT_EQ(ram_word(sym("SystemCoreClock")), 0xA5A5A5A5u);
    EXPECT_EQ(ram_word(sym("ResultsPointer")), 0xA5A5A5A5u);
}

}  // namespace
