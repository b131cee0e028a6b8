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
#include <utility>
#include <vector>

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

// What measurements add to a plot: a page of three panels, the whole
// recording, a detail of it and its spectrum, and a box of figures.
struct PlotAnalysis {
    std::optional<PlotWindow> detail;   // what the detail panel spans
    std::string detail_title;           // what it shows, or why it shows no period
    std::vector<double> spectrum_dbfs;  // bins from 0 to the Nyquist frequency
    double spectrum_bin_hz = 0;
    std::string spectrum_title;
    std::optional<double> fundamental_hz;
    std::vector<std::pair<int, double>> harmonics;   // order, and where it lies once folded (Hz)
    std::vector<std::string> box;       // the measurements, a line each
};

struct PlotInfo {
    std::string source;                 // the port, or "emulated board"
    std::string date;                   // when the dump came
    std::optional<PlotWindow> window;   // the whole recording when empty
    PlotSize size;
    bool size_asked = false;            // else a page of panels is drawn taller
    std::optional<PlotAnalysis> analysis;
};

// A page of panels, 1200 by 960 unless a size was asked for.
inline constexpr PlotSize kPanelPageSize{1200, 960};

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

// With analysis: where each panel's plot area lies on the page. The
// spectrum's frame holds dBFS for volts and hertz for seconds.
struct PlotPanels {
    PlotSize page;
    PlotFrame whole, detail, spectrum;
    int box_left, box_top, box_right, box_bottom;
};
PlotPanels plot_panels(const PlotInfo& info, std::size_t records);

// The file's bytes. Records above 12 bits are drawn at full scale.
std::string plot(PlotKind kind, std::span<const std::uint16_t> records, const PlotInfo& info);

// The current time as the title shows it: "2026-12-21 14:02:13 UTC".
std::string utc_now_text();

}  // namespace tools
