#include "emulator/pty_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "board/board.h"
#include "chip/recorder.h"
#include "emulator/emulator.h"
#include "pty_termios.h"

namespace emulator {
namespace {

// Bytes from the host the adapter takes ahead of the line, as the transmit
// buffer of a USB-serial chip does; the rest wait in the pty. Bytes for the
// host go into the pty no more than this at a time either, each piece after
// a look for a flush: a flush the host makes while a piece is on its way
// lets that piece through, as a real adapter's receive buffer still comes
// after a flush, and nothing more from before it.
constexpr std::size_t kAdapterBuffer = 256;
// What waits for the host beyond the pty's own buffer (about 19 KB), so that
// about as much waits in all as in a USB-serial driver (its 64 KB of receive
// buffers and the line discipline's 4 KB): 0.7 s of line time.
constexpr std::size_t kHeldForHost = 48 * 1024;
constexpr double kRecorderBitRate = chip::recorder::kLineBitsPerSecond;

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("cannot open a pseudo-terminal: ") + what + ": " + std::strerror(errno));
}

bench::HostLine host_line(const HostTermios& t) {
    bench::HostLine line;
    line.baud = t.ospeed ? t.ospeed : 1;
    switch (t.cflag & CSIZE) {
        case CS5: line.format.data_bits = 5; break;
        case CS6: line.format.data_bits = 6; break;
        case CS7: line.format.data_bits = 7; break;
        default: line.format.data_bits = 8; break;
    }
    line.format.parity = (t.cflag & PARENB) == 0 ? board::Parity::none
                         : (t.cflag & PARODD) != 0 ? board::Parity::odd : board::Parity::even;
    line.format.stop_half_bits = (t.cflag & CSTOPB) != 0 ? 4 : 2;
    return line;
}

std::string describe(const bench::HostLine& l) {
    const char parity = l.format.parity == board::Parity::none ? 'N' : l.format.parity == board::Parity::even ? 'E' : 'O';
    return std::to_string(l.baud) + " baud " + std::to_string(l.format.data_bits) + parity +
           (l.format.stop_half_bits == 4 ? "2" : "1");
}

// Within what two UARTs at 16-times oversampling tolerate of each other; the
// number of stop bits does not matter to the receivers.
bool matches_the_recorder(const bench::HostLine& l) {
    return l.format.data_bits == 8 && l.format.parity == board::Parity::none &&
           std::fabs(l.baud / kRecorderBitRate - 1) < 0.03;
}

}  // namespace

PtyLink::PtyLink(board::Board& board)
    : adapter_(board), garbled_(board, [this](const board::ReceivedFrame& f) {
          if (!f.started || f.noise || f.framing_error || f.parity_error || f.line_break) ++counts_.garbled_to_board;
      }) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) fail("posix_openpt");
    if (grantpt(master_) != 0) fail("grantpt");
    if (unlockpt(master_) != 0) fail("unlockpt");
    termios t{};
    if (tcgetattr(master_, &t) != 0) fail("tcgetattr");
    cfmakeraw(&t);                   // no echo, no line editing, 8 bits through
    t.c_cflag |= CLOCAL | CREAD;
    cfsetispeed(&t, B921600);
    cfsetospeed(&t, B921600);
    if (tcsetattr(master_, TCSANOW, &t) != 0) fail("tcsetattr");
    // Packet mode: the host's flushes show up in what the master reads.
    int on = 1;
    if (ioctl(master_, TIOCPKT, &on) != 0) fail("TIOCPKT");
    if (fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK) != 0) fail("fcntl");
    const char* name = ptsname(master_);
    if (!name) fail("ptsname");
    path_ = name;
    read_settings();
    adapter_.on_receive([this](const bench::HostByte& b) { received(b); });
}

PtyLink::~PtyLink() {
    if (master_ >= 0) ::close(master_);
}

void PtyLink::read_settings() {
    HostTermios t;
    if (!read_host_termios(master_, t)) return;
    iflag_ = t.iflag;
    receiver_on_ = (t.cflag & CREAD) != 0;
    const bench::HostLine line = host_line(t);
    adapter_.configure(line);
    const std::string text = describe(line);
    if (notes_ && !matches_the_recorder(line) && text != noted_) {
        std::fprintf(notes_,
                     "quarnel-emu: the host set the port to %s; the recorder's line is 8N1 at %.0f bit/s "
                     "(921600 nominal): bytes will be garbled both ways\n",
                     text.c_str(), kRecorderBitRate);
        std::fflush(notes_);
        noted_ = text;
    }
}

// What the host's driver and line discipline make of a frame with an error
// (IGNBRK, BRKINT, IGNPAR, INPCK as a serial port treats them). A mark that
// PARMRK asks for cannot be passed through the pty, so it comes as 0.
void PtyLink::received(const bench::HostByte& b) {
    if (!receiver_on_) return;
    if (b.line_break) {
        ++counts_.errors;
        if (iflag_ & (IGNBRK | BRKINT)) return;
        hold(0);
        return;
    }
    if (b.framing_error || b.parity_error) {
        ++counts_.errors;
        if (iflag_ & IGNPAR) return;
        hold((iflag_ & INPCK) ? 0 : b.value);
        return;
    }
    hold(b.value);
}

void PtyLink::hold(std::uint8_t byte) {
    if (for_host_.size() < kHeldForHost) for_host_.push_back(byte);
    else ++counts_.lost_full;
}

// Bytes from the host, no more than the adapter's buffer takes; in packet
// mode each read starts with a status byte, 0 before data.
void PtyLink::from_host() {
    std::uint8_t buffer[kAdapterBuffer + 1];
    for (;;) {
        const std::size_t room = kAdapterBuffer - std::min(kAdapterBuffer, adapter_.waiting());
        const ssize_t n = ::read(master_, buffer, room + 1);
        if (n <= 0) return;   // nothing waiting, or nobody has the port open (EIO)
        if (buffer[0] != TIOCPKT_DATA) {
            if (buffer[0] & TIOCPKT_FLUSHREAD) {   // the host dropped its input
                counts_.flushed += for_host_.size();
                for_host_.clear();
            }
            if (buffer[0] & TIOCPKT_FLUSHWRITE) adapter_.discard_waiting();   // and its output
            continue;
        }
        // The settings as they are once the bytes are read: a host that set
        // the port before it wrote them has them in force, as on a real
        // adapter, whose tcsetattr is done before the write after it.
        read_settings();
        for (ssize_t k = 1; k < n; ++k) adapter_.send(buffer[k]);
        counts_.from_host += static_cast<std::uint64_t>(n - 1);
        if (static_cast<std::size_t>(n - 1) < room || room == 0) return;
    }
}

void PtyLink::to_host() {
    if (for_host_.empty()) return;
    // A flush the host made since from_host read the port shows as POLLPRI
    // (packet mode): the held bytes date from before it and must not go out.
    const auto flush_pending = [this] {
        pollfd q{master_, POLLPRI, 0};
        return ::poll(&q, 1, 0) > 0 && (q.revents & POLLPRI);
    };
    pollfd p{master_, POLLOUT | POLLPRI, 0};
    ::poll(&p, 1, 0);
    std::size_t done = 0;
    if (p.revents & POLLHUP) {
        // Nobody has the far end open: the bytes go nowhere, as on a line
        // with nothing attached.
        counts_.lost_closed += for_host_.size();
        for_host_.clear();
        return;
    }
    if (p.revents & POLLPRI) return;   // from_host takes the flush first
    // No write to a pty fails for a flush that came after the look: a flush
    // between the two lets that one piece through.
    std::uint8_t chunk[kAdapterBuffer];
    while (done < for_host_.size()) {
        if (done > 0 && flush_pending()) break;
        const std::size_t n = std::min(sizeof chunk, for_host_.size() - done);
        std::copy_n(for_host_.begin() + static_cast<std::ptrdiff_t>(done), n, chunk);
        const ssize_t w = ::write(master_, chunk, n);
        if (w <= 0) break;   // the pty is full: the rest waits here
        done += static_cast<std::size_t>(w);
    }
    counts_.to_host += done;
    for_host_.erase(for_host_.begin(), for_host_.begin() + static_cast<std::ptrdiff_t>(done));
}

void PtyLink::exchange() {
    read_settings();
    from_host();   // flushes first, so that nothing flushed is handed on
    adapter_.poll();
    to_host();
}

PacedRun run_paced(Emulator& emulator, PtyLink& link, Pacer* pacer, const volatile std::sig_atomic_t& stop,
                   double until_device_seconds, double slice_seconds, std::FILE* notes, double lag_notice_seconds) {
    board::Board& b = emulator.board();
    const double device0 = b.seconds();
    PacedRun r;
    bool told = false;
    while (!stop && (until_device_seconds <= 0 || b.seconds() < until_device_seconds)) {
        double slice = slice_seconds;
        if (until_device_seconds > 0) slice = std::min(slice, until_device_seconds - b.seconds());
        emulator.run_for_seconds(slice);
        if (pacer) {
            const double lag = pacer->keep_up(b.seconds() - device0);
            r.worst_lag = std::max(r.worst_lag, lag);
            if (lag > lag_notice_seconds && !told && notes) {
                std::fprintf(notes,
                             "quarnel-emu: the emulated board runs behind the wall clock (%.2f s behind at %.2f device "
                             "seconds); a host will see it slower than a real board\n",
                             lag, b.seconds());
                std::fflush(notes);
                told = true;
            }
        }
        link.exchange();
    }
    r.device_seconds = b.seconds() - device0;
    return r;
}

}  // namespace emulator
