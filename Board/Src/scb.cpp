#include "board/scb.h"

#include "board/exceptions.h"

namespace board {
namespace {

// ICSR
constexpr std::uint32_t kNmiPendSet = 1u << 31, kPendSvSet = 1u << 28, kPendSvClr = 1u << 27,
                        kPendStSet = 1u << 26, kPendStClr = 1u << 25, kIsrPending = 1u << 22,
                        kRetToBase = 1u << 11;
// AIRCR
constexpr std::uint32_t kSysResetReq = 1u << 2;
// SHCSR: active and pended bits mirror the exception state; the enables are storage.
struct ShcsrBit {
    std::uint32_t bit;
    int exception;
    bool pended;   // false: active bit
};
constexpr ShcsrBit kShcsrState[] = {
    {1u << 0, kMemManage, false}, {1u << 1, kBusFault, false},   {1u << 3, kUsageFault, false},
    {1u << 7, kSvCall, false},    {1u << 8, kDebugMonitor, false}, {1u << 10, kPendSv, false},
    {1u << 11, kSysTick, false},  {1u << 12, kUsageFault, true}, {1u << 13, kMemManage, true},
    {1u << 14, kBusFault, true},  {1u << 15, kSvCall, true},
};
constexpr std::uint32_t kMemFaultEna = 1u << 16, kBusFaultEna = 1u << 17, kUsgFaultEna = 1u << 18;

constexpr std::uint32_t kCfsrValid = 0x030FBFBF;   // MMFSR, BFSR, UFSR defined bits
constexpr std::uint32_t kMmarValid = 1u << 7, kBfarValid = 1u << 15;
constexpr std::uint32_t kHfsrValid = 0xC0000002;   // DEBUGEVT, FORCED, VECTTBL

}  // namespace

Scb::Scb(Exceptions& exceptions) : exceptions_(exceptions) {}

std::uint32_t Scb::read(std::uint32_t offset) {
    auto shpr = [&](int first) {
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v |= std::uint32_t{exceptions_.system_priority(first + k)} << (8 * k);
        return v;
    };
    switch (offset) {
        case kCpuid: return kCpuidValue;
        case kIcsr: {
            std::uint32_t v = 0;
            if (exceptions_.pending(kNmi)) v |= kNmiPendSet;
            if (exceptions_.pending(kPendSv)) v |= kPendSvSet;
            if (exceptions_.pending(kSysTick)) v |= kPendStSet;
            if (exceptions_.any_device_pending()) v |= kIsrPending;
            v |= static_cast<std::uint32_t>(exceptions_.highest_pending()) << 12;
            if (exceptions_.active_count() <= 1) v |= kRetToBase;
            v |= static_cast<std::uint32_t>(exceptions_.current());
            return v;
        }
        case kVtor: return vtor_;
        case kAircr: return (0xFA05u << 16) | (exceptions_.prigroup() << 8);   // little endian
        case kScr: return scr_;
        case kCcr: return ccr_;
        case kShpr1: return shpr(4);
        case kShpr2: return shpr(8);
        case kShpr3: return shpr(12);
        case kShcsr: {
            std::uint32_t v = shcsr_enables_;
            for (const ShcsrBit& s : kShcsrState)
                if (s.pended ? exceptions_.pending(s.exception) : exceptions_.active(s.exception)) v |= s.bit;
            return v;
        }
        case kCfsr: return cfsr_;
        case kHfsr: return hfsr_;
        case kDfsr: return dfsr_;
        case kMmfar: return mmfar_;
        case kBfar: return bfar_;
        case kCpacr: return cpacr_;
        case kFpccr: return fpccr_;
        case kFpcar: return fpcar_;
        case kFpdscr: return fpdscr_;
        case kMvfr0: return 0x10110021;   // single precision, 16 double registers
        case kMvfr1: return 0x11000011;
        default: return 0;   // AFSR, ID registers and reserved words
    }
}

void Scb::write(std::uint32_t offset, std::uint32_t value) {
    auto shpr = [&](int first) {
        for (int k = 0; k < 4; ++k)
            exceptions_.set_system_priority(first + k, static_cast<std::uint8_t>(value >> (8 * k)));
    };
    switch (offset) {
        case kIcsr:
            if (value & kNmiPendSet) exceptions_.pend(kNmi);
            if (value & kPendSvClr) exceptions_.unpend(kPendSv);
            else if (value & kPendSvSet) exceptions_.pend(kPendSv);
            if (value & kPendStClr) exceptions_.unpend(kSysTick);
            else if (value & kPendStSet) exceptions_.pend(kSysTick);
            break;
        case kVtor: vtor_ = value & 0x3FFFFF80; break;
        case kAircr:
            if ((value >> 16) != kVectKey) break;   // without the key the write is lost
            exceptions_.set_prigroup((value >> 8) & 7);
            if (value & kSysResetReq) reset_requested_ = true;
            break;
        case kScr: scr_ = value & 0x16; break;           // SLEEPONEXIT, SLEEPDEEP, SEVONPEND
        case kCcr: ccr_ = value & 0x31B; break;
        case kShpr1: shpr(4); break;
        case kShpr2: shpr(8); break;
        case kShpr3: shpr(12); break;
        case kShcsr:
            shcsr_enables_ = value & (kMemFaultEna | kBusFaultEna | kUsgFaultEna);
            exceptions_.set_fault_enabled(kMemManage, value & kMemFaultEna);
            exceptions_.set_fault_enabled(kBusFault, value & kBusFaultEna);
            exceptions_.set_fault_enabled(kUsageFault, value & kUsgFaultEna);
            for (const ShcsrBit& s : kShcsrState)
                if (s.pended) {
                    if (value & s.bit) exceptions_.pend(s.exception);
                    else exceptions_.unpend(s.exception);
                }
            break;
        case kCfsr: cfsr_ &= ~value; break;   // write one to clear
        case kHfsr: hfsr_ &= ~value; break;
        case kDfsr: dfsr_ &= ~value; break;
        case kMmfar: mmfar_ = value; break;
        case kBfar: bfar_ = value; break;
        case kCpacr: cpacr_ = value & 0x00F00000; break;   // CP10 and CP11 only
        case kFpccr: fpccr_ = (fpccr_ & ~0xC0000000u) | (value & 0xC0000000u); break;
        case kFpcar: fpcar_ = value & ~7u; break;
        case kFpdscr: fpdscr_ = value & 0x07C00000; break;
        default: break;
    }
}

void Scb::write_part(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) {
    // The fault status registers are written one to clear and ICSR acts on
    // ones: the bytes not written must carry none.
    switch (offset) {
        case kIcsr:
        case kCfsr:
        case kHfsr:
        case kDfsr: write(offset, value & mask); break;
        default: RegisterBlock::write_part(offset, value, mask); break;
    }
}

void Scb::record_fault(std::uint32_t cfsr_bits, std::uint32_t hfsr_bits) {
    cfsr_ |= cfsr_bits & kCfsrValid;
    hfsr_ |= hfsr_bits & kHfsrValid;
}

void Scb::record_fault_address(bool bus_fault, std::uint32_t address) {
    if (bus_fault) {
        bfar_ = address;
        cfsr_ |= kBfarValid;
    } else {
        mmfar_ = address;
        cfsr_ |= kMmarValid;
    }
}

}  // namespace board
