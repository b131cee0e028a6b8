// The core's system control block at 0xE000ED00, with the floating-point
// unit's control registers (0xE000EF34..0xE000EF47, offsets 0x234..0x247
// from the same base). Priority grouping, system priorities, fault enables
// and pending bits live in the Exceptions model; this block is their
// register view.
#pragma once

#include <cstdint>

#include "board/register_table.h"

namespace board {

class Exceptions;

class Scb : public TableBlock<Scb> {
public:
    static constexpr std::uint32_t kBase = 0xE000ED00;   // where the block sits
    // Offsets from kBase.
    static constexpr std::uint32_t kCpuid = 0x00, kIcsr = 0x04, kVtor = 0x08, kAircr = 0x0C,
                                   kScr = 0x10, kCcr = 0x14, kShpr1 = 0x18, kShpr2 = 0x1C,
                                   kShpr3 = 0x20, kShcsr = 0x24, kCfsr = 0x28, kHfsr = 0x2C,
                                   kDfsr = 0x30, kMmfar = 0x34, kBfar = 0x38, kAfsr = 0x3C,
                                   kIdPfr0 = 0x40, kIdIsar4 = 0x70, kCpacr = 0x88, kFpccr = 0x234,
                                   kFpcar = 0x238, kFpdscr = 0x23C, kMvfr0 = 0x240, kMvfr1 = 0x244;
    static constexpr std::uint32_t kCpuidValue = 0x410FC241;   // Cortex-M4 r0p1
    static constexpr std::uint32_t kVectKey = 0x05FA;           // AIRCR writes need it in 31..16

    // The fields, each once; the rows list them with their register.
    using A = FieldAccess;
    static constexpr Field kCpuidFields[] = {{"REVISION", 0, 4, A::ro}, {"PARTNO", 4, 12, A::ro},
                                             {"ARCHITECTURE", 16, 4, A::ro}, {"VARIANT", 20, 4, A::ro},
                                             {"IMPLEMENTER", 24, 8, A::ro}};
    // Pending and active state is the exception model's; a written one acts.
    static constexpr Field kVectActive{"VECTACTIVE", 0, 9, A::ro}, kRetToBase{"RETTOBASE", 11, 1, A::ro},
        kVectPending{"VECTPENDING", 12, 7, A::ro}, kIsrPending{"ISRPENDING", 22, 1, A::ro},
        kPendStClr{"PENDSTCLR", 25, 1, A::set}, kPendStSet{"PENDSTSET", 26, 1, A::set},
        kPendSvClr{"PENDSVCLR", 27, 1, A::set}, kPendSvSet{"PENDSVSET", 28, 1, A::set},
        kNmiPendSet{"NMIPENDSET", 31, 1, A::set};
    static constexpr Field kIcsrFields[] = {kVectActive, kRetToBase, kVectPending, kIsrPending, kPendStClr,
                                            kPendStSet,  kPendSvClr, kPendSvSet,   kNmiPendSet};
    static constexpr Field kVtorFields[] = {{"TBLOFF", 7, 23, A::rw}};
    // No front end resets the chip on SYSRESETREQ (nor on the two debug
    // resets), so setting one is reported.
    static constexpr Field kPrigroup{"PRIGROUP", 8, 3, A::rw}, kSysResetReq = unmodelled({"SYSRESETREQ", 2, 1, A::set}),
        kVectKeyField{"VECTKEY", 16, 16, A::set};
    static constexpr Field kAircrFields[] = {unmodelled({"VECTRESET", 0, 1, A::set}),
                                             unmodelled({"VECTCLRACTIVE", 1, 1, A::set}),
                                             kSysResetReq,
                                             kPrigroup,
                                             {"ENDIANNESS", 15, 1, A::ro},
                                             kVectKeyField};
    // The core sleeps on WFI alone: sleep on exit, deep sleep and wake-up
    // on any pending interrupt are not modelled.
    static constexpr Field kScrFields[] = {unmodelled({"SLEEPONEXIT", 1, 1, A::rw}),
                                           unmodelled({"SLEEPDEEP", 2, 1, A::rw}),
                                           unmodelled({"SEVONPEND", 4, 1, A::rw})};
    // No trap the core takes depends on them; the stack is always aligned
    // to 8 bytes on entry, as STKALIGN at reset says.
    static constexpr Field kCcrFields[] = {unmodelled({"NONBASETHRDENA", 0, 1, A::rw}),
                                           unmodelled({"USERSETMPEND", 1, 1, A::rw}),
                                           unmodelled({"UNALIGN_TRP", 3, 1, A::rw}),
                                           unmodelled({"DIV_0_TRP", 4, 1, A::rw}),
                                           unmodelled({"BFHFNMIGN", 8, 1, A::rw}),
                                           unmodelled({"STKALIGN", 9, 1, A::rw})};
    // The system handlers' priority bytes, by exception number.
    static constexpr Field kShpr1Fields[] = {{"PRI_4", 0, 8, A::rw}, {"PRI_5", 8, 8, A::rw}, {"PRI_6", 16, 8, A::rw}};
    static constexpr Field kShpr2Fields[] = {{"PRI_11", 24, 8, A::rw}};
    static constexpr Field kShpr3Fields[] = {{"PRI_12", 0, 8, A::rw}, {"PRI_14", 16, 8, A::rw}, {"PRI_15", 24, 8, A::rw}};
    // The active bits show the exception model's state; the chip lets
    // software write them, the model keeps them as that state says.
    static constexpr Field kMemFaultAct{"MEMFAULTACT", 0, 1, A::ro}, kBusFaultAct{"BUSFAULTACT", 1, 1, A::ro},
        kUsgFaultAct{"USGFAULTACT", 3, 1, A::ro}, kSvCallAct{"SVCALLACT", 7, 1, A::ro},
        kMonitorAct{"MONITORACT", 8, 1, A::ro}, kPendSvAct{"PENDSVACT", 10, 1, A::ro},
        kSysTickAct{"SYSTICKACT", 11, 1, A::ro}, kUsgFaultPended{"USGFAULTPENDED", 12, 1, A::rw},
        kMemFaultPended{"MEMFAULTPENDED", 13, 1, A::rw}, kBusFaultPended{"BUSFAULTPENDED", 14, 1, A::rw},
        kSvCallPended{"SVCALLPENDED", 15, 1, A::rw}, kMemFaultEna{"MEMFAULTENA", 16, 1, A::rw},
        kBusFaultEna{"BUSFAULTENA", 17, 1, A::rw}, kUsgFaultEna{"USGFAULTENA", 18, 1, A::rw};
    static constexpr Field kShcsrFields[] = {kMemFaultAct,    kBusFaultAct,    kUsgFaultAct,    kSvCallAct,
                                             kMonitorAct,     kPendSvAct,      kSysTickAct,     kUsgFaultPended,
                                             kMemFaultPended, kBusFaultPended, kSvCallPended,   kMemFaultEna,
                                             kBusFaultEna,    kUsgFaultEna};
    // The fault status the core records (record_fault), flags a written one clears.
    static constexpr Field kMmarValid{"MMARVALID", 7, 1, A::w1c}, kBfarValid{"BFARVALID", 15, 1, A::w1c};
    static constexpr Field kCfsrFields[] = {
        {"IACCVIOL", 0, 1, A::w1c},    {"DACCVIOL", 1, 1, A::w1c},  {"MUNSTKERR", 3, 1, A::w1c},
        {"MSTKERR", 4, 1, A::w1c},     {"MLSPERR", 5, 1, A::w1c},   kMmarValid,
        {"IBUSERR", 8, 1, A::w1c},     {"PRECISERR", 9, 1, A::w1c}, {"IMPRECISERR", 10, 1, A::w1c},
        {"UNSTKERR", 11, 1, A::w1c},   {"STKERR", 12, 1, A::w1c},   {"LSPERR", 13, 1, A::w1c},
        kBfarValid,                    {"UNDEFINSTR", 16, 1, A::w1c}, {"INVSTATE", 17, 1, A::w1c},
        {"INVPC", 18, 1, A::w1c},      {"NOCP", 19, 1, A::w1c},     {"UNALIGNED", 24, 1, A::w1c},
        {"DIVBYZERO", 25, 1, A::w1c}};
    static constexpr Field kHfsrFields[] = {{"VECTTBL", 1, 1, A::w1c}, {"FORCED", 30, 1, A::w1c}, {"DEBUGEVT", 31, 1, A::w1c}};
    static constexpr Field kDfsrFields[] = {{"HALTED", 0, 1, A::w1c}, {"BKPT", 1, 1, A::w1c}, {"DWTTRAP", 2, 1, A::w1c},
                                            {"VCATCH", 3, 1, A::w1c}, {"EXTERNAL", 4, 1, A::w1c}};
    static constexpr Field kAddressFields[] = {{"ADDRESS", 0, 32, A::rw}};
    // The core runs floating-point code whatever they say; the image turns
    // both on before it uses any.
    static constexpr Field kCpacrFields[] = {{"CP10", 20, 2, A::rw}, {"CP11", 22, 2, A::rw}};
    // The floating-point unit's registers. The core stacks S0-S15 and FPSCR
    // at once on entry, with the engine's own settings: lazy stacking, the
    // automatic FPCA and the handlers' default FPSCR are not modelled, and
    // the flags of a lazy save never set.
    static constexpr Field kFpccrFields[] = {{"LSPACT", 0, 1, A::ro},  {"USER", 1, 1, A::ro},  {"THREAD", 3, 1, A::ro},
                                             {"HFRDY", 4, 1, A::ro},   {"MMRDY", 5, 1, A::ro}, {"BFRDY", 6, 1, A::ro},
                                             {"MONRDY", 8, 1, A::ro},  unmodelled({"LSPEN", 30, 1, A::rw}),
                                             unmodelled({"ASPEN", 31, 1, A::rw})};
    static constexpr Field kFpcarFields[] = {{"ADDRESS", 3, 29, A::rw}};
    static constexpr Field kFpdscrFields[] = {unmodelled({"RMODE", 22, 2, A::rw}), unmodelled({"FZ", 24, 1, A::rw}),
                                              unmodelled({"DN", 25, 1, A::rw}), unmodelled({"AHP", 26, 1, A::rw})};
    static constexpr Field kMvfr0Fields[] = {{"A_SIMD", 0, 4, A::ro},        {"SINGLE_PRECISION", 4, 4, A::ro},
                                             {"DOUBLE_PRECISION", 8, 4, A::ro}, {"FP_EXCEPTION_TRAPPING", 12, 4, A::ro},
                                             {"DIVIDE", 16, 4, A::ro},        {"SQUARE_ROOT", 20, 4, A::ro},
                                             {"SHORT_VECTORS", 24, 4, A::ro}, {"FP_ROUNDING_MODES", 28, 4, A::ro}};
    static constexpr Field kMvfr1Fields[] = {{"FTZ_MODE", 0, 4, A::ro}, {"D_NAN_MODE", 4, 4, A::ro},
                                             {"FP_HPFP", 24, 4, A::ro}, {"FP_FUSED_MAC", 28, 4, A::ro}};

    explicit Scb(Exceptions& exceptions);
    void reset() override;

    std::uint32_t vtor() const { return vtor_; }
    std::uint32_t cpacr() const { return cpacr_; }
    bool reset_requested() const { return reset_requested_; }   // AIRCR SYSRESETREQ written

    // For the emulator: fault status as the core records it (CFSR/HFSR bits
    // are ORed in; an address goes to MMFAR or BFAR with its valid bit).
    void record_fault(std::uint32_t cfsr_bits, std::uint32_t hfsr_bits);
    void record_fault_address(bool bus_fault, std::uint32_t address);

private:
    static const Row kRegisters[];
    std::uint32_t icsr(std::uint32_t) const;
    std::uint32_t aircr(std::uint32_t) const;
    std::uint32_t shpr(std::uint32_t offset) const;
    std::uint32_t shcsr(std::uint32_t) const;
    void icsr_written(std::uint32_t, std::uint32_t, std::uint32_t value);
    void aircr_written(std::uint32_t, std::uint32_t, std::uint32_t value);
    void shpr_written(std::uint32_t offset, std::uint32_t, std::uint32_t value);
    void shcsr_written(std::uint32_t, std::uint32_t, std::uint32_t value);

    Exceptions& exceptions_;
    std::uint32_t vtor_, scr_, ccr_;
    std::uint32_t cfsr_, hfsr_, dfsr_, mmfar_, bfar_;
    std::uint32_t cpacr_, fpccr_, fpcar_, fpdscr_;
    bool reset_requested_ = false;
};

}  // namespace board
