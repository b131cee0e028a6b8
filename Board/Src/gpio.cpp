#include "board/gpio.h"

namespace board {
namespace {

constexpr std::uint32_t kLckk = 1u << 16;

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

Gpio::Gpio(char port, const SimClock& clock) : port_(port), clock_(clock) {
    Reset r = reset_of(port);
    regs_[kModer / 4] = r.moder;
    regs_[kOspeedr / 4] = r.ospeedr;
    regs_[kPupdr / 4] = r.pupdr;
}

std::uint32_t Gpio::idr() const {
    std::uint32_t v = 0;
    const std::uint32_t odr = regs_[kOdr / 4];
    const std::uint32_t otyper = regs_[kOtyper / 4];
    const std::uint32_t pupdr = regs_[kPupdr / 4];
    for (int p = 0; p < 16; ++p) {
        const std::uint32_t bit = 1u << p;
        bool level;
        const unsigned m = mode(p);
        if (m == 3) {
            level = false;   // the input buffer is off in analogue mode
        } else if (m == 1 && (!(otyper & bit) || !(odr & bit))) {
            level = odr & bit;   // driven by the pin itself
        } else if (driven_ & bit) {
            level = levels_ & bit;
        } else {
            level = ((pupdr >> (2 * p)) & 3u) == 1u;   // pull-up, else low
        }
        if (level) v |= bit;
    }
    return v;
}

std::uint32_t Gpio::read(std::uint32_t offset) {
    switch (offset) {
        case kIdr: return idr();
        case kBsrr: return 0;   // write-only
        case kLckr: return lock_pins_ | (locked_ ? kLckk : 0);
        default: return offset < kSpan ? regs_[offset / 4] : 0;
    }
}

void Gpio::set_odr(std::uint32_t value) {
    value &= 0xFFFF;
    if (value == regs_[kOdr / 4]) return;
    regs_[kOdr / 4] = value;
    history_.push_back(PinChange{clock_.now(), static_cast<std::uint16_t>(value)});
}

void Gpio::write_config(std::uint32_t offset, std::uint32_t value) {
    std::uint32_t frozen = 0;
    if (locked_) {
        switch (offset) {
            case kOtyper: frozen = lock_pins_; break;
            case kAfrl: frozen = pin_bits(lock_pins_, 4, 0); break;
            case kAfrh: frozen = pin_bits(lock_pins_, 4, 8); break;
            default: frozen = pin_bits(lock_pins_, 2, 0); break;
        }
    }
    std::uint32_t used = offset == kOtyper ? 0xFFFFu : 0xFFFFFFFFu;
    std::uint32_t& r = regs_[offset / 4];
    r = (r & frozen) | (value & used & ~frozen);
}

void Gpio::write_lckr(std::uint32_t value) {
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

void Gpio::write(std::uint32_t offset, std::uint32_t value) {
    switch (offset) {
        case kModer:
        case kOtyper:
        case kOspeedr:
        case kPupdr:
        case kAfrl:
        case kAfrh: write_config(offset, value); break;
        case kOdr: set_odr(value); break;
        case kBsrr: {
            // Set wins over reset when both bits of a pin are written.
            const std::uint32_t set = value & 0xFFFF;
            const std::uint32_t reset = (value >> 16) & ~set;
            set_odr((regs_[kOdr / 4] | set) & ~reset);
            break;
        }
        case kLckr: write_lckr(value); break;
        default: break;   // IDR is read-only
    }
}

void Gpio::drive(int pin, std::optional<bool> level) {
    const std::uint16_t bit = static_cast<std::uint16_t>(1u << pin);
    if (level) {
        driven_ |= bit;
        if (*level) levels_ |= bit;
        else levels_ &= static_cast<std::uint16_t>(~bit);
    } else {
        driven_ &= static_cast<std::uint16_t>(~bit);
    }
}

}  // namespace board
