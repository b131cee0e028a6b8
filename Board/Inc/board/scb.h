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
                                   kCpacr = 0x88, kFpccr = 0x234, kFpcar = 0x238,
                                   kFpdscr = 0x23C, kMvfr0 = 0x240, kMvfr1 = 0x244;
    static constexpr std::uint32_t kCpuidValue = 0x410FC241;   // Cortex-M4 r0p1
    static constexpr std::uint32_t kVectKey = 0x05FA;           // AIRCR writes need it in 31..16

    // AIRCR's fields. No front end resets the chip on SYSRESETREQ (nor on
    // the two debug resets), so setting one is reported.
    using A = FieldAccess;
    static constexpr Field kAircrFields[] = {unmodelled({"VECTRESET", 0, 1, A::set}),
                                             unmodelled({"VECTCLRACTIVE", 1, 1, A::set}),
                                             unmodelled({"SYSRESETREQ", 2, 1, A::set}),
                                             {"PRIGROUP", 8, 3, A::rw},
                                             {"ENDIANNESS", 15, 1, A::ro},
                                             {"VECTKEY", 16, 16, A::set}};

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
