// The emulated board's USART3 as a serial device of this machine: a
// pseudo-terminal whose far end any serial program can open. Bytes the host
// writes start on PC11 at the board's present time, back to back at the
// character time that BRR gives; bytes that left PC10 reach the host once
// their stop bit has ended in device time. With the board paced to the wall
// clock, a host's pause of 3.3 s is 3.3 s on the board.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include "bench/serial_adapter.h"

namespace emulator {

class Emulator;

class PtyLink {
public:
    // Opens a pseudo-terminal in raw mode and takes the host's end of the
    // board's serial line; throws std::runtime_error.
    explicit PtyLink(board::Board& board);
    ~PtyLink();
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    const std::string& path() const { return path_; }   // what the host opens

    // Moves bytes both ways at the board's present time.
    void exchange(board::Board& board);

    std::uint64_t bytes_from_host() const { return from_host_; }
    std::uint64_t bytes_to_host() const { return to_host_; }
    std::uint64_t bytes_dropped() const { return dropped_; }   // sent while nobody had the port open

private:
    void flush_to_host();

    int master_ = -1;
    std::string path_;
    bench::SerialAdapter adapter_;
    std::deque<std::uint8_t> to_host_queue_;
    std::uint64_t from_host_ = 0, to_host_ = 0, dropped_ = 0;
};

struct PacedRun {
    double device_seconds = 0;   // run time of the board
    double wall_seconds = 0;
    double worst_lag = 0;        // most the board fell behind the wall clock, seconds
};

// Runs the board in slices of `slice_seconds` of device time, each followed
// by a wait until the wall clock has caught up and an exchange on the link,
// until `stop` is set or `until_device_seconds` (0: no limit) is reached.
// Says once on `notes` when the board falls behind by more than
// `lag_notice_seconds`.
PacedRun run_paced(Emulator& emulator, PtyLink& link, const volatile std::sig_atomic_t& stop,
                   double until_device_seconds = 0, double slice_seconds = 1e-3, std::FILE* notes = stderr,
                   double lag_notice_seconds = 0.25);

// quarnel-emu --pty: opens a link, prints "serial port: PATH" on stdout,
// runs the board paced until SIGINT or SIGTERM (or for `device_seconds`, if
// above 0), then says on stderr how it went.
void serve_on_pty(Emulator& emulator, double device_seconds = 0);

}  // namespace emulator
