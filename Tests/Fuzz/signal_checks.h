// What the signal-file readers promise of any input: an error naming the
// file, or a signal that stays a voltage the converter can take.
#pragma once

#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>

#include "signals/signal_file.h"
#include "fuzz_check.h"

inline void check_signal_file(const std::string& data) {
    signals::FileSignal f;
    try {
        f = signals::read_signal_file("fuzz-input", data);
    } catch (const std::invalid_argument& e) {
        FUZZ_CHECK(std::string_view(e.what()).starts_with("fuzz-input: "), "%s", e.what());
        return;
    }
    FUZZ_CHECK(f.description.starts_with("fuzz-input"), "%s", f.description.c_str());
    for (const double t : {-1.0, 0.0, 1e-4, 0.0123, 1.0, 3.3, 600.0, 1e9}) {
        const double v = f.signal(t);
        FUZZ_CHECK(std::isfinite(v) && v >= 0 && v <= 3.3, "PA2 at %g s would be %g V", t, v);
    }
}
