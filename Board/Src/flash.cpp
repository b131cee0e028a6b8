#include "board/flash.h"

namespace board {
namespace {

constexpr std::uint32_t kLock = 1u << 31;
constexpr std::uint32_t kOptLock = 1u << 0;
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

constexpr std::uint32_t kCwuf = 1u << 2, kCsbf = 1u << 3;
constexpr std::uint32_t kWuf = 1u << 0, kSbf = 1u << 1;
constexpr std::uint32_t kVosRdy = 1u << 14;

}  // namespace

// The key registers are write-only.
const Flash::Row Flash::kRegisters[] = {
    {.offset = kAcr, .name = "ACR", .rw = 0x00001F07, .store = &Flash::acr_},   // LATENCY, PRFTEN, ICEN, DCEN, ICRST, DCRST
    {.offset = kKeyr, .name = "KEYR", .after_write = &Flash::key_written},
    {.offset = kOptkeyr, .name = "OPTKEYR", .after_write = &Flash::optkey_written},
    {.offset = kSr, .name = "SR", .w1c = 0x000000F3, .store = &Flash::sr_},   // EOP and the error flags
    {.offset = kCr, .name = "CR", .reset = kLock, .rw = 0x830103FF, .store = &Flash::cr_,
     .after_write = &Flash::cr_written},
    {.offset = kOptcr, .name = "OPTCR", .reset = 0x0FFFAAED, .rw = 0x0FFFFFEF, .store = &Flash::optcr_,
     .after_write = &Flash::optcr_written},   // OPTLOCK, no protection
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
    // LPDS, PDDS, PVDE, PLS, DBP, FPDS, VOS; CWUF and CSBF clear flags in CSR.
    {.offset = kCr, .name = "CR", .reset = kVos, .rw = 0x000043F3, .store = &Pwr::cr_, .after_write = &Pwr::cr_written},
    // EWUP, BRE; the regulator is always settled here.
    {.offset = kCsr, .name = "CSR", .rw = 0x00000300, .store = &Pwr::csr_, .value = &Pwr::csr},
};

Pwr::Pwr() : TableBlock(kRegisters) { reset_registers(); }

void Pwr::cr_written(std::uint32_t, std::uint32_t, std::uint32_t value) {
    if (value & kCwuf) csr_ &= ~kWuf;
    if (value & kCsbf) csr_ &= ~kSbf;
}

std::uint32_t Pwr::csr(std::uint32_t) const { return csr_ | kVosRdy; }

}  // namespace board
