// The board's pins as a logic analyser would record them, plus what no probe
// can reach, as a Value Change Dump:
//   scope "pins":     PA0 (TIM5 channel 1's output, the sampling trigger),
//                     PC10 (USART3 TX), PC11 (RX), PD12..PD15 (LD4, LD3, LD5, LD6);
//   scope "internal": the ADC and USART3 interrupts, pending and active, the
//                     core in handler mode, and PA2's input voltage (a real)
//                     as the converter samples it, at each conversion.
// Signals are named by pin and function (PC10_USART3_TX, PD15_LD6_blue);
// PA2 has no value until the first conversion.
// Time 0 is power-up and the unit is 1 ps: a CPU cycle at 168 MHz lasts
// 5952.38 ps, so each edge's time, rounded to the picosecond, names its
// tick (round(t x HCLK)) whatever clock the clock switch set.
//
// A window of device time and a subset of the signals keep the file small.
// The trace is fed by the board's observers and by the core's front end
// (handler mode); it writes as it goes and holds nothing of the past.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/wiring.h"
#include "board/board.h"
#include "board/pins.h"
#include "board/tick.h"
#include "trace/vcd_writer.h"

namespace trace {

// The signals by name, in the order of the file.
const std::vector<std::string>& signal_names();

struct TraceOptions {
    double from_seconds = 0;                 // device time the dump starts at
    std::optional<double> to_seconds;        // and ends at (none: the end of the run)
    std::vector<std::string> signals;        // names of signal_names(); empty: all
};

// "PA0,PD15,handler_mode" as a list of names; std::invalid_argument naming
// an unknown one or an empty list.
std::vector<std::string> parse_signal_list(std::string_view text);

// A GTKWave save file for a trace of `signals` (empty: all) in `dump_file`
// (an absolute path, so that the save file opens it from anywhere): the
// signals in groups (the serial line, the sampling, the LEDs, the
// interrupts), PA2 as an analogue trace, the window in device seconds in view. Its first
// line is kGtkwaveMarker; GTKWave writes its own when it saves the view.
inline constexpr const char* kGtkwaveMarker = "[*] written by quarnel-emu beside its trace";
std::string gtkwave_save_file(const std::string& dump_file, const std::vector<std::string>& signals,
                              double from_seconds, double to_seconds);

inline constexpr std::uint64_t kPicosecondsPerSecond = 1000000000000ull;

class BoardTrace {
public:
    // Starts following `board` (its observers are taken) and writes to
    // `sink`. Throws std::invalid_argument for a bad window or signal name.
    BoardTrace(board::Board& board, VcdWriter::Sink sink, TraceOptions options);
    ~BoardTrace();
    BoardTrace(const BoardTrace&) = delete;
    BoardTrace& operator=(const BoardTrace&) = delete;

    // From the core's front end: the exception the core runs now (0: thread
    // mode), at each entry, tail-chain and return.
    void core_context(board::Tick at, int exception);

    // Ends the dump at the board's present time (or at the window's end, if
    // that came first) and lets go of the board. Also done by the destructor.
    void finish();

    std::uint64_t bytes_written() const { return writer_.bytes_written(); }
    std::uint64_t picoseconds_at(board::Tick t) const;

private:
    enum Signal : int;
    static std::optional<board::PinName> pin_of(Signal s);   // the pins the board's pins report
    void internal(Signal s, board::Tick at, bool level);
    void follow_interrupts();
    bool put(Signal s, board::Tick at, bool level);
    bool reach(std::uint64_t ps);   // false past the window
    void detach();

    board::Board& board_;
    TraceOptions options_;
    VcdWriter writer_;
    std::vector<std::optional<VcdWriter::Id>> ids_;   // per signal, if traced
    std::uint64_t from_ps_ = 0, to_ps_ = 0;
    std::uint8_t irq_state_ = 0;    // pending and active bits as last written
    bool handler_ = false;
    bool attached_ = false;
    board::Pins::Handle pins_ = 0;
    std::optional<bench::TriggerProbe> trigger_;   // PA0
    mutable board::Tick memo_tick_ = board::kNever;
    mutable std::uint64_t memo_ps_ = 0;
};

}  // namespace trace
