// The files a tool writes of a recording with its measurements where they
// have a place: a sigrok session's metadata takes them in a section of its
// own (sigrok reads past it), the plot gets its detail and spectrum panels
// and a box of figures. A NumPy file's header admits only its three keys,
// and CSV, WAV and raw dumps have no place, so those are written as before.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "analysis/measurements.h"
#include "tools/formats.h"
#include "tools/plot.h"

namespace analysis {

std::string encode(tools::Format format, std::span<const std::uint16_t> records, const Measurements& m);

// The "[measurements]" section of a session's metadata: key=value lines,
// each key naming its unit.
std::string session_section(const Measurements& m);

// The panels for a plot: a detail of a few periods of the dominant frequency
// (or the window asked for), the spectrum with the fundamental and harmonics
// marked, and the box's lines.
tools::PlotAnalysis plot_analysis(const Measurements& m, const std::optional<tools::PlotWindow>& asked);
// The plot of `info` with those panels; the whole recording on top.
std::string plot(tools::PlotKind kind, std::span<const std::uint16_t> records, tools::PlotInfo info, const Measurements& m);

}  // namespace analysis
