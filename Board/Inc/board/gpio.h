// One GPIO port (A..E at 0x40020000 + 0x400 * k, H at 0x40021C00). Output
// pins follow ODR; every change of ODR is kept with its time, so a test can
// tell when an LED went on and off.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "board/board.h"
#include "board/register_table.h"
#include "board/sim_clock.h"

namespace board {

class Gpio : public TableBlock<Gpio> {
public:
    static constexpr std::uint32_t kModer = 0x00, kOtyper = 0x04, kOspeedr = 0x08, kPupdr = 0x0C,
                                   kIdr = 0x10, kOdr = 0x14, kBsrr = 0x18, kLckr = 0x1C,
                                   kAfrl = 0x20, kAfrh = 0x24;
    static constexpr std::uint32_t kSpan = 0x28;

    Gpio(char port, const SimClock& clock);

    char port() const { return port_; }
    std::uint16_t odr() const { return static_cast<std::uint16_t>(odr_); }
    bool output_high(int pin) const { return (odr() >> pin) & 1u; }
    unsigned mode(int pin) const { return (moder_ >> (2 * pin)) & 3u; }   // 0 in, 1 out, 2 AF, 3 analogue
    bool locked(int pin) const { return locked_ && ((lock_pins_ >> pin) & 1u); }
    const std::vector<PinChange>& history() const { return history_; }

    // Something outside drives an input pin, or lets it float (nullopt).
    void drive(int pin, std::optional<bool> level);

private:
    static const Row kRegisters[];
    std::uint32_t idr(std::uint32_t) const;
    std::uint32_t lckr(std::uint32_t) const;
    void config_written(std::uint32_t offset, std::uint32_t old, std::uint32_t);
    void odr_written(std::uint32_t, std::uint32_t old, std::uint32_t);
    void bsrr_written(std::uint32_t, std::uint32_t, std::uint32_t value);
    void lckr_written(std::uint32_t, std::uint32_t, std::uint32_t value);
    void set_odr(std::uint32_t value);

    char port_;
    const SimClock& clock_;
    std::uint32_t moder_, otyper_, ospeedr_, pupdr_, odr_, afrl_, afrh_;
    std::uint16_t driven_ = 0;   // pins driven from outside
    std::uint16_t levels_ = 0;   // their levels
    std::vector<PinChange> history_;
    // LCKR key sequence: write LCKK=1, LCKK=0, LCKK=1 with the same pin bits.
    int lock_step_ = 0;
    std::uint32_t lock_pins_ = 0;
    bool locked_ = false;
};

}  // namespace board
