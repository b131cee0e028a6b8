// quarnel-capture's work, over a line and a clock: the options, then for
// each frame the quiet-line wait, "a", the pause while the recorder records
// (listening), "b", the dump, the check for bytes after it, and the files.
// The program binds it to a serial port and the monotonic clock; the tests
// and quarnel-emu --out to the emulated board's bench in device time.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/measurements.h"
#include "exchange/line.h"
#include "tools/formats.h"
#include "tools/plot_options.h"

namespace exchange {

inline constexpr int kOk = 0, kFailed = 1, kBadOptions = 2, kBadRecords = 3, kInterrupted = 130;

// The pause between "a" and "b": the 3.277 s recording and 0.12 s more, for
// a USB adapter's latency timer (up to 16 ms on each command), a busy host
// waking late after sending "a", and an emulated board a little behind the
// wall clock. "b" any earlier would cut the dump short.
inline constexpr double kDefaultWait = 3.4;

struct CaptureOptions {
    std::string port;
    std::string output;
    tools::Format format = tools::Format::csv;
    tools::PlotRequest plot;
    std::string measure;         // JSON of the recording's measurements; empty: none
    bool download_only = false;
    std::size_t frames = 1;      // recordings in a row; 0: until Ctrl-C (--continuous)
    double wait = kDefaultWait;
    double timeout = 3.0;
    double quiet_timeout = 1.0;
    bool progress = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    bool list_ports = false;
};

// An output named that no file can be written to (a folder): trouble with a
// file, as a failed write is, rather than a bad option.
struct UnwritableOutput : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws std::invalid_argument with a message that names what is wrong, or
// UnwritableOutput. "-o -" is standard output; an output that is a device
// or pipe (/dev/stdout) and has no extension of a format gets CSV.
CaptureOptions parse_capture_options(int argc, char** argv);

// A recorder as a capture reaches it.
struct Link {
    Line& line;
    Clock& clock;
    // Set by a signal (or a test's Ctrl-C): the run ends as interrupted.
    const volatile std::sig_atomic_t* stop = nullptr;
};

// Where the tool's lines go.
struct Io {
    const char* program = "quarnel-capture";
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool err_is_terminal = false;   // progress is drawn there without --progress
};

// What a frame ended in, for a caller that reports it in its own words.
struct FrameReport {
    std::vector<std::uint8_t> dump;   // all that came after "b"
    std::vector<std::uint16_t> records;
    double a_at = -1, b_at = -1;      // clock seconds, -1 when not sent
    double took = 0;                  // from "b" to the end of the wait
    // The frame's measurements where the capture took them (for a sigrok
    // session, a plot, --measure or the table), so a caller need not again.
    std::optional<analysis::Measurements> measured;
};

// One capture or a run of frames on an open link: the exit status, each
// message on io.err, the summary on io.out (io.err when an output is
// stdout). `report`, if given, sees each frame that was written.
int run_capture(const CaptureOptions& options, const Link& link, const Io& io,
                const std::function<void(const FrameReport&)>& report = {});

// The whole command: the options, their checks, then `open` for the port
// (it throws for a port that cannot be opened; the message names it),
// the run, and the messages of a failure. `list_ports` does --list-ports.
struct Connection {
    virtual ~Connection() = default;
    virtual Link link() = 0;
};
struct Command {
    std::function<std::unique_ptr<Connection>(const std::string& port)> open;
    std::function<int()> list_ports;
    Io io;
};
int capture_command(int argc, char** argv, const Command& command);

}  // namespace exchange
