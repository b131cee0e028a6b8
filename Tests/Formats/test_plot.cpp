// The plot as a person sees it: a PNG, SVG or PDF file of the asked size,
// read back by an image decoder and by poppler, and the pixels of the trace
// where the signal's levels and edges should put them.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "programs.h"
#include "test_files.h"
#include "tools/dump_format.h"
#include "tools/plot.h"
#include "tools/plot_options.h"

namespace fs = std::filesystem;
using test_programs::run_program;

namespace {

// A decoded PNG: which pixels are the trace's blue.
class Picture {
public:
    // Keeps its own copy of the PNG, which the read callback walks through while cairo decodes.
    // The members are initialized before this body runs, so the callback finds bytes_ filled and
    // at_ at 0.
    explicit Picture(const std::string& png) : bytes_(png) {
        surface_.reset(cairo_image_surface_create_from_png_stream(&Picture::read, this));
        // On failure cairo returns a surface in an error state, not a null pointer, so the status
        // has to be asked. The surface is still released when this throws, as surface_ is already
        // built.
        if (cairo_surface_status(surface_.get()) != CAIRO_STATUS_SUCCESS)
            throw std::runtime_error(std::string("not a PNG: ") + cairo_status_to_string(cairo_surface_status(surface_.get())));
    }
    int width() const { return cairo_image_surface_get_width(surface_.get()); }
    int height() const { return cairo_image_surface_get_height(surface_.get()); }

    // Takes pixel coordinates from the top left corner. There is no bounds check: x and y must lie
    // inside the picture.
    bool trace(int x, int y) const {
        // Rows are a stride apart, which may be more than 4 * width bytes.
        const unsigned char* row = cairo_image_surface_get_data(surface_.get()) + y * cairo_image_surface_get_stride(surface_.get());
        std::uint32_t px;
        // Cairo keeps a pixel as one 32-bit number in the machine's byte order, with red in bits
        // 16 to 23. Copying it into an integer makes the shifts below right on either byte order.
        std::memcpy(&px, row + 4 * x, 4);
        const int r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
        // A grey has equal parts and fails both tests, while 30, 100, 200 passes: 200 > 90 and 200
        // > 140.
        return b > r + 60 && b > g + 40;   // blue, not the grey of the grid and text
    }
    // The trace's rows in one column, top to bottom.
    std::vector<int> trace_rows(int x, const tools::PlotFrame& f) const {
        std::vector<int> rows;
        // Only the rows of the plot's frame are looked at, bottom excluded. Rows grow downwards,
        // so the first one returned is the highest voltage in the column.
        for (int y = f.top; y < f.bottom; ++y)
            if (trace(x, y)) rows.push_back(y);
        return rows;
    }

private:
    // Cairo's read callback must fill the whole length or report an error; there is no short read.
    // That is why a request past the end fails without copying anything.
    static cairo_status_t read(void* self, unsigned char* data, unsigned int length) {
        auto* p = static_cast<Picture*>(self);
        if (p->at_ + length > p->bytes_.size()) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, p->bytes_.data() + p->at_, length);
        p->at_ += length;
        return CAIRO_STATUS_SUCCESS;
    }
    std::string bytes_;
    std::size_t at_ = 0;
    // The deleter hands the surface back to cairo, and the unique_ptr makes a Picture impossible
    // to copy.
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface_{nullptr, cairo_surface_destroy};
};

constexpr std::uint16_t kLow = 806, kHigh = 3289;   // 0.65 V and 2.65 V

// A square wave of `half` samples per level over a whole recording.
std::vector<std::uint16_t> square(std::size_t half) {
    std::vector<std::uint16_t> r(tools::kDumpRecords);
    // Starts high: with half = 100, samples 0 to 99 are high and 100 to 199 low. half must not be
    // 0.
    for (std::size_t k = 0; k < r.size(); ++k) r[k] = (k / half) % 2 ? kLow : kHigh;
    return r;
}

// Leaves the window unset. The source and date are fixed because the PDF test searches for them in
// the title.
tools::PlotInfo info(int width = 1200, int height = 480) {
    tools::PlotInfo i;
    i.source = "/dev/ttyUSB0";
    i.date = "2026-12-21 14:02:13 UTC";
    i.size = {width, height};
    return i;
}

class PlotFile : public ::testing::Test {
protected:
    std::string file(const std::string& name, const std::string& bytes) {
        return test_files::write(scratch.path() / name, bytes).string();
    }
    const test_files::ScratchDir scratch{"plot"};
};

// PNG sizes are in pixels; PDF and SVG take the same numbers as points, so 640 x 360 must come
// back as 640 x 360 pts and as 640pt by 360pt.
TEST_F(PlotFile, PngSvgAndPdfAreValidFilesOfTheAskedSize) {
    const std::vector<std::uint16_t> records = square(100);
    for (const tools::PlotSize size : {tools::PlotSize{}, tools::PlotSize{640, 360}, tools::PlotSize{2000, 900}}) {
        const std::string at = std::to_string(size.width) + "x" + std::to_string(size.height);
        const Picture png(tools::plot(tools::PlotKind::png, records, info(size.width, size.height)));
        EXPECT_EQ(png.width(), size.width) << at;
        EXPECT_EQ(png.height(), size.height) << at;

        const std::string pdf = file("rec.pdf", tools::plot(tools::PlotKind::pdf, records, info(size.width, size.height)));
        const auto shown = run_program({QUARNEL_PDFINFO, pdf});
        ASSERT_EQ(shown.status, 0) << shown.out;
        // These searches include the padding pdfinfo puts after its labels, so they depend on its
        // column layout.
        EXPECT_NE(shown.out.find("Pages:           1\n"), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find("Page size:       " + std::to_string(size.width) + " x " + std::to_string(size.height) + " pts"),
                  std::string::npos) << shown.out;

        const std::string svg = file("rec.svg", tools::plot(tools::PlotKind::svg, records, info(size.width, size.height)));
        const auto parsed = run_program({QUARNEL_PYTHON3, "-c",
                                         "import sys, xml.etree.ElementTree as E\n"
                                         "r = E.parse(sys.argv[1]).getroot()\n"
                                         "print(r.tag, r.get('width'), r.get('height'))\n",
                                         svg});
        // ElementTree writes a tag with its namespace in braces. If the file does not parse, this
        // line is not printed and the comparison fails, so the status needs no check of its own.
        EXPECT_EQ(parsed.out, "{http://www.w3.org/2000/svg}svg " + std::to_string(size.width) + "pt " +
                                  std::to_string(size.height) + "pt\n");
    }
}

TEST_F(PlotFile, PdfTitleAndAxesSayWhatWhenWhereAndInWhichUnits) {
    tools::PlotInfo i = info();
    // The window is 20 ms long, and the time axis is then labelled in ms: 510 in the list below is
    // the label at its middle, 0.51 s.
    i.window = tools::PlotWindow{0.5, 0.52};
    const std::string pdf = file("rec.pdf", tools::plot(tools::PlotKind::pdf, square(100), i));
    // The dash sends the extracted text to standard output, where run_program collects it.
    const auto text = run_program({QUARNEL_PDFTOTEXT, pdf, "-"});
    ASSERT_EQ(text.status, 0) << text.out;
    for (const char* words : {"Quarnel recording of PA2, 2026-12-21 14:02:13 UTC, /dev/ttyUSB0", "9998.8 samples/s",
                              "showing 0.5 s to 0.52 s", "time since the first sample (ms)", "PA2 (V)", "510"})
        EXPECT_NE(text.out.find(words), std::string::npos) << words << " in\n" << text.out;
}

TEST_F(PlotFile, EnvelopeOfASquareWaveSpansItsTwoLevels) {
    const tools::PlotInfo i = info();
    // Gives the pixel area and the volts-to-row mapping, so no margins are written into the test.
    // It must get the same info and record count as the plot, or the rows looked at would be the
    // wrong ones.
    const tools::PlotFrame f = tools::plot_frame(i, tools::kDumpRecords);
    const int high = f.row_of(tools::volts(kHigh)), low = f.row_of(tools::volts(kLow));
    // Makes sure the two levels lie more than 100 rows apart, so that a column on one level cannot
    // be mistaken for one that spans both.
    ASSERT_LT(high + 100, low);
    // 1 kHz: every column holds several periods and spans both levels.
    // 50 Hz: about 30 samples a column, 100 a level: a column holds one
    // level or an edge between them, and the edges are 327 in 3.28 s.
    struct Case {
        std::size_t half;
        // Bounds on the number of columns that reach both levels. For half = 5 both are the
        // frame's width, so no column may miss a level. For half = 100 the level changes at
        // samples 100, 200 and so on to 32700, which makes 327 edges.
        int least_edges, most_edges;
    } cases[] = {{5, f.right - f.left, f.right - f.left}, {100, 327, 328}};
    for (const Case& c : cases) {
        const Picture png(tools::plot(tools::PlotKind::png, square(c.half), i));
        int spanning = 0;
        for (int x = f.left; x < f.right; ++x) {
            const std::vector<int> rows = png.trace_rows(x, f);
            // Has to stop the test here, since front() and back() need at least one row.
            ASSERT_FALSE(rows.empty()) << "column " << x;
            // Exact rows are compared, so the trace must be one pixel row thick at a level and lie
            // where row_of puts it.
            const bool at_high = rows.front() == high, at_low = rows.back() == low;
            // Drawn solid from its top to its bottom row: one span, no gaps.
            EXPECT_EQ(rows.back() - rows.front() + 1, static_cast<int>(rows.size())) << "column " << x;
            // A column that does not span both levels must be a single row on one of them. A line
            // ending part of the way between the levels fails.
            if (at_high && at_low) ++spanning;
            else EXPECT_TRUE(rows.size() == 1 && (rows[0] == high || rows[0] == low)) << "column " << x << " rows "
                                                                                     << rows.front() << ".." << rows.back();
        }
        EXPECT_GE(spanning, c.least_edges) << "half period " << c.half;
        EXPECT_LE(spanning, c.most_edges) << "half period " << c.half;
    }
}

TEST_F(PlotFile, OneSampleGlitchInAWholeRecordingStillShows) {
    std::vector<std::uint16_t> flat(tools::kDumpRecords, kLow);
    // One sample in 32768 is far less than a column's share, so a plot that skipped or averaged
    // samples would lose it.
    flat[12345] = 4095;
    const tools::PlotInfo i = info();
    const tools::PlotFrame f = tools::plot_frame(i, flat.size());
    const Picture png(tools::plot(tools::PlotKind::png, flat, i));
    // Columns with more than one trace row. The flat line takes up one row, so only the glitch can
    // add a column here.
    std::vector<int> tall;
    for (int x = f.left; x < f.right; ++x)
        if (png.trace_rows(x, f).size() > 1) tall.push_back(x);
    // The glitch's column, and the next that joins back to the flat line.
    const int x = f.left + static_cast<int>(12345.0 / tools::kDumpRecords * (f.right - f.left));
    ASSERT_FALSE(tall.empty());
    EXPECT_LE(tall.size(), 2u);
    // One column of leeway, as the plot may round the sample's position differently from the line
    // above.
    EXPECT_NEAR(tall.front(), x, 1);
    // The spike must reach the row of 4095 itself, not merely stick out of the line.
    EXPECT_EQ(png.trace_rows(tall.front(), f).front(), f.row_of(tools::volts(4095)));
}

TEST_F(PlotFile, WindowShowsOnlyItsPartOfTheRecording) {
    // Low up to 0.5 s, high after; a window from 0.45 s to 0.55 s shows the
    // step halfway across.
    std::vector<std::uint16_t> step(tools::kDumpRecords, kLow);
    // Sample 5000 is taken at about 0.50006 s, so the step falls in the middle of the window to
    // within a pixel or so.
    for (std::size_t k = 5000; k < step.size(); ++k) step[k] = kHigh;
    tools::PlotInfo i = info();
    i.window = tools::PlotWindow{0.45, 0.55};
    const tools::PlotFrame f = tools::plot_frame(i, step.size());
    const Picture png(tools::plot(tools::PlotKind::png, step, i));
    const int middle = (f.left + f.right) / 2, high = f.row_of(tools::volts(kHigh)), low = f.row_of(tools::volts(kLow));
    // Looks at every seventh column and keeps 5 columns away from the frame's sides.
    for (int x = f.left + 5; x < f.right - 5; x += 7) {
        const std::vector<int> rows = png.trace_rows(x, f);
        ASSERT_FALSE(rows.empty()) << "column " << x;
        if (std::abs(x - middle) < 4) continue;   // the edge itself
        const int level = x < middle ? low : high;
        // Both the top and the bottom row must be near the level, so a column stretched towards
        // the other level fails.
        EXPECT_LE(std::abs(rows.front() - level), 2) << "column " << x;
        EXPECT_LE(std::abs(rows.back() - level), 2) << "column " << x;
    }
}

struct BadPlotOption {
    const char* name;
    // What follows the program's name on the command line.
    std::vector<const char*> words;
    // A part of the expected error text, not the whole of it.
    const char* message;
};

TEST(PlotOptions, BadValuesAreRefusedWithWhatIsWrong) {
    const BadPlotOption cases[] = {
        {"NotAPicture", {"--plot", "rec.csv"}, "--plot draws PNG, SVG or PDF"},
        {"WindowWithoutColon", {"--plot", "a.png", "--plot-window", "0.5"}, "wants START:END"},
        {"WindowBackwards", {"--plot", "a.png", "--plot-window", "0.6:0.5"}, "must end after it starts"},
        {"WindowPastTheRecording", {"--plot", "a.png", "--plot-window", "3.3:3.4"}, "below 3.277 s"},
        {"WindowNegative", {"--plot", "a.png", "--plot-window", "-1:0.5"}, "must start from 0"},
        {"SizeTooSmall", {"--plot", "a.png", "--plot-size", "100x100"}, "each from 320 to 10000"},
        {"SizeNotTwoNumbers", {"--plot", "a.png", "--plot-size", "800"}, "wants WIDTHxHEIGHT"},
        {"SizeTooLarge", {"--plot", "a.png", "--plot-size", "800x10001"}, "each from 320 to 10000"},
        {"SizeOfPartPixels", {"--plot", "a.png", "--plot-size", "800.5x600"}, "wants WIDTHxHEIGHT"},
        {"WindowWithoutPlot", {"--plot-window", "0:1"}, "--plot-window without --plot FILE"},
    };
    for (const BadPlotOption& c : cases) {
        // Built like main's argv, with the program's name first. The casts only fit that type: the
        // words are string literals and must not be written to.
        std::vector<char*> argv{const_cast<char*>("tool")};
        for (const char* w : c.words) argv.push_back(const_cast<char*>(w));
        tools::Arguments args(static_cast<int>(argv.size()), argv.data());
        tools::PlotRequest request;
        try {
            while (args.next()) ASSERT_TRUE(tools::take_plot_option(args, request)) << c.name;
            // Runs after the last word, because --plot may come after --plot-window: only then is
            // it certain that it was left out. The refusal may come from here or from the loop, so
            // both are inside the try.
            tools::check_plot_request(request);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << c.name << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

// Covers a value joined by an equals sign and one given as the next word, and an extension in
// capitals.
TEST(PlotOptions, GoodValuesAreTaken) {
    const char* words[] = {"tool", "--plot", "out/REC.PDF", "--plot-window=0.5:0.52", "--plot-size", "800x600"};
    // The count must match the number of words above, the program's name included.
    tools::Arguments args(6, const_cast<char**>(words));
    tools::PlotRequest request;
    while (args.next()) ASSERT_TRUE(tools::take_plot_option(args, request)) << args.word();
    EXPECT_EQ(request.path, "out/REC.PDF");
    EXPECT_EQ(request.kind, tools::PlotKind::pdf);
    // Stops the test before an empty optional is read through.
    ASSERT_TRUE(request.window);
    // Exact comparison works because the text and the literal both round to the nearest double.
    EXPECT_EQ(request.window->start, 0.5);
    EXPECT_EQ(request.window->end, 0.52);
    ASSERT_TRUE(request.size);
    EXPECT_EQ(request.size->width, 800);
    EXPECT_EQ(request.size->height, 600);
}

}  // namespace
