/*
 * Presents the system control block's registers on top of the exception model. Pending and active
 * bits, priorities and fault enables are not kept here: reads assemble them from exceptions_, and
 * writes become calls on it. The other writable registers are plain fields, among them the fault
 * status, which record_fault() and record_fault_address() fill in. A system reset asked for
 * through AIRCR is only noted in reset_requested_, which reset() clears.
 */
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
// SHCSR: active and pended bits mirror the exception state, the enables the
// exception model's fault enables.
struct ShcsrBit {
    std::uint32_t bit;
    int exception;
    bool pended;   // false: active bit
};
// shcsr() reads all entries, but shcsr_written() acts only on the pended ones, so writing an
// active bit changes nothing.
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

// Pending bits, priorities and fault enables live in the exception model;
// these rows are their register view. Unlisted words (AFSR, the ID
// registers) read as zero.
const Scb::Row Scb::kRegisters[] = {
    {.offset = kCpuid, .name = "CPUID", .reset = kCpuidValue},
    {.offset = kIcsr, .name = "ICSR", .value = &Scb::icsr, .after_write = &Scb::icsr_written},   // acts on ones
    {.offset = kVtor, .name = "VTOR", .rw = 0x3FFFFF80, .store = &Scb::vtor_},
    {.offset = kAircr, .name = "AIRCR", .value = &Scb::aircr, .after_write = &Scb::aircr_written, .fields = kAircrFields},
    {.offset = kScr, .name = "SCR", .rw = 0x16, .store = &Scb::scr_},   // SLEEPONEXIT, SLEEPDEEP, SEVONPEND
    {.offset = kCcr, .name = "CCR", .reset = 0x00000200, .rw = 0x31B, .store = &Scb::ccr_},   // STKALIGN
    {.offset = kShpr1, .name = "SHPR1..3", .rw = 0xFFFFFFFF, .value = &Scb::shpr, .after_write = &Scb::shpr_written,
     .words = 3},
    // Active and pended bits and the fault enables are the exception model's.
    {.offset = kShcsr, .name = "SHCSR", .rw = 0x0007F000, .value = &Scb::shcsr, .after_write = &Scb::shcsr_written},
    {.offset = kCfsr, .name = "CFSR", .w1c = 0xFFFFFFFF, .store = &Scb::cfsr_},
    {.offset = kHfsr, .name = "HFSR", .w1c = 0xFFFFFFFF, .store = &Scb::hfsr_},
    {.offset = kDfsr, .name = "DFSR", .w1c = 0xFFFFFFFF, .store = &Scb::dfsr_},
    {.offset = kMmfar, .name = "MMFAR", .rw = 0xFFFFFFFF, .store = &Scb::mmfar_},
    {.offset = kBfar, .name = "BFAR", .rw = 0xFFFFFFFF, .store = &Scb::bfar_},
    {.offset = kCpacr, .name = "CPACR", .rw = 0x00F00000, .store = &Scb::cpacr_},   // CP10 and CP11 only
    {.offset = kFpccr, .name = "FPCCR", .reset = 0xC0000000, .rw = 0xC0000000, .store = &Scb::fpccr_},   // ASPEN, LSPEN
    {.offset = kFpcar, .name = "FPCAR", .rw = ~7u, .store = &Scb::fpcar_},
    {.offset = kFpdscr, .name = "FPDSCR", .rw = 0x07C00000, .store = &Scb::fpdscr_},
    {.offset = kMvfr0, .name = "MVFR0", .reset = 0x10110021},   // single precision, 16 double registers
    {.offset = kMvfr1, .name = "MVFR1", .reset = 0x11000011},
};

Scb::Scb(Exceptions& exceptions) : TableBlock(kRegisters), exceptions_(exceptions) { reset(); }

void Scb::reset() {
    reset_registers();
    reset_requested_ = false;
}

// Bits 0 and up hold the current exception, bits 12 and up the highest pending one, with flags
// around them. With nothing active, no device interrupt pending and SysTick (15) the highest
// pending, the result is 0x04000000 | 15 << 12 | 0x800 = 0x0400F800.
std::uint32_t Scb::icsr(std::uint32_t) const {
    std::uint32_t v = 0;
    if (exceptions_.pending(kNmi)) v |= kNmiPendSet;
    if (exceptions_.pending(kPendSv)) v |= kPendSvSet;
    if (exceptions_.pending(kSysTick)) v |= kPendStSet;
    if (exceptions_.any_device_pending()) v |= kIsrPending;
    v |= static_cast<std::uint32_t>(exceptions_.highest_pending()) << 12;
    // With at most one exception active, none lies beneath the current one, so a return leads back
    // to thread level.
    if (exceptions_.active_count() <= 1) v |= kRetToBase;
    v |= static_cast<std::uint32_t>(exceptions_.current());
    return v;
}

// The upper half does not read back as the write key, so a read-modify-write must put the key in,
// or aircr_written() drops it.
std::uint32_t Scb::aircr(std::uint32_t) const {
    return (0xFA05u << 16) | (exceptions_.prigroup() << 8);   // little endian
}

// SHPR1..3 hold the bytes of exceptions 4..15.
std::uint32_t Scb::shpr(std::uint32_t offset) const {
    // One byte per exception makes the byte offset an exception offset too: SHPR3 lies 8 bytes on,
    // so it starts at 12 and its top byte is exception 15.
    const int first = 4 + static_cast<int>(offset - kShpr1);
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= std::uint32_t{exceptions_.system_priority(first + k)} << (8 * k);
    return v;
}

std::uint32_t Scb::shcsr(std::uint32_t) const {
    std::uint32_t v = (exceptions_.fault_enabled(kMemManage) ? kMemFaultEna : 0) |
                      (exceptions_.fault_enabled(kBusFault) ? kBusFaultEna : 0) |
                      (exceptions_.fault_enabled(kUsageFault) ? kUsgFaultEna : 0);
    for (const ShcsrBit& s : kShcsrState)
        if (s.pended ? exceptions_.pending(s.exception) : exceptions_.active(s.exception)) v |= s.bit;
    return v;
}

// Each 1 is a command and zeros do nothing, so software can write a single bit without reading
// first. If the set and clear bits of one exception are both written, clear wins. NMI can be
// pended here but not withdrawn.
void Scb::icsr_written(std::uint32_t, std::uint32_t, std::uint32_t value) {
    if (value & kNmiPendSet) exceptions_.pend(kNmi);
    if (value & kPendSvClr) exceptions_.unpend(kPendSv);
    else if (value & kPendSvSet) exceptions_.pend(kPendSv);
    if (value & kPendStClr) exceptions_.unpend(kSysTick);
    else if (value & kPendStSet) exceptions_.pend(kSysTick);
}

void Scb::aircr_written(std::uint32_t, std::uint32_t, std::uint32_t value) {
    if ((value >> 16) != kVectKey) return;   // without the key the write is lost
    exceptions_.set_prigroup((value >> 8) & 7);
    // Latched: a later write without the bit does not take the request back.
    if (value & kSysResetReq) reset_requested_ = true;
}

// Mirrors shpr(), lowest byte to lowest exception: 0xF0000000 written to SHPR3 passes 0xF0 for
// exception 15 and 0 for 12, 13 and 14.
void Scb::shpr_written(std::uint32_t offset, std::uint32_t, std::uint32_t value) {
    const int first = 4 + static_cast<int>(offset - kShpr1);
    for (int k = 0; k < 4; ++k) exceptions_.set_system_priority(first + k, static_cast<std::uint8_t>(value >> (8 * k)));
}

// Unlike ICSR, the write states the full result: a pended bit written as 0 withdraws that
// exception and an enable written as 0 turns it off. To change one bit, software has to write the
// others back as it read them.
void Scb::shcsr_written(std::uint32_t, std::uint32_t, std::uint32_t value) {
    exceptions_.set_fault_enabled(kMemManage, value & kMemFaultEna);
    exceptions_.set_fault_enabled(kBusFault, value & kBusFaultEna);
    exceptions_.set_fault_enabled(kUsageFault, value & kUsgFaultEna);
    for (const ShcsrBit& s : kShcsrState)
        if (s.pended) {
            if (value & s.bit) exceptions_.pend(s.exception);
            else exceptions_.unpend(s.exception);
        }
}

// Bits add up over several faults until software clears them by writing ones or the block is
// reset. The masks keep undefined bits out of the registers.
void Scb::record_fault(std::uint32_t cfsr_bits, std::uint32_t hfsr_bits) {
    cfsr_ |= cfsr_bits & kCfsrValid;
    hfsr_ |= hfsr_bits & kHfsrValid;
}

// Each fault kind has its own address register and valid flag, and the other pair is left as it
// was. The flag sits in CFSR, so clearing it there leaves the address in place but no longer
// marked valid.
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
