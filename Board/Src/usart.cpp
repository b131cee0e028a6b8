#include "board/usart.h"

namespace board {

// DR reads the receive buffer and writes the transmit buffer. Reading SR
// arms the clearing sequences: SR then DR read clears the receive errors,
// SR then DR write clears TC.
const Usart::Row Usart::kRegisters[] = {
    {.offset = 0x00, .name = "SR", .reset = kSrTxe | kSrTc, .store = &Usart::sr_, .after_read = &Usart::sr_read,
     .fields = kSrFields},
    {.offset = 0x04, .name = "DR", .value = &Usart::dr, .after_read = &Usart::dr_read, .after_write = &Usart::dr_written,
     .fields = kDrFields},
    {.offset = 0x08, .name = "BRR", .store = &Usart::brr_, .fields = kBrrFields},
    {.offset = 0x0C, .name = "CR1", .store = &Usart::cr1_, .after_write = &Usart::cr1_written, .fields = kCr1Fields},
    {.offset = 0x10, .name = "CR2", .store = &Usart::cr2_, .fields = kCr2Fields},
    {.offset = 0x14, .name = "CR3", .store = &Usart::cr3_, .fields = kCr3Fields},
    {.offset = 0x18, .name = "GTPR", .store = &Usart::gtpr_, .fields = kGtprFields},
};

Usart::Usart(SimClock& clock, const ClockTree& clocks, Bus bus, SerialLine& tx, SerialLine& rx)
    : TableBlock(kRegisters),
      clock_(clock),
      clocks_(clocks),
      bus_(bus),
      tx_slot_(clock.add_slot([this](Tick at) { tx_end(at); })),
      tx_line_(tx),
      rx_line_(rx),
      receiver_(
          clock, rx_line_, [this] { return FrameReceiver::Timing{frame_format(), bit_time()}; },
          [this] { return receiver_on(); }, [this](const ReceivedFrame& f, Tick at) { frame_received(f, at); }),
      idle_slot_(clock.add_slot([this](Tick at) { idle_detected(at); })) {
    reset();
}

void Usart::reset() {
    reset_registers();
    clock_.cancel(tx_slot_);
    clock_.cancel(idle_slot_);
    receiver_.reset();
    tdr_ = rdr_ = 0;
    status_read_for_rx_ = status_read_for_tx_ = false;
    shifting_ = shifting_idle_ = false;
    shift_value_ = 0;
    shift_start_ = 0;
    idle_armed_ = false;
}

bool Usart::transmitter_on() const { return (cr1_ & (kCr1Ue | kCr1Te)) == (kCr1Ue | kCr1Te); }

bool Usart::receiver_on() const { return (cr1_ & (kCr1Ue | kCr1Re)) == (kCr1Ue | kCr1Re); }

bool Usart::irq() const {
    const auto both = [this](std::uint32_t flag, std::uint32_t enable) {
        return (sr_ & flag) != 0 && (cr1_ & enable) != 0;
    };
    return both(kSrTxe, kCr1TxeIe) || both(kSrTc, kCr1TcIe) || both(kSrRxne, kCr1RxneIe) ||
           both(kSrOre, kCr1RxneIe) || both(kSrIdle, kCr1IdleIe) || both(kSrPe, kCr1PeIe) ||
           ((sr_ & kSrLbd) != 0 && (cr2_ & kCr2LbdIe) != 0) ||
           ((sr_ & kSrCts) != 0 && (cr3_ & kCr3CtsIe) != 0) ||
           ((sr_ & (kSrFe | kSrNf | kSrOre)) != 0 && (cr3_ & (kCr3Eie | kCr3Dmar)) == (kCr3Eie | kCr3Dmar));
}

// One bit lasts USARTDIV x 16 (or x 8) bus clock cycles: with 16-times
// oversampling that is BRR itself; with 8-times, BRR[2:0] holds the
// fraction in eighths.
BitTime Usart::bit_time() const {
    const std::uint32_t divider =
        (cr1_ & kCr1Over8) != 0 ? ((brr_ >> 4) << 3) + (brr_ & 7u) : brr_;
    const Tick per_pclk = bus_ == Bus::Apb1 ? clocks_.cycles_per_pclk1() : clocks_.cycles_per_pclk2();
    return BitTime{(divider == 0 ? 1 : divider) * per_pclk, 1};
}

// M sets the word length (8 or 9 bits); with PCE its top bit is the parity.
FrameFormat Usart::frame_format() const {
    static constexpr int kStopHalfBits[4] = {2, 1, 4, 3};   // 1, 0.5, 2, 1.5 stop bits
    FrameFormat f;
    f.data_bits = ((cr1_ & kCr1M) != 0 ? 9 : 8) - ((cr1_ & kCr1Pce) != 0 ? 1 : 0);
    f.parity = (cr1_ & kCr1Pce) == 0 ? Parity::none : (cr1_ & kCr1Ps) != 0 ? Parity::odd : Parity::even;
    f.stop_half_bits = kStopHalfBits[(cr2_ >> 12) & 3u];
    f.oversampling = (cr1_ & kCr1Over8) != 0 ? 8 : 16;
    return f;
}

Tick Usart::character_cycles() const {
    return bit_time().offset(static_cast<Tick>(frame_format().half_bits()), 2);
}

void Usart::try_start_tx(Tick at) {
    if (shifting_ || (sr_ & kSrTxe) != 0 || !transmitter_on()) return;
    shifting_ = true;
    shifting_idle_ = false;
    shift_value_ = static_cast<std::uint16_t>(tdr_);
    shift_start_ = at;
    sr_ |= kSrTxe;
    clock_.schedule(tx_slot_, tx_line_.send_frame(at, frame_format(), bit_time(), shift_value_));
}

void Usart::tx_end(Tick at) {
    if (!shifting_idle_) tx_line_.frame_sent(LineByte{static_cast<std::uint8_t>(shift_value_), shift_start_, at});
    shifting_ = false;
    shifting_idle_ = false;
    try_start_tx(at);
    if (!shifting_) sr_ |= kSrTc;
}

// A frame whose start bit held; its errors show as the chip's flags.
void Usart::frame_received(const ReceivedFrame& f, Tick at) {
    frames_received(f);
    if ((sr_ & kSrRxne) != 0) {
        sr_ |= kSrOre;   // the new character is lost, the unread one stays
    } else {
        rdr_ = f.word;
        sr_ |= kSrRxne | (f.noise ? kSrNf : 0) | (f.framing_error ? kSrFe : 0) | (f.parity_error ? kSrPe : 0);
        idle_armed_ = true;
    }
    if (!receiver_.busy()) clock_.schedule(idle_slot_, at + character_cycles());
}

// A whole idle frame after the last character; flagged once per received byte.
void Usart::idle_detected(Tick) {
    if (!idle_armed_ || !receiver_on() || receiver_.busy()) return;
    idle_armed_ = false;
    sr_ |= kSrIdle;
}

// Turning the transmitter on sends one idle frame before any data.
void Usart::settings_changed(std::uint32_t old_cr1, Tick at) {
    const bool was_on = (old_cr1 & (kCr1Ue | kCr1Te)) == (kCr1Ue | kCr1Te);
    if (!was_on && transmitter_on() && !shifting_) {
        shifting_ = true;
        shifting_idle_ = true;
        shift_start_ = at;
        clock_.schedule(tx_slot_, at + character_cycles());
    }
}

void Usart::sr_read(std::uint32_t) {
    status_read_for_rx_ = true;
    status_read_for_tx_ = true;
}

std::uint32_t Usart::dr(std::uint32_t) const { return rdr_ & ((cr1_ & kCr1M) != 0 ? 0x1FFu : 0xFFu); }

void Usart::dr_read(std::uint32_t) {
    if (status_read_for_rx_) sr_ &= ~kSrReceiveErrors;
    status_read_for_rx_ = false;
    sr_ &= ~kSrRxne;
}

// A byte store to DR sends that byte, without the read that would clear RXNE.
void Usart::dr_written(std::uint32_t, std::uint32_t, std::uint32_t value) {
    if (status_read_for_tx_) sr_ &= ~kSrTc;
    status_read_for_tx_ = false;
    tdr_ = value & 0x1FFu;   // replaces a byte still waiting
    sr_ &= ~kSrTxe;
    try_start_tx(clock_.now());
}

void Usart::cr1_written(std::uint32_t, std::uint32_t old, std::uint32_t) {
    const Tick now = clock_.now();
    settings_changed(old, now);
    try_start_tx(now);
}

}  // namespace board
