/*
 * Presents the system control block's registers, part of them stored here and part computed from
 * the exception model. Reads of ICSR, AIRCR, SHPR and SHCSR gather their bits from exceptions_
 * each time, and writes to them become calls on it, so no second copy can drift apart. Fault
 * status and addresses are stored here and filled in by record_fault and record_fault_address. A
 * reset asked for through AIRCR is only noted in reset_requested_.
 */
#include "board/scb.h"

#include "board/exceptions.h"

namespace board {
namespace {

// SHCSR: active and pended bits mirror the exception state, the enables the
// exception model's fault enables.
struct ShcsrBit {
    // The bit's mask in SHCSR, not its position.
    std::uint32_t bit;
    int exception;
    bool pended;   // false: active bit
};
// Serves both directions: shcsr reads through every entry, while shcsr_written acts only on the
// pended ones.
constexpr ShcsrBit kShcsrState[] = {
    {Scb::kMemFaultAct, kMemManage, false},   {Scb::kBusFaultAct, kBusFault, false},
    {Scb::kUsgFaultAct, kUsageFault, false},  {Scb::kSvCallAct, kSvCall, false},
    {Scb::kMonitorAct, kDebugMonitor, false}, {Scb::kPendSvAct, kPendSv, false},
    {Scb::kSysTickAct, kSysTick, false},      {Scb::kUsgFaultPended, kUsageFault, true},
    {Scb::kMemFaultPended, kMemManage, true}, {Scb::kBusFaultPended, kBusFault, true},
    {Scb::kSvCallPended, kSvCall, true},
};

// The bits of a register that its fields cover.
template <std::size_t n>
constexpr std::uint32_t covered(const Field (&fields)[n]) {
    // Joins the masks, so the valid bits follow from the field tables and need no constants of
    // their own.
    std::uint32_t m = 0;
    for (const Field& f : fields) m |= f.mask();
    return m;
}
// record_fault uses these to keep reserved bits zero.
constexpr std::uint32_t kCfsrValid = covered(Scb::kCfsrFields), kHfsrValid = covered(Scb::kHfsrFields);

}  // namespace

// Pending bits, priorities and fault enables live in the exception model;
// these rows are their register view.
const Scb::Row Scb::kRegisters[] = {
    {.offset = kCpuid, .name = "CPUID", .reset = kCpuidValue, .fields = kCpuidFields},
    {.offset = kIcsr, .name = "ICSR", .value = &Scb::icsr, .after_write = &Scb::icsr_written, .fields = kIcsrFields},
    {.offset = kVtor, .name = "VTOR", .store = &Scb::vtor_, .fields = kVtorFields},
    {.offset = kAircr, .name = "AIRCR", .value = &Scb::aircr, .after_write = &Scb::aircr_written, .fields = kAircrFields},
    {.offset = kScr, .name = "SCR", .store = &Scb::scr_, .fields = kScrFields},
    {.offset = kCcr, .name = "CCR", .reset = 0x00000200, .store = &Scb::ccr_, .fields = kCcrFields},   // STKALIGN
    {.offset = kShpr1, .name = "SHPR1", .value = &Scb::shpr, .after_write = &Scb::shpr_written, .fields = kShpr1Fields},
    {.offset = kShpr2, .name = "SHPR2", .value = &Scb::shpr, .after_write = &Scb::shpr_written, .fields = kShpr2Fields},
    {.offset = kShpr3, .name = "SHPR3", .value = &Scb::shpr, .after_write = &Scb::shpr_written, .fields = kShpr3Fields},
    {.offset = kShcsr, .name = "SHCSR", .value = &Scb::shcsr, .after_write = &Scb::shcsr_written, .fields = kShcsrFields},
    {.offset = kCfsr, .name = "CFSR", .store = &Scb::cfsr_, .fields = kCfsrFields},
    {.offset = kHfsr, .name = "HFSR", .store = &Scb::hfsr_, .fields = kHfsrFields},
    {.offset = kDfsr, .name = "DFSR", .store = &Scb::dfsr_, .fields = kDfsrFields},
    {.offset = kMmfar, .name = "MMFAR", .store = &Scb::mmfar_, .fields = kAddressFields},
    {.offset = kBfar, .name = "BFAR", .store = &Scb::bfar_, .fields = kAddressFields},
    {.offset = kAfsr, .name = "AFSR"},   // the core's auxiliary fault inputs, tied off on this chip
    // The core's features, as a Cortex-M4 with its floating-point unit reports them.
    {.offset = 0x40, .name = "ID_PFR0", .reset = 0x00000030},
    {.offset = 0x44, .name = "ID_PFR1", .reset = 0x00000200},
    {.offset = 0x48, .name = "ID_DFR0", .reset = 0x00100000},
    {.offset = 0x4C, .name = "ID_AFR0", .reset = 0x00000000},
    {.offset = 0x50, .name = "ID_MMFR0", .reset = 0x00100030},
    {.offset = 0x54, .name = "ID_MMFR1", .reset = 0x00000000},
    {.offset = 0x58, .name = "ID_MMFR2", .reset = 0x01000000},
    {.offset = 0x5C, .name = "ID_MMFR3", .reset = 0x00000000},
    {.offset = 0x60, .name = "ID_ISAR0", .reset = 0x01101110},
    {.offset = 0x64, .name = "ID_ISAR1", .reset = 0x02111000},
    {.offset = 0x68, .name = "ID_ISAR2", .reset = 0x21112231},
    {.offset = 0x6C, .name = "ID_ISAR3", .reset = 0x01111110},
    {.offset = kIdIsar4, .name = "ID_ISAR4", .reset = 0x01310132},
    {.offset = kCpacr, .name = "CPACR", .store = &Scb::cpacr_, .fields = kCpacrFields},
    {.offset = kFpccr, .name = "FPCCR", .reset = 0xC0000000, .store = &Scb::fpccr_, .fields = kFpccrFields},
    {.offset = kFpcar, .name = "FPCAR", .store = &Scb::fpcar_, .fields = kFpcarFields},
    {.offset = kFpdscr, .name = "FPDSCR", .store = &Scb::fpdscr_, .fields = kFpdscrFields},
    {.offset = kMvfr0, .name = "MVFR0", .reset = 0x10110021, .fields = kMvfr0Fields},   // single precision, 16 double registers
    {.offset = kMvfr1, .name = "MVFR1", .reset = 0x11000011, .fields = kMvfr1Fields},
};

// The exception model is held by reference, so it must outlive this object.
Scb::Scb(Exceptions& exceptions) : TableBlock(kRegisters), exceptions_(exceptions) { reset(); }

// Resets just the state stored here. The views of pending bits, priorities and enables return to
// their reset values only when the exception model is reset as well.
void Scb::reset() {
    reset_registers();
    reset_requested_ = false;
}

// Puts the register together from the exception model on each read.
std::uint32_t Scb::icsr(std::uint32_t) const {
    std::uint32_t v = 0;
    if (exceptions_.pending(kNmi)) v |= kNmiPendSet;
    if (exceptions_.pending(kPendSv)) v |= kPendSvSet;
    if (exceptions_.pending(kSysTick)) v |= kPendStSet;
    // This counts disabled interrupts, while the number below skips them, so a pending but
    // disabled interrupt can set the flag without appearing in VECTPENDING.
    if (exceptions_.any_device_pending()) v |= kIsrPending;
    // The most urgent exception that is enabled, even if it could not preempt what is running now.
    v |= static_cast<std::uint32_t>(exceptions_.highest_pending()) << kVectPending.lsb;
    // Set with one active exception, whose return leads back to thread mode, and also with none.
    if (exceptions_.active_count() <= 1) v |= kRetToBase;
    // The active exception number occupies the lowest bits, so it needs no shift.
    v |= static_cast<std::uint32_t>(exceptions_.current());
    return v;
}

// The upper half reads as a fixed pattern instead of the key last written, and the reset request
// is not shown.
std::uint32_t Scb::aircr(std::uint32_t) const {
    return (0xFA05u << kVectKeyField.lsb) | (exceptions_.prigroup() << kPrigroup.lsb);   // little endian
}

// SHPR1..3 hold the bytes of exceptions 4..15.
std::uint32_t Scb::shpr(std::uint32_t offset) const {
    // Each register holds four exceptions, one byte apiece: SHPR3 lies 8 bytes after SHPR1, so
    // first is 12 and its top byte belongs to exception 15.
    const int first = 4 + static_cast<int>(offset - kShpr1);
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v |= std::uint32_t{exceptions_.system_priority(first + k)} << (8 * k);
    return v;
}

// Combines the three fault enables with the active and pended bits listed in kShcsrState.
std::uint32_t Scb::shcsr(std::uint32_t) const {
    std::uint32_t v = (exceptions_.fault_enabled(kMemManage) ? kMemFaultEna : 0) |
                      (exceptions_.fault_enabled(kBusFault) ? kBusFaultEna : 0) |
                      (exceptions_.fault_enabled(kUsageFault) ? kUsgFaultEna : 0);
    for (const ShcsrBit& s : kShcsrState)
        if (s.pended ? exceptions_.pending(s.exception) : exceptions_.active(s.exception)) v |= s.bit;
    return v;
}

// Ones act and zeros change nothing. For PendSV and SysTick, clear wins when both bits are
// written; NMI can be set here but not withdrawn.
void Scb::icsr_written(std::uint32_t, std::uint32_t, std::uint32_t value) {
    if (value & kNmiPendSet) exceptions_.pend(kNmi);
    if (value & kPendSvClr) exceptions_.unpend(kPendSv);
    else if (value & kPendSvSet) exceptions_.pend(kPendSv);
    if (value & kPendStClr) exceptions_.unpend(kSysTick);
    else if (value & kPendStSet) exceptions_.pend(kSysTick);
}

void Scb::aircr_written(std::uint32_t, std::uint32_t, std::uint32_t value) {
    if (kVectKeyField.of(value) != kVectKey) return;   // without the key the write is lost
    // Changes how priorities split into group and subpriority at once, for handlers already active
    // as well.
    exceptions_.set_prigroup(kPrigroup.of(value));
    // Stays set until reset() clears it; a later write without the bit does not take the request
    // back.
    if (value & kSysResetReq) reset_requested_ = true;
}

// Spreads the word over four exceptions. The model ignores the bytes of fixed-priority and
// reserved exceptions and cuts the rest to the implemented bits.
void Scb::shpr_written(std::uint32_t offset, std::uint32_t, std::uint32_t value) {
    const int first = 4 + static_cast<int>(offset - kShpr1);
    for (int k = 0; k < 4; ++k) exceptions_.set_system_priority(first + k, static_cast<std::uint8_t>(value >> (8 * k)));
}

void Scb::shcsr_written(std::uint32_t, std::uint32_t, std::uint32_t value) {
    // The enables go first because pend consults them when it handles the pended bits below.
    exceptions_.set_fault_enabled(kMemManage, value & kMemFaultEna);
    exceptions_.set_fault_enabled(kBusFault, value & kBusFaultEna);
    exceptions_.set_fault_enabled(kUsageFault, value & kUsgFaultEna);
    // Unlike in ICSR, a zero counts here: it withdraws the pending state. Software that wants to
    // change one bit must write the others back as read. Active bits are passed over, so a write
    // cannot alter which handlers are active.
    for (const ShcsrBit& s : kShcsrState)
        if (s.pended) {
            if (value & s.bit) exceptions_.pend(s.exception);
            else exceptions_.unpend(s.exception);
        }
}

// New causes are added to those already recorded, so an earlier fault stays visible. Bits outside
// the defined fields are dropped.
void Scb::record_fault(std::uint32_t cfsr_bits, std::uint32_t hfsr_bits) {
    cfsr_ |= cfsr_bits & kCfsrValid;
    hfsr_ |= hfsr_bits & kHfsrValid;
}

// The address and its valid bit are set together, since the address means something only while
// that bit is set. A bus fault leaves MMFAR and its valid bit alone, and the other way round; a
// second fault of the same kind overwrites the address.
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
