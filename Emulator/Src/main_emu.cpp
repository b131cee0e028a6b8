// quarnel-emu: boots the firmware image on the emulated board, records a
// signal on PA2 the way the host program does ("a", a pause, "b") and writes
// the dump as CSV.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "emulator/emulator.h"
#include "emulator/exchange.h"

#ifndef QUARNEL_DEFAULT_ELF
// A build can define this to name its own image; the fallback is a relative path, so it depends on
// the working directory.
#define QUARNEL_DEFAULT_ELF "Quarnel.elf"
#endif

namespace {

// The values are the exit statuses promised in kUsage.
constexpr int kOk = 0, kRunFailed = 1, kBadInput = 2;
constexpr double kCommandAt = 0.1;         // device seconds after power-up: main is long done
constexpr double kDownloadTimeout = 1.5;   // a dump takes about 0.7 s
// From "a" to the last sample stored: the command byte, up to one period to
// the first trigger, then 32768 periods.
constexpr double kShortestPause = 3.28;

// The times, limits and defaults in this text are typed by hand and have to follow kCommandAt,
// kShortestPause and the initialisers in Options.
constexpr const char* kUsage =
    "usage: quarnel-emu [--elf PATH] [--signal SHAPE] [--out FILE.csv] [--seconds S]\n"
    "Boots the firmware on the emulated board with SHAPE on PA2, sends \"a\" 0.1 s\n"
    "after power-up, waits S seconds of device time, sends \"b\" and writes the\n"
    "32768 records of the dump as CSV (sample, seconds, value).\n"
    "  --elf PATH      firmware image (default: the firmware build's Quarnel.elf)\n"
    "  --signal SHAPE  KIND[:key=value,...], KIND sine, square, ramp, noise or mix\n"
    "                  (default mix), keys freq (Hz), amp (V), offset (V), seed;\n"
    "                  e.g. sine:freq=440,amp=1.2,offset=1.65; within 0 to 3.3 V\n"
    "  --out FILE.csv  output file (default recording.csv), replaced only once\n"
    "                  the new one is complete\n"
    "  --seconds S     pause between \"a\" and \"b\", from 3.28 (a recording\n"
    "                  takes 3.277 s) to 600; default 3.3\n"
    "Exit status: 0 done, 1 the run or the write failed, 2 bad options or image.\n";

// The defaults are not run through the checks in parse(), so they must satisfy them as they stand:
// 3.3 s lies above kShortestPause.
struct Options {
    std::string elf = QUARNEL_DEFAULT_ELF;
    emulator::SignalShape signal;
    std::string out = "recording.csv";
    double seconds = 3.3;
    bool help = false;
};

// Throws std::invalid_argument on a bad option, which main() turns into kBadInput. A repeated
// option overrides the earlier one. Parsing goes on after --help, so a bad option behind it is
// still reported.
Options parse(int argc, char** argv) {
    Options o;
    for (int k = 1; k < argc; ++k) {
        std::string_view arg = argv[k];
        std::optional<std::string_view> inline_value;
        // Only the first "=" splits, so "--signal=sine:freq=440" becomes "--signal" with the value
        // "sine:freq=440".
        if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            inline_value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        // Without an inline value this consumes the next argument by advancing k, whatever it
        // looks like, so each option may call it only once.
        auto value = [&]() -> std::string {
            if (inline_value) return std::string(*inline_value);
            if (k + 1 >= argc) throw std::invalid_argument(std::string(arg) + " needs a value");
            return argv[++k];
        };
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--elf") {
            o.elf = value();
        } else if (arg == "--signal") {
            o.signal = emulator::parse_signal(value());
        } else if (arg == "--out") {
            o.out = value();
            if (o.out.empty()) throw std::invalid_argument("--out needs a file name");
        } else if (arg == "--seconds") {
            const std::string v = value();
            char* end = nullptr;
            o.seconds = std::strtod(v.c_str(), &end);
            // *end must be the terminator, so "3.3s" is refused. The range test is negated as a
            // whole because strtod accepts "nan", for which both comparisons are false.
            if (v.empty() || *end != '\0' || !(o.seconds >= kShortestPause && o.seconds <= 600))
                throw std::invalid_argument("--seconds wants device seconds from 3.28 (the length of a recording) to 600, not \"" + v + "\"");
        } else {
            throw std::invalid_argument("unknown option \"" + std::string(arg) + "\"");
        }
    }
    return o;
}

int run(const Options& o) {
    emulator::EmulatorConfig config;
    config.board.pa2 = emulator::make_signal(o.signal);
    // Held in an optional so that construction alone sits inside the try: a failed boot returns
    // kBadInput, while later exceptions reach main() and become kRunFailed.
    std::optional<emulator::Emulator> emu;
    try {
        emu.emplace(o.elf, config);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quarnel-emu: cannot boot %s: %s\n", o.elf.c_str(), e.what());
        return kBadInput;
    }
    board::Board& b = emu->board();
    // The first wait runs to an absolute device time and the second is relative, so with the
    // defaults "b" follows at about 0.1 + 3.3 = 3.4 s.
    emu->run_until_seconds(kCommandAt);
    b.usart3_host_send('a');
    emu->run_for_seconds(o.seconds);
    // Read before the download, so it shows the state at the end of the pause. A lit LED only adds
    // a remark to the final message and does not fail the run.
    const bool still_recording = b.pin_high('D', 15);   // LD6
    const emulator::Download d = emulator::download(*emu, kDownloadTimeout);
    // Returning before write_csv() leaves an earlier output file as it was.
    if (!d.complete()) {
        std::fprintf(stderr, "quarnel-emu: the recorder sent %zu bytes within %.1f s of \"b\", not %d%s; nothing written\n",
                     d.bytes.size(), kDownloadTimeout, emulator::kDumpBytes,
                     emu->ipsr() == emulator::kHardFault || emu->locked_up() ? " (the core sits in a fault)" : "");
        return kRunFailed;
    }
    emulator::write_csv(o.out, emulator::decode_records(d.bytes));
    // Device time from the "b" command to the end of the last byte. back() needs a non-empty list,
    // so this has to stay after the complete() check.
    const double took = b.clock().seconds_at(d.bytes.back().end) - b.clock().seconds_at(d.command);
    // The 65536 in the text is 32768 records of 2 bytes each.
    std::printf("quarnel-emu: recorded PA2 (%s) on the emulated board, \"a\" at %.1f s, \"b\" %.3g s later%s; "
                "65536 bytes in %.3f s; wrote %d samples to %s\n",
                emulator::describe(o.signal).c_str(), kCommandAt, o.seconds,
                still_recording ? " (LD6 still lit: the recording had not ended)" : "", took,
                emulator::kDumpRecords, o.out.c_str());
    return kOk;
}

}  // namespace

// Two try blocks separate the exit statuses: option and output path errors give kBadInput,
// exceptions out of run() give kRunFailed.
int main(int argc, char** argv) {
    Options options;
    try {
        options = parse(argc, argv);
        if (options.help) {
            std::fputs(kUsage, stdout);
            return kOk;
        }
        // Checked ahead of run(), so an unusable output path is reported before any emulation time
        // is spent; --help has already returned by then.
        emulator::check_writable(options.out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quarnel-emu: %s\n(quarnel-emu --help shows the options)\n", e.what());
        return kBadInput;
    }
    try {
        return run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quarnel-emu: %s\n", e.what());
        return kRunFailed;
    }
}
