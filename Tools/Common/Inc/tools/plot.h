// A picture of a recording that a person can read, drawn with cairo: PA2 in
// volts against time, axis titles with units, the sampling rate, the
// capture's date and source in the title, and optionally a time window.
// Where more samples fall on a pixel column than one, the column shows their
// lowest to highest value, so a fast signal reads as its envelope and a
// one-sample glitch still shows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tools {

enum class PlotKind { png, svg, pdf };
// By the file's extension; nothing for other names.
std::optional<PlotKind> plot_kind_of_file(std::string_view path);

struct PlotWindow {   // seconds since the recording's first sample
    double start = 0, end = 0;
};

struct PlotSize {     // pixels for PNG, points for SVG and PDF
    int width = 1200, height = 480;
};

struct PlotInfo {
    std::string source;                 // the port, or "emulated board"
    std::string date;                   // when the dump came
    std::optional<PlotWindow> window;   // the whole recording when empty
    PlotSize size;
};

// Where the waveform lands: the plot area in pixels (or points), with the
// volts at its bottom and top edges and the seconds at its left and right.
struct PlotFrame {
    int left, top, right, bottom;
    double volts_bottom, volts_top;
    double seconds_left, seconds_right;
    // The pixel row a value is drawn on (rows grow downwards).
    int row_of(double volts) const;
};
PlotFrame plot_frame(const PlotInfo& info, std::size_t records);

// The file's bytes. Records above 12 bits are drawn at full scale.
std::string plot(PlotKind kind, std::span<const std::uint16_t> records, const PlotInfo& info);

// The current time as the title shows it: "2026-12-21 14:02:13 UTC".
std::string utc_now_text();

}  // namespace tools
