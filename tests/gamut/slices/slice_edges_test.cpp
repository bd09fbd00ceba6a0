// The edge cases of the gamut slicers as one table: cell crossings and saddles, traced steps,
// face chaining, the linear kind's band cuts, the ink-limit surfaces, corner levels, the facet
// boundaries and the refusals of models that lack their face Cubes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/gamut/slices/face_level_lines.h"
#include "kro311/gamut/slices/gamut_slices.h"
#include "kro311/gamut/slices/linear_cuts.h"
#include "tests/gamut/slices/model_slice_fixture.h"

namespace kro {
namespace {

using test::ModelSliceTest;

// Base of every case below: the table's lambdas get a pointer to this fixture, build a small
// boundary by hand or a model through the inherited helpers, call one slicer function and read the
// contours back. Its helpers are public because the lambdas are not members. The pieces go
// together in the order MakeWork, then AddPiece for each piece, then Chain with the number of
// pieces added, then Points. An ASSERT inside a helper returns from that helper only, so the
// calling case still runs on.
class SliceEdgeTest : public ModelSliceTest {
  public:
    // A working boundary of three-channel face points (device values, a*, b*).
    void MakeWork(test::Handle* work) {
        work->kro = kro_.get();
        // The 5 is the number of floats in a point: three device values, a* and b*. AddPiece must
        // append points of just this width.
        ASSERT_EQ(CodeOf([&] { CreateGamutBoundary(library_, &work->object, 0, 5, 0, 1); }), 0);
    }
    // An open contour of face points (x, y) on free axes 0 and 1.
    void AddPiece(kroobject* work, const std::vector<std::pair<float, float>>& points) {
        GamutBoundaryRecord* record = GamutBoundaryOf(work);
        const int32_t c = AppendContour(record, 0, context());
        ContourWordsOf(record, c, context())[kContourClosure] = 1;
        for (const auto& [x, y] : points) {
            // Only the two free axes matter to the chaining, so the third device value and both
            // colour values stay zero.
            const float values[5] = {x, y, 0.0f, 0.0f, 0.0f};
            AppendContourPoint(record, c, values, context());
        }
    }
    // Copies a contour's points by following the links from its first entry, so the vectors stay
    // valid after the record changes. Each point has pointShape[0] floats, which makes this work
    // for three- and four-channel boundaries alike.
    static std::vector<std::vector<float>> Points(kroobject* work, int32_t contour) {
        GamutBoundaryRecord* record = GamutBoundaryOf(work);
        std::vector<std::vector<float>> points;
        int32_t entry = ContourEndsOf(record, contour, nullptr)[kContourFirst];
        const int32_t count = ContourWordsOf(record, contour, nullptr)[kContourPoints];
        // Two stops are needed: the stored count ends the walk if the links lead round in a ring,
        // and kNoLink ends it if the list is shorter than the count. A case that checks the size
        // therefore notices a list that broke off early.
        for (int32_t k = 0; k < count && entry != kNoLink; ++k) {
            const auto* v = static_cast<const float*>(PointOf(record, entry));
            points.emplace_back(v, v + record->pointShape[0]);
            entry = LinkOf(record, entry)[kLinkNext];
        }
        return points;
    }
    // Chains the pieces on the unit square, so a point with x or y at 0 or 1 lies on the border.
    // The count has to match the pieces added before the call.
    void Chain(kroobject* work, int32_t count) {
        const int32_t free[2] = {0, 1};
        FaceBorder border{{0.0, 0.0}, {1.0, 1.0}};
        ASSERT_EQ(CodeOf([&] { ChainFaceContours(work, free, border, count); }), 0);
    }
};

const float kUnitFaceCell[4] = {0.0f, 1.0f, 0.0f, 1.0f};

// L = 1.5 - 2x - 2y + 4xy: the saddle at x = 0.5, corners 1.5, -0.5, -0.5, 1.5.
const float kSaddleForm[kFaceFormCoefficients] = {1.5f, -2.0f, -2.0f, 4.0f};
// Corner order is 00, 10, 01, 11, with x running fastest. The values follow from the form: at (1,
// 0) it is 1.5 - 2 = -0.5, and at (1, 1) it is 1.5 - 2 - 2 + 4 = 1.5.
const float kSaddleCorners[4] = {1.5f, -0.5f, -0.5f, 1.5f};

// Vertices x, y, L in the same order, x fastest; the two trailing values stay zero because the
// cases using this look at positions only.
std::vector<LevelVertex> UnitCellCorners(float c00, float c10, float c01, float c11) {
    return {{0, 0, c00, 0, 0}, {1, 0, c10, 0, 0}, {0, 1, c01, 0, 0}, {1, 1, c11, 0, 0}};
}

// One row of the table. The name becomes part of the test's name, so it has to be unique and hold
// only characters that gtest accepts there. A failed ASSERT in the check leaves the lambda and so
// ends that case alone.
struct SliceEdgeCase {
    const char* name;
    std::function<void(SliceEdgeTest*)> check;
};

const SliceEdgeCase kSliceEdgeCases[] = {
    {"FourCrossingsArePairedBySaddleSide",
     [](SliceEdgeTest*) {
         float points[4][2];
         // At 0.6 the edges are crossed at (0.45, 0), (0, 0.45), (0.55, 1) and (1, 0.55). The
         // level lies just above the saddle's value 0.5, so one branch stays left of x = 0.5 and
         // the other right of it.
         ASSERT_EQ(FindCellLevelCrossings(kUnitFaceCell, kSaddleForm, kSaddleCorners, 0.6f, points),
                   4);
         // Points 0 and 1 form one line, 2 and 3 the other. Both ends of a pair must lie on the
         // same side of the saddle; a mixed pair would draw a line across the cell that the level
         // never follows.
         for (int32_t pair = 0; pair < 2; ++pair)
             EXPECT_EQ(points[2 * pair][0] < 0.5f, points[2 * pair + 1][0] < 0.5f) << pair;
     }},
    {"LevelOutsideTheCornersCrossesNothing",
     [](SliceEdgeTest*) {
         float points[4][2];
         // A bilinear form takes its extremes over a cell at the corners. Here they are -0.5 and
         // 1.5, so neither 1.6 nor -0.6 can occur anywhere inside.
         EXPECT_EQ(FindCellLevelCrossings(kUnitFaceCell, kSaddleForm, kSaddleCorners, 1.6f, points),
                   0);
         EXPECT_EQ(
             FindCellLevelCrossings(kUnitFaceCell, kSaddleForm, kSaddleCorners, -0.6f, points), 0);
     }},
    {"DiagonalCornersOnTheLevel",
     [](SliceEdgeTest*) {
         float points[4][2];
         const float corners[4] = {1.0f, 2.0f, 0.0f, 1.0f};
         // No xy term: the saddle is at infinity, outside the cell, and the diagonal is the line.
         const float flat[kFaceFormCoefficients] = {1.0f, 1.0f, -1.0f, 0.0f};
         // L = 1 + x - y equals 1 exactly where y = x, so the line leaves through corners 00 and
         // 11 and no edge is crossed between its ends. The two corners must be returned
         // themselves, 00 first.
         ASSERT_EQ(FindCellLevelCrossings(kUnitFaceCell, flat, corners, 1.0f, points), 2);
         EXPECT_EQ(points[0][0], 0.0f);
         EXPECT_EQ(points[1][0], 1.0f);
         EXPECT_EQ(points[1][1], 1.0f);
         // A saddle inside the cell: the level lines cross there and nothing is taken.
         const float saddle[kFaceFormCoefficients] = {1.0f, 1.0f, 1.0f, -2.0f};
         EXPECT_EQ(FindCellLevelCrossings(kUnitFaceCell, saddle, corners, 1.0f, points), 0);
     }},
    {"OddCountTakesTheCornerOnTheLevel",
     [](SliceEdgeTest*) {
         float points[4][2];
         const float corners[4] = {1.0f, 2.0f, 0.5f, 1.5f}; // corner 00 on the level
         // L = 1 + x - 0.5y is 1 along y = 2x. That line leaves the cell at (0.5, 1), the only
         // crossing inside an edge, and its other end is corner 00.
         const float form[kFaceFormCoefficients] = {1.0f, 1.0f, -0.5f, 0.0f};
         ASSERT_EQ(FindCellLevelCrossings(kUnitFaceCell, form, corners, 1.0f, points), 2);
         // The corner is added behind the edge crossing, so it is the second point. Without it the
         // count would be odd and the line would lack an end.
         EXPECT_EQ(points[1][0], 0.0f);
         EXPECT_EQ(points[1][1], 0.0f);
     }},
    {"EqualSpansStepAlongY",
     [](SliceEdgeTest* t) {
         test::Handle work(nullptr);
         t->MakeWork(&work);
         FacePoint point;
         const float form[kFaceFormCoefficients] = {0.0f, 1.0f, -1.0f, 0.0f}; // L = x - y
         // Both spans are 0.1, so neither axis is longer; the checks below pin down that y is then
         // the one stepped.
         const float ends[2][2] = {{0.0f, 0.0f}, {0.1f, 0.1f}};
         int32_t count = 0;
         ASSERT_EQ(t->CodeOf([&] {
             AppendLevelSegments(&work.object, form, &point, 0.0f, ends, 2, &count);
         }),
                   0);
         // The two ends make one pair, hence one contour, and the count has to rise from 0 to 1.
         EXPECT_EQ(count, 1);
         const auto points = SliceEdgeTest::Points(&work.object, 0);
         ASSERT_GE(points.size(), 10u);
         // The expected y is summed step by step in float, like the traced one. Computing k *
         // kLevelTraceStep could round differently and would break the exact comparison.
         float y = 0.0f;
         // The first and last points are the given ends, not traced steps, so the loop leaves them
         // out.
         for (size_t k = 1; k + 1 < points.size(); ++k) {
             y += kLevelTraceStep;
             EXPECT_EQ(points[k][1], y) << k; // the step axis
             // x is solved from the form at each y, so it is compared with a float tolerance,
             // unlike the step axis.
             EXPECT_FLOAT_EQ(points[k][0], y) << k;
         }
     }},
    {"ShortSegmentKeepsItsEndsOnly",
     [](SliceEdgeTest* t) {
         test::Handle work(nullptr);
         t->MakeWork(&work);
         FacePoint point;
         const float form[kFaceFormCoefficients] = {0.0f, 1.0f, -5.0f, 0.0f};
         // Both ends satisfy x = 5y. The longer span is only 0.005, too short for a step to fall
         // between them, so the contour is just its two ends.
         const float ends[2][2] = {{0.5f, 0.1f}, {0.505f, 0.101f}};
         int32_t count = 0;
         ASSERT_EQ(t->CodeOf([&] {
             AppendLevelSegments(&work.object, form, &point, 0.0f, ends, 2, &count);
         }),
                   0);
         EXPECT_EQ(SliceEdgeTest::Points(&work.object, 0).size(), 2u);
     }},
    {"UnsolvableStepIsLeftOut",
     [](SliceEdgeTest* t) {
         test::Handle work(nullptr);
         t->MakeWork(&work);
         FacePoint point;
         // L = x: stepping along x, y has no solution (e10 + e11 x = 0).
         const float form[kFaceFormCoefficients] = {0.0f, 1.0f, 0.0f, 0.0f};
         // The x span 0.1 is longer than the y span 0.01, which forces stepping along x, the
         // direction in which y cannot be solved.
         const float ends[2][2] = {{0.2f, 0.0f}, {0.3f, 0.01f}};
         int32_t count = 0;
         ASSERT_EQ(t->CodeOf([&] {
             AppendLevelSegments(&work.object, form, &point, 0.2f, ends, 2, &count);
         }),
                   0);
         // Dividing by the zero coefficient would put an infinity or NaN into y. The size check
         // that follows shows that such steps are dropped, not replaced by some other point.
         for (const auto& p : SliceEdgeTest::Points(&work.object, 0))
             EXPECT_TRUE(std::isfinite(p[1]));
         EXPECT_EQ(SliceEdgeTest::Points(&work.object, 0).size(), 2u);
     }},
    {"BorderToBorderLineBecomesOneChain",
     [](SliceEdgeTest* t) {
         test::Handle work(nullptr);
         t->MakeWork(&work);
         // The first piece touches no border and the pieces run in different directions, so
         // chaining has to choose its own start and reverse pieces as needed. The path is 0, 0.3,
         // 0.6, 1 in x, or the same backwards.
         t->AddPiece(&work.object, {{0.6f, 0.5f}, {0.3f, 0.5f}});
         t->AddPiece(&work.object, {{0.6f, 0.5f}, {1.0f, 0.5f}});
         t->AddPiece(&work.object, {{0.3f, 0.5f}, {0.0f, 0.5f}});
         t->Chain(&work.object, 3);
         ASSERT_EQ(GamutBoundaryOf(&work.object)->contourCount, 1);
         const auto points = SliceEdgeTest::Points(&work.object, 0);
         // Three pieces of two points make six, and each of the two joins drops one shared point,
         // leaving four.
         ASSERT_EQ(points.size(), 4u);
         // Walked from the border where its first piece touches it, to the other side.
         EXPECT_EQ(points.front()[0] + points.back()[0], 1.0f);
         // With the sum of the two end values equal to 1, a difference of 1 leaves only 0 and 1 as
         // the ends. The direction of the walk stays free.
         EXPECT_EQ(std::fabs(points.front()[0] - points.back()[0]), 1.0f);
     }},
    {"ClosedLineInsideBecomesOneChain",
     [](SliceEdgeTest* t) {
         test::Handle work(nullptr);
         t->MakeWork(&work);
         t->AddPiece(&work.object, {{0.4f, 0.4f}, {0.6f, 0.4f}});
         // This side runs left to right like the one at y = 0.4, so a walk round the square meets
         // one of the two backwards and must reverse it.
         t->AddPiece(&work.object, {{0.4f, 0.6f}, {0.6f, 0.6f}});
         t->AddPiece(&work.object, {{0.6f, 0.4f}, {0.6f, 0.6f}});
         t->AddPiece(&work.object, {{0.4f, 0.6f}, {0.4f, 0.4f}});
         t->Chain(&work.object, 4);
         ASSERT_EQ(GamutBoundaryOf(&work.object)->contourCount, 1);
         const auto points = SliceEdgeTest::Points(&work.object, 0);
         // Eight points less three joins give five: the four corners and the start repeated at the
         // end. That repetition is what closes the line, since no piece reaches the border.
         ASSERT_EQ(points.size(), 5u);
         EXPECT_EQ(points.front(), points.back());
     }},
    {"NearEndIsJoinedWithoutItsFirstPoint",
     [](SliceEdgeTest* t) {
         test::Handle work(nullptr);
         t->MakeWork(&work);
         t->AddPiece(&work.object, {{0.0f, 0.5f}, {0.5f, 0.5f}});
         // This end is 0.000002 away from the first piece's end, as rounding can leave it. Joining
         // has to treat both as one point, so four points become three and no tiny extra segment
         // remains.
         t->AddPiece(&work.object, {{0.500002f, 0.5f}, {1.0f, 0.5f}});
         t->Chain(&work.object, 2);
         ASSERT_EQ(GamutBoundaryOf(&work.object)->contourCount, 1);
         EXPECT_EQ(SliceEdgeTest::Points(&work.object, 0).size(), 3u);
     }},
    {"ChainWithNothingLeftStaysOpen",
     [](SliceEdgeTest* t) {
         test::Handle work(nullptr);
         t->MakeWork(&work);
         t->AddPiece(&work.object, {{0.0f, 0.5f}, {0.5f, 0.5f}});
         t->AddPiece(&work.object, {{0.2f, 0.2f}, {0.3f, 0.3f}});
         t->Chain(&work.object, 2);
         // The inner piece is the first chain's only candidate and is taken; then nothing is left.
         ASSERT_EQ(GamutBoundaryOf(&work.object)->contourCount, 1);
         // Two and two points less one: the candidate's end is dropped at the join even though it
         // lies far from the chain's end at (0.5, 0.5).
         EXPECT_EQ(SliceEdgeTest::Points(&work.object, 0).size(), 3u);
     }},
    {"LevelCrossingTheDiagonalGivesOneLineThroughIt",
     [](SliceEdgeTest*) {
         const auto corners = UnitCellCorners(0.0f, 1.0f, 1.0f, 2.0f); // L = x + y
         float out[4][4];
         // The line runs from (0.8, 0) to (0, 0.8). The cell is cut as two triangles sharing the
         // diagonal from 00 to 11, so the line bends at most at (0.4, 0.4), and that shared point
         // is returned once. The band from -10 to 10 cuts nothing away, since x + y stays between
         // 0 and 2.
         ASSERT_EQ(CutCellLevelLinear(corners.data(), 0.8f, -10.0, 10.0, out), 3);
         EXPECT_FLOAT_EQ(out[1][0], 0.4f);
         EXPECT_FLOAT_EQ(out[1][1], 0.4f);
     }},
    {"LevelAlongTheDiagonalIsTheCellsLine",
     [](SliceEdgeTest*) {
         const auto corners = UnitCellCorners(1.0f, 2.0f, 0.0f, 1.0f); // L = 1 + x - y
         float out[4][4];
         // The level line is the shared side of both triangles. It must come back once, as two
         // points, and not once for each triangle.
         ASSERT_EQ(CutCellLevelLinear(corners.data(), 1.0f, -10.0, 10.0, out), 2);
         EXPECT_EQ(out[0][0], 0.0f);
         EXPECT_EQ(out[1][0], 1.0f);
         EXPECT_EQ(out[1][1], 1.0f);
     }},
    {"LowBandStartsThePiecesOnTheDiagonal",
     [](SliceEdgeTest*) {
         const auto corners = UnitCellCorners(0.0f, 1.0f, 1.0f, 2.0f);
         float out[4][4];
         // The level is the band line x + y = 0.5: its piece runs through the diagonal's start.
         const int32_t n = CutCellLevelLinear(corners.data(), 0.5f, 0.5, 10.0, out);
         ASSERT_EQ(n, 3);
         EXPECT_FLOAT_EQ(out[1][0], 0.25f);
         EXPECT_FLOAT_EQ(out[1][1], 0.25f);
         // Every point has to lie on the band line itself: (0.5, 0), (0.25, 0.25) and (0, 0.5) in
         // one order or the other.
         for (int32_t k = 0; k < n; ++k)
             EXPECT_FLOAT_EQ(out[k][0] + out[k][1], 0.5f) << k;
     }},
    {"InkLimitPlaneCutsEveryTetrahedron",
     [](SliceEdgeTest*) {
         const float bounds[6] = {0, 1, 0, 1, 0, 1};
         float l[8], a[8], b[8];
         for (int32_t k = 0; k < 8; ++k) {
             // Bit 0 of the corner number is x, bit 1 is y and bit 2 is z; z does not enter L.
             l[k] = float((k & 1) + ((k >> 1) & 1)); // L = x + y: level lines cross the plane
             a[k] = float(k & 1);
             b[k] = 0.0f;
         }
         float out[kMostInkLimitPoints][5];
         // The level 1 plane x + y = 1 and the limit plane x + y + z = 1.5 meet in the line z =
         // 0.5. The result is that line in pieces, two points for each, which is why the count
         // must be even.
         const int32_t n = CutCellAtInkLimit(bounds, l, a, b, 1.0f, 1.5f, out);
         ASSERT_GT(n, 0);
         EXPECT_EQ(n % 2, 0);
         for (int32_t k = 0; k < n; ++k) {
             EXPECT_NEAR(out[k][0] + out[k][1] + out[k][2], 1.5, 1e-5) << k;
             EXPECT_NEAR(out[k][0] + out[k][1], 1.0, 1e-5) << k;
             // Column 3 is the interpolated a scaled by ten. As a equals x at the corners, it has
             // to be ten times the point's x.
             EXPECT_NEAR(out[k][3], 10.0 * out[k][0], 1e-4) << k;
         }
     }},
    {"CornerLevels107",
     [](SliceEdgeTest*) {
         std::vector<float> levels(107);
         for (int32_t i = 0; i <= 100; ++i)
             levels[size_t(i)] = float(i);
         const float corners[kCornerLevels] = {60, 30.5f, 90, 45, 75.25f, 50.2f};
         // The list grows in place, so the buffer needs kCornerLevels free entries behind the 101
         // levels: 101 + 6 = 107.
         ASSERT_EQ(InsertCornerLevels(levels.data(), 101, corners), 107);
         EXPECT_TRUE(std::is_sorted(levels.begin(), levels.end()));
         // Each corner directly in front of the first level above it (a whole corner comes
         // behind its equal level).
         for (float c : corners) {
             // Searching from the back finds the last of equal values, and at - 1 is then the
             // entry that follows it in the list. For 60 that is the inserted corner, followed by
             // 61; for 30.5 it is 31.
             const auto at = std::find(levels.rbegin(), levels.rend(), c);
             ASSERT_NE(at, levels.rend());
             EXPECT_EQ(*(at - 1), std::floor(c) + 1.0f) << c;
         }
     }},
    {"EqualCornersSideBySideAndHighOnesLeftOut",
     [](SliceEdgeTest*) {
         std::vector<float> levels(11 + kCornerLevels);
         for (int32_t i = 0; i <= 10; ++i)
             levels[size_t(i)] = float(10 * i);
         const float corners[kCornerLevels] = {40.5f, 100.0f, 40.5f, 150.0f, 12.0f, 101.0f};
         // Of the six corners 12 and both 40.5 go in, giving 11 + 3 = 14. The ones at 101 and 150
         // lie above the last level, and 100 equals it, so these three are left out.
         ASSERT_EQ(InsertCornerLevels(levels.data(), 11, corners), 14);
         const std::vector<float> expected = {0,     10, 12, 20, 30, 40, 40.5f,
                                              40.5f, 50, 60, 70, 80, 90, 100};
         EXPECT_EQ(std::vector<float>(levels.begin(), levels.begin() + 14), expected);
     }},
    {"ModelWithoutFacesIsRefused",
     [](SliceEdgeTest* t) {
         for (uint32_t kind : {kDeviceModelNeugebauer, kDeviceModelLinear})
             for (int32_t channels : {3, 4}) {
                 test::Handle model(nullptr), target(t->kro_.get());
                 ASSERT_EQ(t->BuildModel(&model, kind, channels, 2,
                                         test::MultilinearPrinter(channels, true), kSkipCubes),
                           0);
                 // Corner levels are requested in the call below and written into this array, so
                 // it needs their room behind the two real levels.
                 float levels[2 + kCornerLevels] = {40, 60};
                 const float lower[4] = {0, 0, 0, 0}, upper[4] = {1, 1, 1, 1};
                 EXPECT_EQ(t->CodeOf([&] {
                     BuildModelGamutBoundary(t->library_, &model.object, 2, levels, lower, upper,
                                             0.0f, 4.0f, &target.object, 1, 0);
                 }),
                           kKroErrorBadArgument)
                     << kind << channels;
                 // Other refusals share the same error code; the cause shows that the missing face
                 // Cubes were the reason and not the limits or levels.
                 EXPECT_EQ(t->LastCause(), Refusal::kSliceModelNotBuilt)
                     << RefusalName(t->LastCause());
                 // A type id of 0 means that no boundary was made in the target: the refusal comes
                 // before anything is created.
                 EXPECT_EQ(target.object.typeId, 0u);
                 // The facet slicer takes the four-channel Neugebauer model, so only that
                 // combination is tried on it as well.
                 if (kind == kDeviceModelNeugebauer && channels == 4) {
                     kroobject out[kCmykFacets] = {};
                     EXPECT_EQ(t->CodeOf([&] {
                         BuildCmykGamutBoundary(t->library_, &model.object, 50.0f, out);
                     }),
                               kKroErrorBadArgument);
                     EXPECT_EQ(t->LastCause(), Refusal::kSliceModelNotBuilt)
                         << RefusalName(t->LastCause());
                 }
             }
     }},
    {"ModelOfAnotherKindIsRefused",
     [](SliceEdgeTest* t) {
         test::Handle model(t->kro_.get()), target(t->kro_.get());
         std::vector<uint32_t> cells = {1, 1, 1};
         ASSERT_EQ(t->MakeModelOf(&model.object, cells, 2), 0);
         const float levels[2] = {40, 60}, lower[3] = {0, 0, 0}, upper[3] = {1, 1, 1};
         EXPECT_EQ(t->CodeOf([&] {
             BuildGamutSlicesForModel(t->library_, &model.object, &target.object, 2, levels, lower,
                                      upper, 0.0f, 3.0f, 0);
         }),
                   kKroErrorBadArgument);
         EXPECT_EQ(t->LastCause(), Refusal::kSliceModelKind) << RefusalName(t->LastCause());
         EXPECT_EQ(target.object.typeId, 0u);
     }},
    {"OneLevelListSlicesNothingAndOpensNoPhase",
     [](SliceEdgeTest* t) {
         test::Handle model(nullptr), target(t->kro_.get());
         ASSERT_EQ(
             t->BuildModel(&model, kDeviceModelNeugebauer, 3, 2, test::MultilinearPrinter(3, true)),
             0);
         const float level = 60.0f;
         ASSERT_EQ(t->CodeOf([&] {
             BuildGamutSlicesNeugebauer3(t->library_, &model.object, &target.object, 1, &level, 1);
         }),
                   0);
         EXPECT_EQ(GamutBoundaryOf(&target.object)->contourCount, 0);
         // The target is still a proper boundary, with three device values, a* and b* for each
         // point; it just holds no contours.
         EXPECT_EQ(GamutBoundaryOf(&target.object)->pointShape[0], 5);
     }},
    {"InkLimitsThatExcludeNothingAddNothing",
     [](SliceEdgeTest* t) {
         test::Handle model(nullptr), work(nullptr);
         ASSERT_EQ(
             t->BuildModel(&model, kDeviceModelLinear, 4, 3, test::MultilinearPrinter(4, true)), 0);
         work.kro = t->kro_.get();
         ASSERT_EQ(t->CodeOf([&] { CreateGamutBoundary(t->library_, &work.object, 0, 6, 0, 1); }),
                   0);
         // Four channels of at most 1 sum to at most 4, so totals from 0 to 4 exclude nothing and
         // there is no limit surface to trace.
         const float lower[4] = {0, 0, 0, 0}, upper[4] = {1, 1, 1, 1};
         ASSERT_EQ(t->CodeOf([&] {
             TraceInkLimitLevelLines4(DeviceModelOf(&model.object), 6.0f,
                                      InkLimits{lower, upper, 0.0f, 4.0f}, &work.object);
         }),
                   0);
         EXPECT_EQ(GamutBoundaryOf(&work.object)->contourCount, 0);
         // Per-channel limits between levels leave the cells across them out whole.
         const float inner[4] = {0.75f, 0.75f, 0.75f, 0.75f};
         // The same boundary is used again; it is still empty, so all contours read below come
         // from this call. Channels up to 0.75 could sum to 3, so the total 1.2 does cut through
         // the allowed range.
         ASSERT_EQ(t->CodeOf([&] {
             TraceInkLimitLevelLines4(DeviceModelOf(&model.object), 7.2f,
                                      InkLimits{lower, inner, 0.0f, 1.2f}, &work.object);
         }),
                   0);
         GamutBoundaryRecord* record = GamutBoundaryOf(&work.object);
         // Without this the loops below would pass on an empty boundary and prove nothing.
         EXPECT_GT(record->contourCount, 0);
         for (int32_t c = 0; c < record->contourCount; ++c)
             for (const auto& p : SliceEdgeTest::Points(&work.object, c))
                 for (int32_t a = 0; a < 4; ++a)
                     EXPECT_LE(p[size_t(a)], 0.75f) << c;
     }},
    {"FacetBoundariesOutsideTheRangeStayEmpty",
     [](SliceEdgeTest* t) {
         test::Handle model(nullptr);
         ASSERT_EQ(t->BuildModel(&model, kDeviceModelNeugebauer, 4, 3,
                                 test::MultilinearPrinter(4, false)),
                   0);
         // The first level lies above everything the printer reaches and the second within its
         // range, so one case covers both the empty and the filled result.
         for (float level : {99.5f, 50.0f}) {
             std::vector<test::Handle> facets(kCmykFacets, test::Handle(t->kro_.get()));
             kroobject out[kCmykFacets] = {};
             ASSERT_EQ(
                 t->CodeOf([&] { BuildCmykGamutBoundary(t->library_, &model.object, level, out); }),
                 0);
             int32_t contours = 0;
             for (int32_t k = 0; k < kCmykFacets; ++k) {
                 facets[size_t(k)].object = out[k];
                 GamutBoundaryRecord* record = GamutBoundaryOf(&out[k]);
                 contours += record->contourCount;
                 for (int32_t c = 0; c < record->contourCount; ++c) {
                     // The slice word names the facet cell: 2 x 2 x 2 cells.
                     EXPECT_GE(test::SliceOf(&out[k], c), 0);
                     // A facet has three free axes, and three nodes on each give two cells, so the
                     // cell numbers run from 0 to 7.
                     EXPECT_LT(test::SliceOf(&out[k], c), 8);
                     EXPECT_EQ(ContourWordsOf(record, c, nullptr)[kContourClosure],
                               kContourClosedRing);
                 }
             }
             // One comparison for both levels: no contours at all at 99.5, and at least one over
             // all facets at 50. A single facet may stay empty at 50.
             EXPECT_EQ(contours == 0, level > 99.0f) << level;
         }
     }},
};

// Adds the table row as the parameter while staying a SliceEdgeTest, which lets the test pass
// itself to the check.
class SliceEdgeCaseTest : public SliceEdgeTest,
                          public ::testing::WithParamInterface<SliceEdgeCase> {};

TEST_P(SliceEdgeCaseTest, Holds) {
    GetParam().check(this);
}

// Names each test after its row, so a failure or a filter shows the case's name and not its index
// in the table.
INSTANTIATE_TEST_SUITE_P(Cases, SliceEdgeCaseTest, ::testing::ValuesIn(kSliceEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kro
