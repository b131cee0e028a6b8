// The flash interface registers at 0x40023C00, and the power controller at
// 0x40007000. Wait states read back as written; they cost no simulated time,
// since the front ends count cycles without modelling the flash.
#pragma once

#include <cstdint>

#include "board/register_table.h"

namespace board {

class Flash : public TableBlock<Flash> {
public:
    static constexpr std::uint32_t kAcr = 0x00, kKeyr = 0x04, kOptkeyr = 0x08, kSr = 0x0C,
                                   kCr = 0x10, kOptcr = 0x14;
    static constexpr std::uint32_t kSpan = 0x18;

    // The fields, each once. Programming and erasing through these registers
    // and the option bytes are not modelled: their fields are stored and
    // reported when set.
    using A = FieldAccess;
    static constexpr Field kAcrFields[] = {{"LATENCY", 0, 3, A::rw}, {"PRFTEN", 8, 1, A::rw}, {"ICEN", 9, 1, A::rw},
                                           {"DCEN", 10, 1, A::rw},   {"ICRST", 11, 1, A::rw}, {"DCRST", 12, 1, A::rw}};
    static constexpr Field kSrFields[] = {{"EOP", 0, 1, A::w1c},    {"OPERR", 1, 1, A::w1c},  {"WRPERR", 4, 1, A::w1c},
                                          {"PGAERR", 5, 1, A::w1c}, {"PGPERR", 6, 1, A::w1c}, {"PGSERR", 7, 1, A::w1c},
                                          {"BSY", 16, 1, A::ro}};
    static constexpr Field kLock{"LOCK", 31, 1, A::rw};   // set by a write, cleared by the keys
    static constexpr Field kCrFields[] = {unmodelled({"PG", 0, 1, A::rw}),     unmodelled({"SER", 1, 1, A::rw}),
                                          unmodelled({"MER", 2, 1, A::rw}),    unmodelled({"SNB", 3, 4, A::rw}),
                                          unmodelled({"PSIZE", 8, 2, A::rw}),  unmodelled({"STRT", 16, 1, A::rw}),
                                          unmodelled({"EOPIE", 24, 1, A::rw}), unmodelled({"ERRIE", 25, 1, A::rw}),
                                          kLock};
    static constexpr Field kOptLock{"OPTLOCK", 0, 1, A::rw};
    static constexpr Field kOptcrFields[] = {kOptLock,
                                             unmodelled({"OPTSTRT", 1, 1, A::rw}),
                                             unmodelled({"BOR_LEV", 2, 2, A::rw}),
                                             unmodelled({"WDG_SW", 5, 1, A::rw}),
                                             unmodelled({"nRST_STOP", 6, 1, A::rw}),
                                             unmodelled({"nRST_STDBY", 7, 1, A::rw}),
                                             unmodelled({"RDP", 8, 8, A::rw}),
                                             unmodelled({"nWRP", 16, 12, A::rw})};

    Flash();
    void reset() override;

    unsigned latency() const { return acr_ & 7u; }

private:
    static const Row kRegisters[];
    void key_written(std::uint32_t, std::uint32_t, std::uint32_t value);
    void optkey_written(std::uint32_t, std::uint32_t, std::uint32_t value);
    void cr_written(std::uint32_t, std::uint32_t old, std::uint32_t);
    void optcr_written(std::uint32_t, std::uint32_t old, std::uint32_t);

    std::uint32_t acr_, sr_, cr_, optcr_;
    int key_step_ = 0, optkey_step_ = 0;
};

class Pwr : public TableBlock<Pwr> {
public:
    static constexpr std::uint32_t kCr = 0x00, kCsr = 0x04;
    static constexpr std::uint32_t kSpan = 0x08;

    // The fields, each once. Low-power modes, the voltage detector and the
    // backup domain are not modelled: their fields are stored and reported
    // when set.
    using A = FieldAccess;
    static constexpr Field kCwuf{"CWUF", 2, 1, A::set}, kCsbf{"CSBF", 3, 1, A::set}, kVos{"VOS", 14, 1, A::rw};
    static constexpr Field kCrFields[] = {unmodelled({"LPDS", 0, 1, A::rw}), unmodelled({"PDDS", 1, 1, A::rw}),
                                          kCwuf,
                                          kCsbf,
                                          unmodelled({"PVDE", 4, 1, A::rw}), unmodelled({"PLS", 5, 3, A::rw}),
                                          unmodelled({"DBP", 8, 1, A::rw}),  unmodelled({"FPDS", 9, 1, A::rw}),
                                          kVos};
    static constexpr Field kWuf{"WUF", 0, 1, A::ro}, kSbf{"SBF", 1, 1, A::ro}, kVosRdy{"VOSRDY", 14, 1, A::ro};
    static constexpr Field kCsrFields[] = {kWuf, kSbf, {"PVDO", 2, 1, A::ro}, {"BRR", 3, 1, A::ro},
                                           unmodelled({"EWUP", 8, 1, A::rw}), unmodelled({"BRE", 9, 1, A::rw}), kVosRdy};

    Pwr();

private:
    static const Row kRegisters[];
    void cr_written(std::uint32_t, std::uint32_t, std::uint32_t value);
    std::uint32_t csr(std::uint32_t) const;

    std::uint32_t cr_, csr_;
};

}  // namespace board
