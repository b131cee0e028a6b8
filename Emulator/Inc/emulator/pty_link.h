// The emulated board's USART3 as a serial device of this machine: a
// pseudo-terminal whose far end any serial program can open, behaving like a
// USB-serial adapter wired to the board.
//
// The adapter is a UART at the settings the host gives the port (speed, data
// bits, parity, stop bits, read back from the pty each time bytes move), so
// a host at the wrong settings gets what a real line would give it. Bytes
// from the board reach the host as the adapter receives them, at line pace.
// What the host has not read waits as it would in a USB-serial driver's
// buffers: in the pty, and beyond what the pty holds in a buffer here of a
// fixed size, so that about 64 KB can wait in all; a byte that finds both
// full is lost and counted, as on a real adapter. A flush by the host
// (tcflush) discards what waits on either side, but for at most the 256
// bytes then on their way into the pty, as bytes in a real adapter's own
// receive buffer still reach the host after a flush. Bytes from the host
// are taken only as fast as the line carries them: a writer that outruns the
// line is held back by the pty, and nothing queues here without bound. With
// the board paced to the wall clock (a Pacer), a host's pause of 3.3 s is
// 3.3 s on the board.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "bench/serial_adapter.h"
#include "bench/wiring.h"

namespace emulator {

class Emulator;

class PtyLink {
public:
    // Opens a pseudo-terminal in raw mode at 921600 baud 8N1 and takes the
    // host's end of the board's serial line; throws std::runtime_error.
    explicit PtyLink(board::Board& board);
    ~PtyLink();
    PtyLink(const PtyLink&) = delete;
    PtyLink& operator=(const PtyLink&) = delete;

    const std::string& path() const { return path_; }   // what the host opens

    // Moves bytes both ways at the board's present time.
    void exchange();

    struct Counts {
        std::uint64_t from_host = 0;     // put on the line to the board
        std::uint64_t to_host = 0;       // handed to the host
        std::uint64_t lost_full = 0;     // found the host's input buffers full
        std::uint64_t lost_closed = 0;   // came while nobody had the port open
        std::uint64_t flushed = 0;       // waiting here when the host flushed
        std::uint64_t errors = 0;        // framing or parity errors, breaks, at the host's settings
        std::uint64_t garbled_to_board = 0;   // reached the recorder with noise, framing or parity errors
    };
    const Counts& counts() const { return counts_; }

    // Where to say, once per setting, that the host's line settings do not
    // match the recorder's (null: nowhere).
    void set_notes(std::FILE* notes) { notes_ = notes; }

private:
    void read_settings();
    void from_host();
    void to_host();
    void received(const bench::HostByte& b);
    void hold(std::uint8_t byte);

    int master_ = -1;
    std::string path_;
    bench::SerialAdapter adapter_;
    std::uint32_t iflag_ = 0;
    bool receiver_on_ = true;
    std::deque<std::uint8_t> for_host_;    // not yet in the pty; bounded
    Counts counts_;
    bench::ReceiverProbe garbled_;         // counts what the recorder's UART took in with errors
    std::FILE* notes_ = nullptr;
    std::string noted_;                    // the settings last noted
};

// What a run of the board on its link keeps in step with. Without one the
// board runs as fast as the processor lets it, in device time alone;
// quarnel-emu --pty supplies one paced to the wall clock.
class Pacer {
public:
    // The board has run `device_seconds` since the run began; returns once
    // the far end may see that moment, with how many seconds the board is
    // behind it (0 or less: not behind).
    virtual double keep_up(double device_seconds) = 0;

protected:
    ~Pacer() = default;
};

struct PacedRun {
    double device_seconds = 0;   // run time of the board
    double worst_lag = 0;        // most the board fell behind its pacer, seconds
};

// Runs the board in slices of `slice_seconds` of device time, each followed
// by `pacer`'s wait (none if null) and an exchange on the link, until `stop`
// is set or `until_device_seconds` (0: no limit) is reached. Says once on
// `notes` when the board falls behind by more than `lag_notice_seconds`.
PacedRun run_paced(Emulator& emulator, PtyLink& link, Pacer* pacer, const volatile std::sig_atomic_t& stop,
                   double until_device_seconds = 0, double slice_seconds = 1e-3, std::FILE* notes = stderr,
                   double lag_notice_seconds = 0.25);

}  // namespace emulator
