/*
 * Runs the capture code against an emulated board over a line that can spoil a dump, hold up a
 * command or raise a stop flag at a chosen moment. A test arms these first; each "b" that passes
 * then starts a new dump, and the bytes arriving after it are counted so that faults strike by
 * position. Line and clock are one object, so all delays are in device time.
 */
#include "virtual_board.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "signals/replay.h"
#include "signals/signal_file.h"
#include "signals/signal_shape.h"

namespace capture_test {

// The lambda keeps a reference to the emulator, which must outlive the relay.
BenchRelay::BenchRelay(emulator::Emulator& emulator)
    : BenchLine(emulator.board(), [&emulator](board::Tick t) { emulator.run_until(t); }) {}

void BenchRelay::on_next_dump(std::vector<Fault> faults, std::size_t later) {
    armed_ = std::move(faults);
    armed_later_ = later;
}

void BenchRelay::delay_command(char command, double seconds) {
    delayed_command_ = command;
    command_delay_ = seconds;
}

void BenchRelay::interrupt_at_dump_bytes(std::size_t bytes, volatile std::sig_atomic_t& flag) {
    interrupt_bytes_ = bytes;
    interrupt_flag_ = &flag;
}

// Shares its flag pointer with interrupt_at_dump_bytes, so the later call's flag serves both.
void BenchRelay::interrupt_after(char command, int nth, double delay, volatile std::sig_atomic_t& flag) {
    interrupt_command_ = command;
    interrupt_nth_ = nth;
    interrupt_delay_ = delay;
    interrupt_flag_ = &flag;
}

double BenchRelay::sent_apart(char first, char then) const {
    return sent(static_cast<std::uint8_t>(then)).value_or(0) - sent(static_cast<std::uint8_t>(first)).value_or(0);
}

double BenchRelay::passed_apart(char first, char then) const {
    return reached_board(static_cast<std::uint8_t>(then)).value_or(0) -
           reached_board(static_cast<std::uint8_t>(first)).value_or(0);
}

// The delay stays in force for every later send of that command until delay_command changes it.
double BenchRelay::command_delay(std::uint8_t byte) {
    from_tool_ += static_cast<char>(byte);
    return static_cast<char>(byte) == delayed_command_ ? command_delay_ : 0.0;
}

void BenchRelay::passed(std::uint8_t byte) {
    // The countdown moves only on a matching command: with nth 2 the first match leaves 1, the
    // second reaches 0 and fires, once.
    if (interrupt_flag_ && interrupt_nth_ > 0 && static_cast<char>(byte) == interrupt_command_ && --interrupt_nth_ == 0)
        interrupt_at(now() + interrupt_delay_, *interrupt_flag_);
    if (byte != 'b') return;
    // Bytes from here on belong to the dump this "b" asks for.
    dump_index_ = 0;
    hold_ = 0;
    active_.clear();
    // With `later` 1, the first "b" gets a clean dump and the second takes the faults.
    if (armed_later_ > 0) {
        --armed_later_;
    } else {
        active_ = std::move(armed_);
        armed_.clear();
    }
}

void BenchRelay::arrived(std::uint8_t byte, double seconds) {
    const std::size_t index = dump_index_++;
    int copies = 1;
    for (const Fault& f : active_) {
        if (f.at != index) continue;
        if (f.kind == Fault::drop) copies = 0;
        if (f.kind == Fault::repeat) copies = 2;
        // The hold adds up and delays every later byte too, which keeps the bytes in order.
        if (f.kind == Fault::hold) hold_ += f.seconds;
    }
    for (int k = 0; k < copies; ++k) deliver(byte, seconds + hold_);
    // An insert goes in just before byte `at`, so `at` must be at least 1; 65536 puts it after a
    // full dump's last byte.
    for (const Fault& f : active_)
        if (f.kind == Fault::insert && f.at == index + 1)
            for (const char c : f.bytes) deliver(static_cast<std::uint8_t>(c), seconds + hold_);
    // Dropped bytes count here, inserted and repeated ones do not.
    if (interrupt_bytes_ && dump_index_ == *interrupt_bytes_) {
        interrupt_bytes_.reset();
        interrupt_at(seconds + hold_, *interrupt_flag_);
    }
}

VirtualBoard::VirtualBoard(const std::vector<std::string>& args) {
    emulator::EmulatorConfig config;
    std::vector<double> recording;
    for (std::size_t k = 0; k + 1 < args.size(); k += 2) {
        if (args[k] == "--signal") {
            config.inputs.pa2 = signals::make_signal(signals::parse_signal(args[k + 1]));
        } else if (args[k] == "--pa2-file") {
            signals::FileSignal f = signals::load_signal_file(args[k + 1]);
            config.inputs.pa2 = std::move(f.signal);
            recording = std::move(f.recording);
        } else {
            throw std::invalid_argument("a virtual board takes --signal or --pa2-file, not " + args[k]);
        }
    }
    emulator_ = std::make_unique<emulator::Emulator>(QUARNEL_FIRMWARE_ELF, config);
    // The replay needs the built emulator's board, so it replaces the file's plain signal only
    // now.
    if (!recording.empty())
        emulator_->board().set_voltage({'A', 2}, signals::replay_per_recording(emulator_->board(), std::move(recording)));
    line_ = std::make_unique<BenchRelay>(*emulator_);
}

Outcome VirtualBoard::capture(const std::vector<std::string>& args, const volatile std::sig_atomic_t* stop) {
    std::vector<std::string> with_port{kVirtualPort};
    with_port.insert(with_port.end(), args.begin(), args.end());
    return capture_over(*line_, *line_, with_port, stop, [this] { line_->flush(); });
}

}  // namespace capture_test
