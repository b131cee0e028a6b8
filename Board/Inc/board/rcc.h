// Reset and clock control at 0x40023800: oscillators that take time to
// start, a PLL that locks only from a configuration the chip accepts, a
// system clock switch that follows SW only once the chosen source is ready,
// and the bus dividers. Every change is folded into the board's ClockTree.
//
// Start-up times (from the moment the enable bit is written):
//   HSE   0.5 ms, and only with the crystal fitted and HSEBYP clear
//   PLL   100 us lock, from a ready source with PLLM 2..63, a VCO input of
//         0.95..2.1 MHz, PLLN 50..432 and a VCO output of 100..432 MHz
//   HSI   4 us; LSI at once; LSE never (no 32 kHz crystal on the board)
//   SWS   16 HCLK cycles after SW selects a ready source, or as soon as the
//         selected source becomes ready
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "board/clock_tree.h"
#include "board/register_table.h"
#include "board/sim_clock.h"

namespace board {

class Rcc : public TableBlock<Rcc> {
public:
    // Offsets from 0x40023800.
    static constexpr std::uint32_t kCr = 0x00, kPllcfgr = 0x04, kCfgr = 0x08, kCir = 0x0C,
                                   kAhb1rstr = 0x10, kAhb2rstr = 0x14, kAhb3rstr = 0x18,
                                   kApb1rstr = 0x20, kApb2rstr = 0x24, kAhb1enr = 0x30,
                                   kAhb2enr = 0x34, kAhb3enr = 0x38, kApb1enr = 0x40,
                                   kApb2enr = 0x44, kAhb1lpenr = 0x50, kAhb2lpenr = 0x54,
                                   kAhb3lpenr = 0x58, kApb1lpenr = 0x60, kApb2lpenr = 0x64,
                                   kBdcr = 0x70, kCsr = 0x74, kSscgr = 0x80, kPlli2scfgr = 0x84;
    static constexpr std::uint32_t kSpan = 0x88;

    // CR bits
    static constexpr std::uint32_t kHsiOn = 1u << 0, kHsiRdy = 1u << 1, kHseOn = 1u << 16,
                                   kHseRdy = 1u << 17, kHseByp = 1u << 18, kCssOn = 1u << 19,
                                   kPllOn = 1u << 24, kPllRdy = 1u << 25;

    static constexpr std::uint32_t kHsiHz = 16000000;
    static constexpr std::uint32_t kHseHz = 8000000;   // the board's crystal
    static constexpr double kHsiStartup = 4e-6;
    static constexpr double kHseStartup = 0.5e-3;
    static constexpr double kPllLock = 100e-6;
    static constexpr Tick kSwitchCycles = 16;

    Rcc(SimClock& clock, ClockTree& tree, bool crystal_fitted);
    // The registers as at power-up, its start-ups dropped; the tree is the
    // board's to reset first.
    void reset() override;

    void write(std::uint32_t offset, std::uint32_t value) override;

    // A register's content; reads have no side effects here. Kept inline:
    // the board reads the enable registers on every access.
    std::uint32_t peek(std::uint32_t offset) const { return offset < kSpan ? regs_[offset / 4] : 0; }

    // Called after the ClockTree changed (the board re-times its peripherals).
    void on_clocks_changed(std::function<void()> f) { clocks_changed_ = std::move(f); }
    // Called after every register write (the board applies the clock gates).
    void on_written(std::function<void()> f) { written_ = std::move(f); }

    // The PLL's VCO and P output from the PLLCFGR contents and a source
    // frequency; 0 when the configuration is outside what the PLL locks to.
    static std::uint32_t pll_output_hz(std::uint32_t pllcfgr, std::uint32_t source_hz);

private:
    static const Row kRegisters[];
    std::uint32_t& reg(std::uint32_t offset) { return regs_[offset / 4]; }
    void cr_written(std::uint32_t, std::uint32_t old, std::uint32_t);
    void pllcfgr_written(std::uint32_t, std::uint32_t old, std::uint32_t);
    void cfgr_written(std::uint32_t, std::uint32_t, std::uint32_t);
    void csr_written(std::uint32_t, std::uint32_t, std::uint32_t value);
    bool set(std::uint32_t offset, std::uint32_t bits) const { return (peek(offset) & bits) == bits; }
    Tick ticks_for(double seconds) const;
    std::uint32_t sysclk_source() const { return (peek(kCfgr) >> 2) & 3; }   // SWS
    bool source_ready(std::uint32_t sw) const;
    bool pll_locks() const;
    void update_pll();
    void update_switch();
    void update_tree();

    SimClock& clock_;
    ClockTree& tree_;
    bool crystal_fitted_;
    std::array<std::uint32_t, kSpan / 4> regs_{};
    SimClock::Slot hsi_slot_, hse_slot_, pll_slot_, switch_slot_;
    std::function<void()> clocks_changed_;
    std::function<void()> written_;
};

}  // namespace board
