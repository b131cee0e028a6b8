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

    using A = FieldAccess;
    // The fields, each once; the rows below list them with their register.
    // Injected conversions, DMA, discontinuous mode and the internal channels are
    // not modelled: their fields are stored and reported when set.
    static constexpr Field kSrAwd{"AWD", 0, 1, A::w0c}, kSrEoc{"EOC", 1, 1, A::w0c}, kSrJeoc{"JEOC", 2, 1, A::w0c},
        kSrJstrt{"JSTRT", 3, 1, A::w0c}, kSrStrt{"STRT", 4, 1, A::w0c}, kSrOvr{"OVR", 5, 1, A::w0c};
    static constexpr Field kSrFields[] = {kSrAwd, kSrEoc, kSrJeoc, kSrJstrt, kSrStrt, kSrOvr};

    static constexpr Field kCr1AwdCh{"AWDCH", 0, 5, A::rw}, kCr1EocIe{"EOCIE", 5, 1, A::rw}, kCr1AwdIe{"AWDIE", 6, 1, A::rw},
        kCr1JeocIe{"JEOCIE", 7, 1, A::rw}, kCr1Scan{"SCAN", 8, 1, A::rw}, kCr1AwdSgl{"AWDSGL", 9, 1, A::rw},
        kCr1AwdEn{"AWDEN", 23, 1, A::rw}, kCr1Res{"RES", 24, 2, A::rw}, kCr1OvrIe{"OVRIE", 26, 1, A::rw};
    static constexpr Field kCr1Fields[] = {kCr1AwdCh, kCr1EocIe, kCr1AwdIe, kCr1JeocIe, kCr1Scan, kCr1AwdSgl,
                                    unmodelled({"JAUTO", 10, 1, A::rw}), unmodelled({"DISCEN", 11, 1, A::rw}),
                                    unmodelled({"JDISCEN", 12, 1, A::rw}), unmodelled({"DISCNUM", 13, 3, A::rw}),
                                    unmodelled({"JAWDEN", 22, 1, A::rw}), kCr1AwdEn, kCr1Res, kCr1OvrIe};

    // SWSTART and JSWSTART start conversions and read as 0.
    static constexpr Field kCr2Adon{"ADON", 0, 1, A::rw}, kCr2Cont{"CONT", 1, 1, A::rw}, kCr2Dma = unmodelled({"DMA", 8, 1, A::rw}),
        kCr2Eocs{"EOCS", 10, 1, A::rw}, kCr2Align{"ALIGN", 11, 1, A::rw}, kCr2Extsel{"EXTSEL", 24, 4, A::rw},
        kCr2Exten{"EXTEN", 28, 2, A::rw}, kCr2SwStart{"SWSTART", 30, 1, A::set};
    static constexpr Field kCr2Fields[] = {kCr2Adon, kCr2Cont, kCr2Dma, unmodelled({"DDS", 9, 1, A::rw}), kCr2Eocs, kCr2Align,
                                    unmodelled({"JEXTSEL", 16, 4, A::rw}), unmodelled({"JEXTEN", 20, 2, A::rw}),
                                    unmodelled({"JSWSTART", 22, 1, A::set}), kCr2Extsel, kCr2Exten, kCr2SwStart};

    static constexpr Field kSmpr1Fields[] = {{"SMP10", 0, 3, A::rw}, {"SMP11", 3, 3, A::rw}, {"SMP12", 6, 3, A::rw},
        {"SMP13", 9, 3, A::rw}, {"SMP14", 12, 3, A::rw}, {"SMP15", 15, 3, A::rw}, {"SMP16", 18, 3, A::rw},
        {"SMP17", 21, 3, A::rw}, {"SMP18", 24, 3, A::rw}};
    static constexpr Field kSmpr2Fields[] = {{"SMP0", 0, 3, A::rw}, {"SMP1", 3, 3, A::rw}, {"SMP2", 6, 3, A::rw},
        {"SMP3", 9, 3, A::rw}, {"SMP4", 12, 3, A::rw}, {"SMP5", 15, 3, A::rw}, {"SMP6", 18, 3, A::rw},
        {"SMP7", 21, 3, A::rw}, {"SMP8", 24, 3, A::rw}, {"SMP9", 27, 3, A::rw}};
    static constexpr Field kJofrFields[] = {unmodelled({"JOFFSET", 0, 12, A::rw})};
    static constexpr Field kHtrFields[] = {{"HT", 0, 12, A::rw}};
    static constexpr Field kLtrFields[] = {{"LT", 0, 12, A::rw}};
    static constexpr Field kSqr1Fields[] = {{"SQ13", 0, 5, A::rw}, {"SQ14", 5, 5, A::rw}, {"SQ15", 10, 5, A::rw},
        {"SQ16", 15, 5, A::rw}, {"L", 20, 4, A::rw}};
    static constexpr Field kSqr2Fields[] = {{"SQ7", 0, 5, A::rw}, {"SQ8", 5, 5, A::rw}, {"SQ9", 10, 5, A::rw},
        {"SQ10", 15, 5, A::rw}, {"SQ11", 20, 5, A::rw}, {"SQ12", 25, 5, A::rw}};
    static constexpr Field kSqr3Fields[] = {{"SQ1", 0, 5, A::rw}, {"SQ2", 5, 5, A::rw}, {"SQ3", 10, 5, A::rw},
        {"SQ4", 15, 5, A::rw}, {"SQ5", 20, 5, A::rw}, {"SQ6", 25, 5, A::rw}};
    static constexpr Field kJsqrFields[] = {unmodelled({"JSQ1", 0, 5, A::rw}), unmodelled({"JSQ2", 5, 5, A::rw}),
        unmodelled({"JSQ3", 10, 5, A::rw}), unmodelled({"JSQ4", 15, 5, A::rw}), unmodelled({"JL", 20, 2, A::rw})};
    static constexpr Field kJdrFields[] = {unmodelled({"JDATA", 0, 16, A::ro})};
    static constexpr Field kDrFields[] = {{"DATA", 0, 16, A::ro}};


    void reset() override;

    bool requests() const { return (sr_ & irq_flags_) != 0; }   // this converter's share of ADC_IRQn
    bool irq() const;                                           // the line the three share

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

    using A = FieldAccess;
    static constexpr Field kCsrFields[] = {{"AWD1", 0, 1, A::ro},   {"EOC1", 1, 1, A::ro},  {"JEOC1", 2, 1, A::ro},
                                    {"JSTRT1", 3, 1, A::ro}, {"STRT1", 4, 1, A::ro}, {"OVR1", 5, 1, A::ro},
                                    {"AWD2", 8, 1, A::ro},   {"EOC2", 9, 1, A::ro},  {"JEOC2", 10, 1, A::ro},
                                    {"JSTRT2", 11, 1, A::ro}, {"STRT2", 12, 1, A::ro}, {"OVR2", 13, 1, A::ro},
                                    {"AWD3", 16, 1, A::ro},  {"EOC3", 17, 1, A::ro}, {"JEOC3", 18, 1, A::ro},
                                    {"JSTRT3", 19, 1, A::ro}, {"STRT3", 20, 1, A::ro}, {"OVR3", 21, 1, A::ro}};
    static constexpr Field kCcrMulti{"MULTI", 0, 5, A::rw}, kCcrAdcPre{"ADCPRE", 16, 2, A::rw};
    static constexpr Field kCcrFields[] = {kCcrMulti, unmodelled({"DELAY", 8, 4, A::rw}), unmodelled({"DDS", 13, 1, A::rw}),
                                    unmodelled({"DMA", 14, 2, A::rw}), kCcrAdcPre, unmodelled({"VBATE", 22, 1, A::rw}),
                                    unmodelled({"TSVREFE", 23, 1, A::rw})};
    static constexpr Field kCdrFields[] = {{"DATA1", 0, 16, A::ro}, {"DATA2", 16, 16, A::ro}};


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
    bool irq() const { return adc1_.requests() || adc2_.requests() || adc3_.requests(); }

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

inline bool Adc::irq() const { return common_.irq(); }

}  // namespace board
