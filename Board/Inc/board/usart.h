// A USART in asynchronous mode: transmit data register and shift register,
// receive data register, and the timing of characters on the two lines.
// Everything that leaves TX is kept as a LineByte; the host side of RX is
// `host_send`, at the bit rate that BRR gives (the host is assumed to match).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "board/board.h"
#include "board/clock_tree.h"
#include "board/register_block.h"
#include "board/sim_clock.h"
#include "board/tick.h"

namespace board {

class Usart : public RegisterBlock {
public:
    enum class Bus { Apb1, Apb2 };   // USART2/3, UART4/5 on APB1; USART1/6 on APB2

    Usart(SimClock& clock, const ClockTree& clocks, Bus bus);
    Usart(const Usart&) = delete;
    Usart& operator=(const Usart&) = delete;

    static constexpr std::uint32_t kSpan = 0x1C;   // SR 0x00 .. GTPR 0x18

    std::uint32_t read(std::uint32_t offset) override;
    void write(std::uint32_t offset, std::uint32_t value) override;
    void write_part(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;

    bool irq() const;

    // Host side: a character starts on RX now; characters sent while one is
    // on the line follow it back to back.
    void host_send(std::uint8_t byte);

    // Every character that left TX, in order.
    const std::vector<LineByte>& sent() const { return sent_; }

    std::uint32_t status() const { return sr_; }   // SR without the read's side effect

private:
    bool transmitter_on() const;
    bool receiver_on() const;
    Tick character_cycles() const;   // one frame at the current settings
    void try_start_tx(Tick at);
    void tx_end(Tick at);
    void rx_start(Tick at);
    void rx_end(Tick at);
    void idle_detected(Tick at);
    void settings_changed(std::uint32_t old_cr1, Tick at);

    SimClock& clock_;
    const ClockTree& clocks_;
    Bus bus_;
    SimClock::Slot tx_slot_, rx_slot_, idle_slot_;

    std::uint32_t sr_ = 0x00C0;      // TXE and TC
    std::uint32_t brr_ = 0, cr1_ = 0, cr2_ = 0, cr3_ = 0, gtpr_ = 0;
    std::uint32_t tdr_ = 0, rdr_ = 0;

    bool status_read_for_rx_ = false;    // SR read, then DR read: clears errors
    bool status_read_for_tx_ = false;    // SR read, then DR write: clears TC

    bool shifting_ = false;          // a frame is going out on TX
    bool shifting_idle_ = false;     // that frame is the idle preamble after TE
    std::uint16_t shift_value_ = 0;
    Tick shift_start_ = 0;
    std::vector<LineByte> sent_;

    bool rx_busy_ = false;
    std::deque<std::uint8_t> rx_queue_;  // front: the character on the line
    bool idle_armed_ = false;            // IDLE may set once after a received byte
};

}  // namespace board
