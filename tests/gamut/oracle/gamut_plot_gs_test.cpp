// Ghostscript renders the slice plot: the contours' dark pixels lie where the page transform of
// the axes puts them, and the plot's bytes do not change under a comma-decimal locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kro311/gamut/boundary/gamut_plot.h"
#include "tests/core/temp_folder.h"
#include "tests/gamut/gamut_fixture.h"

namespace kro {
namespace {

using test::GamutTest;

// Looks the tool up on the PATH through the shell. A missing tool returns false, so the caller
// skips, but where CI is "true" a failure is recorded first and the skip cannot hide it.
bool HaveTool(const char* tool) {
    if (std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0)
        return true;
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") ADD_FAILURE() << tool << " is missing";
    return false;
}

// Two pixels per PostScript point (144 / 72), so the page comes out 1190 x 1684 pixels.
constexpr int32_t kDotsPerInch = 144;
constexpr double kPageWidth = 595, kPageHeight = 842; // points

struct Gray {
    int32_t width = 0, height = 0;
    // One byte per pixel, row by row from the top of the page; 0 is black and 255 white.
    std::vector<uint8_t> pixels;
    // The darkest pixel within two pixels of (row, column).
    int32_t DarkestNear(int32_t row, int32_t column) const {
        // A window wholly off the page stays at 255 and so reads as blank paper.
        int32_t darkest = 255;
        for (int32_t r = row - 2; r <= row + 2; ++r)
            for (int32_t c = column - 2; c <= column + 2; ++c)
                if (r >= 0 && c >= 0 && r < height && c < width)
                    darkest = std::min<int32_t>(darkest, pixels[size_t(r * width + c)]);
        return darkest;
    }
};

// A wrong magic number, a missing file or a short raster all give width and height 0, which the
// caller tests.
Gray ReadPgm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    Gray g;
    int32_t maximum = 0;
    in >> magic;
    in >> std::ws;
    while (in.peek() == '#') { // comment lines, such as the producer's
        std::string comment;
        std::getline(in, comment);
    }
    in >> g.width >> g.height >> maximum;
    // Exactly one whitespace byte separates the header from the raster. Skipping with std::ws here
    // could swallow leading pixels whose values happen to be whitespace codes.
    in.get();
    g.pixels.resize(size_t(g.width) * size_t(g.height));
    in.read(reinterpret_cast<char*>(g.pixels.data()), std::streamsize(g.pixels.size()));
    if (magic != "P5" || !in) g.width = g.height = 0;
    return g;
}

class GamutPlotOracleTest : public GamutTest {
  protected:
    void SetUp() override {
        GamutTest::SetUp();
        ASSERT_EQ(MakeBoundary(&b_, 2, kGamutIntegerPoints, 1), 0);
        // A square around the origin, then a smaller one only at positive a*, negative b*. That
        // asymmetry lets a swapped or mirrored axis show up as misplaced ink.
        AddContour(&b_, {{-45, -45}, {-45, 45}, {45, 45}, {45, -45}}, true);
        AddContour(&b_, {{15, -25}, {15, -5}, {35, -5}, {35, -25}}, true);
    }
    void TearDown() override { ReleaseObject(&b_, b_.context); }
    void WritePlot(std::FILE* stream) {
        WritePlotHeader(stream);
        WritePlotAxes(50.0f, "slice (L* 50)", stream);
        WritePlotContours(&b_, 1.0f, stream);
        WritePlotTrailer(stream);
    }
    std::string PlotBytes() {
        return test::WrittenText([&](std::FILE* stream) { WritePlot(stream); });
    }
    kroobject b_{};
    test::TempFolder folder_;
};

TEST_F(GamutPlotOracleTest, GhostscriptDrawsTheContoursWhereTheAxesPutThem) {
    if (!HaveTool("gs")) GTEST_SKIP();
    const std::string ps = folder_.Path() + "plot.ps", pgm = folder_.Path() + "plot.pgm";
    std::FILE* stream = std::fopen(ps.c_str(), "w");
    ASSERT_NE(stream, nullptr);
    WritePlot(stream);
    // Closing flushes the buffered plot to disk before Ghostscript opens it, and the result also
    // reveals a failed write.
    ASSERT_EQ(std::fclose(stream), 0);
    // FIXEDMEDIA holds the page at the size given here whatever the plot asks for, so the pixel
    // positions below can be computed in advance.
    const std::string command =
        "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pgmraw -r" + std::to_string(kDotsPerInch) +
        " -dDEVICEWIDTHPOINTS=" + std::to_string(int32_t(kPageWidth)) +
        " -dDEVICEHEIGHTPOINTS=" + std::to_string(int32_t(kPageHeight)) +
        " -dFIXEDMEDIA -sOutputFile='" + pgm + "' '" + ps + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const Gray page = ReadPgm(pgm);
    ASSERT_GT(page.width, 0);
    const double scale = kDotsPerInch / 72.0;
    EXPECT_EQ(page.height, int32_t(kPageHeight * scale + 0.5));
    // translate, then rotate by 90 degrees: (u, v) in plot points lands at (x0 - v, y0 + u).
    auto at = [&](double a, double b) {
        const double x = 294.803158 - b * kPlotPointsPerUnit;
        const double y = 362.834656 + a * kPlotPointsPerUnit;
        // PostScript y grows upwards while rows count down from the top, hence the subtraction.
        // The origin (0, 0) lands at column 589 and row 1684 - 725.7, truncated to 958.
        return page.DarkestNear(int32_t(page.height - y * scale), int32_t(x * scale));
    };
    // Four points on the sides of the large square, 5 units off the zero lines, then the middle of
    // each side of the small one.
    const double onContours[][2] = {{45, 5},   {5, 45},   {-45, -5}, {-5, -45},
                                    {15, -15}, {35, -15}, {25, -25}, {25, -5}};
    for (const auto& p : onContours)
        EXPECT_LT(at(p[0], p[1]), 128) << "no contour at (" << p[0] << ", " << p[1] << ")";
    // (25, 25) and (-25, 25) would lie on the small square if b* were mirrored, or both axes were;
    // (25, -15) is its centre, so a filled contour fails too.
    const double blank[][2] = {{25, 25}, {-25, 25}, {25, -15}, {-35, -35}, {55, 55}};
    for (const auto& p : blank)
        EXPECT_GT(at(p[0], p[1]), 200) << "ink at (" << p[0] << ", " << p[1] << ")";
}

TEST_F(GamutPlotOracleTest, CommaDecimalLocaleGivesTheSameBytes) {
    if (!HaveTool("localedef")) GTEST_SKIP();
    const std::string inC = PlotBytes();
    // A locale of our own that differs from C in its decimal sign only; ASCII keeps it quick.
    const std::string source = folder_.Path() + "comma_source";
    // The temporary stream closes at the end of this statement, so the source is complete before
    // localedef reads it.
    std::ofstream(source) << "LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\nLC_NUMERIC\n"
                             "decimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\n"
                             "END LC_NUMERIC\n";
    const std::string locales = folder_.Path() + "locales";
    std::filesystem::create_directories(locales);
    const std::string command = "localedef -c -i '" + source + "' -f ANSI_X3.4-1968 '" + locales +
                                "/xx_XX' > /dev/null 2>&1";
    std::system(command.c_str()); // warnings give a non-zero status; the check below decides
    // Has to precede setlocale, which searches this folder for xx_XX.
    setenv("LOCPATH", locales.c_str(), 1);
    const char* set = std::setlocale(LC_NUMERIC, "xx_XX");
    if (set == nullptr) {
        unsetenv("LOCPATH");
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string(ci) == "true") FAIL() << "no comma-decimal locale";
        GTEST_SKIP() << "no comma-decimal locale";
    }
    // Taken while the locale is active: without a comma here, equal plot bytes would prove
    // nothing.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    const std::string inComma = PlotBytes();
    // The locale is process-wide, so it is restored before the checks and later tests never see
    // it.
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    EXPECT_EQ(std::string(probe), "1,5") << "the locale does not use a comma";
    EXPECT_EQ(inComma, inC);
}

} // namespace
} // namespace kro
