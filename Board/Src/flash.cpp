#include "board/flash.h"

namespace board {
namespace {

constexpr std::uint32_t kAcrWritable = 0x00001F07;   // LATENCY, PRFTEN, ICEN, DCEN, ICRST, DCRST
constexpr std::uint32_t kCrWritable = 0x830103FF;
constexpr std::uint32_t kLock = 1u << 31;
constexpr std::uint32_t kSrClear = 0x000000F3;       // EOP and the error flags, write one to clear
constexpr std::uint32_t kOptcrWritable = 0x0FFFFFEF;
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

constexpr std::uint32_t kPwrCrWritable = 0x000043F3;   // LPDS, PDDS, PVDE, PLS, DBP, FPDS, VOS
constexpr std::uint32_t kCwuf = 1u << 2, kCsbf = 1u << 3;
constexpr std::uint32_t kVosRdy = 1u << 14;
constexpr std::uint32_t kPwrCsrWritable = 0x00000300;  // EWUP, BRE

}  // namespace

std::uint32_t Flash::read(std::uint32_t offset) {
    switch (offset) {
        case kAcr: return acr_;
        case kSr: return sr_;
        case kCr: return cr_;
        case kOptcr: return optcr_;
        default: return 0;   // the key registers are write-only
    }
}

void Flash::write(std::uint32_t offset, std::uint32_t value) {
    switch (offset) {
        case kAcr: acr_ = value & kAcrWritable; break;
        case kKeyr:
            if (key_sequence(key_step_, value, kKey1, kKey2) && (cr_ & kLock)) cr_ &= ~kLock;
            break;
        case kOptkeyr:
            if (key_sequence(optkey_step_, value, kOptKey1, kOptKey2)) optcr_ &= ~kOptLock;
            break;
        case kSr: sr_ &= ~(value & kSrClear); break;
        case kCr:
            if (!(cr_ & kLock)) cr_ = value & kCrWritable;   // LOCK can be set, only the keys clear it
            break;
        case kOptcr:
            if (!(optcr_ & kOptLock)) optcr_ = value & kOptcrWritable;
            break;
        default: break;
    }
}

std::uint32_t Pwr::read(std::uint32_t offset) {
    switch (offset) {
        case kCr: return cr_;
        case kCsr: return csr_ | kVosRdy;   // the regulator is always settled here
        default: return 0;
    }
}

void Pwr::write(std::uint32_t offset, std::uint32_t value) {
    switch (offset) {
        case kCr:
            cr_ = value & kPwrCrWritable;
            if (value & kCwuf) csr_ &= ~1u;   // WUF
            if (value & kCsbf) csr_ &= ~2u;   // SBF
            break;
        case kCsr: csr_ = (csr_ & ~kPwrCsrWritable) | (value & kPwrCsrWritable); break;
        default: break;
    }
}

}  // namespace board
