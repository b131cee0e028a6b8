// A USART in asynchronous mode: transmit data register and shift register,
// receive data register, and its two wires. The transmitter puts each frame
// on the TX line at the bit rate that BRR gives; the receiver watches the RX
// line for a start bit and samples the frame as the chip does (three samples
// mid-bit at 16- or 8-times oversampling), so a sender at another rate or
// format shows as wrong data, noise (NF), framing (FE) and parity (PE) errors.
#pragma once

#include <cstdint>
#include <functional>

#include "board/clock_tree.h"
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

    bool irq() const;

    SerialLine& tx_line() { return tx_line_; }   // driven by the transmitter
    SerialLine& rx_line() { return rx_line_; }   // driven from outside

    // The frame and bit time at the present settings.
    FrameFormat frame_format() const;
    BitTime bit_time() const;

    std::uint32_t status() const { return sr_; }   // SR without the read's side effect

    // Each frame the receiver took in, errors and all (the board tells a
    // front end of bytes that arrived garbled).
    std::function<void(const ReceivedFrame& frame)> on_frame_received;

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
    SerialLine& tx_line_;   // the wires outlive the model: a reset rebuilds it
    SerialLine& rx_line_;
    FrameReceiver receiver_;
    SimClock::Slot idle_slot_;
    bool idle_armed_ = false;            // IDLE may set once after a received byte
};

}  // namespace board
