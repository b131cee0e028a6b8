// quarnel-emu's --trace: the options that ask for a trace, and a trace of
// the emulated board written to a file over a run in any mode. The file
// replaces an older one once the trace is finished, also when the run itself
// failed: a trace up to a fault is what one wants then.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/arguments.h"

namespace trace {
class BoardTrace;
}
namespace tools {
class ReplacingFile;
}

namespace emulator {
class Emulator;
}

namespace emu {

struct TraceRequest {
    std::string file;                 // empty: no trace
    double from_seconds = 0;
    std::optional<double> to_seconds;
    std::vector<std::string> signals;   // empty: all
};

// Lines for the usage text.
extern const char* const kTraceUsage;

// Takes --trace, --trace-from, --trace-to and --trace-pins: true when
// `args` stands at one of them. Throws std::invalid_argument for a bad value.
bool parse_trace_option(tools::Arguments& args, TraceRequest& request);
// What can only be judged once every option is read (a window without a
// file, an empty window, a file that cannot be written).
void check(const TraceRequest& request);

class TraceSession {
public:
    // Starts the trace at the board's present time (power-up, for a fresh
    // emulator).
    TraceSession(emulator::Emulator& emulator, const TraceRequest& request);
    ~TraceSession();   // finishes quietly if finish() was not called
    TraceSession(const TraceSession&) = delete;
    TraceSession& operator=(const TraceSession&) = delete;

    // Ends the trace and puts the file in place, a GTKWave save file
    // (FILE.gtkw) beside it; returns lines for the user, the last the
    // sigrok-cli command that decodes the serial line. Throws
    // std::runtime_error when the trace cannot be written.
    std::string finish();

private:
    std::string save_file(double from, double to) const;
    emulator::Emulator& emulator_;
    TraceRequest request_;
    std::unique_ptr<tools::ReplacingFile> file_;
    std::unique_ptr<trace::BoardTrace> trace_;
};

}  // namespace emu
