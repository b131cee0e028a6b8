// A signal for an analogue pin played from a file, sample and hold: the
// rows of a CSV file at its time column, or the frames of a WAV file at its
// rate. File time 0 is the board's power-up; before the first sample the
// first value holds, after the last the last.
//
// CSV: a header naming the columns, `seconds` (or, failing it, `sample` at
// the recorder's sampling period) and `value` (12-bit codes of 3.3 V, as the
// capture tool writes them) or `volts`; or no header and two columns,
// seconds and volts. A CSV with a `sample` column is a recording, as
// quarnel-capture and quarnel-emu write them: its samples, numbered from 0
// up, are also given one by one for a replay in the recording's own time
// base (signals/replay.h); so are those of a NumPy array of 16-bit codes
// (.npy) and of a raw dump (a file named .bin or .raw, two bytes a sample,
// high byte first), which play by time from sample k at k sampling periods
// after power-up. WAV: 8-, 16-, 24- or 32-bit PCM or 32-bit float, the
// first channel, full scale mapped onto 0 to 3.3 V.
#pragma once

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"

namespace signals {

struct FileSignal {
    board::Signal signal;
    std::string description;   // for messages: the file, its kind and length
    std::vector<double> recording;   // a recording's samples in volts, else empty
};

// Throws std::invalid_argument naming the file (the line of a CSV, the
// sample of a WAV) and what is wrong with it; a path that is not a regular
// file (a FIFO, a device) is refused before reading. Samples that are not
// finite numbers are refused. Only what a run can play is read: a
// recording's first 32768 samples (one recording's worth), a signal by time
// up to its first sample after `until` device seconds; the rest of the file
// is neither read nor checked.
FileSignal load_signal_file(const std::string& path,
                            double until = std::numeric_limits<double>::infinity());
// The same for a file's contents already read; `name` names it in errors.
FileSignal read_signal_file(const std::string& name, std::string_view data,
                            double until = std::numeric_limits<double>::infinity());

}  // namespace signals
