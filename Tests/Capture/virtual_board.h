// The real image on the emulated board in the test's process, with the
// host's end of its serial line in device time, through a relay that on
// request drops, inserts, repeats or holds back bytes and delays commands,
// as a flaky cable, a noisy line or a slow USB adapter would; quarnel-capture's
// code runs against it in device time, and "22 ms late" is exactly 22 ms.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/emulator.h"
#include "exchange/bench_line.h"
#include "virtual_line.h"

namespace capture_test {

class BenchRelay final : public exchange::BenchLine {
public:
    // A fault in the recorder's dump, placed by the byte's index counted from
    // the first byte after a "b".
    struct Fault {
        enum Kind { drop, insert, repeat, hold } kind;
        std::size_t at;
        std::string bytes = {};    // insert: put on the line after byte at - 1
        double seconds = 0;        // hold: byte `at` and all after it come this much later
    };
    explicit BenchRelay(emulator::Emulator& emulator);

    // Faults for the dump that follows the next "b" to reach the board, or
    // the one after `later` more.
    void on_next_dump(std::vector<Fault> faults, std::size_t later = 0);
    // Each `command` byte from the tool reaches the board `seconds` late.
    void delay_command(char command, double seconds);
    // Ctrl-C once `bytes` of the dump after the latest "b" have come.
    void interrupt_at_dump_bytes(std::size_t bytes, volatile std::sig_atomic_t& flag);
    // Ctrl-C `delay` seconds after the `nth` `command` reached the board.
    void interrupt_after(char command, int nth, double delay, volatile std::sig_atomic_t& flag);
    // Everything the tool sent.
    const std::string& from_tool() const { return from_tool_; }
    // Seconds from the latest byte `first` to the latest `then`, as the tool
    // sent them and as they reached the board's line.
    double sent_apart(char first, char then) const;
    double passed_apart(char first, char then) const;

private:
    void arrived(std::uint8_t byte, double seconds) override;
    double command_delay(std::uint8_t byte) override;
    void passed(std::uint8_t byte) override;

    std::vector<Fault> armed_, active_;
    std::size_t armed_later_ = 0;
    char delayed_command_ = 0;
    double command_delay_ = 0;
    std::string from_tool_;
    std::size_t dump_index_ = 0;
    double hold_ = 0;
    std::optional<std::size_t> interrupt_bytes_;
    char interrupt_command_ = 0;
    int interrupt_nth_ = 0;
    double interrupt_delay_ = 0;
    volatile std::sig_atomic_t* interrupt_flag_ = nullptr;
};

class VirtualBoard {
public:
    // The firmware image with PA2 as quarnel-emu's --signal SHAPE or
    // --pa2-file FILE among `args` sets it.
    explicit VirtualBoard(const std::vector<std::string>& args);
    emulator::Emulator& emulator() { return *emulator_; }
    BenchRelay& line() { return *line_; }
    // quarnel-capture with `args` on this board's line; the port opens at
    // the board's present time, dropping what waited unread.
    Outcome capture(const std::vector<std::string>& args, const volatile std::sig_atomic_t* stop = nullptr);
    // The board runs on with nobody at the port.
    void idle(double seconds) { line_->idle(seconds); }
    double seconds() { return line_->now(); }

private:
    std::unique_ptr<emulator::Emulator> emulator_;
    std::unique_ptr<BenchRelay> line_;
};

}  // namespace capture_test
