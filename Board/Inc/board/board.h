// The board model: the STM32F407VG's peripherals and the core's system
// peripherals behind one 32-bit bus, a simulated clock, and the chip's pins
// (board/pins.h). What is attached to the pins on the bench (the host's
// serial adapter, the signal sources, whoever watches the LEDs) is the bench
// layer's (Bench/). Every front end (the host runner, the emulator) drives
// this one model.
//
// API contract shared by the front ends; the peripheral classes live in
// headers of their own under board/.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/clock_tree.h"
#include "board/pins.h"
#include "board/serial_line.h"
#include "board/sim_clock.h"
#include "board/tick.h"
#include "board/unmodelled.h"

namespace board {

struct BoardConfig {
    bool crystal_fitted = true;   // without it HSERDY never sets
    // Every access the model does not cover fails as a bus error would,
    // once reported.
    bool strict = false;
};

struct BusResult {
    bool ok;         // false: no register there (the core takes a bus fault)
    std::uint32_t value;
    // The access changed nothing in the chip, and a read of the same place
    // returns the same until the next event or a write that is not quiet.
    bool quiet = false;
};

struct Access {      // one bus access, for tests that check order and values
    Tick at;
    std::uint32_t address;
    unsigned size;
    std::uint32_t value;  // written, or returned by the read
    bool write;
};

// A peripheral's registers as a debugger lists them, read without side
// effects.
struct PeripheralView {
    std::string name;
    std::uint32_t base;
    bool clocked;                  // its RCC enable bit is set (the bus reads 0 otherwise)
    struct Entry {
        RegisterView reg;
        std::uint32_t value;       // as the model holds it
    };
    std::vector<Entry> registers;
};

// A model's class, told apart without run-time type information.
template <typename T>
inline constexpr char model_tag = 0;

class Exceptions;    // the interrupt controller and the core's exception state
class Scb;

class Board {
public:
    explicit Board(BoardConfig config = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // One access of 1, 2 or 4 bytes at the current time, with the chip's side
    // effects; also updates the interrupt line of the peripheral touched. The
    // windows chip::kPeripherals, chip::kSystem, chip::kDebugUnit and
    // chip::kDeviceId; an address with no
    // register, or one not aligned to its size, gives ok = false. A
    // peripheral whose RCC enable bit is clear reads 0 and ignores writes.
    BusResult read(std::uint32_t address, unsigned size);
    bool write(std::uint32_t address, unsigned size, std::uint32_t value) { return write_access(address, size, value).ok; }
    // The same write, telling whether it was quiet (value: 0).
    BusResult write_access(std::uint32_t address, unsigned size, std::uint32_t value);
    // Accesses so far that were not quiet, whoever made them: a front end
    // that answers quiet ones itself sees by it whether another caller (a
    // test's condition reading a flag that clears) changed the chip meanwhile.
    std::uint64_t changing_accesses() const { return changing_accesses_; }
    // Whether the access would be quiet were it made now, asked without
    // making it: nothing changes and nothing goes on record. A read's value
    // comes back in `value`, a write's is taken from it. False also where
    // only making the access could tell.
    bool quiet_now(std::uint32_t address, unsigned size, bool write, std::uint32_t& value);

    // Time.
    SimClock& clock();
    Tick now() const;
    void advance(Tick cycles);          // fires peripheral events on the way
    void advance_to(Tick t);
    Tick next_event() const;
    double seconds() const;             // device seconds since reset
    // Drives `run_until` (a front end's run to a tick) until the device time
    // reaches `device_seconds`, in steps worked out from the live HCLK, which
    // the clock switch changes on the way.
    void run_until_seconds(double device_seconds, const std::function<void(Tick)>& run_until);
    const ClockTree& clocks() const;

    // The core's exception state (pending, enabled, active, priorities).
    Exceptions& exceptions();

    // The pins: levels over time, the serial wires on the pins of
    // kFixedFunctions.
    Pins& pins();
    const Pins& pins() const;
    // Volts on an analogue input (PA0..PA7, the converters' channels 0..7)
    // from now on; std::invalid_argument for another pin.
    void set_voltage(PinName pin, Signal signal);

    // Each time a converter samples an analogue input (PA0..PA7): the pin,
    // the tick and the volts it took.
    void on_analogue_sample(std::function<void(PinName pin, Tick at, double volts)> sampled);
    // Each time an exception's pending or active state changes in the
    // interrupt controller: its number; kNoException after a power-on reset
    // cleared them all. Kept across the reset.
    void on_interrupt_state(std::function<void(int exception)> changed);

    // Optional record of every bus access.
    void record_accesses(bool on);
    bool recording_accesses() const;
    const std::vector<Access>& accesses() const;
    // An access a front end worked out rather than made (a quiet one, in a
    // pass of a loop that changes nothing): on the record as if made.
    void record_worked_out(const Access& access);

    // Accesses the model does not cover (board/unmodelled.h): a peripheral
    // of the chip that it lacks (reads as at reset, takes writes), an offset
    // with no register in a modelled block (reads 0), a write setting a
    // field it does not implement, a write while the peripheral's clock is
    // off (a read then gives 0, as on the chip, unreported). Each place once, in order; the observer hears each as it is
    // first met. An address where the chip has nothing is none of these: it
    // gives ok = false, the bus fault the chip takes.
    const std::vector<UnmodelledAccess>& unmodelled() const;
    void on_unmodelled(std::function<void(const UnmodelledAccess&)> observer);
    // Where the front end's core is (its pc) when an access is made, for the
    // reports; none: 0.
    void locate_accesses(std::function<std::uint32_t()> pc);
    // Off: accesses are not reported nor refused by strictness (a
    // debugger's own reads and writes).
    void report_unmodelled(bool on);

    // A modelled peripheral by its name (any case: "usart3"), or nothing;
    // the names of all, for a list.
    std::optional<PeripheralView> peripheral(std::string_view name) const;
    static std::vector<std::string> peripheral_names();
    // True when `name` is one of the chip's peripherals that the model lacks.
    static bool lacks(std::string_view name);
    // A modelled peripheral's model by its row's name (exact case), as its
    // own class: model<Timer>("TIM5"); null where no row of that name has a T.
    template <typename T>
    T* model(std::string_view name) {
        return static_cast<T*>(find_model(name, &model_tag<T>));
    }

    // The system control block, for what no register shows: fault records
    // and a requested reset.
    Scb& scb();

    // Power-on reset of the chip: every peripheral and the interrupt
    // controller as at power-up. The bench goes on: device time keeps
    // running, and what left the pins and the line stays on record.
    void power_on_reset();

private:
    RegisterBlock* find_model(std::string_view name, const void* type);
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint64_t changing_accesses_ = 0;   // kept here: the host runner reads it after every look at a condition
};

}  // namespace board
