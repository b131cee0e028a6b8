// The page of panels as a person sees it, in PNG and as viewers render the
// SVG (librsvg) and the PDF (poppler): the whole recording, a detail whose
// trace is a line and not the solid band the whole recording of a fast sine
// is, and the spectrum with its lines marked; and what the page says of
// signals without a period.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/measurements.h"
#include "analysis/outputs.h"
#include "programs.h"
#include "test_files.h"
#include "tools/dump_format.h"
#include "tools/plot.h"

namespace {

using test_programs::run_program;

// A PNG decoded: the share of a frame's pixels in the trace's blue, and in
// the marks' red.
class Page {
public:
    explicit Page(const std::string& png_file)
        : surface_(cairo_image_surface_create_from_png(png_file.c_str()), cairo_surface_destroy) {
        if (cairo_surface_status(surface_.get()) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("not a PNG: " + png_file);
    }
    int width() const { return cairo_image_surface_get_width(surface_.get()); }
    int height() const { return cairo_image_surface_get_height(surface_.get()); }
    double inked(const tools::PlotFrame& f, bool marks = false) const {
        int ink = 0, all = 0;
        for (int y = f.top + 1; y < f.bottom - 1; ++y)
            for (int x = f.left + 1; x < f.right - 1; ++x, ++all) {
                const unsigned char* row = cairo_image_surface_get_data(surface_.get()) + y * cairo_image_surface_get_stride(surface_.get());
                std::uint32_t px;
                std::memcpy(&px, row + 4 * x, 4);
                const int r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
                ink += marks ? (r > b + 80 && r > g + 60) : (b > r + 60 && b > g + 40);
            }
        return static_cast<double>(ink) / all;
    }

private:
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface_;
};

std::vector<std::uint16_t> recorded(double (*volts_at)(double)) {
    std::vector<std::uint16_t> r(tools::kDumpRecords);
    for (std::size_t k = 0; k < r.size(); ++k)
        r[k] = static_cast<std::uint16_t>(std::clamp(std::floor(volts_at(static_cast<double>(k) * tools::kSamplePeriodSeconds) * 4096 / 3.3), 0.0, 4095.0));
    return r;
}

double sine_300(double t) { return 1.65 + 1.0 * std::sin(2 * std::numbers::pi * 300 * t) + 0.01 * std::sin(2 * std::numbers::pi * 900 * t); }

class PlotPanels : public testing::TestWithParam<tools::PlotKind> {
protected:
    // The page drawn, and rendered to PNG as a viewer of its kind would.
    std::string rendered(const std::vector<std::uint16_t>& records, const tools::PlotInfo& info) {
        const analysis::Measurements m = analysis::measure(records);
        const std::string bytes = analysis::plot(GetParam(), records, info, m);
        const std::string png = (scratch.path() / "page.png").string();
        switch (GetParam()) {
            case tools::PlotKind::png: test_files::write(png, bytes); break;
            case tools::PlotKind::svg: {
                const std::string svg = test_files::write(scratch.path() / "page.svg", bytes).string();
                // Its sizes are in points: at 72 dots an inch a point is a pixel.
                const auto r = run_program({QUARNEL_RSVG_CONVERT, "--dpi-x", "72", "--dpi-y", "72", svg, "-o", png});
                EXPECT_EQ(r.status, 0) << r.out;
                break;
            }
            case tools::PlotKind::pdf: {
                const std::string pdf = test_files::write(scratch.path() / "page.pdf", bytes).string();
                // At 72 dots an inch a point is a pixel.
                const auto r = run_program({QUARNEL_PDFTOPPM, "-r", "72", "-png", "-singlefile", pdf, (scratch.path() / "page").string()});
                EXPECT_EQ(r.status, 0) << r.out;
                break;
            }
        }
        return png;
    }
    const test_files::ScratchDir scratch{"panels"};
};

TEST_P(PlotPanels, ThreePanelsWhoseDetailShowsTheWaveformAsALine) {
    const std::vector<std::uint16_t> records = recorded(sine_300);
    tools::PlotInfo info;
    info.source = "emulated board";
    const Page page(rendered(records, info));
    ASSERT_EQ(page.width(), tools::kPanelPageSize.width);
    ASSERT_EQ(page.height(), tools::kPanelPageSize.height);

    info.analysis = analysis::plot_analysis(analysis::measure(records), std::nullopt);
    const tools::PlotPanels p = tools::plot_panels(info, records.size());
    EXPECT_LT(p.whole.bottom, p.detail.top);
    EXPECT_LT(p.detail.bottom, p.spectrum.top);
    // 985 periods in 766 columns: the whole recording is its envelope.
    EXPECT_GT(page.inked(p.whole), 0.5);
    // Four periods: a line through the samples, a few percent of the frame.
    const double detail = page.inked(p.detail);
    EXPECT_GT(detail, 0.005);
    EXPECT_LT(detail, 0.1);
    EXPECT_NEAR(p.detail.seconds_right, 4 / 300.0, 1e-6);
    // The spectrum: a trace, and the fundamental and the third harmonic marked.
    EXPECT_GT(page.inked(p.spectrum), 0.002);
    EXPECT_LT(page.inked(p.spectrum), 0.1);
    EXPECT_GT(page.inked(p.spectrum, true), 0.0005);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlotPanels, testing::Values(tools::PlotKind::png, tools::PlotKind::svg, tools::PlotKind::pdf),
                         [](const auto& info) {
                             return std::string(info.param == tools::PlotKind::png   ? "png"
                                                : info.param == tools::PlotKind::svg ? "svg"
                                                                                     : "pdf");
                         });

class PlotPanelText : public testing::Test {
protected:
    std::string text_of(const std::vector<std::uint16_t>& records, const tools::PlotInfo& info = {}) {
        const std::string pdf =
            test_files::write(scratch.path() / "page.pdf", analysis::plot(tools::PlotKind::pdf, records, info, analysis::measure(records)))
                .string();
        const auto r = run_program({QUARNEL_PDFTOTEXT, pdf, "-"});
        EXPECT_EQ(r.status, 0) << r.out;
        return r.out;
    }
    const test_files::ScratchDir scratch{"panel-text"};
};

TEST_F(PlotPanelText, ASineGetsItsFiguresInTheBox) {
    const std::string t = text_of(recorded(sine_300));
    for (const char* words : {"The whole recording", "Detail: 4 periods of 300.0000 Hz", "Spectrum, blackman-harris window",
                              "Measurements", "frequency 300.0000 Hz", "amplitude 1.0000 V", "SINAD", "ENOB"})
        EXPECT_NE(t.find(words), std::string::npos) << words << " in\n" << t;
}

TEST_F(PlotPanelText, AFlatLineOrNoiseSaysItHasNoPeriodAndGetsNoSineFigures) {
    const std::vector<std::uint16_t> flat(tools::kDumpRecords, 1234);
    std::vector<std::uint16_t> noise(tools::kDumpRecords);
    std::uint32_t x = 1;
    for (std::uint16_t& v : noise) v = static_cast<std::uint16_t>(1000 + ((x = x * 1664525u + 1013904223u) >> 22));
    for (const std::vector<std::uint16_t>* records : {&flat, static_cast<const std::vector<std::uint16_t>*>(&noise)}) {
        const std::string t = text_of(*records);
        EXPECT_NE(t.find("no period to show"), std::string::npos) << t;
        EXPECT_NE(t.find("no frequency"), std::string::npos) << t;
        EXPECT_EQ(t.find("SINAD"), std::string::npos) << t;
    }
}

double square_50(double t) { return t * 50 - std::floor(t * 50) < 0.5 ? 2.5 : 0.8; }
double ramp_40(double t) { return 0.5 + 2.0 * (t * 40 - std::floor(t * 40)); }

TEST_F(PlotPanelText, ASquareWaveOrARampShowsItsPeriodsAndSaysItIsNoSine) {
    struct Case {
        double (*signal)(double);
        double hz;
    };
    for (const Case& c : {Case{square_50, 50}, Case{ramp_40, 40}}) {
        const std::string t = text_of(recorded(c.signal));
        // A sine fitted to a wave with strong harmonics is off by some ppm.
        const std::size_t at = t.find("Detail: 4 periods of ");
        ASSERT_NE(at, std::string::npos) << t;
        EXPECT_NEAR(std::strtod(t.c_str() + at + 21, nullptr), c.hz, 1e-3) << t;
        // ... so it is given to the digits that hold, not to a tenth of a mHz.
        char shown[32];
        std::snprintf(shown, sizeof shown, "of %.2f Hz", c.hz);
        EXPECT_NE(t.find(shown), std::string::npos) << t;
        EXPECT_NE(t.find("not a sine: its harmonics carry"), std::string::npos) << t;
        EXPECT_EQ(t.find("SINAD"), std::string::npos) << t;
    }
}

TEST_F(PlotPanelText, AWindowAskedForIsTheDetailAndTheWholeRecordingStaysOnTop) {
    tools::PlotInfo info;
    info.window = tools::PlotWindow{0.5, 0.52};
    const std::string t = text_of(recorded(sine_300), info);
    EXPECT_NE(t.find("Detail: 0.5 s to 0.52 s"), std::string::npos) << t;
    EXPECT_NE(t.find("The whole recording"), std::string::npos) << t;
}

}  // namespace
