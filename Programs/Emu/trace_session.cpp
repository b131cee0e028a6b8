/*
 * Takes the trace options into a TraceRequest and writes the trace of one emulator run.
 * parse_trace_option fills the request an option at a time, check judges it once they are all
 * read, and a TraceSession then lives across the run. Its constructor chains the board to a
 * BoardTrace, whose chunks go to a ReplacingFile, and hooks the emulator's exceptions to it;
 * finish, or failing that the destructor, unhooks, commits and reports. The partial file's name
 * sits in one global for the signal handler, so one session at a time can be guarded.
 */
#include "trace_session.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "chip/recorder.h"
#include "emulator/emulator.h"
#include "tools/number.h"
#include "tools/replacing_file.h"
#include "trace/board_trace.h"

namespace emu {
namespace {

namespace fs = std::filesystem;

// Text that is no number fails like one out of range, and the message names the option it came
// with.
double seconds_value(std::string_view option, const std::string& text) {
    const std::optional<double> v = tools::parse_number(text);
    if (!v || *v < 0 || *v > 1e6)
        throw std::invalid_argument(std::string(option) + " wants device seconds from 0 to 1e6, not \"" + text + "\"");
    return *v;
}

// A run stopped by Ctrl-C or SIGTERM where nobody else handles them (the
// pseudo-terminal mode does, and ends the trace properly) leaves no partial
// file behind: the old trace stays, as when the options were bad.
// "0.3 MB", "41 kB", "812 bytes": a small trace is not "0.0 MB".
std::string size_text(std::uint64_t bytes) {
    // The units are decimal and MB starts at a full million: 1000000 gives "1.0 MB", 300000 gives
    // "300 kB".
    char text[32];
    if (bytes >= 1000000) std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    else if (bytes >= 1000) std::snprintf(text, sizeof text, "%.0f kB", static_cast<double>(bytes) / 1e3);
    else std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    return text;
}

// A path as the shell takes it back: quoted when it holds anything but
// letters, digits and the usual punctuation of file names.
std::string shell_word(const std::string& word) {
    // An empty word is not plain: unquoted it would vanish from the command line, so it comes back
    // as ''.
    const bool plain = !word.empty() && word.find_first_not_of(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-./+,:=@%") == std::string::npos;
    if (plain) return word;
    std::string q = "'";
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped one and opens it again: it's becomes 'it'\''s'.
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A fixed array, not a std::string, so that the handler can read it without allocating or locking.
// Empty means there is nothing to remove.
char g_partial[4096];
// Calls only what a signal handler may call. With the default action restored, the signal raised
// again ends the process, so its parent sees a death by that signal and not an ordinary exit.
extern "C" void drop_partial(int signal_number) {
    if (g_partial[0] != '\0') ::unlink(g_partial);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// The name is copied before a handler is set, so drop_partial cannot find half of it. A path that
// does not fit with its final zero gets no guard.
void guard_partial(const std::string& path) {
    if (path.size() >= sizeof g_partial) return;
    std::memcpy(g_partial, path.c_str(), path.size() + 1);
    for (const int s : {SIGINT, SIGTERM}) {
        struct sigaction now {};
        // Only a default action is replaced. Where the pseudo-terminal mode catches these signals,
        // or they are ignored, that stays.
        if (sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) ::signal(s, drop_partial);
    }
}

// The reverse order of guard_partial: handlers off first, then the name. A handler that someone
// set after the guard is not drop_partial and is left in place.
void unguard_partial() {
    for (const int s : {SIGINT, SIGTERM}) {
        struct sigaction now {};
        if (sigaction(s, nullptr, &now) == 0 && now.sa_handler == drop_partial) ::signal(s, SIG_DFL);
    }
    g_partial[0] = '\0';
}

}  // namespace

const char* const kTraceUsage =
    "  --trace FILE.vcd  also write a Value Change Dump of the pins (PA0, PC10,\n"
    "                  PC11, PD12..PD15, named by what they carry, e.g.\n"
    "                  PC10_USART3_TX) and of the interrupts, handler mode and\n"
    "                  PA2's voltage at each conversion, in device time from\n"
    "                  power-up, 1 ps a unit; and FILE.gtkw, a GTKWave view\n"
    "  --trace-from S, --trace-to S  only that window of device seconds\n"
    "  --trace-pins LIST  only these signals, e.g. PC10,PC11,PD15\n";

bool parse_trace_option(tools::Arguments& args, TraceRequest& r) {
    const std::string_view arg = args.word();
    if (arg == "--trace") {
        r.file = args.value();
        if (r.file.empty()) throw std::invalid_argument("--trace needs a file name");
    } else if (arg == "--trace-from") {
        r.from_seconds = seconds_value(arg, args.value());
    } else if (arg == "--trace-to") {
        r.to_seconds = seconds_value(arg, args.value());
    } else if (arg == "--trace-pins") {
        r.signals = trace::parse_signal_list(args.value());
    } else {
        // No value has been read and the request is as it was.
        return false;
    }
    return true;
}

void check(const TraceRequest& r) {
    if (r.file.empty()) {
        // A --trace-from of 0 equals the default and passes without a file; a --trace-to of 0 is
        // still noticed, since the optional then holds a value.
        if (r.from_seconds > 0 || r.to_seconds || !r.signals.empty())
            throw std::invalid_argument("--trace-from, --trace-to and --trace-pins need --trace FILE.vcd");
        return;
    }
    // Equal ends are refused too: from 2 to 2 is an empty window.
    if (r.to_seconds && *r.to_seconds <= r.from_seconds)
        throw std::invalid_argument("--trace-to must lie after --trace-from");
    tools::check_writable(r.file);
}

TraceSession::TraceSession(emulator::Emulator& emulator, const TraceRequest& request)
    : emulator_(emulator), request_(request) {
    // A Ctrl-C between the partial file's creation and its guard would leave
    // the file behind: hold the signals until the guard is set.
    sigset_t stops, before;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    // The old mask is kept in `before` and put back on both ways out, so signals the caller had
    // blocked stay blocked. A Ctrl-C that came meanwhile is delivered at that point, with the
    // guard already set.
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    try {
        file_ = std::make_unique<tools::ReplacingFile>(request.file);
        guard_partial(file_->partial_path());
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    trace::TraceOptions options;
    options.from_seconds = request.from_seconds;
    options.to_seconds = request.to_seconds;
    options.signals = request.signals;
    tools::ReplacingFile& file = *file_;
    // The trace writes through a reference to *file_, so the file must outlive it: file_ is
    // declared before trace_, and finish resets trace_ first.
    trace_ = std::make_unique<trace::BoardTrace>(emulator.board(), [&file](std::string_view chunk) { file.write(chunk); },
                                                 std::move(options));
    trace::BoardTrace& t = *trace_;
    emulator.on_exception([&t](const emulator::ExceptionEvent& e, int context) { t.core_context(e.at, context); });
}

TraceSession::~TraceSession() {
    // finish has already run, or got far enough to let go of the trace; a second call would throw.
    if (!trace_) return;
    try {
        finish();
    } catch (...) {
        // The file could not be written; nothing is left behind.
    }
}

std::string TraceSession::finish() {
    if (!trace_) throw std::logic_error("the trace is finished already");
    // Guarded until the file is in place: a Ctrl-C while the end is written
    // leaves no partial file either.
    struct Unguard {
        ~Unguard() { unguard_partial(); }
    } unguard;
    // The hook holds a reference to *trace_, so it must go before the trace does.
    emulator_.on_exception({});
    const double end = emulator_.board().seconds();
    trace_->finish();
    const std::uint64_t bytes = trace_->bytes_written();
    trace_.reset();
    // Asked now because file_ is gone after the commit.
    const bool in_place = file_->partial_path().empty();   // a pipe or device
    file_->commit();
    file_.reset();
    char line[512];
    // A run that ended at 3.2 s with --trace-to 5 is reported up to 3.2 s.
    const double to = request_.to_seconds ? std::min(*request_.to_seconds, end) : end;
    if (request_.from_seconds >= end) {
        std::snprintf(line, sizeof line, "the run ended at %.6g s, before --trace-from %.6g s: %s holds the values at the end only",
                      end, request_.from_seconds, request_.file.c_str());
    } else {
        std::snprintf(line, sizeof line, "wrote a trace of %.6g s to %.6g s of device time to %s (%s)",
                      request_.from_seconds, to, request_.file.c_str(), size_text(bytes).c_str());
    }
    std::string said = line;
    // The view's end is kept from lying before its start: --trace-from 3 in a run that ended at 2
    // s gives 3 to 3. A pipe or device gets no view.
    if (!in_place) said += save_file(std::max(request_.from_seconds, 0.0), std::max(to, request_.from_seconds));
    return said;
}

// FILE.gtkw beside FILE.vcd, unless one is there that GTKWave saved (a view
// someone arranged), which stays; and the command that decodes the serial line.
std::string TraceSession::save_file(double from, double to) const {
    const fs::path trace_path(request_.file);
    fs::path save = trace_path;
    save.replace_extension(".gtkw");
    // A trace itself named x.gtkw would be overwritten by its view, which therefore becomes
    // x.gtkw.gtkw.
    if (save == trace_path) save += ".gtkw";
    std::string said;
    std::error_code ec;
    const bool exists = fs::exists(save, ec);
    std::string first;
    if (exists) {
        std::ifstream in(save);
        std::getline(in, first);
    }
    // Only a file whose first line is the marker is replaced. One that cannot be read leaves
    // `first` empty and counts as someone else's.
    if (exists && first != trace::kGtkwaveMarker) {
        said = "\nquarnel-emu: kept " + save.string() + " as it was: quarnel-emu did not write it (remove it for a fresh one)";
    } else {
        std::string absolute = fs::absolute(trace_path, ec).lexically_normal().string();
        if (ec) absolute = request_.file;
        // The trace is in place by now, so a failure here becomes a line for the user and not an
        // exception.
        try {
            tools::write_replacing(save.string(), trace::gtkwave_save_file(absolute, request_.signals,
                                                                       from, to));
            said = "\nquarnel-emu: GTKWave's view of it: gtkwave " + shell_word(save.string());
        } catch (const std::exception& e) {
            said = std::string("\nquarnel-emu: no GTKWave save file: ") + e.what();
        }
    }
    const bool tx = request_.signals.empty() ||
                    std::find(request_.signals.begin(), request_.signals.end(), "PC10_USART3_TX") != request_.signals.end();
    // The command needs the transmit pin in the trace; an empty list means all signals. The rate
    // is rounded to an integer because std::to_string of a double would add six decimals.
    if (tx)
        said += "\nquarnel-emu: the serial line from it: sigrok-cli -I vcd:downsample=100000 -i " + shell_word(request_.file) +
                " -P uart:rx=PC10_USART3_TX:baudrate=" +
                std::to_string(std::lround(chip::recorder::kLineBitsPerSecond)) + " -A uart=rx-data";
    return said;
}

}  // namespace emu
