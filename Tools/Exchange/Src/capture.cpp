#include "exchange/capture.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/measurements.h"
#include "analysis/outputs.h"
#include "analysis/report.h"
#include "tools/arguments.h"
#include "tools/distinct_files.h"
#include "tools/dump_format.h"
#include "tools/file_name.h"
#include "tools/formats.h"
#include "tools/number.h"
#include "tools/plot_options.h"
#include "tools/replacing_file.h"
#include "tools/report_stream.h"
#include "tools/version.h"

namespace exchange {
namespace {

// What came of a dump that could not be written as asked is kept, raw,
// beside the output it was meant for; returns that file's name. A pipe or
// device (-o /dev/stdout) has no folder of its own for it: the working
// folder takes it, under the device's name.
std::string keep_partial(const std::string& output, const std::vector<std::uint8_t>& dump) {
    struct stat st {};
    const bool special = stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    const std::size_t slash = output.find_last_of('/');
    const std::string partial = (special && slash != std::string::npos ? output.substr(slash + 1) : output) + ".partial";
    tools::write_replacing(partial, {reinterpret_cast<const char*>(dump.data()), dump.size()});
    return partial;
}

double seconds_value(std::string_view option, const std::string& text, double lowest, double highest) {
    const std::optional<double> v = tools::parse_number(text);
    if (!v || !(*v >= lowest && *v <= highest)) {
        char message[200];
        std::snprintf(message, sizeof message, "%.*s wants seconds from %g to %g, not \"%s\"",
                      static_cast<int>(option.size()), option.data(), lowest, highest, text.c_str());
        throw std::invalid_argument(message);
    }
    return *v;
}

}  // namespace

CaptureOptions parse_capture_options(int argc, char** argv) {
    CaptureOptions o;
    std::optional<tools::Format> format;
    std::optional<std::size_t> frames;
    bool continuous = false;
    std::vector<std::string> others;   // options besides --list-ports, which takes none
    tools::Arguments args(argc, argv);
    while (args.next()) {
        const std::string_view arg = args.word();
        auto value = [&] { return args.value(); };
        auto flag = [&] { return args.flag(); };
        if (args.is_option() && arg != "--list-ports" && arg != "-h" && arg != "--help" && arg != "--version")
            others.emplace_back(arg.substr(0, arg.find('=')));
        if (arg == "-h" || arg == "--help") o.help = flag();
        else if (arg == "--version") o.version = flag();
        else if (arg == "--list-ports") o.list_ports = flag();
        else if (arg == "-o" || arg == "--output") {
            o.output = value();
            if (o.output.empty()) throw std::invalid_argument(std::string(arg) + " needs a file name");
        } else if (arg == "--format") {
            const std::string name = value();
            format = tools::format_named(name);
            if (!format) throw std::invalid_argument("unknown format \"" + name + "\" (" + std::string(tools::kFormatNames) + ")");
        } else if (tools::take_plot_option(args, o.plot)) {
        } else if (arg == "--measure") {
            o.measure = value();
            if (o.measure.empty()) throw std::invalid_argument("--measure needs a file name");
        } else if (arg == "--download-only") o.download_only = flag();
        else if (arg == "--frames") {
            const std::string text = value();
            const std::optional<std::int64_t> n = tools::parse_whole_number(text, 1, 1000000);
            if (!n) throw std::invalid_argument("--frames wants a whole number from 1 to 1000000, not \"" + text + "\"");
            frames = static_cast<std::size_t>(*n);
        } else if (arg == "--continuous") continuous = flag();
        else if (arg == "--wait") o.wait = seconds_value(arg, value(), tools::kShortestPauseSeconds, 3600);
        else if (arg == "--timeout") o.timeout = seconds_value(arg, value(), 0.1, 3600);
        else if (arg == "--quiet-timeout") o.quiet_timeout = seconds_value(arg, value(), 0.01, 3600);
        else if (arg == "--progress") o.progress = flag();
        else if (arg == "-q" || arg == "--quiet") o.quiet = flag();
        else if (args.is_option()) args.unknown();
        else if (o.port.empty()) o.port = arg;
        else throw std::invalid_argument("one port only (\"" + o.port + "\", then \"" + std::string(arg) + "\")");
    }
    if (o.help || o.version) return o;
    if (o.list_ports) {
        if (!o.port.empty()) throw std::invalid_argument("--list-ports takes no port");
        if (!others.empty()) throw std::invalid_argument("--list-ports takes no other options (" + others.front() + " given)");
        return o;
    }
    if (o.port.empty()) throw std::invalid_argument("no port given (e.g. /dev/ttyUSB0)");
    if (frames && continuous) throw std::invalid_argument("--frames or --continuous, not both");
    o.frames = continuous ? 0 : frames.value_or(1);
    if (o.download_only && o.frames != 1)
        throw std::invalid_argument("--download-only fetches the one recording the recorder holds: not with " +
                                    std::string(continuous ? "--continuous" : "--frames"));
    if (o.output == "-") o.output = "/dev/stdout";   // as for most tools
    struct stat st {};
    const bool exists = !o.output.empty() && stat(o.output.c_str(), &st) == 0;
    // Said before anything else about the name: a folder cannot take it.
    if ((exists && S_ISDIR(st.st_mode)) || (!o.output.empty() && o.output.back() == '/')) {
        std::string folder = o.output;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        throw UnwritableOutput("cannot write " + o.output + ": is a folder; name a file in it, e.g. " +
                               (folder == "/" ? "" : folder) + "/recording.csv");
    }
    // A device or pipe, written as it is; /dev/stdout too when the shell sent
    // standard output to a file, for the name is still no file's.
    const bool stream = (exists && !S_ISREG(st.st_mode)) || o.output.starts_with("/dev/");
    if (stream && o.frames != 1)
        throw std::invalid_argument(std::string(continuous ? "--continuous" : "--frames") + " writes a numbered file for each frame: -o " +
                                    o.output + " is a device or pipe, not a file name to number");
    if (o.output.empty()) {
        o.format = format.value_or(tools::Format::csv);
        o.output = "recording." + std::string(tools::name_of(o.format));
    } else if (format) {
        o.format = *format;
    } else if (const auto by_name = tools::format_of_file(o.output)) {
        o.format = *by_name;
    } else if (stream) {
        o.format = tools::Format::csv;
    } else {
        throw std::invalid_argument("cannot tell the format of \"" + o.output + "\" from its name: give --format " + std::string(tools::kFormatNames));
    }
    tools::check_plot_request(o.plot);
    tools::check_distinct_files({{"output", o.output}, {"plot", o.plot.path}, {"measurements", o.measure}}, {});
    return o;
}

namespace {

// One line on stderr, redrawn in place.
class Progress {
public:
    Progress(bool on, std::FILE* to, Clock& clock) : on_(on), to_(to), clock_(clock) {}
    ~Progress() { finish(); }
    void show(const char* what, double done, double total, const char* unit_format) {
        if (!on_) return;
        // A few redraws a second are enough for the eye and cheap on a slow terminal.
        const double now = clock_.now();
        if (drawn_ && done < total && now - last_ < 0.05) return;
        last_ = now;
        constexpr int width = 30;
        const int filled = total > 0 ? static_cast<int>(std::lround(width * std::min(done / total, 1.0))) : width;
        char amount[64];
        std::snprintf(amount, sizeof amount, unit_format, done, total);
        std::fprintf(to_, "\r%-10s [%s%s] %s ", what, std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(width - filled), '.').c_str(), amount);
        std::fflush(to_);
        drawn_ = true;
    }
    void finish() {
        if (drawn_) std::fputc('\n', to_);
        drawn_ = false;
    }

private:
    bool on_;
    std::FILE* to_;
    Clock& clock_;
    bool drawn_ = false;
    double last_ = 0;
};

void message(const Io& io, const std::string& text) { std::fprintf(io.err, "%s: %s\n", io.program, text.c_str()); }

// The summary's stream: io.out, unless an output is stdout itself.
std::FILE* report_stream(const Io& io, std::initializer_list<std::string> outputs) {
    return tools::report_stream(outputs) == stderr ? io.err : io.out;
}

std::string bad_records_text(const tools::Decoded& d) {
    std::string text = std::to_string(d.bad.size()) + " of " + std::to_string(d.records.size()) +
                       " records are not 12-bit values (top four bits set):";
    char item[48];
    const std::size_t shown = std::min<std::size_t>(d.bad.size(), 10);
    for (std::size_t k = 0; k < shown; ++k) {
        std::snprintf(item, sizeof item, "%s record %zu (0x%04X)", k ? "," : "", d.bad[k], unsigned{d.records[d.bad[k]]});
        text += item;
    }
    if (shown < d.bad.size()) text += ", ...";
    return text;
}

// A dump leaves the recorder back to back, and a USB adapter passes it on at
// least once per latency timer (16 ms on an FTDI chip), so a line silent
// this long carries no dump.
constexpr double kQuietMargin = 0.05;
// A dump left over from an earlier capture ends within a dump's time; a line
// still busy after this carries something else.
constexpr double kQuietBound = 2.0;
// After the 65536th byte: long enough for an adapter to pass on a byte more
// that was already on the line, several latency timers over.
constexpr double kTrailingMargin = 0.1;
// Finer than any clock the exchange runs on resolves.
constexpr double kClockStep = 1e-6;
// "a" restarts a recording harmlessly; these many tries when bytes keep
// coming in the middle of one.
constexpr int kRecordingTries = 3;


std::string plain_seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", s);
    return text;
}

std::string seconds_text(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", s);
    return text;
}

// A failure with the exit status it ends the run with.
struct Failure : std::runtime_error {
    Failure(int status_, const std::string& what) : std::runtime_error(what), status(status_) {}
    int status;
};

[[noreturn]] void interrupted(const std::string& what) { throw Failure(kInterrupted, "interrupted " + what); }

// One exchange with the recorder on a port that stays open across frames.
class Session {
public:
    Session(const CaptureOptions& o, const Link& link, const Io& io, Progress& progress)
        : o_(o), line_(link.line), clock_(link.clock), stop_(link.stop), io_(io), progress_(progress) {}

    // Reads and drops what comes until the line has been silent for
    // kQuietMargin; a command sent into a running dump would mix it with
    // the next one.
    void settle(const char* before) {
        if (line_quiet_) return;
        std::vector<std::uint8_t> heard;
        const double start = clock_.now();
        const End end = receive(heard, std::numeric_limits<std::size_t>::max(), kQuietMargin, kQuietBound);
        if (end == End::interrupted || stopped()) interrupted("while waiting for a quiet line");
        if (end == End::lost) throw Failure(kFailed, "lost " + o_.port + ": " + lost_reason_);
        if (end != End::quiet)
            throw Failure(kFailed, "the line did not go quiet within " + seconds_text(kQuietBound) + " (" +
                                       std::to_string(heard.size()) + " bytes came; a dump takes " +
                                       seconds_text(tools::kDumpSeconds) + "): something else is sending on " + o_.port +
                                       ", or the speed is wrong; sent nothing");
        if (!heard.empty())
            say("the line was busy: waited " + seconds_text(clock_.now() - start - kQuietMargin) +
                    " for it to go quiet before " + before + " and discarded " + std::to_string(heard.size()) +
                    " bytes (the rest of an earlier dump?)");
    }

    // "a", then the pause while the recording runs, listening: a byte in
    // that time means the line was not quiet when "a" went, and the
    // recording may share its index with a dump.
    void record() {
        for (int attempt = 1;; ++attempt) {
            settle("\"a\"");
            line_.send('a');
            line_quiet_ = false;
            a_sent_ = clock_.now();
            const std::size_t heard = pause();
            if (heard == 0) return;
            progress_.finish();
            if (attempt == kRecordingTries)
                throw Failure(kFailed, std::to_string(heard) + " bytes came while the recorder recorded, " +
                                           std::to_string(kRecordingTries) +
                                           " times: something else is sending on " + o_.port + "; nothing written");
            say(std::to_string(heard) + " bytes came while the recorder recorded (the recorder sends nothing "
                    "then): starting the recording again once the line is quiet");
        }
    }

    struct Dump {
        std::vector<std::uint8_t> bytes;   // all that came after "b", extra bytes included
        End end{};
        double took = 0;                   // from "b" to the end of the wait
        double last_byte = 0;              // from "b" to the latest byte
        std::size_t extra = 0;             // bytes after the 65536th
        std::optional<double> first_after_a;   // from "a" to the first byte
    };

    Dump download() {
        // After "a" the pause listened all along: whatever comes from here on is counted in the dump.
        if (o_.download_only) settle("\"b\"");
        line_.send('b');
        line_quiet_ = false;
        const double asked = clock_.now();
        b_sent_ = asked;
        Dump d;
        d.bytes.reserve(tools::kDumpBytes);
        auto show = [&](std::size_t n) {
            if (n > 0 && !d.first_after_a && a_sent_) d.first_after_a = clock_.now() - *a_sent_;
            if (n > 0) d.last_byte = clock_.now() - asked;
            progress_.show("download", static_cast<double>(n), tools::kDumpBytes, "%.0f of %.0f bytes");
        };
        show(0);
        d.end = receive(d.bytes, tools::kDumpBytes, o_.quiet_timeout, o_.timeout, show);
        d.took = clock_.now() - asked;
        if (d.end == End::complete) {
            // Anything more within the margin belongs to this dump: it came with bytes inserted or repeated.
            const End after = receive(d.bytes, std::numeric_limits<std::size_t>::max(), kTrailingMargin, kQuietBound);
            d.extra = d.bytes.size() - tools::kDumpBytes;
            if (after == End::interrupted || stopped()) d.end = End::interrupted;
            // Silent for longer than a quiet line needs: the next "a" can go at once.
            line_quiet_ = after == End::quiet;
        }
        progress_.finish();
        return d;
    }

    // Bytes up to the end of the wait: the line carried the dump, the wait
    // was too short for it.
    bool cut_by_timeout(const Dump& d) const {
        return d.end == End::time_up && o_.timeout - d.last_byte < kQuietMargin;
    }

    // A dump that overlaps a recording stops early by two bytes per sample
    // stored meanwhile; the recording could still run if the dump began
    // within the recording's time (and a margin) after "a".
    bool sent_too_early(const Dump& d) const {
        const std::size_t missing = tools::kDumpBytes - d.bytes.size();
        return !cut_by_timeout(d) && d.first_after_a && *d.first_after_a < tools::kRecordingSeconds + 1.0 && missing % 2 == 0;
    }

    // Why a dump came short when it was not "b" too early, for the message.
    std::string short_reason(const Dump& d) const {
        const std::size_t missing = tools::kDumpBytes - d.bytes.size();
        if (cut_by_timeout(d))
            return "the dump was still coming when the wait ended: a dump takes " + seconds_text(tools::kDumpSeconds) +
                   " on the line, longer through a slow adapter or a busy host; give a longer --timeout";
        if (o_.download_only && missing % 2 == 0)
            return "a dump stops short when \"b\" comes while a recording runs (the power-up one, or one an "
                   "interrupted capture started): wait until LD6 is dark, or bytes were lost on the line, or "
                   "another program on " + o_.port + " read them";
        return "bytes were lost on the line: check the wiring and the ground, and that no other program has " + o_.port +
               " open (one that does not lock it reads bytes meant for this tool)";
    }

    // Messages of this frame start with its label ("frame 3: ").
    void label(std::string text) { label_ = std::move(text); }
    void say(const std::string& text) const { message(io_, label_ + text); }
    std::optional<double> a_sent() const { return a_sent_; }
    std::optional<double> b_sent() const { return b_sent_; }
    const std::string& lost_reason() const { return lost_reason_; }
    bool stopped() const { return stop_ && *stop_; }

private:
    // Waits o_.wait seconds after "a"; the count of bytes that came meanwhile.
    std::size_t pause() {
        std::vector<std::uint8_t> heard;
        for (;;) {
            const double waited = clock_.now() - *a_sent_;
            progress_.show("recording", std::min(waited, o_.wait), o_.wait, "%.1f of %.1f s");
            // Within a microsecond is done: a clock in device time may not
            // move by a step too small to change its seconds.
            if (waited >= o_.wait - kClockStep) return heard.size();
            if (stopped()) interrupted("while the recorder records; nothing written");
            const double slice = std::min(0.1, o_.wait - waited);
            const End end = receive(heard, std::numeric_limits<std::size_t>::max(), slice, slice);
            if (end == End::interrupted) interrupted("while the recorder records; nothing written");
            if (end == End::lost) throw Failure(kFailed, "lost " + o_.port + ": " + lost_reason_);
            if (!heard.empty()) return heard.size();
        }
    }

    End receive(std::vector<std::uint8_t>& into, std::size_t want, double quiet_seconds, double total_seconds,
                const std::function<void(std::size_t)>& progress = {}) {
        return exchange::receive(line_, clock_, stop_, into, want, quiet_seconds, total_seconds, lost_reason_, progress);
    }

    const CaptureOptions& o_;
    Line& line_;
    Clock& clock_;
    const volatile std::sig_atomic_t* stop_;
    const Io& io_;
    Progress& progress_;
    std::string lost_reason_;
    std::optional<double> a_sent_, b_sent_;
    bool line_quiet_ = false;
    std::string label_;
};

// Frame `n`'s file: numbered before the extension when a run takes several.
std::string frame_path(const std::string& path, std::size_t n, bool numbered) {
    if (!numbered) return path;
    char number[24];
    std::snprintf(number, sizeof number, "-%04zu", n);
    const std::size_t dot = tools::extension_dot(path);
    return dot == std::string::npos ? path + number : path.substr(0, dot) + number + path.substr(dot);
}

std::string frame_label(std::size_t n) { return "frame " + std::to_string(n) + ": "; }

enum class FrameEnd { written, flagged, lost };
struct FrameResult {
    FrameEnd end;
    int status;   // as a run of this frame alone would end
};

// One recording: "a" (unless --download-only), "b", the dump, its files.
// Throws Failure for what ends the run (the port, a line that never goes
// quiet, a signal).
FrameResult capture_frame(const CaptureOptions& o, Session& session, const Io& io, std::size_t n, bool numbered,
                          const std::function<void(const FrameReport&)>& report) {
    const std::string output = frame_path(o.output, n, numbered);
    const std::string plot = o.plot.path.empty() ? "" : frame_path(o.plot.path, n, numbered);
    const std::string measure = o.measure.empty() ? "" : frame_path(o.measure, n, numbered);
    session.label(numbered ? frame_label(n) : "");

    if (!o.download_only) session.record();
    Session::Dump d = session.download();
    const std::string came = tools::utc_now_text();

    if (d.bytes.size() < tools::kDumpBytes) {
        if (d.end == End::interrupted) {
            const std::string partial = d.bytes.empty() ? "" : keep_partial(output, d.bytes);
            throw Failure(kInterrupted, "interrupted during the dump" +
                                            (d.bytes.empty() ? std::string()
                                                             : "; kept the " + std::to_string(d.bytes.size()) +
                                                                   " bytes that came, raw, in " + partial) +
                                            "; nothing written to " + output);
        }
        std::string why;
        switch (d.end) {
            case End::quiet: why = "the line stayed quiet for " + plain_seconds(o.quiet_timeout); break;
            case End::time_up: why = plain_seconds(o.timeout) + " passed"; break;
            default: why = "lost " + o.port + ": " + session.lost_reason();
        }
        if (d.bytes.empty()) {
            session.say("no byte came after \"b\" (" + why + "); nothing written. Is the recorder powered and running, "
                        "and the adapter's RX wired to PC10?");
        } else {
            const std::string partial = keep_partial(output, d.bytes);
            std::string text = "only " + std::to_string(d.bytes.size()) + " of " + std::to_string(tools::kDumpBytes) +
                               " bytes came after \"b\"";
            if (session.sent_too_early(d))
                text += ", which reached the recorder before its recording had ended (a dump that overlaps a "
                        "recording stops short): \"b\" was sent too early; give a longer --wait (it was " +
                        seconds_text(o.wait) + ")";
            else if (d.end == End::lost) text += " (" + why + ")";   // the cause is known
            else text += " (" + why + "); " + session.short_reason(d);
            session.say(text + "; kept them, raw, in " + partial + "; nothing written to " + output);
        }
        if (d.end == End::lost) throw Failure(kFailed, "lost " + o.port + ": " + session.lost_reason());
        return {FrameEnd::lost, kFailed};
    }
    if (d.extra > 0) {
        const std::string partial = keep_partial(output, d.bytes);
        session.say("corrupt dump: " + std::to_string(d.extra) + " byte" + (d.extra == 1 ? "" : "s") +
                    " more than the 65536 of a dump came after \"b\" (bytes inserted or repeated on the line, or "
                    "something else sending): the records may be shifted; nothing written to " + output +
                    "; kept all " + std::to_string(d.bytes.size()) + " bytes, raw, in " + partial);
        return {FrameEnd::lost, kBadRecords};
    }
    if (d.end == End::interrupted) throw Failure(kInterrupted, "interrupted after the dump; nothing written");

    const tools::Decoded decoded = tools::decode_dump(d.bytes);
    if (!decoded.bad.empty()) {
        // Such records come only from a corrupt line: an older recording in
        // the output is worth more than them.
        const std::string partial = keep_partial(output, d.bytes);
        session.say(bad_records_text(decoded) + "; nothing written to " + output + "; kept all " +
                    std::to_string(d.bytes.size()) + " bytes, raw, in " + partial +
                    ". Bytes were lost or garbled on the line: check the wiring and the ground.");
        return {FrameEnd::flagged, kBadRecords};
    }
    // Measuring takes longer than writing the file: done only for what shows it
    // (a sigrok session, the plot, the JSON, the table).
    std::optional<analysis::Measurements> measurements;
    auto measured = [&]() -> const analysis::Measurements& {
        if (!measurements) measurements = analysis::measure(decoded.records);
        return *measurements;
    };
    const std::string content = o.format == tools::Format::sr ? analysis::encode(o.format, decoded.records, measured())
                                                              : tools::encode(o.format, decoded.records);
    try {
        tools::write_replacing(output, content);
    } catch (const std::exception& e) {
        // The dump came whole: keep it even when the output cannot be written.
        const std::string failure = e.what();
        std::string partial;
        try {
            partial = keep_partial(output, d.bytes);
        } catch (const std::exception&) {
            throw Failure(kFailed, failure);
        }
        throw Failure(kFailed, failure + "; kept the dump, raw, in " + partial);
    }
    if (!plot.empty()) {
        try {
            tools::write_replacing(plot, analysis::plot(o.plot.kind, decoded.records, tools::plot_info(o.plot, o.port, came), measured()));
        } catch (const std::exception& e) {
            throw Failure(kFailed, e.what());
        }
    }
    if (!measure.empty()) {
        try {
            tools::write_replacing(measure, analysis::json(measured(), output));
        } catch (const std::exception& e) {
            throw Failure(kFailed, e.what());
        }
    }

    if (!o.quiet) {
        const std::string hz = std::to_string(tools::kWholeHzRate) + " Hz";
        const std::string what = o.format == tools::Format::csv   ? "as CSV"
                                 : o.format == tools::Format::wav ? "as WAV (16-bit mono, " + hz + ")"
                                 : o.format == tools::Format::npy ? "as a NumPy array"
                                 : o.format == tools::Format::sr  ? "as a sigrok session (" + hz + ")"
                                                                  : "as the raw dump";
        FILE* summary = report_stream(io, {output, plot, measure});
        std::fprintf(summary, "%s: %s%s recording of %zu samples from %s (dump in %.2f s) written to %s %s%s%s\n",
                    io.program, numbered ? frame_label(n).c_str() : "", o.download_only ? "held" : "new",
                    decoded.records.size(), o.port.c_str(), d.took, output.c_str(), what.c_str(), plot.empty() ? "" : ", plot in ",
                    plot.c_str());
        // A run of frames keeps to a line a frame.
        if (!numbered) std::fputs(analysis::table(measured()).c_str(), summary);
        std::fflush(summary);
    }
    if (report) report({d.bytes, decoded.records, session.a_sent().value_or(-1), session.b_sent().value_or(-1), d.took, measurements});
    return {FrameEnd::written, kOk};
}

}  // namespace

int run_capture(const CaptureOptions& o, const Link& link, const Io& io,
                const std::function<void(const FrameReport&)>& report) {
    const bool numbered = o.frames != 1;
    Progress progress(!o.quiet && (o.progress || io.err_is_terminal), io.err, link.clock);
    Session session(o, link, io, progress);

    if (!numbered) return capture_frame(o, session, io, 1, false, report).status;

    // A run of frames: each is written before the next "a"; one that is
    // lost or flagged is counted and the run goes on.
    std::size_t written = 0, flagged = 0, lost = 0;
    std::optional<double> previous_a;
    double dead_sum = 0, dead_most = 0;
    std::size_t gaps = 0;
    std::optional<Failure> ended;
    for (std::size_t n = 1; o.frames == 0 || n <= o.frames; ++n) {
        try {
            const FrameEnd end = capture_frame(o, session, io, n, true, report).end;
            (end == FrameEnd::written ? written : end == FrameEnd::flagged ? flagged : lost) += 1;
        } catch (const Failure& f) {
            ended = f;
        }
        if (const auto a = session.a_sent(); a && previous_a && *a != *previous_a) {
            // From the end of one recording to the start of the next.
            const double dead = *a - *previous_a - tools::kRecordingSeconds;
            dead_sum += dead;
            dead_most = std::max(dead_most, dead);
            ++gaps;
        }
        previous_a = session.a_sent();
        if (ended) break;
    }
    const bool stopped_by_user = ended && ended->status == kInterrupted;
    if (ended) message(io, frame_label(written + flagged + lost + 1) + ended->what());
    if (!o.quiet) {
        std::string text = std::to_string(written + flagged + lost) + " frame" + (written + flagged + lost == 1 ? "" : "s") +
                           ": " + std::to_string(written) + " written, " + std::to_string(lost) + " lost, " +
                           std::to_string(flagged) + " flagged";
        if (gaps > 0)
            text += "; dead time between recordings " + seconds_text(dead_sum / static_cast<double>(gaps)) +
                    " on average, at most " + seconds_text(dead_most);
        std::fprintf(report_stream(io, {o.output, o.plot.path}), "%s: %s\n", io.program, text.c_str());
    }
    if (ended && !stopped_by_user) return ended->status;
    // Ctrl-C is how a continuous run ends.
    if (stopped_by_user && o.frames != 0) return kInterrupted;
    return lost > 0 ? kFailed : flagged > 0 ? kBadRecords : kOk;
}

int capture_command(int argc, char** argv, const Command& command) {
    const Io& io = command.io;
    CaptureOptions options;
    try {
        options = parse_capture_options(argc, argv);
    } catch (const std::invalid_argument& e) {
        message(io, std::string(e.what()) + "\n(" + io.program + " --help shows the options)");
        return kBadOptions;
    } catch (const std::exception& e) {
        message(io, e.what());
        return kFailed;
    }
    if (options.help || options.version) return kOk;   // the program prints those
    if (options.list_ports) return command.list_ports();
    // A file that cannot be written (a folder that is missing, one without
    // leave to write) is found before the recorder is touched: trouble with
    // a file, as a failed write is.
    try {
        tools::check_writable(frame_path(options.output, 1, options.frames != 1));
        if (!options.plot.path.empty()) tools::check_writable(frame_path(options.plot.path, 1, options.frames != 1));
        if (!options.measure.empty()) tools::check_writable(frame_path(options.measure, 1, options.frames != 1));
    } catch (const std::exception& e) {
        message(io, e.what());
        return kFailed;
    }
    int status = kFailed;
    try {
        const std::unique_ptr<Connection> connection = command.open(options.port);
        status = run_capture(options, connection->link(), io);
    } catch (const Failure& f) {
        message(io, f.what());
        status = f.status;
    } catch (const std::exception& e) {
        message(io, e.what());
    }
    return status;
}

}  // namespace exchange
