// quarnel-emu: boots the firmware image on the emulated board, records a
// signal on PA2 the way the host program does ("a", a pause, "b") and writes
// the dump as CSV (or another format the file name asks for); or, with --pty, serves the board's serial line to host
// programs on a pseudo-terminal, paced to the wall clock.
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/measurements.h"
#include "analysis/outputs.h"
#include "analysis/report.h"
#include "bench/serial_adapter.h"
#include "bench/wiring.h"
#include "emulator/emulator.h"
#include "exchange/bench_line.h"
#include "exchange/capture.h"
#include "gdb/board_target.h"
#include "pty_front.h"
#include "signals/replay.h"
#include "signals/signal_file.h"
#include "signals/signal_shape.h"
#include "tools/arguments.h"
#include "tools/distinct_files.h"
#include "tools/dump_format.h"
#include "tools/formats.h"
#include "tools/report_stream.h"
#include "tools/number.h"
#include "tools/plot_options.h"
#include "tools/replacing_file.h"
#include "tools/version.h"
#include "trace_session.h"

#ifndef QUARNEL_DEFAULT_ELF
#define QUARNEL_DEFAULT_ELF "Quarnel.elf"
#endif

namespace {

// These are the codes this program sets itself. The exchange returns its own status, such as 3 for
// a corrupt dump, and run_mode() passes it on unchanged.
constexpr int kOk = 0, kRunFailed = 1, kBadInput = 2;
constexpr double kCommandAt = 0.1;         // device seconds after power-up: main is long done
constexpr double kDownloadTimeout = 1.5;   // a dump takes about 0.7 s
constexpr double kQuietLine = 0.05;        // what the exchange waits for before a command

// This text is a printf format: its two %s take the plot options and then the trace options, in
// that order. A literal percent sign added here has to be written as %%.
constexpr const char* kUsage =
    "usage: quarnel-emu [--elf PATH] [--signal SHAPE] [--out FILE.csv] [--seconds S]\n"
    "                   [--plot FILE.png]\n"
    "       quarnel-emu --pty [--elf PATH] [--signal SHAPE] [--seconds S]\n"
    "       quarnel-emu --gdb PORT [--out FILE.csv | --pty] [--elf PATH] [--signal SHAPE]\n"
    "Boots the firmware on the emulated board with SHAPE on PA2, sends \"a\" 0.1 s\n"
    "after power-up, waits S seconds of device time, sends \"b\" and writes the\n"
    "32768 records of the dump as CSV (sample, seconds, value, volts).\n"
    "  --elf PATH      firmware image (default: the firmware build's Quarnel.elf)\n"
    "  --signal SHAPE  KIND[:key=value,...], keys freq (Hz), amp (peak V: the\n"
    "                  signal spans offset-amp to offset+amp), offset (V); noise\n"
    "                  takes seed in place of freq; within 0 to 3.3 V. KIND:\n"
    "                    sine    a sine\n"
    "                    square  offset+amp for the first half of each period,\n"
    "                            offset-amp for the second\n"
    "                    ramp    a rising sawtooth, offset-amp to offset+amp\n"
    "                    noise   uniform, a new value every microsecond\n"
    "                    mix     the default: a sine (300 Hz, amp 1 V, offset\n"
    "                            1.65 V) plus a slow sine of 0.3 V peak over 4 s\n"
    "                  noise=V adds white Gaussian noise of V volts RMS (from\n"
    "                  seed), h2=V to h10=V a harmonic of V volts peak;\n"
    "                  e.g. sine:freq=440,amp=1.2,offset=1.65\n"
    "  --out FILE.csv  output file (default recording.csv), replaced only once\n"
    "                  the new one is complete; FILE.npy, .sr, .wav or .bin\n"
    "                  write those formats instead, as quarnel-capture does;\n"
    "                  another ending is refused\n"
    "%s"
    "  --measure FILE.json  also write the recording's measurements as JSON\n"
    "  -q, --quiet     no summary and no table of measurements\n"
    "  --seconds S     pause between \"a\" and \"b\", from 3.28 (a recording\n"
    "                  takes 3.277 s) to 600; default 3.3\n"
    "  --pa2-file FILE PA2 from a CSV (seconds and value or volts columns) or WAV\n"
    "                  file, held from sample to sample; time 0 is power-up.\n"
    "                  A recording (a CSV with a sample column, a .npy or a raw\n"
    "                  .bin dump, as quarnel-capture and --out write them)\n"
    "                  replays sample for sample: its sample 0 at the first\n"
    "                  sample of each recording\n"
    "  --pa1 SHAPE     the signal on PA1, converted but not recorded (default 0 V)\n"
    "  --cycles-per-instruction N  device cycles per instruction (default 3)\n"
    "  --every-pass    every fast path off: every pass of every loop run, and the\n"
    "                  core stopped at every event of the board; the same run,\n"
    "                  slower, to hold a fast one against\n"
    "  --strict        an access the board model does not cover (each is reported\n"
    "                  on stderr, once per place) stops the core as a bus fault\n"
    "                  would, instead of reading as at reset\n"
    "  --pty           serve the board's USART3 on a pseudo-terminal instead: print\n"
    "                  \"serial port: PATH\" and run in step with the wall clock\n"
    "                  until SIGINT or SIGTERM, or for --seconds S of device time;\n"
    "                  a host program (quarnel-capture PATH) then drives it\n"
    "  --gdb PORT      serve GDB's remote protocol on TCP PORT (0: any free port),\n"
    "                  print \"gdb server: ADDRESS:PORT\"; the core waits at its reset\n"
    "                  vector until the debugger continues it. With --out the\n"
    "                  exchange runs under the debugger; otherwise as with --pty\n"
    "  --gdb-address A listen on address A instead of 127.0.0.1 (anyone who can\n"
    "                  reach it can read and change the board: no password)\n"
    "%s"
    "  --version       print the version and stop\n"
    "Exit status: 0 done, 1 the run or the write failed (an output that cannot be\n"
    "written is found before the run), 2 bad options or image,\n"
    "3 a corrupt dump (as quarnel-capture, whose exchange --out runs).\n";

// What the command line asked for. parse() fills it and checks how the options fit together; the
// later steps only read it.
struct Options {
    std::string elf = QUARNEL_DEFAULT_ELF;
    signals::SignalShape signal;
    // The signal always has a shape, so this flag tells a shape the user asked for from the
    // default. Only the former clashes with --pa2-file and is checked for aliasing.
    bool signal_given = false;
    std::string pa2_file;
    std::optional<signals::SignalShape> pa1;   // 0 V when not given
    std::string out = "recording.csv";
    // The output always has a name, so this flag tells a request from the default. It decides
    // whether --gdb runs the exchange, and whether --pty has been given an output it cannot use.
    bool out_given = false;
    tools::PlotRequest plot;
    std::string measure;   // JSON of the measurements; empty: none
    bool quiet = false;
    std::optional<std::string> seconds_text;   // checked once --pty is known
    double seconds = 3.3;
    // Taken from the emulator's own configuration, so that the default is kept in one place.
    board::Tick cycles_per_instruction = emulator::EmulatorConfig{}.cycles_per_instruction;
    bool every_pass = false;
    bool pty = false;
    // Optional rather than 0 for "none", because port 0 is a valid request for any free port.
    std::optional<std::uint16_t> gdb_port;
    std::string gdb_address = "127.0.0.1";
    bool strict = false;
    bool help = false;
    bool version = false;
    emu::TraceRequest trace;
};

// Reads the words first and checks the combinations afterwards, so the order of options on the
// command line does not matter. Bad input is thrown as std::invalid_argument, which main() turns
// into exit status 2.
Options parse(int argc, char** argv) {
    Options o;
    tools::Arguments args(argc, argv);
    while (args.next()) {
        const std::string_view arg = args.word();
        // Called only in the branches whose option takes a value; the plain switches call flag()
        // instead.
        auto value = [&] { return args.value(); };
        if (arg == "--help" || arg == "-h") {
            o.help = args.flag();
        } else if (arg == "--version") {
            o.version = args.flag();
        } else if (arg == "--elf") {
            o.elf = value();
        } else if (arg == "--signal") {
            o.signal = signals::parse_signal(value());
            o.signal_given = true;
        } else if (arg == "--out") {
            o.out = value();
            o.out_given = true;
            if (o.out.empty()) throw std::invalid_argument("--out needs a file name");
        } else if (arg == "--seconds") {
            o.seconds_text = value();
        } else if (arg == "--measure") {
            o.measure = value();
            if (o.measure.empty()) throw std::invalid_argument("--measure needs a file name");
        } else if (arg == "-q" || arg == "--quiet") {
            o.quiet = args.flag();
        } else if (arg == "--pa2-file") {
            o.pa2_file = value();
            if (o.pa2_file.empty()) throw std::invalid_argument("--pa2-file needs a file name");
        } else if (arg == "--pa1") {
            o.pa1 = signals::parse_signal(value());
        } else if (arg == "--cycles-per-instruction") {
            const std::string v = value();
            // Zero is refused along with anything that is not a whole number, so every instruction
            // takes at least one cycle of device time.
            const std::optional<std::int64_t> n = tools::parse_whole_number(v, 1, 10);
            if (!n) throw std::invalid_argument("--cycles-per-instruction wants a whole number from 1 to 10, not \"" + v + "\"");
            o.cycles_per_instruction = static_cast<unsigned>(*n);
        } else if (arg == "--every-pass") {
            o.every_pass = args.flag();
        } else if (arg == "--pty") {
            o.pty = args.flag();
        } else if (arg == "--strict") {
            o.strict = args.flag();
        } else if (arg == "--gdb") {
            const std::string v = value();
            // The limits are those of a 16-bit port, so the cast below cannot change the number.
            const std::optional<std::int64_t> n = tools::parse_whole_number(v, 0, 65535);
            if (!n) throw std::invalid_argument("--gdb wants a TCP port from 0 to 65535, not \"" + v + "\"");
            o.gdb_port = static_cast<std::uint16_t>(*n);
        } else if (arg == "--gdb-address") {
            o.gdb_address = value();
        } else if (tools::take_plot_option(args, o.plot)) {
        } else if (!emu::parse_trace_option(args, o.trace)) {
            // Reached only when neither the plot options nor the trace options claim the word. The
            // plot branch above is empty because the call in its condition has already stored the
            // option.
            args.unknown();
        }
    }
    // Under a debugger without the exchange, the board runs as with --pty.
    if (o.gdb_port && !o.out_given) o.pty = true;
    // Checked only now because the allowed range depends on the mode, and --pty or --gdb may come
    // after --seconds, or --gdb may imply the mode without --pty being given.
    if (o.seconds_text) {
        const std::string& v = *o.seconds_text;
        const std::optional<double> n = tools::parse_number(v);
        // Text that is no number becomes 0 here, but the flag below stays false for it, so both
        // modes refuse it.
        o.seconds = n.value_or(0);
        const bool number = n && o.seconds <= 1e6;
        // A typed 0 is refused, which leaves 0 free to mean "until stopped" when --seconds is not
        // given.
        if (o.pty && !(number && o.seconds > 0))
            throw std::invalid_argument("--seconds wants the device seconds to run, above 0, not \"" + v + "\"");
        // The lower limit keeps "b" from being sent while the recording, which takes 3.277 s, is
        // still running.
        if (!o.pty && !(number && o.seconds >= tools::kShortestPauseSeconds && o.seconds <= 600))
            throw std::invalid_argument("--seconds wants device seconds from 3.28 (the length of a recording) to 600, not \"" + v + "\"");
    } else if (o.pty) {
        o.seconds = 0;   // until stopped
    }
    if (o.gdb_address != "127.0.0.1" && !o.gdb_port) throw std::invalid_argument("--gdb-address needs --gdb PORT");
    if (o.signal_given && !o.pa2_file.empty()) throw std::invalid_argument("--signal and --pa2-file both set PA2: give one");
    // Under --gdb without --out the mode was switched to --pty above, but this flag is then false,
    // so that combination passes.
    if (o.pty && o.out_given) throw std::invalid_argument("--out has no use with --pty: the host program writes the recording");
    tools::check_plot_request(o.plot);
    // This and the next check also catch --gdb without --out, as that runs like --pty and produces
    // no recording here to draw or measure.
    if (o.pty && !o.plot.path.empty()) throw std::invalid_argument("--plot has no use with --pty: the host program draws the recording");
    if (o.pty && !o.measure.empty()) throw std::invalid_argument("--measure has no use with --pty: the host program measures the recording");
    // With --pty the output entry is empty: nothing is written there, so the default recording.csv
    // must not clash with a file the user names for something else.
    tools::check_distinct_files({{"output", o.pty ? "" : o.out}, {"plot", o.plot.path}, {"measurements", o.measure}, {"trace", o.trace.file}},
                                {{"image", o.elf}, {"PA2 file", o.pa2_file}});
    return o;
}

// Declared ahead because run() calls it from inside its handling of the debugger and the trace.
int run_mode(const Options& o, emulator::Emulator& emu, const std::string& pa2, const gdb::BoardTarget* debug);

// The recorder samples PA2's value at each trigger, with nothing to filter
// what lies above half its rate: such a signal is recorded at the
// frequency it folds down to. Said, not refused: it may be what is wanted.
void warn_of_aliasing(const signals::SignalShape& s) {
    // Noise has no single frequency to fold.
    if (s.kind == signals::SignalShape::Kind::noise) return;
    const double rate = tools::kSampleRateHz;
    // Warns only above half the rate; a frequency of exactly half passes. The folded frequency is
    // the distance to the nearest multiple of the rate: at a rate of 10000 Hz, 7000 Hz rounds to
    // one multiple and appears at 3000 Hz, and 12000 Hz appears at 2000 Hz.
    auto note = [&](const char* what, double f) {
        if (f <= rate / 2) return;
        const double folded = std::abs(f - rate * std::round(f / rate));
        std::fprintf(stderr,
                     "quarnel-emu: warning: %s %g Hz lies above the recorder's Nyquist frequency (%.1f Hz, half its "
                     "%.2f samples a second); it will appear in the recording at %.4g Hz\n",
                     what, f, rate / 2, rate, folded);
    };
    note("the signal's frequency,", s.frequency);
    // Harmonics fold on their own, so one can be out of range while the fundamental is not: at
    // 10000 samples a second, a 3000 Hz signal with a second harmonic has a part at 6000 Hz, which
    // appears at 4000 Hz. Those with no amplitude are skipped.
    for (int k = 2; k <= signals::SignalShape::kHighestHarmonic; ++k) {
        if (s.harmonics[static_cast<std::size_t>(k)] == 0) continue;
        const std::string what = "its harmonic " + std::to_string(k) + ",";
        note(what.c_str(), k * s.frequency);
    }
}

// Ctrl-C or SIGTERM during the scripted exchange ends the run before
// anything is written: said, with what stays as it was, then the signal
// takes its course (the trace's guard, set before, drops its partial file).
char g_interrupt_text[8192];
// The actions in force before ours, stored when the handler is installed and read by the handler
// to pass the signal on.
struct sigaction g_before_int, g_before_term;
// Runs as a signal handler, so it may only use calls allowed there. That is why the message is
// composed beforehand and goes out with write() rather than through stdio.
extern "C" void interrupted(int signal_number) {
    const ssize_t ignored = ::write(STDERR_FILENO, g_interrupt_text, std::strlen(g_interrupt_text));
    (void)ignored;
    const struct sigaction& before = signal_number == SIGINT ? g_before_int : g_before_term;
    // An earlier handler gets the signal and decides how the program ends. Without one, the
    // default action is restored and the signal raised again; it is blocked while this handler
    // runs, so it takes effect on return and the parent sees a death by signal, not a normal exit.
    if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN && before.sa_handler != nullptr) {
        before.sa_handler(signal_number);
        return;
    }
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// Prepares the message while it is still allowed to allocate and to look at the file system, then
// installs the handler. Call it once the trace has set its own guard, as that guard is what gets
// saved here and called later.
void say_what_an_interrupt_keeps(const Options& o) {
    std::string kept;
    for (const std::string& path : {o.out, o.plot.path, o.trace.file}) {
        if (path.empty()) continue;
        // With an error code, exists() does not throw; a path that cannot be examined is listed as
        // not there.
        std::error_code ec;
        // Gives a list such as "recording.csv as it was, no plot.png", depending on which files
        // exist before the run.
        kept += (kept.empty() ? "" : ", ") + (std::filesystem::exists(path, ec) ? path + " as it was" : "no " + path);
    }
    const std::string text = "\nquarnel-emu: interrupted before the recording was written; nothing written: " + kept + "\n";
    // A text that does not fit with its closing null is dropped and no handler is installed, so
    // the signals keep the action they had.
    if (text.size() >= sizeof g_interrupt_text) return;
    // The text is complete before sigaction() makes the handler reachable, so a signal cannot find
    // it half written.
    std::memcpy(g_interrupt_text, text.c_str(), text.size() + 1);
    struct sigaction action {};
    action.sa_handler = interrupted;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &g_before_int);
    sigaction(SIGTERM, &action, &g_before_term);
}

// Sets up the inputs, the emulator, the trace and the debugger in that order, as each later one
// needs those before it, and hands over to run_mode(). A bad signal file, image or debugger
// address returns kBadInput here; other exceptions go on to main().
int run(const Options& o) {
    if (o.signal_given) warn_of_aliasing(o.signal);
    emulator::EmulatorConfig config;
    config.cycles_per_instruction = o.cycles_per_instruction;
    config.fast_paths(!o.every_pass);
    config.board.strict = o.strict;
    std::string pa2 = signals::describe(o.signal);
    config.inputs.pa2 = signals::make_signal(o.signal);
    std::vector<double> recording;   // a recording's samples, replayed per recording
    if (!o.pa2_file.empty()) {
        // The loader is told how far the signal must reach. With the default pause that is 0.1 +
        // 3.3 + 1.5 = 4.9 s: the time of "a", the pause and the longest wait for the dump. With no
        // known end it is infinity.
        try {
            // Device seconds the run can reach; a debugger can reset the board and start over.
            const double until = o.gdb_port || (o.pty && o.seconds == 0) ? std::numeric_limits<double>::infinity()
                                 : o.pty                               ? o.seconds
                                                                       : kCommandAt + o.seconds + kDownloadTimeout;
            signals::FileSignal f = signals::load_signal_file(o.pa2_file, until);
            config.inputs.pa2 = std::move(f.signal);
            pa2 = f.description;
            recording = std::move(f.recording);
            if (!recording.empty()) pa2 += ", sample 0 at each recording's first";
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quarnel-emu: %s\n", e.what());
            return kBadInput;
        }
    }
    if (o.pa1) config.inputs.pa1 = signals::make_signal(*o.pa1);
    // Optional so that it can be built inside the try block, where a failure is reported as a bad
    // image, and still live until the end of the function. The configuration must be complete by
    // then.
    std::optional<emulator::Emulator> emu;
    try {
        emu.emplace(o.elf, config);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quarnel-emu: cannot boot %s: %s\n", o.elf.c_str(), e.what());
        return kBadInput;
    }
    // What the model does not cover, and every fault, as they happen.
    emu->on_report([](const emulator::Report& r) {
        std::fprintf(stderr, "quarnel-emu: %s%s\n", r.kind == emulator::Report::Kind::unmodelled ? "unmodelled: " : "",
                     r.text.c_str());
    });
    // Replaying a recording needs the board to follow the start of each recording, so it can be
    // connected only after the emulator exists. It takes the place of the PA2 signal set in the
    // configuration.
    if (!recording.empty()) emu->board().set_voltage(bench::kRecordedInput, signals::replay_per_recording(emu->board(), std::move(recording)));
    std::optional<emu::TraceSession> trace;
    if (!o.trace.file.empty()) trace.emplace(*emu, o.trace);
    // Has to follow the trace session, so that the handler saved as the earlier one is the
    // trace's. The interactive modes are left out, as the message speaks of a scripted recording.
    if (!o.pty && !o.gdb_port) say_what_an_interrupt_keeps(o);
    FILE* const report = tools::report_stream({o.trace.file});
    // Declared out here because run_mode() gets a pointer to it. Being declared after the emulator
    // it refers to, it is also destroyed first.
    std::optional<gdb::BoardTarget> debug;
    if (o.gdb_port) {
        try {
            debug.emplace(*emu, *o.gdb_port, o.gdb_address, stderr);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quarnel-emu: %s\n", e.what());
            return kBadInput;
        }
        if (o.pty) {
            // Stop signals are caught before the debugger is given the means to notice them, so
            // that a stop also ends a run it is holding.
            emu::catch_stop_signals();
            debug->stop_on(emu::stop_signal());
        }
        // Prints the port in use, not the one asked for, as 0 lets the system choose. The flush
        // lets a program reading this through a pipe connect before the run goes on.
        std::fprintf(report, "gdb server: %s:%u\n", o.gdb_address.c_str(), unsigned{debug->port()});
        std::fflush(report);
    }
    int status = kOk;
    try {
        status = run_mode(o, *emu, pa2, debug ? &*debug : nullptr);
    } catch (const gdb::Killed& e) {
        // A kill from the debugger is a normal end: the status stays kOk and the trace below is
        // still finished. Any other exception skips both and reaches main().
        std::fprintf(stderr, "quarnel-emu: %s\n", e.what());
    }
    if (trace) std::fprintf(stderr, "quarnel-emu: %s\n", trace->finish().c_str());
    return status;
}

// Either serves the serial line on a pseudo-terminal or runs the scripted exchange and reports on
// it. The debugger pointer may be null and is used only on the pseudo-terminal path; run() owns
// what it points to and keeps it alive throughout.
int run_mode(const Options& o, emulator::Emulator& emulator, const std::string& pa2, const gdb::BoardTarget* debug) {
    emulator::Emulator* emu = &emulator;
    if (o.pty) {
        // Both functions stay empty without a debugger, and serve_on_pty() gets them either way.
        // With one, they report how long it has held the core and whether a client is connected.
        std::function<double()> halted;
        std::function<bool()> attached;
        if (debug) {
            halted = [debug] { return debug->halted_wall_seconds(); };
            attached = [debug] { return debug->attached(); };
        }
        emu::serve_on_pty(*emu, o.seconds, tools::report_stream({o.trace.file}), halted, attached);
        return kOk;
    }
    board::Board& b = emu->board();
    // The host's side of the exchange, as quarnel-capture runs it, on the
    // board's own time: a quiet line for 50 ms before "a" at kCommandAt.
    exchange::BenchLine line(b, [emu](board::Tick t) { emu->run_until(t); });
    // LD6 is read at the moment "b" is reported, since by the time the dump has arrived it no
    // longer tells whether the recording was cut short.
    bool still_recording = false;
    line.on_command = [&](std::uint8_t byte) {
        if (byte == 'b') still_recording = b.pins().level(bench::kLd6);
    };
    // Stops at 0.1 - 0.05 = 0.05 s; the exchange then waits out its quiet 0.05 s, which puts "a"
    // at 0.1 s after power-up.
    emu->run_until_seconds(kCommandAt - kQuietLine);
    exchange::CaptureOptions capture;
    capture.port = "emulated board";   // as the plot's title names the source
    capture.output = o.out;
    // The dereference relies on main() having refused endings without a known format before the
    // run.
    capture.format = *tools::format_of_file(o.out);
    capture.plot = o.plot;
    capture.measure = o.measure;
    capture.wait = o.seconds;
    capture.timeout = kDownloadTimeout;
    // Always quiet, whatever the user chose: the summary is printed below with the details of the
    // board, and -q is applied there.
    capture.quiet = true;
    exchange::Io io;
    io.program = "quarnel-emu";
    std::optional<exchange::FrameReport> frame;
    // The callback keeps the report for the summary. It stays unset when the exchange ends without
    // a frame.
    const int status = exchange::run_capture(capture, {line, line, nullptr}, io,
                                             [&](const exchange::FrameReport& r) { frame = r; });
    // Without a frame there is nothing to summarise. A core in its hard fault handler or locked up
    // would explain the silence, so that is said before the exchange's status is returned.
    if (!frame) {
        if (emu->ipsr() == emulator::kHardFault || emu->locked_up())
            std::fprintf(stderr, "quarnel-emu: the core sits in a fault\n");
        return status;
    }
    // The time of the dump runs from the arrival of "b" at the board to the last byte back: 3.40 s
    // to 4.11 s gives 0.71 s. Having a frame implies that "b" was sent, which the second
    // dereference relies on.
    const double took = line.last_arrival().value_or(frame->b_at) - *line.reached_board('b');
    if (o.quiet) return status;
    // Measurements the exchange has already made are used again; otherwise they are worked out
    // here from the records.
    std::fprintf(tools::report_stream({o.out, o.plot.path, o.measure, o.trace.file}), "quarnel-emu: recorded PA2 (%s) on the emulated board, \"a\" at %.1f s, \"b\" %.3g s later%s; "
                "65536 bytes in %.3f s; wrote %zu samples to %s%s%s\n%s",
                pa2.c_str(), frame->a_at, frame->b_at - frame->a_at,
                still_recording ? " (LD6 still lit: the recording had not ended)" : "", took,
                frame->records.size(), o.out.c_str(), o.plot.path.empty() ? "" : ", the plot to ", o.plot.path.c_str(),
                analysis::table(frame->measured ? *frame->measured : analysis::measure(frame->records)).c_str());
    // Not simply kOk: the exchange can deliver a frame and still report a failure.
    return status;
}

}  // namespace

// Options and outputs are checked in a first step, before any device time is spent; only then is
// the board run. The two steps have separate handlers because the same exception type means
// different exit codes in them.
int main(int argc, char** argv) {
    Options options;
    try {
        options = parse(argc, argv);
        if (options.help) {
            std::printf(kUsage, tools::kPlotUsage, emu::kTraceUsage);
            return kOk;
        }
        if (options.version) {
            std::printf("quarnel-emu %s\n", tools::kVersion);
            return kOk;
        }
        // Only the scripted exchange writes this file, so with --pty the default name is neither
        // tested nor required to be writable.
        if (!options.pty) {
            tools::check_writable(options.out);
            // Another ending would get CSV under a name that promises something else.
            if (!tools::format_of_file(options.out))
                throw std::invalid_argument("--out writes the format its name ends in: give a file ending in .csv, "
                                            ".npy, .sr, .wav or .bin (.raw), not \"" + options.out + "\"");
        }
        if (!options.plot.path.empty()) tools::check_writable(options.plot.path);
        if (!options.measure.empty()) tools::check_writable(options.measure);
        emu::check(options.trace);
    } catch (const std::invalid_argument& e) {
        // std::invalid_argument is also a std::exception, so this handler has to come first for
        // bad options to give 2 rather than 1.
        std::fprintf(stderr, "quarnel-emu: %s\n(quarnel-emu --help shows the options)\n", e.what());
        return kBadInput;
    } catch (const std::exception& e) {
        // An output that cannot be written, found before the run: a failed write.
        std::fprintf(stderr, "quarnel-emu: %s\n", e.what());
        return kRunFailed;
    }
    try {
        return run(options);
    } catch (const std::exception& e) {
        // Whatever run() does not turn into a status itself, such as an output failing midway,
        // ends as a failed run.
        std::fprintf(stderr, "quarnel-emu: %s\n", e.what());
        return kRunFailed;
    }
}
