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
    static constexpr std::uint32_t kVos = 1u << 14;

    Pwr();

private:
    static const Row kRegisters[];
    void cr_written(std::uint32_t, std::uint32_t, std::uint32_t value);
    std::uint32_t csr(std::uint32_t) const;

    std::uint32_t cr_, csr_;
};

}  // namespace board
