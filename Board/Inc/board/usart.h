// A USART in asynchronous mode: transmit data register and shift register,
// receive data register, and its two wires. The transmitter puts each frame
// on the TX line at the bit rate that BRR gives; the receiver watches the RX
// line for a start bit and samples the frame as the chip does (three samples
// mid-bit at 16- or 8-times oversampling), so a sender at another rate or
// format shows as wrong data, noise (NF), framing (FE) and parity (PE) errors.
#pragma once

#include <cstdint>

#include "board/clock_tree.h"
#include "board/listeners.h"
#include "board/register_table.h"
#include "board/serial_line.h"
#include "board/sim_clock.h"
#include "board/tick.h"

namespace board {

class Usart : public TableBlock<Usart> {
public:
    enum class Bus { Apb1, Apb2 };   // USART2/3, UART4/5 on APB1; USART1/6 on APB2

    // `tx`, `rx`: the wires on its pins.
    Usart(SimClock& clock, const ClockTree& clocks, Bus bus, SerialLine& tx, SerialLine& rx);
    Usart(const Usart&) = delete;
    Usart& operator=(const Usart&) = delete;

    static constexpr std::uint32_t kSpan = 0x1C;   // SR 0x00 .. GTPR 0x18

    using A = FieldAccess;
    // The fields, each once; the rows below list them with their register.
    static constexpr Field kSrPe{"PE", 0, 1, A::ro}, kSrFe{"FE", 1, 1, A::ro}, kSrNf{"NF", 2, 1, A::ro},
        kSrOre{"ORE", 3, 1, A::ro}, kSrIdle{"IDLE", 4, 1, A::ro}, kSrRxne{"RXNE", 5, 1, A::w0c},
        kSrTc{"TC", 6, 1, A::w0c}, kSrTxe{"TXE", 7, 1, A::ro}, kSrLbd{"LBD", 8, 1, A::w0c}, kSrCts{"CTS", 9, 1, A::w0c};
    static constexpr Field kSrFields[] = {kSrPe, kSrFe, kSrNf, kSrOre, kSrIdle, kSrRxne, kSrTc, kSrTxe, kSrLbd, kSrCts};
    static constexpr std::uint32_t kSrReceiveErrors = kSrPe | kSrFe | kSrNf | kSrOre | kSrIdle;

    static constexpr Field kDrFields[] = {{"DR", 0, 9, A::ro}};   // the receive buffer read, the transmit buffer written
    static constexpr Field kBrrFields[] = {{"DIV_Fraction", 0, 4, A::rw}, {"DIV_Mantissa", 4, 12, A::rw}};

    static constexpr Field kCr1Sbk = unmodelled({"SBK", 0, 1, A::rw}), kCr1Rwu = unmodelled({"RWU", 1, 1, A::rw}),
                    kCr1Re{"RE", 2, 1, A::rw}, kCr1Te{"TE", 3, 1, A::rw}, kCr1IdleIe{"IDLEIE", 4, 1, A::rw},
                    kCr1RxneIe{"RXNEIE", 5, 1, A::rw}, kCr1TcIe{"TCIE", 6, 1, A::rw}, kCr1TxeIe{"TXEIE", 7, 1, A::rw},
                    kCr1PeIe{"PEIE", 8, 1, A::rw}, kCr1Ps{"PS", 9, 1, A::rw}, kCr1Pce{"PCE", 10, 1, A::rw},
                    kCr1Wake = unmodelled({"WAKE", 11, 1, A::rw}), kCr1M{"M", 12, 1, A::rw}, kCr1Ue{"UE", 13, 1, A::rw},
                    kCr1Over8{"OVER8", 15, 1, A::rw};
    static constexpr Field kCr1Fields[] = {kCr1Sbk, kCr1Rwu,  kCr1Re, kCr1Te,   kCr1IdleIe, kCr1RxneIe, kCr1TcIe, kCr1TxeIe,
                                    kCr1PeIe, kCr1Ps, kCr1Pce, kCr1Wake, kCr1M,      kCr1Ue,     kCr1Over8};

    static constexpr Field kCr2Stop{"STOP", 12, 2, A::rw}, kCr2LbdIe{"LBDIE", 6, 1, A::rw};
    static constexpr Field kCr2Fields[] = {unmodelled({"ADD", 0, 4, A::rw}),   unmodelled({"LBDL", 5, 1, A::rw}), kCr2LbdIe,
                                    unmodelled({"LBCL", 8, 1, A::rw}),  unmodelled({"CPHA", 9, 1, A::rw}),
                                    unmodelled({"CPOL", 10, 1, A::rw}), unmodelled({"CLKEN", 11, 1, A::rw}), kCr2Stop,
                                    unmodelled({"LINEN", 14, 1, A::rw})};

    static constexpr Field kCr3Eie{"EIE", 0, 1, A::rw}, kCr3Dmar = unmodelled({"DMAR", 6, 1, A::rw}),
                    kCr3CtsIe{"CTSIE", 10, 1, A::rw};
    static constexpr Field kCr3Fields[] = {kCr3Eie,
                                    unmodelled({"IREN", 1, 1, A::rw}),
                                    unmodelled({"IRLP", 2, 1, A::rw}),
                                    unmodelled({"HDSEL", 3, 1, A::rw}),
                                    unmodelled({"NACK", 4, 1, A::rw}),
                                    unmodelled({"SCEN", 5, 1, A::rw}),
                                    kCr3Dmar,
                                    unmodelled({"DMAT", 7, 1, A::rw}),
                                    unmodelled({"RTSE", 8, 1, A::rw}),
                                    unmodelled({"CTSE", 9, 1, A::rw}),
                                    kCr3CtsIe,
                                    unmodelled({"ONEBIT", 11, 1, A::rw})};

    static constexpr Field kGtprFields[] = {unmodelled({"PSC", 0, 8, A::rw}), unmodelled({"GT", 8, 8, A::rw})};


    void reset() override;
    bool irq() const;

    SerialLine& tx_line() { return tx_line_; }   // driven by the transmitter
    SerialLine& rx_line() { return rx_line_; }   // driven from outside

    // The frame and bit time at the present settings.
    FrameFormat frame_format() const;
    BitTime bit_time() const;

    std::uint32_t status() const { return sr_; }   // SR without the read's side effect

    // Each frame the receiver takes in, errors and all, to whoever listens
    // (the bench's probe on the receiver). A power-on reset keeps them.
    Listeners<const ReceivedFrame&> frames_received;

private:
    static const Row kRegisters[];
    std::uint32_t dr(std::uint32_t) const;
    void sr_read(std::uint32_t);
    void dr_read(std::uint32_t);
    void dr_written(std::uint32_t, std::uint32_t, std::uint32_t value);
    void cr1_written(std::uint32_t, std::uint32_t old, std::uint32_t);
    bool transmitter_on() const;
    bool receiver_on() const;
    Tick character_cycles() const;   // one frame at the current settings
    void try_start_tx(Tick at);
    void tx_end(Tick at);
    void frame_received(const ReceivedFrame& frame, Tick at);
    void idle_detected(Tick at);
    void settings_changed(std::uint32_t old_cr1, Tick at);

    SimClock& clock_;
    const ClockTree& clocks_;
    Bus bus_;
    SimClock::Slot tx_slot_;

    std::uint32_t sr_, brr_, cr1_, cr2_, cr3_, gtpr_;
    std::uint32_t tdr_ = 0, rdr_ = 0;

    bool status_read_for_rx_ = false;    // SR read, then DR read: clears errors
    bool status_read_for_tx_ = false;    // SR read, then DR write: clears TC

    bool shifting_ = false;          // a frame is going out on TX
    bool shifting_idle_ = false;     // that frame is the idle preamble after TE
    std::uint16_t shift_value_ = 0;
    Tick shift_start_ = 0;
    SerialLine& tx_line_;   // the wires, which are the bench's
    SerialLine& rx_line_;
    FrameReceiver receiver_;
    SimClock::Slot idle_slot_;
    bool idle_armed_ = false;            // IDLE may set once after a received byte
};

}  // namespace board
