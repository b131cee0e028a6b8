/*
 * Models the clock controller: it turns register writes into oscillator start-up, PLL lock and
 * clock switching, and publishes the resulting frequencies in the shared ClockTree. The table
 * stores a write, then a handler corrects the register and schedules events on SimClock for
 * whatever takes time. When an event fires it sets a ready flag and tries the steps that may have
 * waited for it, from oscillator to PLL to system clock switch. The tree follows SWS, the source
 * in use, rather than SW, the source asked for.
 */
#include "board/rcc.h"

#include <cmath>

namespace board {
namespace {

constexpr std::uint32_t kPllSrcHse = Rcc::kPllSrc;
// The codes of SW, which SWS repeats once the switch is done.
constexpr std::uint32_t kSwHsi = 0, kSwHse = 1, kSwPll = 2;
// CSR's reset flags, BORRSTF..LPWRRSTF, which RMVF clears.
constexpr std::uint32_t kResetFlags = 0xFE000000;

// Values below 8 do not divide; 8 gives 2 and 11 gives 16. A table is needed because the ratios
// skip 32: 12 gives 64.
std::uint32_t ahb_divider(std::uint32_t hpre) {
    static constexpr std::uint32_t kDiv[] = {2, 4, 8, 16, 64, 128, 256, 512};
    return hpre < 8 ? 1 : kDiv[hpre - 8];
}

// Values below 4 do not divide; 4 gives 2, 5 gives 4 and 7 gives 16.
std::uint32_t apb_divider(std::uint32_t ppre) { return ppre < 4 ? 1 : 2u << (ppre - 4); }

}  // namespace

// Offsets not listed are reserved. CR's ready flags and interlocks are
// worked out by cr_written after the bits software may write are stored.
const Rcc::Row Rcc::kRegisters[] = {
    {.offset = kCr, .name = "CR", .reset = 0x00000083, .cell = &Rcc::reg, .after_write = &Rcc::cr_written,
     .fields = kCrFields},   // HSION, HSIRDY, HSITRIM 16
    {.offset = kPllcfgr, .name = "PLLCFGR", .reset = 0x24003010, .cell = &Rcc::reg,
     .after_write = &Rcc::pllcfgr_written, .fields = kPllcfgrFields},
    {.offset = kCfgr, .name = "CFGR", .cell = &Rcc::reg, .after_write = &Rcc::cfgr_written, .fields = kCfgrFields},
    {.offset = kCir, .name = "CIR", .cell = &Rcc::reg, .fields = kCirFields},
    {.offset = kAhb1rstr, .name = "AHB1RSTR", .cell = &Rcc::reg, .fields = kAhb1rstrFields},
    {.offset = kAhb2rstr, .name = "AHB2RSTR", .cell = &Rcc::reg, .fields = kAhb2rstrFields},
    {.offset = kAhb3rstr, .name = "AHB3RSTR", .cell = &Rcc::reg, .fields = kAhb3rstrFields},
    {.offset = kApb1rstr, .name = "APB1RSTR", .cell = &Rcc::reg, .fields = kApb1rstrFields},
    {.offset = kApb2rstr, .name = "APB2RSTR", .cell = &Rcc::reg, .fields = kApb2rstrFields},
    {.offset = kAhb1enr, .name = "AHB1ENR", .reset = 0x00100000, .cell = &Rcc::reg,
     .fields = kAhb1enrFields},   // CCMDATARAMEN on at reset
    {.offset = kAhb2enr, .name = "AHB2ENR", .cell = &Rcc::reg, .fields = kAhb2enrFields},
    {.offset = kAhb3enr, .name = "AHB3ENR", .cell = &Rcc::reg, .fields = kAhb3enrFields},
    {.offset = kApb1enr, .name = "APB1ENR", .cell = &Rcc::reg, .fields = kApb1enrFields},
    {.offset = kApb2enr, .name = "APB2ENR", .cell = &Rcc::reg, .fields = kApb2enrFields},
    // Every clock kept in sleep mode at reset.
    {.offset = kAhb1lpenr, .name = "AHB1LPENR", .reset = 0x7E6791FF, .cell = &Rcc::reg, .fields = kAhb1lpenrFields},
    {.offset = kAhb2lpenr, .name = "AHB2LPENR", .reset = 0x000000F1, .cell = &Rcc::reg, .fields = kAhb2lpenrFields},
    {.offset = kAhb3lpenr, .name = "AHB3LPENR", .reset = 0x00000001, .cell = &Rcc::reg, .fields = kAhb3lpenrFields},
    {.offset = kApb1lpenr, .name = "APB1LPENR", .reset = 0x36FEC9FF, .cell = &Rcc::reg, .fields = kApb1lpenrFields},
    {.offset = kApb2lpenr, .name = "APB2LPENR", .reset = 0x00075F33, .cell = &Rcc::reg, .fields = kApb2lpenrFields},
    {.offset = kBdcr, .name = "BDCR", .cell = &Rcc::reg, .fields = kBdcrFields},
    {.offset = kCsr, .name = "CSR", .reset = 0x0E000000, .cell = &Rcc::reg, .after_write = &Rcc::csr_written,
     .fields = kCsrFields},   // POR, PIN and BOR reset flags
    {.offset = kSscgr, .name = "SSCGR", .cell = &Rcc::reg, .fields = kSscgrFields},
    {.offset = kPlli2scfgr, .name = "PLLI2SCFGR", .reset = 0x20003000, .cell = &Rcc::reg, .fields = kPlli2scfgrFields},
};

// The slots are added once and stay for the object's life; reset only cancels them. Their
// callbacks capture this, so the object must stay at its address.
Rcc::Rcc(SimClock& clock, ClockTree& tree, bool crystal_fitted)
    : TableBlock(kRegisters), clock_(clock), tree_(tree), crystal_fitted_(crystal_fitted) {
    reset_registers();
    // The PLL or the switch may have been waiting for this oscillator, so both are tried again
    // once the flag is up.
    hsi_slot_ = clock_.add_slot([this](Tick) {
        reg(kCr) |= kHsiRdy;
        update_pll();
        update_switch();
    });
    hse_slot_ = clock_.add_slot([this](Tick) {
        reg(kCr) |= kHseRdy;
        update_pll();
        update_switch();
    });
    // A locked PLL can release only a waiting switch.
    pll_slot_ = clock_.add_slot([this](Tick) {
        reg(kCr) |= kPllRdy;
        update_switch();
    });
    switch_slot_ = clock_.add_slot([this](Tick) {
        // SW is read when the event fires, since it may have changed after the switch was
        // scheduled.
        std::uint32_t sw = kSw.of(peek(kCfgr));
        if (sw == 3 || !source_ready(sw)) return;
        // From here on SWS names the new source, and update_tree works from that.
        reg(kCfgr) = (reg(kCfgr) & ~kSws) | (sw << kSws.lsb);
        update_tree();
    });
    // Publishes the reset frequencies, HSI without dividers.
    update_tree();
}

// Pending events are cancelled so that a start-up begun before the reset cannot set a ready flag
// after it. update_tree comes last because it reads the restored registers.
void Rcc::reset() {
    reset_registers();
    for (const SimClock::Slot s : {hsi_slot_, hse_slot_, pll_slot_, switch_slot_}) clock_.cancel(s);
    update_tree();
}

// Converts at the HCLK of the moment of the call and rounds up, so an event never comes early: 2
// us at 16 MHz is 32 ticks.
Tick Rcc::ticks_for(double seconds) const {
    return static_cast<Tick>(std::ceil(seconds * tree_.hclk_hz));
}

// Returns 0 for settings the PLL cannot lock to, which pll_locks relies on. The reset value
// 0x24003010 has M 16, N 192 and P 2: from 16 MHz the VCO input is 1 MHz, its output 192 MHz and
// the result 96 MHz.
std::uint32_t Rcc::pll_output_hz(std::uint32_t pllcfgr, std::uint32_t source_hz) {
    std::uint32_t m = kPllM.of(pllcfgr);
    std::uint32_t n = kPllN.of(pllcfgr);
    // The field codes 0..3 stand for dividing by 2, 4, 6 and 8.
    std::uint32_t p = 2 * (kPllP.of(pllcfgr) + 1);
    // Checked before the division below, which an M of 0 would upset.
    if (m < 2 || n < 50 || n > 432) return 0;
    double vco_in = static_cast<double>(source_hz) / m;
    double vco_out = vco_in * n;
    if (vco_in < 0.95e6 || vco_in > 2.1e6 || vco_out < 100e6 || vco_out > 432e6) return 0;
    // The product needs 64 bits: 16 MHz times 336 is already 5.376e9. Dividing once at the end
    // avoids rounding twice.
    return static_cast<std::uint32_t>(std::uint64_t{source_hz} * n / (std::uint64_t{m} * p));
}

bool Rcc::source_ready(std::uint32_t sw) const {
    switch (sw) {
        case kSwHsi: return set(kCr, kHsiRdy);
        case kSwHse: return set(kCr, kHseRdy);
        case kSwPll: return set(kCr, kPllRdy);
        default: return false;
    }
}

// The PLL locks only when its selected source is running and the factors are in range.
bool Rcc::pll_locks() const {
    std::uint32_t cfg = peek(kPllcfgr);
    bool hse = cfg & kPllSrcHse;
    if (!set(kCr, hse ? kHseRdy : kHsiRdy)) return false;
    return pll_output_hz(cfg, hse ? kHseHz : kHsiHz) != 0;
}

// The observer is called after the table and its handler are done, so it sees the corrected
// registers. It is called for any write, even one that changed nothing.
void Rcc::write(std::uint32_t offset, std::uint32_t value) {
    TableBlock::write(offset, value);
    if (written_) written_();
}

// Fixed while the PLL runs.
void Rcc::pllcfgr_written(std::uint32_t, std::uint32_t old, std::uint32_t) {
    // The table has already stored the new value, so ignoring the write means putting the old one
    // back.
    if (set(kCr, kPllOn)) {
        reg(kPllcfgr) = old;
        return;
    }
    update_pll();
}

void Rcc::cfgr_written(std::uint32_t, std::uint32_t, std::uint32_t) {
    // A new source takes effect later, through the switch slot, so the update_tree below still
    // works from the old one.
    update_switch();
    update_tree();   // the bus dividers act at once
}

void Rcc::csr_written(std::uint32_t, std::uint32_t, std::uint32_t value) {
    std::uint32_t& r = reg(kCsr);
    // The low-speed oscillator is ready as soon as it is on; no start-up time is modelled.
    if (r & kLsiOn) r |= kLsiRdy;
    else r &= ~kLsiRdy;
    if (value & kRmvf) r &= ~kResetFlags;
}

void Rcc::cr_written(std::uint32_t, std::uint32_t old, std::uint32_t) {
    std::uint32_t& cr = reg(kCr);
    std::uint32_t next = cr;   // the written bits, as the table stored them

    // An oscillator or PLL that feeds the system clock cannot be stopped.
    const std::uint32_t sws = sysclk_source();
    // Whichever oscillator feeds the PLL counts as in use while the PLL drives the system clock.
    const bool pll_src_hse = peek(kPllcfgr) & kPllSrcHse;
    if (sws == kSwHsi || (sws == kSwPll && !pll_src_hse)) next |= kHsiOn;
    if (sws == kSwHse || (sws == kSwPll && pll_src_hse)) next |= kHseOn;
    if (sws == kSwPll) next |= kPllOn;
    // The bypass is chosen while the oscillator is off.
    if (old & kHseOn) next = (next & ~kHseByp) | (old & kHseByp);
    // Stored before the steps below, because update_pll and update_switch read CR again.
    cr = next;

    // Switching off drops the ready flag and any start in progress. Only a change from off to on
    // schedules a start, so writing the bit again does not restart the wait.
    if (!(next & kHsiOn)) {
        cr &= ~kHsiRdy;
        clock_.cancel(hsi_slot_);
    } else if (!(old & kHsiOn)) {
        clock_.schedule(hsi_slot_, clock_.now() + ticks_for(kHsiStartup));
    }
    if (!(next & kHseOn)) {
        cr &= ~kHseRdy;
        clock_.cancel(hse_slot_);
    } else if (!(old & kHseOn) && crystal_fitted_ && !(next & kHseByp)) {
        // A crystal does not oscillate in bypass mode, and without one nothing starts.
        clock_.schedule(hse_slot_, clock_.now() + ticks_for(kHseStartup));
    }
    // The PLL goes first: losing its source clears PLLRDY, and update_switch must see that.
    update_pll();
    update_switch();
}

// Brings PLLRDY in line with CR and PLLCFGR, and can be called at any time. A lock already under
// way keeps its deadline.
void Rcc::update_pll() {
    std::uint32_t& cr = reg(kCr);
    if (!(cr & kPllOn) || !pll_locks()) {
        cr &= ~kPllRdy;
        clock_.cancel(pll_slot_);
    } else if (!(cr & kPllRdy) && !clock_.scheduled(pll_slot_)) {
        clock_.schedule(pll_slot_, clock_.now() + ticks_for(kPllLock));
    }
}

// Starts or calls off a change of system clock. A request for a source that is not ready waits;
// the event that sets the ready flag calls this again.
void Rcc::update_switch() {
    std::uint32_t sw = kSw.of(peek(kCfgr));
    if (sw == sysclk_source() || !source_ready(sw)) {
        clock_.cancel(switch_slot_);
    } else if (!clock_.scheduled(switch_slot_)) {
        clock_.schedule(switch_slot_, clock_.now() + kSwitchCycles);
    }
}

// Recomputes the frequencies from the registers and reports them only if one differs.
void Rcc::update_tree() {
    ClockTree t;
    const std::uint32_t cfg = peek(kPllcfgr);
    switch (sysclk_source()) {
        case kSwHse: t.sysclk_hz = kHseHz; break;
        case kSwPll: t.sysclk_hz = pll_output_hz(cfg, (cfg & kPllSrcHse) ? kHseHz : kHsiHz); break;
        default: t.sysclk_hz = kHsiHz; break;
    }
    const std::uint32_t cfgr = peek(kCfgr);
    const std::uint32_t apb1 = apb_divider(kPpre1.of(cfgr));
    const std::uint32_t apb2 = apb_divider(kPpre2.of(cfgr));
    t.hclk_hz = t.sysclk_hz / ahb_divider(kHpre.of(cfgr));
    t.pclk1_hz = t.hclk_hz / apb1;
    t.pclk2_hz = t.hclk_hz / apb2;
    // Timers on a divided bus run at twice its clock.
    t.apb1_timer_hz = apb1 == 1 ? t.pclk1_hz : 2 * t.pclk1_hz;
    t.apb2_timer_hz = apb2 == 1 ? t.pclk2_hz : 2 * t.pclk2_hz;

    const bool changed = t.sysclk_hz != tree_.sysclk_hz || t.hclk_hz != tree_.hclk_hz ||
                         t.pclk1_hz != tree_.pclk1_hz || t.pclk2_hz != tree_.pclk2_hz ||
                         t.apb1_timer_hz != tree_.apb1_timer_hz ||
                         t.apb2_timer_hz != tree_.apb2_timer_hz;
    // Keeps writes without effect on the clocks from disturbing the simulated clock and the
    // observer.
    if (!changed) return;
    // Compared before the next line overwrites the old value.
    const bool hclk_changed = t.hclk_hz != tree_.hclk_hz;
    // Updated before the calls below, so whoever they reach reads the new frequencies.
    tree_ = t;
    if (hclk_changed) clock_.set_hclk(t.hclk_hz);
    if (clocks_changed_) clocks_changed_();
}

}  // namespace board
