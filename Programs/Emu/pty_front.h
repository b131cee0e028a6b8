// quarnel-emu --pty: the board's serial line on a pseudo-terminal, the
// board paced to the wall clock.
#pragma once

#include <csignal>
#include <cstdio>
#include <functional>

namespace emulator {
class Emulator;
}

namespace emu {

// Opens a link, prints "serial port: PATH" on `report`, runs the board paced
// to the wall clock until SIGINT or SIGTERM (or for `device_seconds`, if
// above 0), then says on stderr what ended it, if not its seconds, and how it
// went: bytes each way, the most it fell behind the wall clock, and what was
// lost or garbled. A debugger's end of the run under the GDB server (a kill,
// or a signal while the core is halted) ends it the same way. `halted_seconds`, if
// given, tells the wall-clock seconds a debugger has held the core so far;
// `debugger_attached`, whether one is attached (a signal cuts it off).
// From here on SIGINT and SIGTERM ask serve_on_pty's run to stop; before it
// starts, they stop it at once. A front end that announces itself before
// the run (the GDB server's port) calls this first, so that a signal right
// after the announcement is not the end of the process.
void catch_stop_signals();
// Set (to the signal's number) once one of them has come.
const volatile std::sig_atomic_t* stop_signal();

void serve_on_pty(emulator::Emulator& emulator, double device_seconds, std::FILE* report,
                  const std::function<double()>& halted_seconds = {},
                  const std::function<bool()>& debugger_attached = {});

}  // namespace emu
