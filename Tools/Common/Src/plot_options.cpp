/*
 * Reads the plot options into a PlotRequest and turns that into the PlotInfo for drawing. A caller
 * offers the current word to take_plot_option(), which reads the option's value too or returns
 * false so that the caller can try the word itself. The options may come in any order, because
 * check_plot_request() looks at how they fit together only after the last word. Bad values end in
 * std::invalid_argument with a message that quotes the text given.
 */
#include "tools/plot_options.h"

#include <cstdio>
#include <stdexcept>

#include "tools/dump_format.h"
#include "tools/number.h"

namespace tools {
namespace {

// "START:END" with START from 0 to below the end of a recording and END
// above START.
PlotWindow parse_plot_window(std::string_view text) {
    const std::string quoted = "\"" + std::string(text) + "\"";
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        throw std::invalid_argument("--plot-window wants START:END in seconds, e.g. 0.5:0.6, not " + quoted);
    const std::optional<double> start = parse_number(text.substr(0, colon)), end = parse_number(text.substr(colon + 1));
    if (!start || !end) throw std::invalid_argument("--plot-window wants START:END in seconds, e.g. 0.5:0.6, not " + quoted);
    const PlotWindow w{*start, *end};
    // Only the start is held to the recording's length; a window may end beyond it, as 3:10 does.
    if (w.start < 0 || w.start >= kRecordingSeconds) {
        char limit[96];
        std::snprintf(limit, sizeof limit, "--plot-window must start from 0 to below %.3f s (the end of a recording), not ",
                      kRecordingSeconds);
        throw std::invalid_argument(limit + quoted);
    }
    // Written as a negation so that a NaN on either side is refused as well as an equal or earlier
    // end.
    if (!(w.end > w.start)) throw std::invalid_argument("--plot-window must end after it starts, not " + quoted);
    return w;
}

// "WIDTHxHEIGHT", each from 320 to 10000.
PlotSize parse_plot_size(std::string_view text) {
    const std::size_t x = text.find('x');
    std::optional<std::int64_t> w, h;
    if (x != std::string_view::npos) {
        w = parse_whole_number(text.substr(0, x), 320, 10000);
        h = parse_whole_number(text.substr(x + 1), 320, 10000);
    }
    // A missing "x" leaves both numbers unset, so it gets the same message as a number that is
    // refused.
    if (!w || !h)
        throw std::invalid_argument("--plot-size wants WIDTHxHEIGHT, each from 320 to 10000, e.g. 1200x960, not \"" + std::string(text) + "\"");
    return {static_cast<int>(*w), static_cast<int>(*h)};
}

}  // namespace

bool take_plot_option(Arguments& args, PlotRequest& request) {
    const std::string_view word = args.word();
    if (word == "--plot") {
        // The path is stored before its extension is checked, so a request must not be used after
        // this throws.
        request.path = args.value();
        const std::optional<PlotKind> kind = plot_kind_of_file(request.path);
        if (!kind) throw std::invalid_argument("--plot draws PNG, SVG or PDF: give a file ending in .png, .svg or .pdf, not \"" + request.path + "\"");
        request.kind = *kind;
    } else if (word == "--plot-window") {
        request.window = parse_plot_window(args.value());
    } else if (word == "--plot-size") {
        request.size = parse_plot_size(args.value());
    } else {
        return false;
    }
    return true;
}

void check_plot_request(const PlotRequest& request) {
    // With both options given and no plot, the message names the window.
    if (request.path.empty() && (request.window || request.size))
        throw std::invalid_argument(std::string(request.window ? "--plot-window" : "--plot-size") + " without --plot FILE: nothing to draw");
}

PlotInfo plot_info(const PlotRequest& request, std::string source, std::string date) {
    PlotInfo info;
    info.source = std::move(source);
    info.date = std::move(date);
    info.window = request.window;
    // Without --plot-size the default size of PlotInfo stays, and size_asked tells that case from
    // a request for the same size.
    if (request.size) info.size = *request.size;
    info.size_asked = request.size.has_value();
    return info;
}

}  // namespace tools
