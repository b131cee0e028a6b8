// The command-line reader the commands share, on any words (the input split
// at NUL bytes): options with values given both ways, flags, numbers and the
// plot options. Bad words end in std::invalid_argument; what is taken keeps
// the ranges the options promise.
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "tools/arguments.h"
#include "tools/dump_format.h"
#include "tools/number.h"
#include "tools/plot_options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first word stands where a program's name would. The input "--quiet", NUL, "--seconds",
    // NUL, "5" gives four words with it; an empty input still gives one empty word after the name.
    std::vector<std::string> words{"quarnel"};
    std::string word;
    for (std::size_t k = 0; k < size && words.size() < 64; ++k) {
        if (data[k] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[k]));
        }
    }
    words.push_back(word);
    // The pointers lead into the strings of words, so that vector must not change while args is in
    // use. The closing null is left out of the count, as in main's argv.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    tools::Arguments args(static_cast<int>(words.size()), argv.data());
    tools::PlotRequest plot;
    try {
        while (args.next()) {
            if (tools::take_plot_option(args, plot)) continue;
            const std::string_view name = args.word();
            if (name == "--seconds") {
                const std::string text = args.value();
                // Text that is no number is passed over. For the rest strtod is the second
                // opinion: it must give the same value and stop at the terminator, so "1.5x" taken
                // as 1.5 would fail here.
                if (const auto v = tools::parse_number(text)) {
                    FUZZ_CHECK(std::isfinite(*v), "\"%s\" read as %g", text.c_str(), *v);
                    char* end = nullptr;
                    FUZZ_CHECK(std::strtod(text.c_str(), &end) == *v && *end == '\0', "\"%s\" is not all number", text.c_str());
                }
            } else if (name == "--quiet") {
                args.flag();
            } else if (args.is_option()) {
                args.unknown();
            }
        }
        // Checked once all words are in, and inside the try so that a refusal here ends the input
        // as a bad word does.
        tools::check_plot_request(plot);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    // A NaN at either end fails too, since its comparisons are false. The window's end has no
    // upper bound here.
    if (plot.window) {
        FUZZ_CHECK(plot.window->start >= 0 && plot.window->start < tools::kRecordingSeconds && plot.window->end > plot.window->start,
                   "window %g:%g", plot.window->start, plot.window->end);
    }
    if (plot.size) {
        FUZZ_CHECK(plot.size->width >= 320 && plot.size->width <= 10000 && plot.size->height >= 320 &&
                       plot.size->height <= 10000,
                   "size %dx%d", plot.size->width, plot.size->height);
    }
    FUZZ_CHECK(plot.path.empty() || tools::plot_kind_of_file(plot.path), "plot %s", plot.path.c_str());
    return 0;
}
