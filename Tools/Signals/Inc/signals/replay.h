// A recording played back into the recorder it came from: sample k of the
// file is what the board's converter reads for the k-th sample of each
// recording the board makes. A recording's file counts its time from its own
// first sample, not from the board's power-up, so it cannot be played by
// time since reset: the first sample of a recording comes whenever the host
// sends "a" (0.1 s after power-up in quarnel-emu's exchange, whenever the
// host program likes on a pseudo-terminal), in the phase of the sampling
// clock that runs since power-up.
//
// The board shows when a recording starts: the power-up recording with the
// first conversion after reset, each commanded one by LD6 (PD15) coming on.
// The replay starts over at sample 0 with the first conversion after that,
// and holds the file's last sample past its end.
#pragma once

#include <vector>

#include "board/board.h"

namespace signals {

// `volts`: the file's samples in order. The signal must be PA2's alone: it
// takes each reading as the next conversion. It watches the board's pins
// for LD6 from now on.
board::Signal replay_per_recording(board::Board& board, std::vector<double> volts);

}  // namespace signals
