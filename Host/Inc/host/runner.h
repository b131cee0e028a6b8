// Runs the application's own C++ code on the host against the board model.
//
// Every register access of the application and the platform layer reaches
// the board through the register seam and costs simulated cycles. Pending
// interrupts are served at access boundaries, as the core takes them between
// instructions: never one inside another of the same priority, the lower
// number first. `main` runs on a stack of its own, so a scenario can stop it
// at a deadline and carry on later, exactly where it was.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "board/board.h"
#include "board/exceptions.h"
#include "board/sim_clock.h"

namespace host {

struct RunnerConfig {
    // Cycles of code between two register accesses: a register access is
    // about one instruction, with a few more around it.
    board::Tick cycles_per_access = 20;
    board::Tick exception_entry_cycles = 12;  // the core's stacking latency
    board::Tick exception_return_cycles = 10;
    // An access that was quiet (board::BusResult) made again, the board
    // unchanged since, is answered without asking the board again: the same
    // value, the same record.
    bool reuse_quiet_answers = true;
};

class Runner {
public:
    // Power-up: the start-up's data initialisation gives the application's
    // statics their load-time contents, and the runner serves this thread's
    // register accesses until it is destroyed. Exceptions are served from
    // the image's vector list: the entries the application defines.
    explicit Runner(board::Board& board, RunnerConfig config = {});
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    board::Board& board() { return board_; }

    // Reset entry: SystemInit, then main, which runs from the next run call on.
    void boot();

    // Let the core run until the tick: main if booted, otherwise thread mode
    // idles as in a wait for interrupt. Interrupts are served all along.
    void run_until(board::Tick t);
    void run_for(board::Tick cycles) { run_until(board_.now() + cycles); }
    void run_until_seconds(double device_seconds);
    void run_for_seconds(double seconds) { run_until_seconds(board_.seconds() + seconds); }

    // Runs until `condition` holds at an access boundary or the limit passes;
    // true when the condition stopped the run.
    bool run_until(const std::function<bool()>& condition, board::Tick limit);

    // Register accesses the application has made so far.
    std::uint64_t accesses() const { return accesses_; }

    // Called by the register seam.
    std::uint32_t bus_read(std::uint32_t address, unsigned size);
    void bus_write(std::uint32_t address, unsigned size, std::uint32_t value);

private:
    struct Context;
    void serve_pending();   // whatever the core would take now
    void after_access();
    void advance(board::Tick cycles);
    void take(int exception);
    void yield_to_controller();
    void resume_firmware();
    void idle_until(board::Tick t);
    static void firmware_entry();
    std::uint32_t read_through(std::uint32_t address, unsigned size);
    void write_through(std::uint32_t address, unsigned size, std::uint32_t value);
    void look_at_condition();
    struct QuietAccess;
    std::uint32_t after_quiet(const QuietAccess& a);
    void find_stop() { stop_ = std::min(clock_.next_event(), deadline_); }

    board::Board& board_;
    // Reached on every access: kept at hand.
    board::SimClock& clock_;
    board::Exceptions& exceptions_;
    RunnerConfig config_;
    std::unique_ptr<Context> context_;
    bool booted_ = false;
    bool in_firmware_ = false;
    int stuck_in_ = 0;   // the endless handler a fault or an unserved interrupt left the core in, or 0
    board::Tick deadline_ = 0;
    // The board's next event or the deadline, whichever comes first: an
    // access that ends before it fires nothing and stops nothing. Found
    // again wherever the next event may have moved: after an access the
    // board answered, an event, an exception, a condition, the controller.
    board::Tick stop_ = 0;
    // Quiet accesses since the board last changed, or may have: an event, an
    // access that was not quiet, an exception taken or left, the controller
    // running, or an access of a condition's that was not quiet.
    struct QuietAccess {
        // Address, size and direction in one word, to compare at once.
        static std::uint64_t key_of(std::uint32_t address, unsigned size, bool write) {
            return address | std::uint64_t{size} << 32 | std::uint64_t{write} << 40;
        }
        std::uint64_t key;
        std::uint32_t value;
        std::uint32_t address() const { return static_cast<std::uint32_t>(key); }
        unsigned size() const { return static_cast<unsigned>(key >> 32) & 0xFF; }
        bool write() const { return (key >> 40) != 0; }
    };
    static constexpr std::size_t kQuietKept = 8;
    std::array<QuietAccess, kQuietKept> quiet_{};
    std::size_t quiet_count_ = 0;
    // A loop makes them in the same order: the one after the last answered,
    // after the last the one the loop starts again at. That need not be the
    // first: a pass an interrupt cut short may have left one of its own.
    std::size_t quiet_next_ = 0;
    std::size_t quiet_first_ = 0;
    bool recording_ = false;       // the board's record, which only the controller turns on or off
    const QuietAccess* quiet_answer(std::uint32_t address, unsigned size, bool write, std::uint32_t value);
    void note_quiet(const QuietAccess& a);
    // After a change the runner knows of: a condition's own changes are
    // those the board counts beyond it.
    void forget_quiet() {
        quiet_count_ = 0;
        changes_seen_ = board_.changing_accesses();
    }
    std::uint64_t changes_seen_ = 0;
    const std::function<bool()>* condition_ = nullptr;
    // A record or a condition: a quiet answer leaves something to do. Set
    // as a run starts; a condition's end leaves it set until the next.
    bool watched_ = false;
    void follow_record() {
        recording_ = board_.recording_accesses();
        watched_ = recording_ || condition_ != nullptr;
    }
    bool condition_met_ = false;
    std::uint64_t accesses_ = 0;
};

}  // namespace host
