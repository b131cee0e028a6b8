// quarnel-capture PORT: one recording from a Quarnel recorder on a serial
// port, the way the recorder expects it: "a", a pause while it records, "b",
// then the 65536-byte dump, decoded and written as CSV, WAV, NumPy, a sigrok
// session or the raw bytes.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "capture/serial_port.h"
#include "exchange/capture.h"
#include "tools/plot_options.h"
#include "tools/version.h"

namespace {

using exchange::kFailed;
using exchange::kOk;

// This is a printf format, not plain text: its one %s takes the plot options from
// tools::kPlotUsage. A literal percent sign added here would have to be doubled.
constexpr const char* kUsage =
    "usage: quarnel-capture PORT [options]\n"
    "       quarnel-capture --list-ports\n"
    "Records on the Quarnel recorder at serial port PORT: sends \"a\", waits while\n"
    "the 3.28 s recording runs, sends \"b\", reads the 65536-byte dump and writes\n"
    "its 32768 samples.\n"
    "  -o, --output FILE      output file (default recording.csv, or .FORMAT); - is\n"
    "                         standard output; a pipe or device (/dev/stdout)\n"
    "                         without a format's extension gets CSV\n"
    "  --format csv|wav|raw|npy|sr\n"
    "                         csv: sample, seconds, value (12-bit), volts (3.3 V\n"
    "                         over 4096); wav: 16-bit mono at 9999 Hz; raw: the\n"
    "                         dump as it came; npy: a NumPy array of the 16-bit\n"
    "                         values; sr: a sigrok session (PulseView,\n"
    "                         sigrok-cli), PA2 in volts at 9999 Hz (default: from\n"
    "                         the extension of FILE, .bin or .raw is raw; csv\n"
    "                         without -o)\n"
    "%s"
    "  --measure FILE.json    also write the recording's measurements as JSON\n"
    "                         (numbered as the output is, for frames)\n"
    "  --download-only        send only \"b\" and fetch the recording the recorder\n"
    "                         holds, e.g. the one it makes after power-up\n"
    "  --frames N             N recordings in a row, each written to its own\n"
    "                         numbered file (rec-0001.csv, ...) before the next \"a\"\n"
    "  --continuous           recordings in a row until Ctrl-C; the frames that\n"
    "                         completed are kept\n"
    "  --wait SECONDS         pause between \"a\" and \"b\" (default 3.4, at least\n"
    "                         3.28: a recording takes 3.277 s)\n"
    "  --timeout SECONDS      longest wait for the whole dump after \"b\" (default 3;\n"
    "                         it takes 0.702 s)\n"
    "  --quiet-timeout SECONDS  longest silence on the line during the dump\n"
    "                         (default 1)\n"
    "  --progress             show progress even when stderr is not a terminal\n"
    "  -q, --quiet            no progress, no summary and no measurements\n"
    "  --list-ports           name the serial ports of this machine, USB adapters\n"
    "                         with their description and serial number, and stop\n"
    "  --version              print the version and stop\n"
    "Outputs replace an existing file only once complete. A dump that stops short\n"
    "is kept, raw, in FILE.partial.\n"
    "Before each command the tool waits for a quiet line (50 ms of silence, at\n"
    "most 2 s) and drops what came meanwhile.\n"
    "Exit status: 0 done; 1 trouble with the port, the line or a file (an output\n"
    "that cannot be written is found before the port is touched); 2 bad\n"
    "options; 3 a corrupt dump: bytes more than 65536, or records that are not\n"
    "12-bit values (the message lists them), kept in FILE.partial only, the\n"
    "output untouched; 130 interrupted. Over several frames: 0\n"
    "all written, 1 some lost, 3 some flagged; Ctrl-C ends --continuous with 0.\n"
    "SIGTERM ends the tool as it would end any program.\n";

// volatile sig_atomic_t is the type a signal handler may portably write while the main code reads
// it. The first flag tells the exchange to stop; the second remembers which signal it was, for the
// end of main.
volatile std::sig_atomic_t g_interrupted = 0, g_signal = 0;
// Does no more than set the flags, since little else is allowed inside a handler. Closing files
// and choosing the exit status are left to the code that sees the flag.
extern "C" void on_signal(int signal) {
    g_interrupted = 1;
    g_signal = signal;
}

// A serial port of this machine and the monotonic clock.
struct PortConnection final : exchange::Connection {
    explicit PortConnection(const std::string& path) : port(path), clock(port) {}
    // The flag's address travels with the link, which is how a signal caught by on_signal reaches
    // the exchange.
    exchange::Link link() override { return {port, clock, &g_interrupted}; }
    // The port must stay declared before the clock: members are initialised in declaration order,
    // and the clock is constructed from the port.
    capture::SerialPort port;
    capture::PortClock clock;
};

// --list-ports: one line a port, then whether an adapter is among them.
int list_ports() {
    std::vector<capture::PortListing> ports;
    try {
        ports = capture::list_ports();
    } catch (const capture::PortError& e) {
        std::fprintf(stderr, "quarnel-capture: %s\n", e.what());
        return kFailed;
    }
    std::size_t width = 0, adapters = 0;
    // A first pass finds the longest name so that the second can line up the columns. With
    // /dev/ttyS0 and /dev/ttyUSB0 the width is 12, and the shorter name is padded by two spaces.
    for (const capture::PortListing& p : ports) width = std::max(width, p.name.size());
    for (const capture::PortListing& p : ports) {
        std::string about;
        if (p.transport == "USB") {
            ++adapters;
            // The product name is preferred, with the general description as the fallback when the
            // adapter reports none.
            about = p.product.empty() ? p.description : p.product;
            if (!p.manufacturer.empty()) about += " by " + p.manufacturer;
            about += p.serial_number.empty() ? ", no serial number" : ", serial number " + p.serial_number;
            // A negative vendor number marks an adapter whose IDs are not known; the bracketed
            // pair is then left out.
            if (p.vendor_id >= 0) {
                // Large enough even if both numbers took eight hex digits: 20 characters and the
                // terminating zero make 21.
                char ids[24];
                std::snprintf(ids, sizeof ids, " (%04x:%04x)", p.vendor_id, p.product_id);
                about += ids;
            }
        } else {
            about = p.description;
        }
        std::printf("%-*s  %-9s  %s\n", static_cast<int>(width), p.name.c_str(), p.transport.c_str(), about.c_str());
    }
    // Other serial ports do not count here, so the hint also appears on a machine that has just
    // built-in ones. The wording in brackets is added if the list was empty altogether. Finding
    // nothing is still a success.
    if (adapters == 0)
        std::printf("no USB-serial adapter found%s: plug one in and wire it to PC10, PC11 and GND (the ST-LINK's own USB "
                    "port does not carry USART3); quarnel-emu --pty prints the path of the emulated board's port\n",
                    ports.empty() ? " (nor any other serial port)" : "");
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // This parse serves --help and --version alone. Its other results are dropped, because
        // capture_command is given the same arguments below and reports any error in them itself.
        const exchange::CaptureOptions options = exchange::parse_capture_options(argc, argv);
        if (options.help) {
            std::printf(kUsage, tools::kPlotUsage);
            return kOk;
        }
        if (options.version) {
            std::printf("quarnel-capture %s\n", tools::kVersion);
            return kOk;
        }
    } catch (const std::exception&) {
        // capture_command says what is wrong.
    }
    exchange::Command command;
    // The handlers are installed when a port is about to be opened, not at the start of main.
    // Until then Ctrl-C and SIGTERM keep the effect they had, as no exchange exists yet that would
    // look at the flag.
    command.open = [](const std::string& path) -> std::unique_ptr<exchange::Connection> {
        // The empty braces leave sa_flags at zero, so SA_RESTART is not set. A blocking call that
        // a signal breaks into can then return early, giving its caller the chance to see the
        // flag.
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        return std::make_unique<PortConnection>(path);
    };
    command.list_ports = list_ports;
    // Tests stderr rather than stdout, since stdout may be carrying the recording itself when the
    // output is "-".
    command.io.err_is_terminal = isatty(STDERR_FILENO);
    const int status = exchange::capture_command(argc, argv, command);
    // SIGTERM alone is handled here. After Ctrl-C the status from capture_command stands, which
    // allows --continuous to end with 0.
    if (g_signal == SIGTERM) {
        // What a shell expects of a program SIGTERM ended: death by it.
        std::fflush(nullptr);
        // The default action has to be back before raise. With on_signal still installed, raise
        // would merely set the flags again and the program would return normally. The flush comes
        // first because death by a signal does not write out stdio buffers.
        std::signal(SIGTERM, SIG_DFL);
        std::raise(SIGTERM);
    }
    return status;
}
