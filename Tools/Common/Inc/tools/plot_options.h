// The plot options both commands take: --plot FILE, --plot-window and
// --plot-size, read the same way and described with the same words.
#pragma once

#include <optional>
#include <string>

#include "tools/arguments.h"
#include "tools/plot.h"

namespace tools {

struct PlotRequest {
    std::string path;                   // empty: no plot
    PlotKind kind = PlotKind::png;
    std::optional<PlotWindow> window;
    std::optional<PlotSize> size;
};

inline constexpr const char* kPlotUsage =
    "  --plot FILE            also draw the waveform, as PNG, SVG or PDF by the\n"
    "                         extension of FILE\n"
    "  --plot-window START:END  the detail panel shows START to END seconds after\n"
    "                         the first sample, e.g. 0.5:0.52\n"
    "  --plot-size WxH        the picture's size, pixels for PNG and points for\n"
    "                         SVG and PDF (default 1200x960)\n";

// Takes the current word when it is one of the plot options; false for others.
// Throws std::invalid_argument for a bad value: a FILE not named .png, .svg
// or .pdf, a window that does not start from 0 to below the end of a
// recording or does not end after its start, a size outside 320 to 10000.
bool take_plot_option(Arguments& args, PlotRequest& request);

// Once all words are read: a window or size without a plot to draw is refused.
void check_plot_request(const PlotRequest& request);

// PlotInfo for a request.
PlotInfo plot_info(const PlotRequest& request, std::string source, std::string date);

}  // namespace tools
