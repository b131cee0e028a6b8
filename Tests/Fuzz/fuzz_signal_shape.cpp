// The --signal and --pa1 parser on any text: an error saying what is wrong,
// or a shape whose signal stays within 0 to 3.3 V at every moment of a run.
#include <cmath>
#include <stdexcept>
#include <string>

#include "signals/signal_shape.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    signals::SignalShape shape;
    try {
        shape = signals::parse_signal(text);
    } catch (const std::invalid_argument& e) {
        FUZZ_CHECK(std::string(e.what()).find("signal") != std::string::npos || std::string(e.what()).find("nothing after") != std::string::npos, "%s", e.what());
        return 0;
    }
    FUZZ_CHECK(!signals::describe(shape).empty(), "no description");
    const board::Signal signal = signals::make_signal(shape);
    // Moments of a run of up to 600 device seconds, and the ends.
    for (const double t : {0.0, 1.234e-7, 1e-4, 0.25, 1.0, 3.3, 12.5, 599.99, 600.0}) {
        const double v = signal(t);
        FUZZ_CHECK(std::isfinite(v) && v >= -1e-9 && v <= 3.3 + 1e-9, "\"%s\" at %g s gives %g V", text.c_str(), t, v);
    }
    return 0;
}
