// The signals --signal puts on PA2: what amp means for each kind, and the
// default, which a recording taken at any time must not show as a fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "programs.h"
#include "signals/signal_shape.h"
#include "tools/dump_format.h"

namespace {

constexpr double kShapeSamplePeriod = tools::kSamplePeriodSeconds;

struct ShapeSpan {
    double low, high;
};

ShapeSpan shape_span(const std::string& text, double seconds, double step) {
    const board::Signal s = signals::make_signal(signals::parse_signal(text));
    ShapeSpan r{1e9, -1e9};
    for (double t = 0; t < seconds; t += step) {
        r.low = std::min(r.low, s(t));
        r.high = std::max(r.high, s(t));
    }
    return r;
}

// amp is the peak: every kind spans offset - amp to offset + amp.
TEST(SignalShape, AmpIsThePeakForEveryKind) {
    struct Case {
        const char* text;
        double low, high;
    };
    for (const Case& c : {Case{"sine:freq=50,amp=0.5,offset=1", 0.5, 1.5}, Case{"square:freq=50,amp=0.5,offset=1", 0.5, 1.5},
                          Case{"ramp:freq=50,amp=0.5,offset=1", 0.5, 1.5}, Case{"noise:amp=0.5,offset=1", 0.5, 1.5},
                          Case{"mix:freq=50,amp=0.5,offset=1", 0.2, 1.8}}) {
        const ShapeSpan s = shape_span(c.text, 4.0, 1e-5 * std::numbers::sqrt2);   // a step no period shares
        EXPECT_NEAR(s.low, c.low, 2e-3) << c.text;
        EXPECT_NEAR(s.high, c.high, 2e-3) << c.text;
    }
}

// The default drifts slowly with time since power-up, smoothly: between two
// samples it never moves more than its sines can, wherever a recording
// starts (a sawtooth's wrap had shown as a 0.6 V step, a glitch to the eye).
TEST(SignalShape, TheDefaultNeverStepsWhereverARecordingFalls) {
    const board::Signal s = signals::make_signal(signals::SignalShape{});
    const double steepest = 2 * std::numbers::pi * (300 * 1.0 + 0.25 * 0.3) * kShapeSamplePeriod;
    double largest = 0;
    double previous = s(0);
    for (long k = 1; k < static_cast<long>(60 / kShapeSamplePeriod); ++k) {
        const double v = s(static_cast<double>(k) * kShapeSamplePeriod);
        largest = std::max(largest, std::abs(v - previous));
        previous = v;
    }
    EXPECT_LE(largest, steepest);
    EXPECT_GT(largest, 0.9 * 2 * std::numbers::pi * 300 * kShapeSamplePeriod * std::sin(std::numbers::pi / 2));   // it does move
    EXPECT_EQ(signals::describe(signals::SignalShape{}),
              "300 Hz sine of 1 V peak around 1.65 V plus a slow sine of 0.3 V peak over 4 s");
}

// --help, where the options are listed, names the default and each kind.
TEST(SignalShape, HelpDefinesEachKindAndTheDefault) {
    const test_programs::Printed help = test_programs::run_program({QUARNEL_EMU, "--help"});
    ASSERT_EQ(help.status, 0);
    for (const char* said : {"amp (peak V", "sine    a sine", "square  offset+amp", "ramp    a rising sawtooth",
                             "noise   uniform", "mix     the default: a sine (300 Hz, amp 1 V, offset"})
        EXPECT_NE(help.out.find(said), std::string::npos) << said << "\n" << help.out;
}

}  // namespace
