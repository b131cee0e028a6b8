// quarnel-analyze: reads a recording as quarnel-capture or quarnel-emu wrote
// it and prints what it measures of the signal; --measure writes the same as
// JSON, --plot draws it.
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "analysis/measurements.h"
#include "analysis/outputs.h"
#include "analysis/report.h"
#include "tools/arguments.h"
#include "tools/distinct_files.h"
#include "tools/plot_options.h"
#include "tools/recording_file.h"
#include "tools/replacing_file.h"
#include "tools/report_stream.h"
#include "tools/version.h"

namespace {

// These are the process exit codes that kUsage documents, so the two must change together.
constexpr int kOk = 0, kFailed = 1, kBadInput = 2;

// This is a printf format: the %s takes the plot options' help text, and a literal percent sign
// added here would have to be doubled.
constexpr const char* kUsage =
    "usage: quarnel-analyze FILE [--measure FILE.json] [--plot FILE.png] [-q]\n"
    "Measures the recording in FILE, as quarnel-capture and quarnel-emu write it\n"
    "(CSV, WAV, NumPy .npy, sigrok session .sr, or a raw dump .bin or .raw), at\n"
    "the recorder's sampling rate of 84 MHz / 8401: samples, minimum, maximum,\n"
    "mean, RMS and peak-to-peak in codes and volts, samples clipped at 0 or 4095,\n"
    "the dominant frequency, and for a sine its amplitude, offset and phase from\n"
    "a four-parameter sine fit with SINAD, SNR, THD (harmonics 2 to 10, folded\n"
    "below the Nyquist frequency), SFDR and ENOB as IEEE Std 1241 defines them.\n"
    "  --measure FILE.json    also write the measurements as JSON\n"
    "  --window NAME          the spectrum's window: blackman-harris (default),\n"
    "                         hann or rectangular\n"
    "%s"
    "  -q, --quiet            no table on stdout\n"
    "  --help, --version      this text; the release\n"
    "Exit status: 0 measured, 1 a file that cannot be read or written, or is not\n"
    "a recording, 2 bad options.\n";

// An empty measure or plot.path means that output was not asked for, and main tests for exactly
// that.
struct Options {
    std::string file;
    std::string measure;
    tools::PlotRequest plot;
    analysis::Window window = analysis::Window::blackman_harris;
    bool quiet = false, help = false, version = false;
};

// Reads the whole command line before judging it, and reports a bad one by throwing, which main
// turns into exit status 2.
Options parse(int argc, char** argv) {
    Options o;
    tools::Arguments args(argc, argv);
    while (args.next()) {
        const std::string_view arg = args.word();
        if (!args.is_option()) {
            // A second file name fails even beside --help, because the help flag is acted on after
            // the loop.
            if (!o.file.empty()) throw std::invalid_argument("one recording at a time: \"" + o.file + "\" and \"" + std::string(arg) + "\"");
            o.file = arg;
        } else if (arg == "--help" || arg == "-h") o.help = args.flag();
        else if (arg == "--version") o.version = args.flag();
        else if (arg == "-q" || arg == "--quiet") o.quiet = args.flag();
        else if (arg == "--measure") {
            o.measure = args.value();
            // An empty name has to be refused here, as main would take it for no --measure at all
            // and skip the file silently.
            if (o.measure.empty()) throw std::invalid_argument("--measure needs a file name");
        } else if (arg == "--window") {
            const std::string name = args.value();
            const auto w = analysis::window_named(name);
            if (!w) throw std::invalid_argument("--window takes blackman-harris, hann or rectangular, not \"" + name + "\"");
            o.window = *w;
        } else if (!tools::take_plot_option(args, o.plot)) args.unknown();
    }
    // Help and version return before the checks below, so they work without a recording.
    if (o.help || o.version) return o;
    if (o.file.empty()) throw std::invalid_argument("no recording named");
    tools::check_plot_request(o.plot);
    // Both checks run inside parse, so an exception from either counts as bad options, not as a
    // failed measurement.
    tools::check_distinct_files({{"measurements", o.measure}, {"plot", o.plot.path}}, {{"recording", o.file}});
    return o;
}

}  // namespace

// Two try blocks separate the exit codes: an exception while parsing gives 2, one while reading,
// measuring or writing gives 1.
int main(int argc, char** argv) {
    Options o;
    try {
        o = parse(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quarnel-analyze: %s\n(quarnel-analyze --help shows the options)\n", e.what());
        return kBadInput;
    }
    // Help wins when --version is given too.
    if (o.help) {
        std::printf(kUsage, tools::kPlotUsage);
        return kOk;
    }
    if (o.version) {
        std::printf("quarnel-analyze %s\n", tools::kVersion);
        return kOk;
    }
    try {
        // The outputs are checked before the recording is loaded, so a bad path is reported before
        // the work of measuring is done.
        if (!o.measure.empty()) tools::check_writable(o.measure);
        if (!o.plot.path.empty()) tools::check_writable(o.plot.path);
        const tools::RecordingFile r = tools::load_recording(o.file);
        // One set of measurements feeds the JSON, the plot and the table, so their figures come
        // from the same run and window.
        const analysis::Measurements m = analysis::measure(r.records, o.window);
        // The JSON is written first: if the plot then fails, the JSON is already in place, no
        // table is printed and the exit status is 1.
        if (!o.measure.empty()) tools::write_replacing(o.measure, analysis::json(m, o.file));
        if (!o.plot.path.empty())
            tools::write_replacing(o.plot.path, analysis::plot(o.plot.kind, r.records, tools::plot_info(o.plot, o.file, ""), m));
        if (!o.quiet) {
            // The stream for the table is chosen from the output paths, so do not replace it with
            // a fixed stdout.
            FILE* out = tools::report_stream({o.measure, o.plot.path});
            // The temporary strings behind the c_str() calls live until the end of this statement,
            // long enough for fprintf.
            std::fprintf(out, "quarnel-analyze: %s (%s)\n%s", o.file.c_str(), std::string(tools::name_of(r.format)).c_str(),
                         analysis::table(m).c_str());
        }
        return kOk;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quarnel-analyze: %s\n", e.what());
        return kFailed;
    }
}
