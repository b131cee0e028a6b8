// quarnel-emu --pty: the board's serial line on a pseudo-terminal, the
// board paced to the wall clock.
#pragma once

#include <cstdio>
#include <functional>

namespace emulator {
class Emulator;
}

namespace emu {

// Opens a link, prints "serial port: PATH" on `report`, runs the board paced
// to the wall clock until SIGINT or SIGTERM (or for `device_seconds`, if
// above 0), then says on stderr how it went: bytes each way, the most it fell
// behind the wall clock, and what was lost or garbled. `halted_seconds`, if
// given, tells the wall-clock seconds a debugger has held the core so far.
void serve_on_pty(emulator::Emulator& emulator, double device_seconds, std::FILE* report,
                  const std::function<double()>& halted_seconds = {});

}  // namespace emu
