// The firmware image running on an emulated Cortex-M4 (Unicorn) wired to the
// board model: flash, SRAM and CCM RAM are plain memory (memory_map.h), the
// peripheral and system spaces are the board's registers, and the core's
// exception model (exception_model.h) runs between runs of the engine
// (engine.h), since the engine has none. This file is the run loop and what
// tests and tools inspect; what it does for a debugger (debugger.h) is
// beside it, in debug_support.cpp.
//
// Time: the board's clock counts CPU cycles; executed instructions advance it
// at EmulatorConfig::cycles_per_instruction, register accesses happen at the
// cycle of their instruction, and runs end at the board's next event, so an
// interrupt is taken within one instruction of the moment its line rises.
//
// Left out besides what the exception model leaves out: reset through AIRCR.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bench/wiring.h"
#include "board/board.h"
#include "board/exceptions.h"
#include "emulator/debugger.h"
#include "emulator/exception_model.h"
#include "image/elf_image.h"

namespace emulator {

// Core exception numbers the front end names; 0 is thread mode.
inline constexpr int kThread = 0;
using board::kHardFault;
using board::kNmi;

struct EmulatorConfig {
    board::BoardConfig board{};
    // What the bench plays on the analogue inputs (PA2 the recorder's).
    bench::Inputs inputs{};
    // Three cycles per instruction. The core issues most instructions in one
    // cycle, but this firmware runs from flash at five wait states with the
    // prefetch buffer and the caches off (nothing enables them): each 128-bit
    // line costs six cycles and each taken branch a refetch, so straight code
    // takes about two to three cycles an instruction and a tight loop more.
    // The error only moves stretches of pure code: the way from reset to the
    // sampling start, and the handlers (about 21 instructions each, against
    // 16802 cycles a sample and 1800 a character). Everything the recorder
    // shows is paced by the timer and the serial line, which the board model
    // times exactly.
    board::Tick cycles_per_instruction = 3;
    ExceptionTiming exception_timing{};
    // SRAM and CCM RAM hold this at power-up, so code that relies on zeroed
    // memory without clearing it shows.
    std::uint8_t ram_fill = 0xA5;
    // Longest run of the engine between two looks at the board.
    std::uint64_t max_run = 1u << 16;
    // Keep a trace of exception entries and returns.
    bool trace_exceptions = false;
    // Countdown loops (countdown.h) worked out at once, with the same
    // registers, flags, instruction count and ticks as when run pass by pass.
    bool skip_countdowns = true;
    // Passes of a loop that change nothing (steady_pass.h) worked out at
    // once up to the board's next event, with the same registers, flags,
    // accesses on record, instruction count and ticks as when run. Off
    // while a debugger is attached.
    bool skip_steady_passes = true;
    // With them, a steady pass that reads no RAM is remembered: met again
    // after events or an interrupt with the same registers, and the board
    // answering its accesses as before, it is worked out at once.
    bool remember_steady_passes = true;
    // A run of the engine goes on through the board's events after which no
    // interrupt waits, as if it had stopped there and started again. Off
    // while a debugger is attached.
    bool run_through_events = true;
    // With it, an exception return is done inside the run, which goes on
    // where the core returned to, as a stop and a new run would.
    bool return_inside_runs = true;

    // Every fast path above on, or all off (quarnel-emu --every-pass).
    void fast_paths(bool on) {
        skip_countdowns = skip_steady_passes = remember_steady_passes = run_through_events = return_inside_runs = on;
    }
};

// What the emulated board met that it does not model, and every fault the
// core took, each once per place, with the instruction and its function.
struct Report {
    enum class Kind { unmodelled, fault };
    Kind kind;
    std::uint32_t pc;
    std::string function;     // from the image's symbols; "" where none holds pc
    std::string text;         // one line, pc and function included
    // Kind fault: the exception raised and the address it names (BFAR or
    // MMFAR where valid, else the pc).
    int exception = 0;
    std::uint32_t address = 0;
};

// How the run loop went about its work since power-up, for a benchmark.
struct WorkCounts {
    std::uint64_t engine_runs = 0;          // starts of the engine
    std::uint64_t engine_accesses = 0;      // register accesses the engine made (worked-out ones not)
    std::uint64_t events_run_through = 0;   // board events a run went on through
    std::uint64_t returns_inside_runs = 0;  // exception returns done without stopping the engine
    std::uint64_t steady_passes_recalled = 0;   // remembered steady passes met again and worked out
    std::uint64_t accesses_replayed = 0;    // of the engine's accesses, those answered from such a pass
};

class Emulator {
public:
    // Power-up: maps the memories, loads the image's PT_LOAD segments at their
    // load addresses and takes the reset vector (SP from word 0, PC from
    // word 1 of the table at address 0, the boot alias of flash). Throws
    // std::runtime_error for an image that does not fit the chip.
    explicit Emulator(const std::string& elf_path, EmulatorConfig config = {});
    Emulator(image::ElfImage image, EmulatorConfig config = {});
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    board::Board& board();
    const image::ElfImage& image() const;

    // Runs the core and the board up to a tick (or for device time).
    void run_until(board::Tick t);
    void run_for(board::Tick cycles);
    void run_until_seconds(double device_seconds);
    void run_for_seconds(double seconds);
    // Stops before the instruction at `pc` executes; false when the limit
    // came first.
    bool run_until_pc(std::uint32_t pc, board::Tick limit);
    // Stops as soon as `condition` holds, looked at after every register
    // access and between runs; false when the limit came first.
    bool run_until(const std::function<bool()>& condition, board::Tick limit);

    // Memory (flash, SRAM, CCM RAM) as a debugger reads it; throws
    // std::out_of_range for any other address.
    std::uint32_t read_word(std::uint32_t address) const;
    std::vector<std::uint8_t> read_bytes(std::uint32_t address, std::uint32_t n) const;
    void write_word(std::uint32_t address, std::uint32_t value);

    // Symbols of the image: the address (Thumb bit cleared) and whether the
    // core sits inside a function now. Throw std::out_of_range when absent.
    std::uint32_t address_of(std::string_view symbol) const;
    bool pc_in(std::string_view function) const;

    // Core registers by name (CoreReg, exception_model.h).
    std::uint32_t reg(CoreReg r) const;
    std::uint32_t pc() const;
    int ipsr() const;                 // the exception being handled, 0 in thread mode
    bool sleeping() const;            // in WFI, waiting for an interrupt
    bool locked_up() const;           // a fault in HardFault or NMI: the core has stopped

    std::uint64_t instructions() const;
    // Of those, the ones in countdown passes worked out rather than run.
    std::uint64_t skipped_instructions() const;
    // And the ones in whole passes of loops that change nothing.
    std::uint64_t steady_instructions() const;
    const ContextStats& stats(int exception) const;   // 0 thread mode, 16 + n interrupt n
    const WorkCounts& work() const;
    const std::vector<ExceptionEvent>& exception_trace() const;
    // Each exception entry, tail-chain and return as it happens.
    void on_exception(ExceptionModel::Observer observer);

    // Unmodelled accesses (board::Board::unmodelled) and faults, in order;
    // the observer hears each as it is made (quarnel-emu prints them).
    const std::vector<Report>& reports() const;
    void on_report(std::function<void(const Report&)> observer);
    // The function of the image that holds `address`, or "".
    std::string function_at(std::uint32_t address) const;

    // --- under a debugger ---------------------------------------------------
    // With a debugger attached the core halts before its next instruction
    // (at power-up: at its reset vector); later it halts when its poll()
    // asks. Null detaches it.
    void attach(Debugger* debugger);
    // Breakpoints in flash cost nothing until hit: a mark in the table the
    // engine's instruction hook looks up anyway. Watchpoints stop after the
    // instruction whose access touched [address, address + length), in RAM
    // or in the peripheral and system spaces. False when the address has no
    // memory.
    bool set_breakpoint(std::uint32_t address, bool on);
    bool set_watchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length, bool on);
    void clear_debug_points();
    // How many of each are set.
    std::size_t breakpoint_count() const;
    std::size_t watchpoint_count() const;
    // Memory as the core reads and writes it, registers with their side
    // effects included; flash takes no plain writes. False for an address
    // with nothing behind it.
    bool debug_read(std::uint32_t address, std::span<std::uint8_t> to);
    bool debug_write(std::uint32_t address, std::span<const std::uint8_t> from);
    // Flash programming as through the flash interface: erased bytes read
    // 0xFF, programming only clears bits; flash_programmed() makes the core
    // see new code.
    bool erase_flash(std::uint32_t address, std::uint32_t length);
    bool program_flash(std::uint32_t address, std::span<const std::uint8_t> data);
    void flash_programmed();
    // A PC written keeps the core in Thumb state, as a branch would.
    void set_reg(CoreReg r, std::uint32_t value);
    // Power-on reset of the whole board: core, peripherals, SRAM and CCM RAM
    // as at power-up; flash keeps what it holds. Device time goes on.
    void power_on_reset();

private:
    struct Core;
    std::unique_ptr<Core> core_;
};

}  // namespace emulator
