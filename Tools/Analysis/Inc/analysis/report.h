// The measurements as people and scripts read them: a short table for a
// tool's summary, and JSON (each figure under a name that carries its unit;
// what could not be measured is null beside the reason).
#pragma once

#include <string>

#include "analysis/measurements.h"

namespace analysis {

// The dominant frequency with the digits it holds to: a sine's fit to far
// below 0.1 mHz; a wave with strong harmonics pulls the fit by a few ppm.
std::string frequency_text(const Measurements& m);

// Lines of "name  value", each ending in a newline.
std::string table(const Measurements& m);
// Lines for a small box: frequency, amplitude, offset and the figures of merit.
std::string box_lines(const Measurements& m);
// One JSON object; `source` names what was measured.
std::string json(const Measurements& m, const std::string& source);

}  // namespace analysis
