// One GPIO port (A..E at 0x40020000 + 0x400 * k, H at 0x40021C00). A pin in
// output mode carries its ODR bit; each change of that level goes to the
// board's pins (board/pins.h) with its tick.
#pragma once

#include <cstdint>

#include "board/pins.h"
#include "board/register_table.h"
#include "board/sim_clock.h"

namespace board {

// Models one GPIO port as a table of registers with hooks on the accesses that need more than
// storage. Pin configuration and output data are kept as register words, while input data and the
// lock register have no word of their own and are worked out when read. The level of an output pin
// depends on both MODER and ODR, so a write to either can change what the pins carry. The last
// levels handed on are kept beside the registers, so that a change can be told from a rewrite of
// the same value. The lock key is a sequence of writes, and its progress is kept between accesses.
class Gpio : public TableBlock<Gpio> {
public:
    static constexpr std::uint32_t kModer = 0x00, kOtyper = 0x04, kOspeedr = 0x08, kPupdr = 0x0C,
                                   kIdr = 0x10, kOdr = 0x14, kBsrr = 0x18, kLckr = 0x1C,
                                   kAfrl = 0x20, kAfrh = 0x24;
    // One past the last register: AFRH at 0x24 plus its four bytes.
    static constexpr std::uint32_t kSpan = 0x28;

    // The fields, each once, pin by pin as the chip names them.
    using A = FieldAccess;
    // Two bits a pin, so lsb is twice the pin number: MODER12 starts at bit 24 and its mask is
    // 0x03000000.
    static constexpr Field kModerFields[] = {
        {"MODER0", 0, 2, A::rw}, {"MODER1", 2, 2, A::rw}, {"MODER2", 4, 2, A::rw}, {"MODER3", 6, 2, A::rw},
        {"MODER4", 8, 2, A::rw}, {"MODER5", 10, 2, A::rw}, {"MODER6", 12, 2, A::rw}, {"MODER7", 14, 2, A::rw},
        {"MODER8", 16, 2, A::rw}, {"MODER9", 18, 2, A::rw}, {"MODER10", 20, 2, A::rw}, {"MODER11", 22, 2, A::rw},
        {"MODER12", 24, 2, A::rw}, {"MODER13", 26, 2, A::rw}, {"MODER14", 28, 2, A::rw}, {"MODER15", 30, 2, A::rw}};
    static constexpr Field kOtyperFields[] = {
        {"OT0", 0, 1, A::rw}, {"OT1", 1, 1, A::rw}, {"OT2", 2, 1, A::rw}, {"OT3", 3, 1, A::rw},
        {"OT4", 4, 1, A::rw}, {"OT5", 5, 1, A::rw}, {"OT6", 6, 1, A::rw}, {"OT7", 7, 1, A::rw},
        {"OT8", 8, 1, A::rw}, {"OT9", 9, 1, A::rw}, {"OT10", 10, 1, A::rw}, {"OT11", 11, 1, A::rw},
        {"OT12", 12, 1, A::rw}, {"OT13", 13, 1, A::rw}, {"OT14", 14, 1, A::rw}, {"OT15", 15, 1, A::rw}};
    static constexpr Field kOspeedrFields[] = {
        {"OSPEEDR0", 0, 2, A::rw}, {"OSPEEDR1", 2, 2, A::rw}, {"OSPEEDR2", 4, 2, A::rw}, {"OSPEEDR3", 6, 2, A::rw},
        {"OSPEEDR4", 8, 2, A::rw}, {"OSPEEDR5", 10, 2, A::rw}, {"OSPEEDR6", 12, 2, A::rw}, {"OSPEEDR7", 14, 2, A::rw},
        {"OSPEEDR8", 16, 2, A::rw}, {"OSPEEDR9", 18, 2, A::rw}, {"OSPEEDR10", 20, 2, A::rw}, {"OSPEEDR11", 22, 2, A::rw},
        {"OSPEEDR12", 24, 2, A::rw}, {"OSPEEDR13", 26, 2, A::rw}, {"OSPEEDR14", 28, 2, A::rw}, {"OSPEEDR15", 30, 2, A::rw}};
    static constexpr Field kPupdrFields[] = {
        {"PUPDR0", 0, 2, A::rw}, {"PUPDR1", 2, 2, A::rw}, {"PUPDR2", 4, 2, A::rw}, {"PUPDR3", 6, 2, A::rw},
        {"PUPDR4", 8, 2, A::rw}, {"PUPDR5", 10, 2, A::rw}, {"PUPDR6", 12, 2, A::rw}, {"PUPDR7", 14, 2, A::rw},
        {"PUPDR8", 16, 2, A::rw}, {"PUPDR9", 18, 2, A::rw}, {"PUPDR10", 20, 2, A::rw}, {"PUPDR11", 22, 2, A::rw},
        {"PUPDR12", 24, 2, A::rw}, {"PUPDR13", 26, 2, A::rw}, {"PUPDR14", 28, 2, A::rw}, {"PUPDR15", 30, 2, A::rw}};
    static constexpr Field kIdrFields[] = {
        {"IDR0", 0, 1, A::ro}, {"IDR1", 1, 1, A::ro}, {"IDR2", 2, 1, A::ro}, {"IDR3", 3, 1, A::ro},
        {"IDR4", 4, 1, A::ro}, {"IDR5", 5, 1, A::ro}, {"IDR6", 6, 1, A::ro}, {"IDR7", 7, 1, A::ro},
        {"IDR8", 8, 1, A::ro}, {"IDR9", 9, 1, A::ro}, {"IDR10", 10, 1, A::ro}, {"IDR11", 11, 1, A::ro},
        {"IDR12", 12, 1, A::ro}, {"IDR13", 13, 1, A::ro}, {"IDR14", 14, 1, A::ro}, {"IDR15", 15, 1, A::ro}};
    static constexpr Field kOdrFields[] = {
        {"ODR0", 0, 1, A::rw}, {"ODR1", 1, 1, A::rw}, {"ODR2", 2, 1, A::rw}, {"ODR3", 3, 1, A::rw},
        {"ODR4", 4, 1, A::rw}, {"ODR5", 5, 1, A::rw}, {"ODR6", 6, 1, A::rw}, {"ODR7", 7, 1, A::rw},
        {"ODR8", 8, 1, A::rw}, {"ODR9", 9, 1, A::rw}, {"ODR10", 10, 1, A::rw}, {"ODR11", 11, 1, A::rw},
        {"ODR12", 12, 1, A::rw}, {"ODR13", 13, 1, A::rw}, {"ODR14", 14, 1, A::rw}, {"ODR15", 15, 1, A::rw}};
    // The low half sets ODR bits and the high half clears them, so one write can change some pins
    // without reading ODR first: 0x00201000 sets pin 12 and clears pin 5.
    static constexpr Field kBsrrFields[] = {
        {"BS0", 0, 1, A::set}, {"BS1", 1, 1, A::set}, {"BS2", 2, 1, A::set}, {"BS3", 3, 1, A::set},
        {"BS4", 4, 1, A::set}, {"BS5", 5, 1, A::set}, {"BS6", 6, 1, A::set}, {"BS7", 7, 1, A::set},
        {"BS8", 8, 1, A::set}, {"BS9", 9, 1, A::set}, {"BS10", 10, 1, A::set}, {"BS11", 11, 1, A::set},
        {"BS12", 12, 1, A::set}, {"BS13", 13, 1, A::set}, {"BS14", 14, 1, A::set}, {"BS15", 15, 1, A::set},
        {"BR0", 16, 1, A::set}, {"BR1", 17, 1, A::set}, {"BR2", 18, 1, A::set}, {"BR3", 19, 1, A::set},
        {"BR4", 20, 1, A::set}, {"BR5", 21, 1, A::set}, {"BR6", 22, 1, A::set}, {"BR7", 23, 1, A::set},
        {"BR8", 24, 1, A::set}, {"BR9", 25, 1, A::set}, {"BR10", 26, 1, A::set}, {"BR11", 27, 1, A::set},
        {"BR12", 28, 1, A::set}, {"BR13", 29, 1, A::set}, {"BR14", 30, 1, A::set}, {"BR15", 31, 1, A::set}};
    // Declared apart from the table so that it can serve as a mask, 0x00010000; it lies just above
    // the sixteen pin bits.
    static constexpr Field kLckk{"LCKK", 16, 1, A::rw};   // the lock key
    static constexpr Field kLckrFields[] = {
        {"LCK0", 0, 1, A::rw}, {"LCK1", 1, 1, A::rw}, {"LCK2", 2, 1, A::rw}, {"LCK3", 3, 1, A::rw},
        {"LCK4", 4, 1, A::rw}, {"LCK5", 5, 1, A::rw}, {"LCK6", 6, 1, A::rw}, {"LCK7", 7, 1, A::rw},
        {"LCK8", 8, 1, A::rw}, {"LCK9", 9, 1, A::rw}, {"LCK10", 10, 1, A::rw}, {"LCK11", 11, 1, A::rw},
        {"LCK12", 12, 1, A::rw}, {"LCK13", 13, 1, A::rw}, {"LCK14", 14, 1, A::rw}, {"LCK15", 15, 1, A::rw},
        kLckk};
    static constexpr Field kAfrlFields[] = {
        {"AFRL0", 0, 4, A::rw}, {"AFRL1", 4, 4, A::rw}, {"AFRL2", 8, 4, A::rw}, {"AFRL3", 12, 4, A::rw},
        {"AFRL4", 16, 4, A::rw}, {"AFRL5", 20, 4, A::rw}, {"AFRL6", 24, 4, A::rw}, {"AFRL7", 28, 4, A::rw}};
    // Four bits a pin, counted from pin 8: AFRH10 starts at 4 * (10 - 8) = 8.
    static constexpr Field kAfrhFields[] = {
        {"AFRH8", 0, 4, A::rw}, {"AFRH9", 4, 4, A::rw}, {"AFRH10", 8, 4, A::rw}, {"AFRH11", 12, 4, A::rw},
        {"AFRH12", 16, 4, A::rw}, {"AFRH13", 20, 4, A::rw}, {"AFRH14", 24, 4, A::rw}, {"AFRH15", 28, 4, A::rw}};

    // The clock is held by reference and must outlive the port. Without pins the port has nowhere
    // to report its levels.
    Gpio(char port, const SimClock& clock, Pins* pins = nullptr);

    // The lock progress and the reported levels are not register words, so restoring the
    // registers' reset values alone would leave them as they were.
    void reset() override;

    char port() const { return port_; }
    // Expects pin 0..15; a larger one would shift by 32 or more, which is undefined. With MODER at
    // 0x55000000, pin 12 gives (0x55000000 >> 24) & 3 = 1, an output.
    unsigned mode(int pin) const { return (moder_ >> (2 * pin)) & 3u; }   // 0 in, 1 out, 2 AF, 3 analogue
    // The levels output pins carry: ODR where the mode is output.
    std::uint16_t output_levels() const;

private:
    static const Row kRegisters[];
    // Computed on each read, as no member stores IDR.
    std::uint32_t idr(std::uint32_t) const;
    std::uint32_t lckr(std::uint32_t) const;
    // A mode change can alter a level with ODR untouched: a pin turned from input to output begins
    // to carry its ODR bit.
    void config_written(std::uint32_t offset, std::uint32_t old, std::uint32_t);
    // The offset matters because a pin's bits differ by register: pin 5 is bits 11..10 in MODER,
    // bit 5 in OTYPER and bits 23..20 in AFRL.
    void keep_locked(std::uint32_t offset, std::uint32_t old);
    void odr_written(std::uint32_t, std::uint32_t old, std::uint32_t);
    void bsrr_written(std::uint32_t, std::uint32_t, std::uint32_t value);
    // For pin 5 the key is 0x00010020, 0x00000020, 0x00010020.
    void lckr_written(std::uint32_t, std::uint32_t, std::uint32_t value);
    void set_odr(std::uint32_t value);
    void report_levels();

    char port_;
    const SimClock& clock_;
    Pins* pins_;
    // Starts at 0 like the levels in Pins, so both agree before the first report.
    std::uint16_t reported_ = 0;   // output levels last handed to pins_
    // No initial values here: they must be set before the first read.
    std::uint32_t moder_, otyper_, ospeedr_, pupdr_, odr_, afrl_, afrh_;
    // LCKR key sequence: write LCKK=1, LCKK=0, LCKK=1 with the same pin bits.
    int lock_step_ = 0;
    // Pin bits of the key sequence, kept because its writes must agree on them.
    std::uint32_t lock_pins_ = 0;
    bool locked_ = false;
};

}  // namespace board
