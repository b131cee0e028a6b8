// The flash interface registers at 0x40023C00. Wait states read back as
// written; they cost no simulated time, since the front ends count cycles
// without modelling the flash.
#pragma once

#include <cstdint>

#include "board/register_block.h"

namespace board {

class Flash : public RegisterBlock {
public:
    static constexpr std::uint32_t kAcr = 0x00, kKeyr = 0x04, kOptkeyr = 0x08, kSr = 0x0C,
                                   kCr = 0x10, kOptcr = 0x14;
    static constexpr std::uint32_t kSpan = 0x18;

    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;

    unsigned latency() const { return acr_ & 7u; }

private:
    std::uint32_t acr_ = 0;
    std::uint32_t sr_ = 0;
    std::uint32_t cr_ = 0x80000000;      // LOCK
    std::uint32_t optcr_ = 0x0FFFAAED;   // OPTLOCK, no protection
    int key_step_ = 0, optkey_step_ = 0;
};

class Pwr : public RegisterBlock {
public:
    static constexpr std::uint32_t kCr = 0x00, kCsr = 0x04;
    static constexpr std::uint32_t kSpan = 0x08;
    static constexpr std::uint32_t kVos = 1u << 14;

    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;

private:
    std::uint32_t cr_ = kVos;   // scale 1 from reset
    std::uint32_t csr_ = 0;
};

}  // namespace board
