#include "board/flash.h"

namespace board {
namespace {

constexpr std::uint32_t kKey1 = 0x45670123, kKey2 = 0xCDEF89AB;
constexpr std::uint32_t kOptKey1 = 0x08192A3B, kOptKey2 = 0x4C5D6E7F;

// Two keys in order unlock; anything else starts over.
bool key_sequence(int& step, std::uint32_t value, std::uint32_t first, std::uint32_t second) {
    if (step == 1 && value == second) {
        step = 0;
        return true;
    }
    step = value == first ? 1 : 0;
    return false;
}


}  // namespace

// The key registers are write-only.
const Flash::Row Flash::kRegisters[] = {
    {.offset = kAcr, .name = "ACR", .store = &Flash::acr_, .fields = kAcrFields},
    {.offset = kKeyr, .name = "KEYR", .after_write = &Flash::key_written},
    {.offset = kOptkeyr, .name = "OPTKEYR", .after_write = &Flash::optkey_written},
    {.offset = kSr, .name = "SR", .store = &Flash::sr_, .fields = kSrFields},
    {.offset = kCr, .name = "CR", .reset = kLock, .store = &Flash::cr_, .after_write = &Flash::cr_written,
     .fields = kCrFields},
    {.offset = kOptcr, .name = "OPTCR", .reset = 0x0FFFAAED, .store = &Flash::optcr_, .after_write = &Flash::optcr_written,
     .fields = kOptcrFields},   // OPTLOCK, no protection
};

Flash::Flash() : TableBlock(kRegisters) { reset(); }

void Flash::reset() {
    reset_registers();
    key_step_ = optkey_step_ = 0;
}

void Flash::key_written(std::uint32_t, std::uint32_t, std::uint32_t value) {
    if (key_sequence(key_step_, value, kKey1, kKey2)) cr_ &= ~kLock;
}

void Flash::optkey_written(std::uint32_t, std::uint32_t, std::uint32_t value) {
    if (key_sequence(optkey_step_, value, kOptKey1, kOptKey2)) optcr_ &= ~kOptLock;
}

// LOCK can be set by a write; only the keys clear it. Locked, the register
// ignores writes.
void Flash::cr_written(std::uint32_t, std::uint32_t old, std::uint32_t) {
    if (old & kLock) cr_ = old;
}

void Flash::optcr_written(std::uint32_t, std::uint32_t old, std::uint32_t) {
    if (old & kOptLock) optcr_ = old;
}

const Pwr::Row Pwr::kRegisters[] = {
    // CWUF and CSBF clear flags in CSR.
    {.offset = kCr, .name = "CR", .reset = kVos, .store = &Pwr::cr_, .after_write = &Pwr::cr_written, .fields = kCrFields},
    // The regulator is always settled here.
    {.offset = kCsr, .name = "CSR", .store = &Pwr::csr_, .value = &Pwr::csr, .fields = kCsrFields},
};

Pwr::Pwr() : TableBlock(kRegisters) { reset_registers(); }

void Pwr::cr_written(std::uint32_t, std::uint32_t, std::uint32_t value) {
    if (value & kCwuf) csr_ &= ~kWuf;
    if (value & kCsbf) csr_ &= ~kSbf;
}

std::uint32_t Pwr::csr(std::uint32_t) const { return csr_ | kVosRdy; }

}  // namespace board
