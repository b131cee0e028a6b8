#include "board/gpio.h"

namespace board {
namespace {

struct Reset {
    std::uint32_t moder, ospeedr, pupdr;
};

// PA13..15 and PB3/PB4 come out of reset as the debug port.
Reset reset_of(char port) {
    switch (port) {
        case 'A': return {0xA8000000, 0x0C000000, 0x64000000};
        case 'B': return {0x00000280, 0x000000C0, 0x00000100};
        default: return {0, 0, 0};
    }
}

// Mask of the register bits that belong to the pins in `pins`, for a
// register with `width` bits per pin starting at pin `first`.
std::uint32_t pin_bits(std::uint32_t pins, unsigned width, int first) {
    std::uint32_t m = 0;
    for (int p = first; p < first + static_cast<int>(32 / width); ++p)
        if ((pins >> p) & 1u) m |= ((1u << width) - 1u) << (width * static_cast<unsigned>(p - first));
    return m;
}

}  // namespace

// Configuration registers hold their locked pins' bits; IDR shows the pin
// levels; BSRR sets and resets ODR bits and reads as zero.
const Gpio::Row Gpio::kRegisters[] = {
    {.offset = kModer, .name = "MODER", .store = &Gpio::moder_, .after_write = &Gpio::config_written, .fields = kModerFields},
    {.offset = kOtyper, .name = "OTYPER", .store = &Gpio::otyper_, .after_write = &Gpio::config_written,
     .fields = kOtyperFields},
    {.offset = kOspeedr, .name = "OSPEEDR", .store = &Gpio::ospeedr_, .after_write = &Gpio::config_written,
     .fields = kOspeedrFields},
    {.offset = kPupdr, .name = "PUPDR", .store = &Gpio::pupdr_, .after_write = &Gpio::config_written, .fields = kPupdrFields},
    {.offset = kIdr, .name = "IDR", .value = &Gpio::idr, .fields = kIdrFields},
    {.offset = kOdr, .name = "ODR", .store = &Gpio::odr_, .after_write = &Gpio::odr_written, .fields = kOdrFields},
    {.offset = kBsrr, .name = "BSRR", .after_write = &Gpio::bsrr_written, .fields = kBsrrFields},
    {.offset = kLckr, .name = "LCKR", .value = &Gpio::lckr, .after_write = &Gpio::lckr_written, .fields = kLckrFields},
    {.offset = kAfrl, .name = "AFRL", .store = &Gpio::afrl_, .after_write = &Gpio::config_written, .fields = kAfrlFields},
    {.offset = kAfrh, .name = "AFRH", .store = &Gpio::afrh_, .after_write = &Gpio::config_written, .fields = kAfrhFields},
};

Gpio::Gpio(char port, const SimClock& clock, Pins* pins)
    : TableBlock(kRegisters), port_(port), clock_(clock), pins_(pins) {
    reset();
}

// Output pins let go: the board drops their levels.
void Gpio::reset() {
    reset_registers();
    // The debug pins' reset state differs by port.
    Reset r = reset_of(port_);
    moder_ = r.moder;
    ospeedr_ = r.ospeedr;
    pupdr_ = r.pupdr;
    reported_ = 0;
    lock_step_ = 0;
    lock_pins_ = 0;
    locked_ = false;
}

std::uint32_t Gpio::idr(std::uint32_t) const {
    std::uint32_t v = 0;
    for (int p = 0; p < 16; ++p) {
        const std::uint32_t bit = 1u << p;
        bool level;
        const unsigned m = mode(p);
        if (m == 3) {
            level = false;   // the input buffer is off in analogue mode
        } else if (m == 1 && (!(otyper_ & bit) || !(odr_ & bit))) {
            level = odr_ & bit;   // driven by the pin itself
        } else {   // nothing on the bench drives an input: its pull decides
            level = ((pupdr_ >> (2 * p)) & 3u) == 1u;   // pull-up, else low
        }
        if (level) v |= bit;
    }
    return v;
}

std::uint32_t Gpio::lckr(std::uint32_t) const { return lock_pins_ | (locked_ ? kLckk : 0); }

std::uint16_t Gpio::output_levels() const {
    std::uint16_t out = 0;
    for (int p = 0; p < 16; ++p)
        if (mode(p) == 1) out = static_cast<std::uint16_t>(out | (1u << p));
    return static_cast<std::uint16_t>(odr_ & out);
}

void Gpio::report_levels() {
    const std::uint16_t now = output_levels();
    const std::uint16_t changed = static_cast<std::uint16_t>(now ^ reported_);
    reported_ = now;
    if (!pins_ || !changed) return;
    for (int p = 0; p < 16; ++p)
        if ((changed >> p) & 1u) pins_->set(PinName{port_, p}, clock_.now(), (now >> p) & 1u);
}

void Gpio::set_odr(std::uint32_t value) {
    odr_ = value & 0xFFFF;
    report_levels();
}

void Gpio::odr_written(std::uint32_t, std::uint32_t, std::uint32_t) { report_levels(); }

// Set wins over reset when both bits of a pin are written.
void Gpio::bsrr_written(std::uint32_t, std::uint32_t, std::uint32_t value) {
    const std::uint32_t set = value & 0xFFFF;
    const std::uint32_t reset = (value >> 16) & ~set;
    set_odr((odr_ | set) & ~reset);
}

// A locked pin's configuration bits keep what they held.
void Gpio::config_written(std::uint32_t offset, std::uint32_t old, std::uint32_t) {
    if (locked_) keep_locked(offset, old);
    if (offset == kModer) report_levels();
}

void Gpio::keep_locked(std::uint32_t offset, std::uint32_t old) {
    std::uint32_t frozen;
    switch (offset) {
        case kOtyper: frozen = lock_pins_; break;
        case kAfrl: frozen = pin_bits(lock_pins_, 4, 0); break;
        case kAfrh: frozen = pin_bits(lock_pins_, 4, 8); break;
        default: frozen = pin_bits(lock_pins_, 2, 0); break;
    }
    std::uint32_t& r = this->*(row(offset)->store);
    r = (r & ~frozen) | (old & frozen);
}

void Gpio::lckr_written(std::uint32_t, std::uint32_t, std::uint32_t value) {
    const std::uint32_t pins = value & 0xFFFF;
    const bool key = value & kLckk;
    if (locked_) return;   // until reset
    if (lock_step_ > 0 && pins != lock_pins_) lock_step_ = 0;
    switch (lock_step_) {
        case 0: lock_step_ = key ? 1 : 0; break;
        case 1: lock_step_ = key ? 1 : 2; break;
        case 2:
            if (key) locked_ = true;
            lock_step_ = 0;
            break;
    }
    lock_pins_ = pins;
}

}  // namespace board
