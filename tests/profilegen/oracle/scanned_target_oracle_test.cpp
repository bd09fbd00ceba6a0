// Scanned charts drawn by ImageMagick with flat patches of known RGB, read back patch by
// patch: 8- and 16-bit TIFF, interleaved and planar (libtiff's tiffcp), a raw RGB scan, and a
// chart rotated by 3 degrees with its corners taken from the rotation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "kro311/profilegen/layouts/scanned_targets.h"
#include "tests/profilegen/layouts/target_layout_fixture.h"

namespace kro {
namespace {

// Checks that a scanned chart is read back as the mean colours that were drawn on it. The fixture
// draws a grid of flat patches through an external command, passes the image with a ScanGeometry
// to ReadScannedTarget, and compares the resulting table with the same colour formula the drawing
// used. Patches are numbered row by row from the top left in both the drawing and the comparison,
// so the two must keep one order. The geometry goes in and out: fields left at zero are filled in
// by the read, and the tests inspect or reuse them afterwards.
constexpr int32_t kChartColumns = 4, kChartRows = 3, kChartSide = 20;
constexpr int32_t kChartWidth = kChartColumns * kChartSide, kChartHeight = kChartRows * kChartSide;

// Valid for the chart's patches 0 to 11, where each channel stays within 0 to 255 without
// clamping. Patch 7, for example, gives 150, 135 and 259 % 256 = 3. More patches would push red
// past 255 from patch 13 on.
std::array<int32_t, 3> PatchRgb(int32_t patch) {
    return {10 + 20 * patch, 240 - 15 * patch, (37 * patch) % 256};
}

class ScannedTargetOracleTest : public test::TargetLayoutTest {
  protected:
    // The chart: a mid-grey background with each patch a flat colour.
    std::string DrawChart(const std::string& name, const std::string& options,
                          const std::string& prefix = "") {
        std::ostringstream command;
        command << "convert -size " << kChartWidth << "x" << kChartHeight
                << " xc:'rgb(128,128,128)'";
        for (int32_t p = 0; p < kChartColumns * kChartRows; ++p) {
            const auto rgb = PatchRgb(p);
            // Column from the remainder, row from the quotient: patch 5 starts at x 20, y 20. The
            // rectangle's end corner is inclusive, hence the minus 1 below, which ends patch 5 at
            // 39,39 and keeps it off its neighbours.
            const int32_t x = (p % kChartColumns) * kChartSide,
                          y = (p / kChartColumns) * kChartSide;
            command << " -fill 'rgb(" << rgb[0] << "," << rgb[1] << "," << rgb[2] << ")' -draw "
                    << "'rectangle " << x << "," << y << " " << x + kChartSide - 1 << ","
                    << y + kChartSide - 1 << "'";
        }
        const std::string path = root_.Path() + name;
        command << " " << options << " " << prefix << path;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(std::system(command.str().c_str()), 0) << command.str();
        return path;
    }
    void Read(const std::string& path, ScanGeometry* g, kroobject* result) {
        // A fatal failure here leaves only this helper; the calling test carries on to its next
        // line.
        ASSERT_EQ(Run([&] { ReadScannedTarget(library_, result, path.c_str(), g); }), 0)
            << LastError() << " " << path;
    }
    // Corner a stays at 0,0, the top left; b, c and d are top right, bottom left and bottom right.
    // They lie on the chart's outer edge (80 and 60), not on the last pixel.
    static ScanGeometry Upright() {
        ScanGeometry g{};
        g.columns = kChartColumns;
        g.rows = kChartRows;
        g.b = {kChartWidth, 0};
        g.c = {0, kChartHeight};
        g.d = {kChartWidth, kChartHeight};
        return g;
    }
    static void ExpectPatches(kroobject* result, double tolerance, const std::string& what) {
        const TableData& t = *TableDataOf(result);
        // The count must match before the loop, which takes its bound from the table.
        ASSERT_EQ(t.arraylength, kChartColumns * kChartRows) << what;
        for (int32_t p = 0; p < t.arraylength; ++p)
            for (int32_t c = 0; c < 3; ++c)
                EXPECT_NEAR(t.responseArrays[c][p], PatchRgb(p)[size_t(c)], tolerance)
                    << what << " patch " << p << " channel " << c;
    }
};

TEST_F(ScannedTargetOracleTest, TiffScansOfEveryDepthAndLayout) {
    const std::string eight = DrawChart("chart8.tif", "-depth 8 -compress none");
    const std::string sixteen = DrawChart("chart16.tif", "-depth 16 -compress none");
    for (const std::string& source : {eight, sixteen}) {
        // tiffcp separates 8-bit planes only; ImageMagick writes the 16-bit planes itself.
        const std::string planar = source + ".planar.tif";
        // Either command must leave the sample values unchanged, since the planar copy is held to
        // the same tolerance as its source.
        const std::string separate =
            source == eight ? "tiffcp -p separate " + source + " " + planar
                            : "convert " + source + " -interlace plane -depth 16 " + planar;
        ASSERT_EQ(std::system(separate.c_str()), 0);
        for (const std::string& path : {source, planar}) {
            test::Handle result(kro_.get());
            ScanGeometry g = Upright();
            Read(path, &g, &result.object);
            ExpectPatches(&result.object, 1e-3, path);
        }
    }
    // Width and height 0: both from the file.
    test::Handle result(kro_.get());
    ScanGeometry g{};
    g.columns = kChartColumns;
    g.rows = kChartRows;
    Read(eight, &g, &result.object);
    EXPECT_EQ(g.width, kChartWidth);
    ExpectPatches(&result.object, 1e-3, "sizes from the file");
}

TEST_F(ScannedTargetOracleTest, RawScansUseTheCentralThreeQuartersByDefault) {
    const std::string raw = DrawChart("chart.raw", "-depth 8", "rgb:");
    test::Handle result(kro_.get());
    ScanGeometry g{};
    // Raw samples carry no header, so the size has to be given here.
    g.width = kChartWidth;
    g.height = kChartHeight;
    g.columns = kChartColumns;
    g.rows = kChartRows;
    Read(raw, &g, &result.object);
    // The default window is 3 * 80 / (4 * 4) = 15 pixels of a 20-pixel patch.
    EXPECT_EQ(g.windowWidth, 3 * kChartWidth / (4 * kChartColumns));
    // The corners were left at zero, so the read itself has set d to the far corner.
    EXPECT_EQ(g.d.x, kChartWidth);
    ExpectPatches(&result.object, 1e-3, "raw");
    EXPECT_EQ(TableDataOf(&result.object)->info.responseCodes[kColorInfoSpaceCode],
              color_space::kRGB);
}

TEST_F(ScannedTargetOracleTest, ARotatedChartIsReadFromItsRotatedCorners) {
    const std::string upright = DrawChart("upright.tif", "-depth 8 -compress none");
    const std::string rotated = root_.Path() + "rotated.tif";
    ASSERT_EQ(
        std::system(("convert " + upright +
                     " -background 'rgb(128,128,128)' -rotate 3 -depth 8 -compress none " + rotated)
                        .c_str()),
        0);
    // The rotated image's size, from the file.
    ScanGeometry probe{};
    // This first read serves only to learn the enlarged canvas size; its patch values are not
    // checked.
    probe.columns = kChartColumns;
    probe.rows = kChartRows;
    test::Handle first(kro_.get());
    Read(rotated, &probe, &first.object);
    // ImageMagick turns clockwise about the centre and centres the result on the larger canvas.
    const double theta = 3 * std::acos(-1.0) / 180;
    // With y pointing down, these signs turn clockwise on screen. The chart's corner 0,0 is 40
    // left of and 30 above the centre, and lands about 38.4 left and 32.1 above the new one. It
    // needs the probe's size, so it must run after that read.
    auto turn = [&](double x, double y) {
        const double dx = x - kChartWidth / 2.0, dy = y - kChartHeight / 2.0;
        return ScanPoint{
            int32_t(std::lround(probe.width / 2.0 + dx * std::cos(theta) - dy * std::sin(theta))),
            int32_t(std::lround(probe.height / 2.0 + dx * std::sin(theta) + dy * std::cos(theta)))};
    };
    ScanGeometry g{};
    g.width = probe.width;
    g.height = probe.height;
    g.columns = kChartColumns;
    g.rows = kChartRows;
    g.a = turn(0, 0);
    g.b = turn(kChartWidth, 0);
    g.c = turn(0, kChartHeight);
    g.d = turn(kChartWidth, kChartHeight);
    test::Handle result(kro_.get());
    Read(rotated, &g, &result.object);
    // Looser than for upright charts, because rotation resamples the pixels and the corners are
    // rounded to whole pixels.
    ExpectPatches(&result.object, 0.5, "rotated by 3 degrees");
}

} // namespace
} // namespace kro
