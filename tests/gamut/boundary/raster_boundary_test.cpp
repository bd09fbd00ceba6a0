// Outlines traced from drawn pixel figures against the border of a plain flood fill, their pixel
// areas, shaded extra channels, the raster's edges, and the device gamut drawn from a reference
// boundary and a device model.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "kro311/core/image/image_buffer.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/gamut/boundary/contour_geometry.h"
#include "kro311/gamut/boundary/contour_walk.h"
#include "kro311/gamut/boundary/mask_raster.h"
#include "kro311/gamut/slices/gamut_slices.h"
#include "tests/cubes/devicemodels/synthetic_printers.h"
#include "tests/gamut/gamut_fixture.h"
#include "tests/gamut/slices/model_slice_fixture.h"

namespace kro {
namespace {

using test::GamutTest;
using test::Shape;
using Pixel = std::pair<int32_t, int32_t>; // a*, b*

// Makes an empty figure: one byte a pixel, row after row, with 0 for no ink.
Shape Blank(int32_t width, int32_t height) {
    Shape s;
    s.width = width;
    s.height = height;
    s.ink.assign(size_t(width * height), 0);
    return s;
}
// Sets the pixel at y * width + x without a range check, so a figure must fit its blank: x = 14 in
// a 14-wide shape would land at the start of the next row.
void Ink(Shape* s, int32_t x, int32_t y) {
    s->ink[size_t(y * s->width + x)] = 1;
}
// Draws the four sides in one loop, inking the corners twice, which does no harm. The far sides
// lie at start + side - 1: start 2 and side 10 cover pixels 2 to 11.
void SquareOutline(Shape* s, int32_t x0, int32_t y0, int32_t side) {
    for (int32_t i = 0; i < side; ++i) {
        Ink(s, x0 + i, y0);
        Ink(s, x0 + i, y0 + side - 1);
        Ink(s, x0, y0 + i);
        Ink(s, x0 + side - 1, y0 + i);
    }
}
// Inks the pixels whose centre lies within half a unit of the circle. The band includes its inner
// limit and excludes its outer one, so along an axis exactly one pixel is hit: radius 9 about 12
// inks x = 3 and x = 21.
void Ring(Shape* s, int32_t cx, int32_t cy, double radius) {
    for (int32_t y = 0; y < s->height; ++y)
        for (int32_t x = 0; x < s->width; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            if (d >= radius - 0.5 && d < radius + 0.5) Ink(s, x, y);
        }
}

// A named figure and the number of outlines expected from it. The drawing is a function, so the
// pixels are made when the test runs and not when the table is set up.
struct TraceCase {
    const char* name;
    std::function<Shape()> draw;
    int32_t contours;
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const TraceCase& c, std::ostream* os) {
    *os << c.name;
}

const TraceCase kTraceCases[] = {
    {"Square",
     [] {
         Shape s = Blank(14, 14);
         SquareOutline(&s, 2, 2, 10);
         return s;
     },
     1},
    {"Disc",
     [] {
         Shape s = Blank(25, 25);
         Ring(&s, 12, 12, 9);
         return s;
     },
     1},
    {"FilledL",
     [] {
         // Two legs, each three pixels wide, share a 3 by 3 corner. The width leaves pixels inside
         // the figure that have ink but do not belong to its border.
         Shape s = Blank(12, 14);
         for (int32_t y = 1; y < 13; ++y)
             for (int32_t x = 1; x < 4; ++x)
                 Ink(&s, x, y);
         for (int32_t x = 1; x < 11; ++x)
             for (int32_t y = 1; y < 4; ++y)
                 Ink(&s, x, y);
         return s;
     },
     1},
    {"FigureEight",
     [] {
         Shape s = Blank(14, 14);
         SquareOutline(&s, 1, 1, 5);
         // The squares end at (5, 5) and start at (7, 7), so this pixel touches both by its
         // corners alone. The trace must follow diagonal neighbours to find one contour here
         // instead of three.
         Ink(&s, 6, 6); // the one pixel that joins the two outlines
         SquareOutline(&s, 7, 7, 5);
         return s;
     },
     1},
    {"TwoDisjointFigures",
     [] {
         Shape s = Blank(20, 12);
         // This square starts in row 1 and the other in row 4, so contour 0 must be this one
         // although it lies further right.
         SquareOutline(&s, 11, 1, 5); // met first by the row-by-row scan
         SquareOutline(&s, 1, 4, 6);
         return s;
     },
     2},
    {"OnePixel",
     [] {
         Shape s = Blank(5, 5);
         Ink(&s, 2, 3);
         return s;
     },
     1},
    {"Annulus",
     [] {
         Shape s = Blank(31, 31);
         Ring(&s, 15, 15, 12);
         // The inner ring lies wholly inside the outer one. The flood fill from outside never
         // reaches it, so it adds neither a contour nor border pixels.
         Ring(&s, 15, 15, 6);
         return s;
     },
     1},
};

// Holds the drawn pieces and the boundary traced from them, so that TearDown releases both even
// when an assertion ends a test early.
class TraceTest : public GamutTest, public ::testing::WithParamInterface<TraceCase> {
  protected:
    void TearDown() override {
        ReleaseObject(&pieces_, pieces_.context);
        ReleaseObject(&traced_, traced_.context);
    }
    // Each ink pixel becomes a piece of two equal points (one drawn pixel), offset so that the
    // coordinates run negative too.
    void TraceShape(const Shape& shape) {
        ASSERT_EQ(MakeBoundary(&pieces_, 2, kGamutIntegerPoints, 1), 0);
        ASSERT_EQ(MakeBoundary(&traced_, 2, kGamutIntegerPoints, 1), 0);
        for (int32_t y = 0; y < shape.height; ++y)
            for (int32_t x = 0; x < shape.width; ++x)
                if (shape.At(x, y)) AddContour(&pieces_, {{x - 7, y - 9}, {x - 7, y - 9}}, false);
        ASSERT_EQ(CodeOf([&] { BuildGamutBoundaryFromPoints(&pieces_, &traced_, 0.5f); }), 0);
    }
    kroobject pieces_{}, traced_{};
};

// Derives border, area and starting pixel from a flood fill that shares no code with the trace,
// then compares all three with the traced contours.
TEST_P(TraceTest, OutlineIsTheBorderOfTheFill) {
    const Shape shape = GetParam().draw();
    TraceShape(shape);
    // A failed ASSERT inside TraceShape returns from that helper alone, so the test has to stop
    // itself before it reads an unbuilt boundary.
    if (HasFatalFailure()) return;
    const std::vector<uint8_t> outside = test::OutsideOf(shape);
    // The fill's grid has a margin of one pixel on each side, hence the + 2 and the + 1. This
    // allows x = -1 and x = width, which the neighbour checks below ask for: in a 14-wide shape,
    // (0, 0) is at index 16 + 17 - 16 = 17.
    auto isOutside = [&](int32_t x, int32_t y) {
        return outside[size_t((y + 1) * (shape.width + 2) + x + 1)] != 0;
    };
    std::set<Pixel> border;
    // Counts the inked pixels and also the blank ones they enclose, since the fill reaches
    // neither.
    int64_t filled = 0;
    Pixel firstInScan{};
    bool scanned = false;
    for (int32_t y = 0; y < shape.height; ++y)
        for (int32_t x = 0; x < shape.width; ++x) {
            if (isOutside(x, y)) continue;
            ++filled;
            // Keeps the first filled pixel of the row-by-row scan, moved by the same -7 and -9
            // that TraceShape applies. Without that shift no comparison with traced coordinates
            // could hold.
            if (!scanned) firstInScan = {x - 7, y - 9};
            scanned = true;
            // Only the four side neighbours count. A pixel that touches the outside merely by a
            // corner is not border, which fits an outline that may step diagonally.
            if (isOutside(x + 1, y) || isOutside(x - 1, y) || isOutside(x, y + 1) ||
                isOutside(x, y - 1))
                border.insert({x - 7, y - 9});
        }
    GamutBoundaryRecord* record = GamutBoundaryOf(&traced_);
    ASSERT_EQ(record->contourCount, GetParam().contours);
    std::set<Pixel> outline;
    int64_t area = 0;
    for (int32_t c = 0; c < record->contourCount; ++c) {
        const auto points = PlanePoints(&traced_, c);
        // A set drops repeats, as an outline may pass a pixel more than once; the repeat in the
        // figure eight is counted separately below.
        outline.insert(points.begin(), points.end());
        area += ContourPixelArea(&traced_, c);
        const int32_t* words = ContourWordsOf(record, c, nullptr);
        EXPECT_EQ(words[kContourFlags], kContourTraced);
        EXPECT_EQ(words[kContourClosure], kContourClosedRing);
        // TraceShape hands 0.5 to the build, and the contours must come back on slice 50.
        EXPECT_EQ(words[kContourSlice], 50);
    }
    EXPECT_EQ(outline, border);
    // The outline's own pixels belong to the area: the 10 by 10 square must give 100, and the
    // figure eight 25 + 1 + 25 = 51.
    EXPECT_EQ(area, filled);
    // Contour 0 must also start at the first pixel the scan meets, not just contain it.
    EXPECT_EQ(PlanePoints(&traced_, 0).front(), firstInScan);
    const std::string name = GetParam().name;
    // The special checks go by the case's name, so renaming a case in the table would silently
    // skip them.
    if (name == "FigureEight") {
        const auto points = PlanePoints(&traced_, 0);
        // The joint is passed on the way to the second square and again on the way back, so it
        // appears twice in the list of points.
        EXPECT_EQ(std::count(points.begin(), points.end(), Pixel{6 - 7, 6 - 9}), 2);
    }
    if (name == "OnePixel") {
        // A lone pixel has no neighbour to link to: its single entry has no link either way,
        // although the contour is still flagged as a closed ring.
        const auto entries = Forward(&traced_, 0);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(LinkOf(record, entries[0])[kLinkNext], kNoLink);
        EXPECT_EQ(LinkOf(record, entries[0])[kLinkPrevious], kNoLink);
    }
}

// GoogleTest accepts only letters, digits and underscores in these names and needs each to be
// unique, which binds the name column of the table.
INSTANTIATE_TEST_SUITE_P(Shapes, TraceTest, ::testing::ValuesIn(kTraceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A channel value must depend on where the pixel lies and not on the direction in which the
// segment was drawn.
TEST_F(GamutTest, ShadedSegmentsCarryTheirChannels) {
    // One float piece with an extra channel from 0 to 1 over ten units, drawn both ways.
    for (const bool reversed : {false, true}) {
        kroobject pieces{}, traced{};
        ASSERT_EQ(MakeBoundary(&pieces, 3, kGamutFloatPoints, 1), 0);
        ASSERT_EQ(MakeBoundary(&traced, 3, kGamutIntegerPoints, 1), 0);
        // The extra channel comes first and a*, b* last: it rises from 0 at a* 3 to 1 at a* 13,
        // with b* fixed at -2.
        float p0[3] = {0.0f, 3.0f, -2.0f}, p1[3] = {1.0f, 13.0f, -2.0f};
        ASSERT_EQ(Set(&pieces, kGamutNewContourKey, 0, kGamutContourPointKey, reversed ? p1 : p0,
                      kGamutContourPointKey, reversed ? p0 : p1),
                  0);
        ASSERT_EQ(CodeOf([&] { BuildGamutBoundaryFromPoints(&pieces, &traced, 0.0f); }), 0);
        ASSERT_EQ(GamutBoundaryOf(&traced)->contourCount, 1);
        const GamutBoundaryRecord& record = *GamutBoundaryOf(&traced);
        for (int32_t entry : Forward(&traced, 0)) {
            // The distance from the low end, 0 to 10, whichever point was given first.
            const int32_t k = int32_t(PointAOf(record, entry)) - 3;
            // The range 0 to 1 is stored as 0 to 255, or 25.5 for each unit, rounded half up: k =
            // 1 gives 26, k = 5 gives 128 and k = 10 gives 255.
            EXPECT_EQ(int32_t(PointValueOf(record, entry, 0)),
                      int32_t(std::floor(k * 25.5f + 0.5f)))
                << "at a* " << k + 3 << (reversed ? " reversed" : "");
        }
        ReleaseObject(&pieces, pieces.context);
        ReleaseObject(&traced, traced.context);
    }
}

// Covers input that yields no outline: a contour of one point, one whose points each hold a NaN or
// an infinity, and a box too large to draw.
TEST_F(GamutTest, PiecesWithoutFinitePointsDrawNothing) {
    kroobject pieces{}, traced{};
    ASSERT_EQ(MakeBoundary(&pieces, 2, kGamutFloatPoints, 1), 0);
    ASSERT_EQ(MakeBoundary(&traced, 2, kGamutIntegerPoints, 1), 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float single[2] = {4, 4}, bad0[2] = {nan, 1}, bad1[2] = {2, inf};
    // Each new-contour key starts another piece, so the single point and the two bad points stay
    // apart and no segment can run between them.
    ASSERT_EQ(Set(&pieces, kGamutNewContourKey, 0, kGamutContourPointKey, single,
                  kGamutNewContourKey, 0, kGamutContourPointKey, bad0, kGamutContourPointKey, bad1),
              0);
    ASSERT_EQ(CodeOf([&] { BuildGamutBoundaryFromPoints(&pieces, &traced, 0.0f); }), 0);
    EXPECT_EQ(GamutBoundaryOf(&traced)->contourCount, 0) << "a single point draws nothing";
    // A box far beyond any gamut is refused, not allocated.
    const float far0[2] = {-9000, 0}, far1[2] = {9000, 0};
    // The new piece spans 18000 units in a*. It joins the earlier pieces in the same object, so
    // the refusal comes from this addition.
    ASSERT_EQ(Set(&pieces, kGamutNewContourKey, 0, kGamutContourPointKey, far0,
                  kGamutContourPointKey, far1),
              0);
    EXPECT_EQ(CodeOf([&] { BuildGamutBoundaryFromPoints(&pieces, &traced, 0.0f); }),
              kKroErrorBadArgument);
    // The refused build must leave the target as it was, with no half-made contour.
    EXPECT_EQ(GamutBoundaryOf(&traced)->contourCount, 0);
    ReleaseObject(&pieces, pieces.context);
    ReleaseObject(&traced, traced.context);
}

// Drawing past the raster must neither fail nor wrap into other rows, and tracing must read
// everything beyond the edge as blank.
TEST_F(GamutTest, RasterEdgesCountAsBlank) {
    ImageBufferDescriptor mask;
    // The raster is 4 wide and 5 high, so (3, 3) is not its last pixel and (3, 4) is still inside.
    InitMaskImage(&mask, 4, 5);
    ASSERT_EQ(CodeOf([&] { AllocLineBuffers(&mask, context()); }), 0);
    DrawMaskSegment(&mask, -3, -3, 6, 6, kMaskDrawn); // runs off two corners
    // The diagonal from (-3, -3) to (6, 6) enters at (0, 0) and leaves after (3, 3), so both ends
    // of the visible part must be drawn.
    EXPECT_EQ(MaskPixel(mask, 0, 0), kMaskDrawn);
    EXPECT_EQ(MaskPixel(mask, 3, 3), kMaskDrawn);
    DrawMaskSegmentShaded(&mask, 3, -2, 3, 9, 0, 100);
    // The shade counts from the segment's true start at y = -2, not from the raster's edge: 6 *
    // 100 / 11 = 54.5, stored as 55. Shading from the clipped end would give another value.
    EXPECT_EQ(MaskPixel(mask, 3, 4), 55); // k = 6 of 11 steps from 0 to 100
    int32_t row, column, direction;
    // From the corner (0, 0) the only inked neighbour is (1, 1); the others are blank or lie off
    // the raster.
    TraceMaskBoundaryStep(mask, 0, 0, 4, &row, &column, &direction);
    EXPECT_EQ((std::vector<int32_t>{row, column, direction}), (std::vector<int32_t>{1, 1, 1}));
    // |dx| = |dy| steps along rows; a lone pixel answers itself.
    FillBytes(mask.channel[0].data, 0, 20);
    // Covers (0, 4), (1, 3) and (2, 2). The next lines clear the first two, so that (2, 2) is left
    // without a neighbour.
    DrawMaskSegment(&mask, 0, 4, 2, 2, kMaskDrawn);
    EXPECT_EQ(MaskPixel(mask, 1, 3), kMaskDrawn);
    SetMaskPixel(&mask, 0, 4, 0);
    SetMaskPixel(&mask, 1, 3, 0);
    TraceMaskBoundaryStep(mask, 2, 2, 5, &row, &column, &direction);
    // With nowhere to go, the step returns its starting pixel and the direction it was given, 5,
    // unchanged.
    EXPECT_EQ((std::vector<int32_t>{row, column, direction}), (std::vector<int32_t>{2, 2, 5}));
    FreeLineBuffers(&mask, context());
}

// ---- the device gamut ----

class DeviceGamutTest : public GamutTest {
  protected:
    // Builds the printer model and a reference of five slices with discs around the neutral point
    // on the middle three. The tests then derive device_ from these two.
    void SetUp() override {
        GamutTest::SetUp();
        // L*/10, a*/10, b*/10 of paper and per ink (C, M, Y, K): corners in hue order red 47,
        // yellow 94, green 144, cyan 211, blue 284, magenta 351 degrees.
        const double constant[3] = {9.5, 0, 0};
        // Rows are L*, a*, b* and columns C, M, Y, K. Red, full M and Y, gives L* 10 * (9.5 - 3 -
        // 0.5) = 60, a* 55 and b* 60. The other corners are yellow 90, green 65, cyan 70, blue 40
        // and magenta 65 in L*.
        const double slope[3][4] = {{-2.5, -3.0, -0.5, -5}, {-5, 6, -0.5, 0}, {-3, -1, 7, 0}};
        MakeAffineModel(&model_, constant, slope);
        ASSERT_EQ(MakeBoundary(&reference_, 2, kGamutIntegerPoints, 5), 0);
        const float levels[5] = {0, 25, 50, 75, 100};
        ASSERT_EQ(Set(&reference_, kGamutSliceLevelsKey, levels), 0);
        // Radii 18, 26 and 34 go to L* 25, 50 and 75, while slices 0 and 4 stay empty. Contours 0
        // to 2 thus lie on slices 1 to 3, an order the tests rely on.
        for (int32_t slice = 1; slice <= 3; ++slice)
            TraceDisc(slice, 10 + 8 * slice);
        // An off-centre figure that misses the neutral point is left out.
        TraceDisc(2, 5, 40);
    }
    void TearDown() override {
        for (kroobject* o : {&model_, &reference_, &device_})
            ReleaseObject(o, o->context);
    }
    // Draws a circle as 64 short segments, traces it into reference_ and then moves the new
    // contour to the wanted slice. The figure has to trace to a single contour, because only the
    // last one is moved.
    void TraceDisc(int32_t slice, int32_t radius, int32_t centre = 0) {
        kroobject pieces{};
        ASSERT_EQ(MakeBoundary(&pieces, 2, kGamutFloatPoints, 1), 0);
        ASSERT_EQ(Set(&pieces, kGamutNewContourKey, 0), 0);
        // Runs to 64 inclusive, so that the last point falls back on the first and the circle
        // closes; stopping at 63 would leave a gap.
        for (int32_t i = 0; i <= 64; ++i) {
            const float t = float(i) / 64.0f * 6.2831853f;
            const float p[2] = {centre + radius * std::cos(t), radius * std::sin(t)};
            // Each call names contour 0 again before it adds its point, so all 65 points end up in
            // one piece.
            ASSERT_EQ(Set(&pieces, kGamutCurrentContourKey, 0, kGamutContourPointKey, p), 0);
        }
        ASSERT_EQ(CodeOf([&] { BuildGamutBoundaryFromPoints(&pieces, &reference_, 0.0f); }), 0);
        // The build appends to what reference_ already holds, so the contour just traced has the
        // highest index.
        const int32_t last = GamutBoundaryOf(&reference_)->contourCount - 1;
        ASSERT_EQ(Set(&reference_, kGamutCurrentContourKey, last, kGamutContourSliceKey, slice), 0);
        ReleaseObject(&pieces, pieces.context);
    }
    // Runs the derivation with dark limit 0, light limit 100 and no shifts, and returns the error
    // code, so that tests can expect failures as well as success.
    int32_t Build(float factor) {
        const float shifts[6] = {};
        return CodeOf([&] {
            BuildDeviceGamutBoundary(&model_, &reference_, &device_, 0.0f, 100.0f, factor, shifts);
        });
    }
    kroobject model_{}, reference_{}, device_{};
};

// At factor 1 nothing may move, so each outline must match point for point and in the same order.
// The off-centre disc, contour 3 of the reference, must be missing.
TEST_F(DeviceGamutTest, FactorOneReproducesTheNeutralOutlines) {
    ASSERT_EQ(Build(1.0f), 0);
    ASSERT_EQ(GamutBoundaryOf(&device_)->contourCount, 3);
    // The slice count is taken over whole, including the two slices without a contour.
    EXPECT_EQ(GamutBoundaryOf(&device_)->sliceCount, 5);
    for (int32_t c = 0; c < 3; ++c) {
        EXPECT_EQ(PlanePoints(&device_, c), PlanePoints(&reference_, c)) << "contour " << c;
        EXPECT_EQ(ContourWordsOf(GamutBoundaryOf(&device_), c, nullptr)[kContourSlice], c + 1);
    }
}

// Checks that no point moves outward, then that the areas shrink. On slice 1 the points scale by
// roughly 0.64 to 0.81, so its area falls to between 0.41 and 0.66 of the reference, under the
// limit of three quarters.
TEST_F(DeviceGamutTest, HalfFactorShrinksDarkSlicesInward) {
    ASSERT_EQ(Build(0.5f), 0);
    ASSERT_EQ(GamutBoundaryOf(&device_)->contourCount, 3);
    for (int32_t c = 0; c < 3; ++c) {
        for (const auto& [a, b] : PlanePoints(&device_, c)) {
            const float ab[2] = {float(a), float(b)};
            // Points that did not move lie on the reference outline itself, so the expected 1 has
            // to cover the outline as well as the inside.
            EXPECT_EQ(LocatePointInContours(&reference_, c, ab, 1, 1), 1)
                << "(" << a << ", " << b << ") of contour " << c << " moved outward";
        }
    }
    // Slice 1 (L* 25) lies below every corner: shrunk all round, towards half at L* 0.
    EXPECT_LT(ContourPixelArea(&device_, 0), ContourPixelArea(&reference_, 0) * 3 / 4);
    // At L* 75 only the yellow corner, at 90, is lighter. The outline shrinks just around that
    // hue, so no fixed share can be asked for here.
    EXPECT_LT(ContourPixelArea(&device_, 2), ContourPixelArea(&reference_, 2));
}

// Slice 1 (L* 25) lies at 25 / 40 .. 25 / 90 of the way from the dark limit to the corners'
// lightnesses, so its points scale by f0 + (0.28 .. 0.63) (1 - f0): a shrink of less than a unit
// at its radius 18, which the drawn outline must keep on average rather than round away.
TEST_F(DeviceGamutTest, SmallFactorsShrinkTheAreaBySubUnitSteps) {
    // The shares are 25 / 90 and 25 / 40, rounded to two digits; the slack allows for an area
    // counted in whole pixels.
    constexpr double kNearestShare = 0.28, kFarthestShare = 0.63, kPixelSlack = 0.005;
    for (const float factor : {0.98f, 0.9f}) {
        ASSERT_EQ(Build(factor), 0);
        const double ratio =
            double(ContourPixelArea(&device_, 0)) / double(ContourPixelArea(&reference_, 0));
        // Area goes with the square of the scale, so the limits are squared below. For factor 0.9
        // the scale runs from 0.928 to 0.963 and the area ratio from about 0.861 to 0.927, before
        // the slack.
        const double least = factor + kNearestShare * (1.0 - factor);
        const double most = factor + kFarthestShare * (1.0 - factor);
        EXPECT_GT(ratio, least * least - kPixelSlack) << factor;
        EXPECT_LT(ratio, most * most + kPixelSlack) << factor;
        // The next round builds into device_ again, so its boundary has to go first. TearDown
        // releases the object once more after the last round.
        ReleaseObject(&device_, device_.context);
    }
}

// An answer of 1 from the callback stops the build, which must then leave the target without a
// type and close the progress phases it had opened.
TEST_F(DeviceGamutTest, CancelRaisesAndLeavesNoBoundary) {
    context()->cancelCallback = [](void*) { return int32_t(1); };
    EXPECT_EQ(Build(1.0f), kKroErrorCancelled);
    // Taken away at once, so that no later work on this context is cancelled too.
    context()->cancelCallback = nullptr;
    EXPECT_EQ(device_.typeId, 0u);
    EXPECT_EQ(context()->progressStack, nullptr);
}

// A reference with slices but no contours is valid input: the build succeeds and gives a target
// with the same two slices and nothing in them.
TEST_F(DeviceGamutTest, ReferenceWithoutContoursOpensNoPhase) {
    kroobject empty{}, target{};
    ASSERT_EQ(MakeBoundary(&empty, 2, kGamutIntegerPoints, 2), 0);
    context()->progressCallback = [](void*, int32_t, int32_t) { return int32_t(0); };
    const float shifts[6] = {-20, 0, 10, 0, 0, 0};
    EXPECT_EQ(CodeOf([&] {
                  BuildDeviceGamutBoundary(&model_, &empty, &target, 0.0f, 100.0f, 0.5f, shifts);
              }),
              0);
    context()->progressCallback = nullptr;
    EXPECT_EQ(GamutBoundaryOf(&target)->contourCount, 0);
    EXPECT_EQ(GamutBoundaryOf(&target)->sliceCount, 2);
    ReleaseObject(&empty, empty.context);
    ReleaseObject(&target, target.context);
}

// A multilinear printer's own boundary, device values kept, and boundaries derived from it: a
// point that carries device values must print its own colour, which the reference's inks do only
// at the reference's points.
class DerivedDeviceValuesTest : public test::ModelSliceTest,
                                public ::testing::WithParamInterface<float> {
  protected:
    void SetUp() override {
        test::ModelSliceTest::SetUp();
        // The instance exists only after the base SetUp, so the handles, made with a null pointer,
        // receive it here.
        for (test::Handle* h : {&model_, &inked_, &device_})
            h->kro = kro_.get();
        ASSERT_EQ(BuildModel(&model_, kDeviceModelLinear, 4, 3, test::MultilinearPrinter(4, true)),
                  0)
            << LastError();
        // Nine levels fill the front of the array, 82 / 8 = 10.25 apart: 13, 23.25 and so on up to
        // 95. The six floats behind them stay 0.
        std::array<float, kLevels + 6> levels{};
        for (int32_t i = 0; i < kLevels; ++i)
            levels[size_t(i)] = kDark + (kLight - kDark) * float(i) / (kLevels - 1);
        const float lower[4] = {0, 0, 0, 0}, upper[4] = {1, 1, 1, 1};
        ASSERT_EQ(CodeOf([&] {
                      BuildModelGamutBoundary(library_, &model_.object, kLevels, levels.data(),
                                              lower, upper, 0.0f, 4.0f, &inked_.object, 1, 1);
                  }),
                  0)
            << LastError();
        // Four inks plus a* and b* make six values a point. With fewer, the tests would have no
        // device values to check.
        ASSERT_EQ(PointDimensionOf(*GamutBoundaryOf(&inked_.object)), 6);
    }
    void TearDown() override {
        // Runs before the base TearDown, since the objects are destroyed through the instance. A
        // type of 0 marks a handle that was never built, for instance after a failed SetUp, and is
        // skipped.
        for (test::Handle* h : {&device_, &inked_, &model_})
            if (h->object.typeId != 0) kro_->DestroyObject(&h->object);
        test::ModelSliceTest::TearDown();
    }
    int32_t Derive(float factor) {
        const float shifts[6] = {};
        return CodeOf([&] {
            BuildDeviceGamutBoundary(&model_.object, &inked_.object, &device_.object, kDark, kLight,
                                     factor, shifts);
        });
    }
    // The farthest a point with device values lies, in a*b*, from the colour its inks print.
    double WorstInkedPoint() {
        kroobject* device = &device_.object;
        const GamutBoundaryRecord* record = GamutBoundaryOf(device);
        const int32_t dimension = PointDimensionOf(*record);
        const auto* levels = static_cast<const float*>(record->levels.channelPointers[0]);
        double worst = 0;
        // Points of two values carry no inks. The loop is then skipped and the result is 0, so the
        // caller must check the dimension itself.
        for (int32_t c = 0; c < record->contourCount && dimension > 2; ++c) {
            const ContourPoints points = PointsOfContour(device, c);
            ForEachSegment(points, [&](int32_t entry, int32_t) {
                float inks[4] = {}, lab[3] = {};
                // Inks are stored as 0 to 255 and the model takes 0 to 1: a stored 51 becomes 0.2.
                for (int32_t k = 0; k < 4; ++k)
                    inks[k] = float(PointValueOf(*record, entry, k) / 255.0);
                EvaluateDeviceModel(&model_.object, inks, lab);
                // Lightness is not part of a point; it comes from the level of the contour's
                // slice. It is checked here for each point, while the a*b* distance goes back to
                // the caller.
                EXPECT_NEAR(lab[0], levels[points.slice], kInkedLightness);
                worst = std::max(worst, std::hypot(lab[1] - PointAOf(*record, entry),
                                                   lab[2] - PointBOf(*record, entry)));
            });
        }
        return worst;
    }
    static constexpr int32_t kLevels = 9;
    static constexpr float kDark = 13.0f, kLight = 95.0f; // within the printer's black and paper
    // A traced pixel and its byte inks print within this of the point (a*b*, L*).
    static constexpr double kInkedChroma = 3.0, kInkedLightness = 3.0;
    // Handles made in SetUp, when the instance exists, and destroyed before it goes.
    test::Handle model_{nullptr}, inked_{nullptr}, device_{nullptr};
};

// Changing a point's place without its inks would make it print another colour, so inks may stay
// only where the outline did not move.
TEST_P(DerivedDeviceValuesTest, InkedPointsPrintTheirOwnColour) {
    const float factor = GetParam();
    ASSERT_EQ(Derive(factor), 0);
    const GamutBoundaryRecord* record = GamutBoundaryOf(&device_.object);
    ASSERT_GT(record->contourCount, 0);
    // Unmoved outlines keep the reference's inks; shrunk ones leave the inks to the separation.
    EXPECT_EQ(PointDimensionOf(*record), factor == 1.0f ? 6 : 2);
    EXPECT_LE(WorstInkedPoint(), kInkedChroma);
}

// 0.98 stands close to 1 on purpose: even a slight shrink has to drop the inks.
INSTANTIATE_TEST_SUITE_P(Factors, DerivedDeviceValuesTest, ::testing::Values(1.0f, 0.98f, 0.5f));

// Bad arguments must be refused before the target is touched, so its type has to stay 0.
TEST_F(DeviceGamutTest, FactorsOutsideZeroToOneAndOpenLimitsAreRefused) {
    const float shifts[6] = {};
    // A NaN fails every ordered comparison, so a check written as below 0 or above 1 would let it
    // through; it needs a case of its own.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Refused {
        float dark, light, factor;
    };
    // The first four entries have good limits and a bad factor, the last two a good factor and one
    // bad limit, so each refusal has a single cause.
    for (const Refused& r :
         {Refused{0, 100, nan}, Refused{0, 100, -0.01f}, Refused{0, 100, 1.5f},
          Refused{0, 100, inf}, Refused{nan, 100, 0.98f}, Refused{0, inf, 0.98f}}) {
        kroobject target{};
        EXPECT_EQ(CodeOf([&] {
                      BuildDeviceGamutBoundary(&model_, &reference_, &target, r.dark, r.light,
                                               r.factor, shifts);
                  }),
                  kKroErrorBadArgument)
            << r.dark << " " << r.light << " " << r.factor;
        EXPECT_EQ(target.typeId, 0u);
    }
    // Factor 0 draws every dark slice down to the neutral point.
    EXPECT_EQ(Build(0.0f), 0);
}

TEST(CornerLightness, SectorsAndCorners) {
    // Hues rise in degrees, and the last sector runs from 350 through 0 to 40, which makes it 50
    // degrees wide.
    const float hues[6] = {40, 100, 150, 210, 280, 350};
    const float values[6] = {50, 90, 70, 60, 30, 55};
    // A hue that falls exactly on a corner takes that corner's value.
    EXPECT_FLOAT_EQ(InterpolateCornerLightness(100, hues, values), 90);
    // Halfway between 40 and 100 degrees, so halfway between 50 and 90.
    EXPECT_FLOAT_EQ(InterpolateCornerLightness(70, hues, values), 70);
    // 5 degrees into the wrapping sector, before the 0 mark: 55 - 0.5 = 54.5.
    EXPECT_FLOAT_EQ(InterpolateCornerLightness(355, hues, values), 55 + (50 - 55) / 50.0f * 5);
    // Past the 0 mark, 10 has to be read as 370, which is 20 degrees into the sector: 55 - 2 = 53.
    EXPECT_FLOAT_EQ(InterpolateCornerLightness(10, hues, values), 55 + (50 - 55) / 50.0f * 20);
}

} // namespace
} // namespace kro
