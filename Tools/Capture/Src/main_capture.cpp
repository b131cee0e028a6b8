// quarnel-capture PORT: one recording from a Quarnel recorder on a serial
// port, the way the recorder expects it: "a", a pause while it records, "b",
// then the 65536-byte dump, decoded and written as CSV, WAV, NumPy, a sigrok
// session or the raw bytes.
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "capture/serial_port.h"
#include "tools/dump_format.h"
#include "tools/formats.h"
#include "tools/arguments.h"
#include "tools/number.h"
#include "tools/plot_options.h"
#include "tools/replacing_file.h"

namespace {

// Exit statuses for the shell. 130 follows the shell convention of 128 plus the signal number,
// here SIGINT's 2, and is also returned after SIGTERM, since the handler does not tell the two
// apart.
constexpr int kOk = 0, kFailed = 1, kBadOptions = 2, kBadRecords = 3, kInterrupted = 130;

// main passes this to printf as the format, with tools::kPlotUsage for the single %s. A literal
// percent sign added to the text must therefore be written twice.
constexpr const char* kUsage =
    "usage: quarnel-capture PORT [options]\n"
    "Records on the Quarnel recorder at serial port PORT: sends \"a\", waits while\n"
    "the 3.28 s recording runs, sends \"b\", reads the 65536-byte dump and writes\n"
    "its 32768 samples.\n"
    "  -o, --output FILE      output file (default recording.csv, or .FORMAT)\n"
    "  --format csv|wav|raw|npy|sr\n"
    "                         csv: sample, seconds, value (12-bit), volts (3.3 V\n"
    "                         over 4096); wav: 16-bit mono at 9999 Hz; raw: the\n"
    "                         dump as it came; npy: a NumPy array of the 16-bit\n"
    "                         values; sr: a sigrok session (PulseView,\n"
    "                         sigrok-cli), PA2 in volts at 9999 Hz (default: from\n"
    "                         the extension of FILE, .bin is raw; csv without -o)\n"
    "%s"
    "  --download-only        send only \"b\" and fetch the recording the recorder\n"
    "                         holds, e.g. the one it makes after power-up\n"
    "  --wait SECONDS         pause between \"a\" and \"b\" (default 3.3, at least\n"
    "                         3.28: a recording takes 3.277 s)\n"
    "  --timeout SECONDS      longest wait for the whole dump after \"b\" (default 3;\n"
    "                         it takes 0.702 s)\n"
    "  --quiet-timeout SECONDS  longest silence on the line during the dump\n"
    "                         (default 1)\n"
    "  --progress             show progress even when stderr is not a terminal\n"
    "  -q, --quiet            no progress and no summary\n"
    "Outputs replace an existing file only once complete. A dump that stops short\n"
    "is kept, raw, in FILE.partial.\n"
    "Exit status: 0 done; 1 trouble with the port, the line or a file; 2 bad\n"
    "options; 3 the dump came whole but some records are not 12-bit values (the\n"
    "output is written all the same, and the message lists them).\n";

// The choices of one command line, filled in by parse. The defaults stand for options not given.
// When help is set, parse returns early, so the port and output may still be empty.
struct Options {
    std::string port;
    std::string output;
    tools::Format format = tools::Format::csv;
    tools::PlotRequest plot;
    bool download_only = false;
    double wait = 3.3;
    double timeout = 3.0;
    double quiet_timeout = 1.0;
    bool progress = false;
    bool quiet = false;
    bool help = false;
};

// What came of a dump that could not be written as asked is kept, raw,
// beside the output it was meant for; returns that file's name.
std::string keep_partial(const std::string& output, const std::vector<std::uint8_t>& dump) {
    // The suffix goes after the whole name, so recording.csv gives recording.csv.partial and the
    // output's own name stays untouched. A partial file from an earlier run is replaced.
    const std::string partial = output + ".partial";
    tools::write_replacing(partial, {reinterpret_cast<const char*>(dump.data()), dump.size()});
    return partial;
}

// A signal handler may portably write little more than a volatile sig_atomic_t, so on_signal only
// sets this flag and the recording loop in run acts on it.
volatile std::sig_atomic_t g_interrupted = 0;
extern "C" void on_signal(int) { g_interrupted = 1; }

double seconds_value(std::string_view option, const std::string& text, double lowest, double highest) {
    const std::optional<double> v = tools::parse_number(text);
    // Written as a negated "within range" test so that NaN is refused too: every comparison with
    // NaN is false, and the plain form "below or above" would let it through. Both bounds are
    // themselves accepted, so --wait 3.28 passes.
    if (!v || !(*v >= lowest && *v <= highest)) {
        char message[200];
        std::snprintf(message, sizeof message, "%.*s wants seconds from %g to %g, not \"%s\"",
                      static_cast<int>(option.size()), option.data(), lowest, highest, text.c_str());
        throw std::invalid_argument(message);
    }
    return *v;
}

// Turns the words into Options, or throws std::invalid_argument, which main reports with exit
// status 2. Choices that depend on several options, such as the format, wait until all words are
// read, so the order on the command line does not matter.
Options parse(int argc, char** argv) {
    Options o;
    std::optional<tools::Format> format;
    tools::Arguments args(argc, argv);
    while (args.next()) {
        const std::string_view arg = args.word();
        // Lambdas, because args.value() may step on to the next word and args.flag() throws when a
        // value was given. Each must run only in the branch of the option it belongs to, and
        // value() just once there.
        auto value = [&] { return args.value(); };
        auto flag = [&] { return args.flag(); };
        if (arg == "-h" || arg == "--help") o.help = flag();
        else if (arg == "-o" || arg == "--output") {
            o.output = value();
            if (o.output.empty()) throw std::invalid_argument(std::string(arg) + " needs a file name");
        } else if (arg == "--format") {
            const std::string name = value();
            format = tools::format_named(name);
            if (!format) throw std::invalid_argument("unknown format \"" + name + "\" (" + std::string(tools::kFormatNames) + ")");
        } else if (tools::take_plot_option(args, o.plot)) {
        } else if (arg == "--download-only") o.download_only = flag();
        else if (arg == "--wait") o.wait = seconds_value(arg, value(), 3.28, 3600);
        else if (arg == "--timeout") o.timeout = seconds_value(arg, value(), 0.1, 3600);
        else if (arg == "--quiet-timeout") o.quiet_timeout = seconds_value(arg, value(), 0.01, 3600);
        else if (arg == "--progress") o.progress = flag();
        else if (arg == "-q" || arg == "--quiet") o.quiet = flag();
        else if (args.is_option()) args.unknown();
        else if (o.port.empty()) o.port = arg;
        else throw std::invalid_argument("one port only (\"" + o.port + "\", then \"" + std::string(arg) + "\")");
    }
    // Leaves before the checks below, so --help works without a port.
    if (o.help) return o;
    if (o.port.empty()) throw std::invalid_argument("no port given (e.g. /dev/ttyUSB0)");
    // An explicit --format wins over the extension, and the extension over nothing at all. With
    // --format npy and no -o the file is recording.npy; with -o rec.wav alone the format is wav;
    // with -o rec.wav --format raw the raw bytes go into rec.wav.
    if (o.output.empty()) {
        o.format = format.value_or(tools::Format::csv);
        o.output = "recording." + std::string(tools::name_of(o.format));
    } else if (format) {
        o.format = *format;
    } else if (const auto by_name = tools::format_of_file(o.output)) {
        o.format = *by_name;
    } else {
        throw std::invalid_argument("cannot tell the format of \"" + o.output + "\" from its name: give --format " + std::string(tools::kFormatNames));
    }
    tools::check_plot_request(o.plot);
    if (o.plot.path == o.output) throw std::invalid_argument("the plot and the output would be the same file");
    return o;
}

// One line on stderr, redrawn in place.
class Progress {
public:
    explicit Progress(bool on) : on_(on) {}
    // Ends the line when an exception leaves run, too. The unwinding comes before main's handler,
    // so the error message starts on a line of its own.
    ~Progress() { finish(); }
    // `unit_format` must hold exactly two floating-point conversions, for `done` and `total` in
    // that order, as in "%.0f of %.0f bytes".
    void show(const char* what, double done, double total, const char* unit_format) {
        if (!on_) return;
        // A few redraws a second are enough for the eye and cheap on a slow terminal.
        const auto now = std::chrono::steady_clock::now();
        // The first call and the one that reaches the total are drawn whatever the time, so the
        // bar appears at once and ends full.
        if (drawn_ && done < total && now - last_ < std::chrono::milliseconds(50)) return;
        last_ = now;
        constexpr int width = 30;
        // 16384 of 65536 bytes give 30 * 0.25 = 7.5, rounded to 8 marks. The cap at 1.0 keeps
        // width - filled from going negative, which the cast to size_t below would turn into a
        // huge length. A total of 0 counts as full.
        const int filled = total > 0 ? static_cast<int>(std::lround(width * std::min(done / total, 1.0))) : width;
        char amount[64];
        std::snprintf(amount, sizeof amount, unit_format, done, total);
        std::fprintf(stderr, "\r%-10s [%s%s] %s ", what, std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(width - filled), '.').c_str(), amount);
        std::fflush(stderr);
        drawn_ = true;
    }
    void finish() {
        // The newline comes only after a drawn bar, so calling finish again, as the destructor
        // does, prints nothing more.
        if (drawn_) std::fputc('\n', stderr);
        drawn_ = false;
    }

private:
    bool on_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

void message(const std::string& text) { std::fprintf(stderr, "quarnel-capture: %s\n", text.c_str()); }

std::string bad_records_text(const tools::Decoded& d, tools::Format format) {
    std::string text = std::to_string(d.bad.size()) + " of " + std::to_string(d.records.size()) +
                       " records are not 12-bit values (top four bits set):";
    char item[48];
    // At most ten records are listed. With 12 bad ones the text names the first ten and ends the
    // list with ", ...", while the count at the start still says 12.
    const std::size_t shown = std::min<std::size_t>(d.bad.size(), 10);
    for (std::size_t k = 0; k < shown; ++k) {
        // d.bad holds indexes into d.records, so the message gives both the position in the
        // recording and the 16-bit value as received.
        std::snprintf(item, sizeof item, "%s record %zu (0x%04X)", k ? "," : "", d.bad[k], unsigned{d.records[d.bad[k]]});
        text += item;
    }
    if (shown < d.bad.size()) text += ", ...";
    text += format == tools::Format::wav ? "; the WAV holds them at full scale"
                                         : "; the " + std::string(tools::name_of(format)) + " file holds them as received";
    return text + ". Bytes were lost or garbled on the line: check the wiring and the ground.";
}

// Makes the recording and returns the exit status. Trouble with the port or a file leaves as an
// exception, which main turns into kFailed; a short dump, an interruption and bad records are
// handled here because each has its own message or status.
int run(const Options& o) {
    // Checked before the port is touched, so an output that cannot be written is reported before
    // the user waits for a recording.
    tools::check_writable(o.output);
    if (!o.plot.path.empty()) tools::check_writable(o.plot.path);

    // The empty initialiser leaves sa_flags at 0, thus without SA_RESTART: a poll blocked on the
    // line then ends with EINTR instead of going on, and PortClock::wait reports it as an
    // interruption.
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    capture::SerialPort port(o.port);
    Progress progress(!o.quiet && (o.progress || isatty(STDERR_FILENO)));
    using Clock = std::chrono::steady_clock;

    if (!o.download_only) {
        port.send('a');
        // send returns once the byte has been sent, so the pause is counted from then and not from
        // when the byte was queued.
        const auto start = Clock::now();
        for (;;) {
            const double waited = std::chrono::duration<double>(Clock::now() - start).count();
            // Drawn before the test for the end, so the last pass shows the full bar.
            progress.show("recording", std::min(waited, o.wait), o.wait, "%.1f of %.1f s");
            if (waited >= o.wait) break;
            if (g_interrupted) {
                progress.finish();
                message("interrupted while the recorder records; nothing written");
                return kInterrupted;
            }
            // Sleeps of at most 0.1 s let the loop notice a signal soon and keep the bar moving.
            // The last one is cut to what remains: at 3.25 of 3.3 s it is 0.05 s.
            std::this_thread::sleep_for(std::chrono::duration<double>(std::min(0.1, o.wait - waited)));
        }
        progress.finish();
    }

    // Must come before "b": stray bytes left in the input would otherwise count as the start of
    // the dump and shift its records. Discarding after "b" could throw away part of the dump
    // itself.
    port.discard_input();
    port.send('b');
    const auto asked = Clock::now();
    std::vector<std::uint8_t> dump;
    dump.reserve(tools::kDumpBytes);
    auto show = [&](std::size_t n) {
        progress.show("download", static_cast<double>(n), tools::kDumpBytes, "%.0f of %.0f bytes");
    };
    show(0);
    const capture::SerialPort::End end = port.receive(dump, tools::kDumpBytes, o.quiet_timeout, o.timeout, show);
    progress.finish();
    const double took = std::chrono::duration<double>(Clock::now() - asked).count();
    const std::string came = tools::utc_now_text();

    // The size decides, not `end`: a dump that came whole is written however the receiving ended.
    // `end` only explains a short one.
    if (dump.size() < tools::kDumpBytes) {
        std::string why;
        char text[160];
        switch (end) {
            case capture::SerialPort::End::quiet:
                std::snprintf(text, sizeof text, "the line stayed quiet for %g s", o.quiet_timeout);
                why = text;
                break;
            case capture::SerialPort::End::time_up:
                std::snprintf(text, sizeof text, "%g s passed", o.timeout);
                why = text;
                break;
            case capture::SerialPort::End::interrupted: why = "interrupted"; break;
            default: why = "lost " + o.port + ": " + port.lost_reason();
        }
        if (dump.empty()) {
            message("no byte came after \"b\" (" + why + "); nothing written. Is the recorder powered and running, "
                    "and the adapter's RX wired to PC10?");
        } else {
            const std::string partial = keep_partial(o.output, dump);
            message("only " + std::to_string(dump.size()) + " of " + std::to_string(tools::kDumpBytes) +
                    " bytes came after \"b\" (" + why + "); kept them, raw, in " + partial);
        }
        // An interruption returns 130 even when a partial file was kept.
        return end == capture::SerialPort::End::interrupted ? kInterrupted : kFailed;
    }

    const tools::Decoded decoded = tools::decode_dump(dump);
    const std::string content = tools::encode(o.format, decoded.records);
    try {
        tools::write_replacing(o.output, content);
    } catch (const std::exception& e) {
        // The dump came whole: keep it even when the output cannot be written.
        const std::string failure = e.what();
        std::string partial;
        // If the raw dump cannot be kept either, the user is told the first failure, which
        // concerns the file asked for, and not the second.
        try {
            partial = keep_partial(o.output, dump);
        } catch (const std::exception&) {
            throw std::runtime_error(failure);
        }
        throw std::runtime_error(failure + "; kept the dump, raw, in " + partial);
    }
    // The plot comes after the recording is in place, so a failure here ends with status 1 but
    // leaves the finished output.
    if (!o.plot.path.empty())
        tools::write_replacing(o.plot.path, tools::plot(o.plot.kind, decoded.records, tools::plot_info(o.plot, o.port, came)));

    // Printed on stderr even with --quiet, which silences only the progress and the summary.
    if (!decoded.bad.empty()) message(bad_records_text(decoded, o.format));
    if (!o.quiet) {
        const char* what = o.format == tools::Format::csv   ? "as CSV"
                           : o.format == tools::Format::wav ? "as WAV (16-bit mono, 9999 Hz)"
                           : o.format == tools::Format::npy ? "as a NumPy array"
                           : o.format == tools::Format::sr  ? "as a sigrok session (9999 Hz)"
                                                            : "raw";
        std::printf("quarnel-capture: %s recording of %zu samples from %s (dump in %.2f s) written to %s %s%s%s\n",
                    o.download_only ? "held" : "new", decoded.records.size(), o.port.c_str(), took, o.output.c_str(), what,
                    o.plot.path.empty() ? "" : ", plot in ", o.plot.path.c_str());
    }
    return decoded.bad.empty() ? kOk : kBadRecords;
}

}  // namespace

// Two try blocks keep the statuses apart: what parse throws means bad options, 2, while the same
// exception type thrown from run means trouble, 1.
int main(int argc, char** argv) {
    Options options;
    try {
        options = parse(argc, argv);
        if (options.help) {
            std::printf(kUsage, tools::kPlotUsage);
            return kOk;
        }
    } catch (const std::exception& e) {
        message(std::string(e.what()) + "\n(quarnel-capture --help shows the options)");
        return kBadOptions;
    }
    try {
        return run(options);
    } catch (const std::exception& e) {
        message(e.what());
        return kFailed;
    }
}
