#include "tools/plot_options.h"

#include <stdexcept>

namespace tools {

bool take_plot_option(Arguments& args, PlotRequest& request) {
    const std::string_view word = args.word();
    if (word == "--plot") {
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
    if (request.path.empty() && (request.window || request.size))
        throw std::invalid_argument(std::string(request.window ? "--plot-window" : "--plot-size") + " without --plot FILE: nothing to draw");
}

PlotInfo plot_info(const PlotRequest& request, std::string source, std::string date) {
    PlotInfo info;
    info.source = std::move(source);
    info.date = std::move(date);
    info.window = request.window;
    if (request.size) info.size = *request.size;
    return info;
}

}  // namespace tools
