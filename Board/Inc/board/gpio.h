// One GPIO port (A..E at 0x40020000 + 0x400 * k, H at 0x40021C00). A pin in
// output mode carries its ODR bit; each change of that level goes to the
// board's pins (board/pins.h) with its tick.
#pragma once

#include <cstdint>

#include "board/pins.h"
#include "board/register_table.h"
#include "board/sim_clock.h"

namespace board {

class Gpio : public TableBlock<Gpio> {
public:
    static constexpr std::uint32_t kModer = 0x00, kOtyper = 0x04, kOspeedr = 0x08, kPupdr = 0x0C,
                                   kIdr = 0x10, kOdr = 0x14, kBsrr = 0x18, kLckr = 0x1C,
                                   kAfrl = 0x20, kAfrh = 0x24;
    static constexpr std::uint32_t kSpan = 0x28;

    Gpio(char port, const SimClock& clock, Pins* pins = nullptr);

    void reset() override;

    char port() const { return port_; }
    unsigned mode(int pin) const { return (moder_ >> (2 * pin)) & 3u; }   // 0 in, 1 out, 2 AF, 3 analogue
    // The levels output pins carry: ODR where the mode is output.
    std::uint16_t output_levels() const;

private:
    static const Row kRegisters[];
    std::uint32_t idr(std::uint32_t) const;
    std::uint32_t lckr(std::uint32_t) const;
    void config_written(std::uint32_t offset, std::uint32_t old, std::uint32_t);
    void keep_locked(std::uint32_t offset, std::uint32_t old);
    void odr_written(std::uint32_t, std::uint32_t old, std::uint32_t);
    void bsrr_written(std::uint32_t, std::uint32_t, std::uint32_t value);
    void lckr_written(std::uint32_t, std::uint32_t, std::uint32_t value);
    void set_odr(std::uint32_t value);
    void report_levels();

    char port_;
    const SimClock& clock_;
    Pins* pins_;
    std::uint16_t reported_ = 0;   // output levels last handed to pins_
    std::uint32_t moder_, otyper_, ospeedr_, pupdr_, odr_, afrl_, afrh_;
    // LCKR key sequence: write LCKK=1, LCKK=0, LCKK=1 with the same pin bits.
    int lock_step_ = 0;
    std::uint32_t lock_pins_ = 0;
    bool locked_ = false;
};

}  // namespace board
