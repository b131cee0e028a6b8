/*
 * Turns voltages on the pins into result codes over simulated time. A software start in CR2 or an
 * external edge leads to start_regular, which begins the first rank; begin_conversion samples the
 * input at once and schedules the slot, and end_conversion publishes the result when the slot
 * fires, then begins the next rank or stops. The common block owns the three converters, supplies
 * their voltages and clock divider, and starts the slaves along with ADC1 in the simultaneous
 * modes.
 */
#include "board/adc.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "chip/recorder.h"

namespace board {

namespace {

// Indexed by a channel's three-bit SMPR code, in ADC clocks: code 0 gives 3, code 7 gives 480.
constexpr unsigned kSamplingCycles[8] = {3, 15, 28, 56, 84, 112, 144, 480};

constexpr double kVref = chip::recorder::kReferenceVolts;

}  // namespace

// DR and the injected data registers are read-only; reading DR ends the
// request (EOC).
const Adc::Row Adc::kRegisters[] = {
    {.offset = 0x00, .name = "SR", .store = &Adc::sr_, .fields = kSrFields},
    {.offset = 0x04, .name = "CR1", .store = &Adc::cr1_, .after_write = &Adc::cr1_written, .fields = kCr1Fields},
    {.offset = 0x08, .name = "CR2", .store = &Adc::cr2_, .after_write = &Adc::cr2_written, .fields = kCr2Fields},
    {.offset = 0x0C, .name = "SMPR1", .store = &Adc::smpr1_, .fields = kSmpr1Fields},
    {.offset = 0x10, .name = "SMPR2", .store = &Adc::smpr2_, .fields = kSmpr2Fields},
    {.offset = 0x14, .name = "JOFR1..4", .cell = &Adc::jofr, .words = 4, .fields = kJofrFields},
    {.offset = 0x24, .name = "HTR", .reset = 0xFFF, .store = &Adc::htr_, .fields = kHtrFields},
    {.offset = 0x28, .name = "LTR", .store = &Adc::ltr_, .fields = kLtrFields},
    {.offset = 0x2C, .name = "SQR1", .store = &Adc::sqr1_, .fields = kSqr1Fields},
    {.offset = 0x30, .name = "SQR2", .store = &Adc::sqr2_, .fields = kSqr2Fields},
    {.offset = 0x34, .name = "SQR3", .store = &Adc::sqr3_, .fields = kSqr3Fields},
    {.offset = 0x38, .name = "JSQR", .store = &Adc::jsqr_, .fields = kJsqrFields},
    {.offset = 0x3C, .name = "JDR1..4", .cell = &Adc::jdr, .words = 4, .fields = kJdrFields},
    {.offset = 0x4C, .name = "DR", .store = &Adc::dr_, .after_read = &Adc::dr_read, .fields = kDrFields},
};

// The common block is still under construction when it makes its converters, so only its reference
// may be kept here.
Adc::Adc(int number, SimClock& clock, AdcCommon& common)
    : TableBlock(kRegisters),
      number_(number),
      clock_(clock),
      common_(common),
      slot_(clock.add_slot([this](Tick at) { end_conversion(at); })) {
    reset();
}

void Adc::reset() {
    reset_registers();
    // A conversion still in flight would otherwise end after the reset and write DR and SR.
    clock_.cancel(slot_);
    irq_flags_ = 0;
    converting_ = false;
    rank_ = 0;
    pending_ = 0;
    pending_channel_ = 0;
}

bool Adc::on() const { return (cr2_ & kCr2Adon) != 0; }

// The flags that raise the line, worked out when CR1 changes rather than at
// every access, which asks for the line.
void Adc::cr1_written(std::uint32_t, std::uint32_t, std::uint32_t) {
    irq_flags_ = ((cr1_ & kCr1EocIe) ? kSrEoc : 0) | ((cr1_ & kCr1OvrIe) ? kSrOvr : 0) |
                 ((cr1_ & kCr1JeocIe) ? kSrJeoc : 0) | ((cr1_ & kCr1AwdIe) ? kSrAwd : 0);
}

// EXTEN bit 0 selects rising edges and bit 1 falling ones, so 3 takes both and 0 takes neither.
bool Adc::listens(unsigned extsel, bool rising) const {
    if (!on() || kCr2Extsel.of(cr2_) != extsel) return false;
    const unsigned exten = kCr2Exten.of(cr2_);
    return rising ? (exten & 1u) != 0 : (exten & 2u) != 0;
}

// SQR1 holds the length less one; without SCAN only rank 0 is converted.
unsigned Adc::sequence_length() const {
    return (cr1_ & kCr1Scan) != 0 ? kSqr1Fields[4].of(sqr1_) + 1 : 1;
}

// Ranks count from 0, six to a register, five bits each: rank 7 is bits 5 to 9 of SQR2.
unsigned Adc::sequence_channel(unsigned rank) const {
    const std::uint32_t sqr = rank < 6 ? sqr3_ : rank < 12 ? sqr2_ : sqr1_;
    return (sqr >> (5 * (rank % 6))) & 0x1Fu;
}

// Channel 12 uses bits 6 to 8 of SMPR1. The sequence's five bits can name channels above 18, which
// have no SMPR field and take the shortest time.
unsigned Adc::sampling_cycles(unsigned channel) const {
    if (channel > 18) return kSamplingCycles[0];
    const std::uint32_t smpr = channel < 10 ? smpr2_ : smpr1_;
    return kSamplingCycles[(smpr >> (3 * (channel % 10))) & 7u];
}

unsigned Adc::resolution_bits() const { return 12 - 2 * kCr1Res.of(cr1_); }

// False when the converter is off or busy, so a trigger during a sequence is ignored and callers
// know not to start the slaves.
bool Adc::start_regular(Tick at) {
    if (!on() || converting_) return false;
    converting_ = true;
    rank_ = 0;
    sr_ |= kSrStrt;
    begin_conversion(at);
    return true;
}

// The input is held at the start; the result appears after the sampling
// time and the conversion proper.
void Adc::begin_conversion(Tick at) {
    const unsigned channel = sequence_channel(rank_);
    const unsigned bits = resolution_bits();
    const double code = std::floor(common_.volts(number_, channel, at) / kVref * 4096.0);
    std::uint32_t value = 0;
    // Clamped before the cast, since a negative double has no defined unsigned value. Half the
    // reference gives 2048, which at 8 bits becomes 128.
    if (code >= 4095.0) value = 4095;
    else if (code > 0.0) value = static_cast<std::uint32_t>(code);
    value >>= 12 - bits;
    pending_ = value;
    pending_channel_ = channel;
    // The conversion proper takes one ADC clock per bit: 3 sampling clocks and 12 bits make 15.
    const Tick adc_cycles = sampling_cycles(channel) + bits;
    clock_.schedule(slot_, at + adc_cycles * common_.cycles_per_adc_clock());
}

void Adc::end_conversion(Tick at) {
    const unsigned bits = resolution_bits();
    const bool last = rank_ + 1 >= sequence_length();
    const bool eocs = (cr2_ & kCr2Eocs) != 0;

    if ((cr1_ & kCr1AwdEn) != 0 &&
        ((cr1_ & kCr1AwdSgl) == 0 || kCr1AwdCh.of(cr1_) == pending_channel_)) {
        // The thresholds are on the 12-bit scale, so an 8-bit 128 is compared as 2048.
        const std::uint32_t scaled = pending_ << (12 - bits);
        if (scaled < ltr_ || scaled > htr_) sr_ |= kSrAwd;
    }

    std::uint32_t value = pending_;
    // Left alignment shifts a 12-bit result by 4, but a 6-bit one by only 2, which keeps it in the
    // low byte.
    if ((cr2_ & kCr2Align) != 0) value <<= bits == 6 ? 2 : 16 - bits;
    // Taken before EOC is set below, or each result would look like an overrun of itself.
    const bool unread = (sr_ & kSrEoc) != 0;
    dr_ = value;
    if (unread && (eocs || (cr2_ & kCr2Dma) != 0)) sr_ |= kSrOvr;
    if (eocs || last) sr_ |= kSrEoc;

    if (!last) {
        ++rank_;
        begin_conversion(at);
    } else if ((cr2_ & kCr2Cont) != 0) {
        // converting_ stays set, so further triggers are refused while the sequence repeats.
        rank_ = 0;
        begin_conversion(at);
    } else {
        converting_ = false;
    }
}

// Also tells end_conversion that the last result was taken, so the next one is no overrun.
void Adc::dr_read(std::uint32_t) { sr_ &= ~kSrEoc; }

void Adc::cr2_written(std::uint32_t, std::uint32_t, std::uint32_t value) {
    // CR2 is already stored here: clearing ADON drops the running conversion without a result.
    if (!on()) {
        clock_.cancel(slot_);
        converting_ = false;
    } else if ((value & kCr2SwStart) != 0 && !common_.is_slave(number_)) {
        const Tick now = clock_.now();
        // The slaves follow only if ADC1 really started, and at the same tick.
        if (start_regular(now) && number_ == 1) common_.master_started(now);
    }
}

// The common block: CSR and CDR show the converters' status and data.
const AdcCommon::Row AdcCommon::kRegisters[] = {
    {.offset = 0x00, .name = "CSR", .value = &AdcCommon::csr, .fields = kCsrFields},
    {.offset = 0x04, .name = "CCR", .store = &AdcCommon::ccr_, .fields = kCcrFields},
    {.offset = 0x08, .name = "CDR", .value = &AdcCommon::cdr, .fields = kCdrFields},
};

AdcCommon::AdcCommon(SimClock& clock, const ClockTree& clocks)
    : TableBlock(kRegisters),
      clock_(clock),
      clocks_(clocks),
      adc1_(1, clock, *this),
      adc2_(2, clock, *this),
      adc3_(3, clock, *this) {
    reset_registers();
}

Adc& AdcCommon::adc(int number) {
    switch (number) {
        case 1: return adc1_;
        case 2: return adc2_;
        case 3: return adc3_;
        default: throw std::out_of_range("there is no ADC" + std::to_string(number));
    }
}

void AdcCommon::set_signal(int pa_pin, Signal signal) {
    if (pa_pin < 0 || pa_pin > 7) throw std::out_of_range("no converter channel on PA" + std::to_string(pa_pin));
    pa_[pa_pin] = std::move(signal);
}

// Dual modes (MULTI 00xxx) pair ADC2 with ADC1 and leave ADC3 alone; triple
// modes (1xxxx) take both.
bool AdcCommon::is_slave(int number) const {
    const std::uint32_t multi = kCcrMulti.of(ccr_);
    if (number == 2) return multi != 0;
    if (number == 3) return (multi & 0x10u) != 0;
    return false;
}

// Looks at the low four bits of MULTI, so dual 00110 and triple 10110 both match; is_slave tells
// which converters follow.
bool AdcCommon::regular_simultaneous() const {
    const std::uint32_t mode = ccr_ & 0x0Fu;
    return mode == 0b0001 || mode == 0b0010 || mode == 0b0110;
}

void AdcCommon::master_started(Tick at) {
    if (!regular_simultaneous()) return;
    if (is_slave(2)) adc2_.start_regular(at);
    if (is_slave(3)) adc3_.start_regular(at);
}

// Slaves do not answer the trigger themselves; they start through ADC1, if it was free to start.
void AdcCommon::external_edge(unsigned extsel, Tick at, bool rising) {
    if (adc1_.listens(extsel, rising) && adc1_.start_regular(at)) master_started(at);
    if (!is_slave(2) && adc2_.listens(extsel, rising)) adc2_.start_regular(at);
    if (!is_slave(3) && adc3_.listens(extsel, rising)) adc3_.start_regular(at);
}

double AdcCommon::volts(int adc_number, unsigned channel, Tick at) const {
    const unsigned pins = adc_number == 3 ? 4 : 8;   // ADC3's channels 4..7 are on port F
    // The bound is tested before pa_ is indexed, as a channel can be as high as 31. A pin without
    // a signal reads 0 V and is still reported to on_sample.
    const double v = channel < pins && pa_[channel] ? pa_[channel](clock_.seconds_at(at)) : 0.0;
    if (on_sample && channel < pins) on_sample(static_cast<int>(channel), at, v);
    return v;
}

// ADCPRE 0 to 3 divides PCLK2 by 2, 4, 6 or 8.
Tick AdcCommon::cycles_per_adc_clock() const {
    return clocks_.cycles_per_pclk2() * 2 * (kCcrAdcPre.of(ccr_) + 1);
}

// One byte per converter, so a status must fit in eight bits to stay out of its neighbour's.
std::uint32_t AdcCommon::csr(std::uint32_t) const { return adc1_.sr_ | (adc2_.sr_ << 8) | (adc3_.sr_ << 16); }

// Reads the data directly, without dr_read, so EOC stays as it was.
std::uint32_t AdcCommon::cdr(std::uint32_t) const { return (adc2_.dr_ << 16) | (adc1_.dr_ & 0xFFFFu); }

}  // namespace board
