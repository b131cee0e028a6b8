// The three converters ADC1..ADC3 and their common block. A regular
// conversion samples its pin at the start, takes the sampling time plus the
// resolution's cycles of the ADC clock (PCLK2 / ADCPRE), then leaves its
// result in DR and raises EOC. In dual or triple regular simultaneous mode
// the master's start also starts the slaves, which never start on their own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "board/board.h"
#include "board/clock_tree.h"
#include "board/register_table.h"
#include "board/sim_clock.h"
#include "board/tick.h"

namespace board {

// EXTSEL codes of the regular group that some timer of the board can drive.
inline constexpr unsigned kExtselTim5Cc1 = 0b1010;

class AdcCommon;

class Adc : public TableBlock<Adc> {
public:
    // Made by AdcCommon, which holds the clock settings of all three.
    Adc(int number, SimClock& clock, AdcCommon& common);
    Adc(const Adc&) = delete;
    Adc& operator=(const Adc&) = delete;

    static constexpr std::uint32_t kSpan = 0x50;   // SR 0x00 .. DR 0x4C

    bool irq() const { return (sr_ & irq_flags_) != 0; }   // this converter's share of ADC_IRQn

    int number() const { return number_; }
    std::uint32_t status() const { return sr_; }
    std::uint32_t data() const { return dr_; }   // DR without the read's side effect
    bool converting() const { return converting_; }

private:
    friend class AdcCommon;
    static const Row kRegisters[];
    std::uint32_t& jofr(std::uint32_t offset) { return jofr_[(offset - 0x14) / 4]; }
    std::uint32_t& jdr(std::uint32_t offset) { return jdr_[(offset - 0x3C) / 4]; }
    void cr1_written(std::uint32_t, std::uint32_t, std::uint32_t);
    void cr2_written(std::uint32_t, std::uint32_t, std::uint32_t value);
    void dr_read(std::uint32_t);
    bool on() const;
    bool listens(unsigned extsel, bool rising) const;
    bool start_regular(Tick at);     // false: off, or busy (a trigger then is lost)
    void begin_conversion(Tick at);
    void end_conversion(Tick at);
    unsigned sequence_length() const;
    unsigned sequence_channel(unsigned rank) const;   // rank from 0
    unsigned sampling_cycles(unsigned channel) const;
    unsigned resolution_bits() const;

    int number_;
    SimClock& clock_;
    AdcCommon& common_;
    SimClock::Slot slot_;

    std::uint32_t sr_, cr1_, cr2_, smpr1_, smpr2_;
    std::array<std::uint32_t, 4> jofr_;
    std::uint32_t htr_, ltr_;
    std::uint32_t sqr1_, sqr2_, sqr3_, jsqr_;
    std::array<std::uint32_t, 4> jdr_;
    std::uint32_t dr_;

    std::uint32_t irq_flags_ = 0;    // SR flags whose interrupt CR1 enables
    bool converting_ = false;
    unsigned rank_ = 0;              // position in the regular sequence
    std::uint32_t pending_ = 0;      // result of the conversion under way
    unsigned pending_channel_ = 0;
};

class AdcCommon : public TableBlock<AdcCommon> {
public:
    AdcCommon(SimClock& clock, const ClockTree& clocks);
    AdcCommon(const AdcCommon&) = delete;
    AdcCommon& operator=(const AdcCommon&) = delete;

    static constexpr std::uint32_t kSpan = 0x0C;   // CSR 0x00, CCR 0x04, CDR 0x08

    Adc& adc(int number);            // 1, 2, 3

    // Volts on PA0..PA7 (converter channels 0..7; ADC3 has only PA0..PA3).
    // Pins without a signal read 0 V.
    void set_signal(int pa_pin, Signal signal);
    // Each time a converter samples a pin: which (0..7 for PA0..PA7), when,
    // and the volts it took; for a trace.
    std::function<void(int pa_pin, Tick at, double volts)> on_sample;

    // An edge of an external trigger source (an EXTSEL code) at `at`.
    void external_edge(unsigned extsel, Tick at, bool rising);

    // ADC_IRQn: any converter's request.
    bool irq() const { return adc1_.irq() || adc2_.irq() || adc3_.irq(); }

private:
    friend class Adc;
    static const Row kRegisters[];
    std::uint32_t csr(std::uint32_t) const;
    std::uint32_t cdr(std::uint32_t) const;
    bool is_slave(int number) const;
    bool regular_simultaneous() const;
    void master_started(Tick at);    // ADC1 started: start the slaves with it
    double volts(int adc_number, unsigned channel, Tick at) const;
    Tick cycles_per_adc_clock() const;

    SimClock& clock_;
    const ClockTree& clocks_;
    std::uint32_t ccr_;
    std::array<Signal, 8> pa_{};
    Adc adc1_, adc2_, adc3_;
};

}  // namespace board
