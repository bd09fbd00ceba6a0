// Face, facet, square-face and slice Cubes of device models built on known devices: their
// records are the device restricted to the face (at the range's minimum or maximum, or at the
// slice's value), they count every cell record that lies on them, their indices tile their
// grids; four-channel linear faces bounded by ink limits; copies of a model with every Cube.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "kro311/cubes/devicemodels/face_cubes.h"
#include "kro311/cubes/devicemodels/inversion/cell_search.h"
#include "kro311/cubes/devicemodels/inversion/trilinear_inversion.h"
#include "tests/cubes/devicemodels/cell_records_fixture.h"

namespace kro {
namespace {

using test::CellRecordsTest;
using test::RandomDevice;

// The device restricted to fixed axes: coefficient k of the free axes (bit i = free[i]).
double RestrictedCoefficient(const test::Multilinear& device, int32_t c, int32_t k,
                             const int32_t* free, int32_t freeCount, const int32_t* fixed,
                             const double* x, int32_t fixedCount) {
    // Places each bit of k on the axis it stands for. With free = {0, 2}, fixed = {1} and k = 3,
    // base is 1 | 4 = 5, the term in axes 0 and 2 together.
    int32_t base = 0;
    for (int32_t i = 0; i < freeCount; ++i)
        if (k & (1 << i)) base |= 1 << free[i];
    double sum = 0;
    // Each m picks a subset of the fixed axes; a term containing those axes folds into coefficient
    // k once multiplied by their coordinates. In the example above the sum is coef[5] + coef[7] *
    // x[0]. Two fixed axes are the most handled here, and with one, bit 1 of m is not set, so
    // fixed[1] is not read.
    for (int32_t m = 0; m < (1 << fixedCount); ++m) {
        double term =
            device.coef[c][base | (m & 1 ? 1 << fixed[0] : 0) | (m & 2 ? 1 << fixed[1] : 0)];
        for (int32_t i = 0; i < fixedCount; ++i)
            if (m & (1 << i)) term *= x[i];
        sum += term;
    }
    return sum;
}

// Checks shared by the face tests below: that an index is consistent with the boxes of its
// records, and how many cell records should have produced a face. The expected count comes from
// the model's own cell Cube, so it follows whatever boxes the grid happened to yield.
class FaceCubesTest : public CellRecordsTest {
  protected:
    // Every cell of the face grid below `limit` names a record whose free-axis box (level
    // entries 2i, 2i + 1) contains it.
    void ExpectIndexTiles(const CellTable& face, const int32_t* limit) {
        for (int64_t cell = 0; cell < face.cells; ++cell) {
            // The cell number is split with axis 0 running fastest. On a 3 x 3 face, cell 5 is at
            // (2, 1).
            int64_t rest = cell;
            int32_t at[3];
            bool inside = true;
            for (int32_t i = 0; i < face.axes; ++i) {
                at[i] = int32_t(rest % face.sides[i]);
                rest /= face.sides[i];
                inside = inside && at[i] < limit[i];
            }
            // Cells at or past the limit are skipped, since a face Cube can have more cells per
            // axis than its boxes have to cover, as the ink-limited facets do.
            if (!inside) continue;
            const uint32_t r = face.index[cell];
            // A failed bound stops the test here, before r is used to read the table.
            ASSERT_LT(int64_t{r}, face.records);
            for (int32_t i = 0; i < face.axes; ++i) {
                // Boxes are half open: the lower level belongs to the box and the upper one to its
                // neighbour, so a box from 1 to 3 holds cells 1 and 2.
                EXPECT_LE(face.At(2 * i, int32_t(r)), float(at[i])) << "cell " << cell;
                EXPECT_GT(face.At(2 * i + 1, int32_t(r)), float(at[i])) << "cell " << cell;
            }
        }
    }
    // The cell records of the model that lie on a side of an axis.
    int32_t RecordsOn(int32_t width, std::vector<std::pair<int32_t, int32_t>> sides) {
        // The width is the number of floats in a record of the model's kind, so callers must pass
        // the kEntries of the record type the model was built with.
        const CellTable cells = Cells(&record_->cube, axes_, width);
        int32_t count = 0;
        for (int32_t r = 0; r < cells.records; ++r) {
            bool on = true;
            // A record counts only if it touches all the sides given. Side 0 means that its lower
            // level is 0, side 1 that its upper level equals the number of cells on the axis. On
            // an axis of three cells, a box from 1 to 3 is on side 1 but not on side 0.
            for (auto [axis, side] : sides)
                on = on &&
                     cells.At(2 * axis + side, r) == (side == 0 ? 0.0f : float(cells.sides[axis]));
            count += on ? 1 : 0;
        }
        return count;
    }
    // Turns a level number, which records hold as a float, into the device position at that level.
    double Level(int32_t axis, float level) const { return levels_[size_t(axis)][size_t(level)]; }
};

// One grid and range for the three-channel tests.
struct RangeCase {
    // Probability that a node other than a grid corner is measured: 0 leaves the corners alone and
    // thus a single box, 1 measures all nodes.
    double fraction;
    // Seeds both the random device and the choice of measured nodes, so a case repeats exactly.
    uint32_t seed;
    float low;  // the range's minimum on every axis
    float high; // and its maximum
};
// GoogleTest prints a case by its fields; its fallback prints the bytes, padding never written.
void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.fraction << " " << c.seed << " " << c.low << " " << c.high;
}

// Runs each test once per range. The tests build their own models, because the two kinds differ in
// record layout and in the call that makes the faces.
class ThreeChannelFaceTest : public FaceCubesTest,
                             public ::testing::WithParamInterface<RangeCase> {};

// The device is one multilinear function over the whole grid, so its restriction to a face has the
// same coefficients in each record, whatever box the record covers. That is why the expected
// coefficient below does not depend on r.
TEST_P(ThreeChannelFaceTest, NeugebauerFacesAreTheDeviceOnTheFace) {
    const RangeCase& range = GetParam();
    Build(3, kDeviceModelNeugebauer, RandomDevice(3, false, range.seed), range.fraction, range.seed,
          std::vector<float>(3, range.low), std::vector<float>(3, range.high));
    ASSERT_EQ(CodeOf([&] { BuildTwoAxisCellCube24A(library_, record_); }), 0);
    EXPECT_EQ(record_->facesPresent, 1u);
    // Coefficients get a tolerance that grows with the device's scale; the corner values further
    // down are held to a fixed 1e-5.
    const double tolerance = 2e-4 * DeviceScale();
    for (int32_t f = 0; f < 6; ++f) {
        SCOPED_TRACE(f);
        // Faces are numbered by axis and then side: face 5 is axis 2 at its maximum.
        const int32_t a = f / 2, s = f % 2;
        int32_t free[2];
        FreeAxesOf(3, 1 << a, free);
        const CellTable face = Cells(&record_->faces[f], 2, NeugebauerFaceRecord::kEntries);
        // Membership goes by the record's levels and not by x. With a maximum of 0.9 the face lies
        // inside the last cell, yet the records that end at the top level are still the ones
        // expected on it.
        EXPECT_EQ(face.records, RecordsOn(Neugebauer3Record::kEntries, {{a, s}}));
        const double x = s == 1 ? range.high : range.low;
        for (int32_t r = 0; r < face.records; ++r)
            for (int32_t m = 0; m < 4; ++m) {
                for (int32_t c = 0; c < 3; ++c)
                    EXPECT_NEAR(face.At(NeugebauerFaceRecord::kCoefficients + 4 * c + m, r),
                                RestrictedCoefficient(device_, c, m, free, 2, &a, &x, 1),
                                tolerance);
                // Corner m of the record's box: bit i of m takes the lower or upper level of free
                // axis i, while the fixed axis stays at the range's end.
                double p[3];
                p[a] = x;
                for (int32_t i = 0; i < 2; ++i)
                    p[free[i]] = Level(free[i], face.At(2 * i + ((m >> i) & 1), r));
                // The lightness entries hold channel 0 at the four corners, in the same order of m
                // as the coefficients.
                EXPECT_NEAR(face.At(NeugebauerFaceRecord::kLightness + m, r), device_(0, p), 1e-5);
            }
        // These face grids are covered completely, so the limit is the whole grid.
        const int32_t limit[2] = {face.sides[0], face.sides[1]};
        ExpectIndexTiles(face, limit);
    }
}

// Linear face records store device positions next to their levels, so the corners are read
// straight from the record without going through Level.
TEST_P(ThreeChannelFaceTest, LinearFacesHoldTheDeviceAtTheirCornersAndTriangleVertices) {
    const RangeCase& range = GetParam();
    Build(3, kDeviceModelLinear, RandomDevice(3, false, range.seed), range.fraction, range.seed,
          std::vector<float>(3, range.low), std::vector<float>(3, range.high));
    ASSERT_EQ(CodeOf([&] { BuildTwoAxisCellCube38(library_, record_); }), 0);
    using F = LinearFaceRecord;
    for (int32_t f = 0; f < 6; ++f) {
        SCOPED_TRACE(f);
        const int32_t a = f / 2, s = f % 2;
        int32_t free[2];
        FreeAxesOf(3, 1 << a, free);
        const CellTable face = Cells(&record_->faces[f], 2, F::kEntries);
        // The range does not enter this count either; a face has one record for each cell record
        // touching that side.
        EXPECT_EQ(face.records, RecordsOn(Linear3Record::kEntries, {{a, s}}));
        for (int32_t r = 0; r < face.records; ++r)
            for (int32_t m = 0; m < 4; ++m) {
                double p[3];
                p[a] = s; // the faces of the device cube lie at 0 and 1
                for (int32_t i = 0; i < 2; ++i)
                    p[free[i]] = face.At(F::kPositions + 2 * i + ((m >> i) & 1), r);
                for (int32_t c = 0; c < 3; ++c) {
                    EXPECT_NEAR(face.At(F::kCorners + 4 * c + m, r), device_(c, p), 1e-5);
                    for (int32_t q = 0; q < 2; ++q) {
                        // Triangle 0 runs along b0 first (corners 0, 1, 3), triangle 1 along b1.
                        if (m == (q == 0 ? 2 : 1)) continue;
                        // Each triangle holds three constants followed by a pair of slopes per
                        // channel. For channel 2 the constant is at t + 2 and the slopes are at t
                        // + 7 and t + 8.
                        const int32_t t = F::kTriangles + F::kTriangleSize * q;
                        const double value = face.At(t + c, r) +
                                             face.At(t + 3 + 2 * c, r) * p[free[0]] +
                                             face.At(t + 4 + 2 * c, r) * p[free[1]];
                        // A plane through three vertices has to match the device at those three
                        // only. At the fourth corner a term in both free axes would pull the two
                        // apart, so that corner is left out above.
                        EXPECT_NEAR(value, device_(c, p), 1e-5) << "triangle " << q;
                    }
                }
            }
        const int32_t limit[2] = {face.sides[0], face.sides[1]};
        ExpectIndexTiles(face, limit);
    }
}

// A 2 x 2 x 2 grid (one record on all six faces), full and random grids, high faces inside the
// last cell (the range's maximum at 0.9) and low faces inside the first (its minimum at 0.1).
INSTANTIATE_TEST_SUITE_P(Ranges, ThreeChannelFaceTest,
                         ::testing::Values(RangeCase{0.0, 1, 0.0f, 1.0f},
                                           RangeCase{1.0, 2, 0.0f, 1.0f},
                                           RangeCase{0.5, 3, 0.0f, 0.9f},
                                           RangeCase{1.0, 4, 0.1f, 0.9f}));

// Two levels on every axis: the cell Cube and its faces have one cell per axis (Sides 1).
TEST_F(FaceCubesTest, ATwoByTwoByTwoGridHasOneRecordOnEachFace) {
    // The level lists must be replaced before Build, which makes the grid from them.
    levels_ = {{0, 1}, {0, 1}, {0, 1}};
    Build(3, kDeviceModelNeugebauer, RandomDevice(3, false, 5), 1.0, 5);
    const CellTable cells = Cells(&record_->cube, 3, Neugebauer3Record::kEntries);
    ASSERT_EQ(cells.records, 1);
    EXPECT_EQ(cells.index[0], 0u);
    for (int32_t k = 0; k < 8; ++k) { // corner k is the node at the levels its bits name
        double p[3] = {double(k & 1), double((k >> 1) & 1), double((k >> 2) & 1)};
        EXPECT_NEAR(cells.At(Neugebauer3Record::kCorners + k, 0), device_(0, p), 1e-6);
    }
    ASSERT_EQ(CodeOf([&] { BuildTwoAxisCellCube24A(library_, record_); }), 0);
    for (int32_t f = 0; f < 6; ++f) {
        const CellTable face = Cells(&record_->faces[f], 2, NeugebauerFaceRecord::kEntries);
        EXPECT_EQ(face.records, 1);
        EXPECT_EQ(face.cells, 1);
    }
    // These values are exact in binary, so the float input and the double reference name the same
    // point.
    const float device[3] = {0.25f, 0.5f, 0.75f};
    const double p[3] = {0.25, 0.5, 0.75};
    float lab[3];
    ASSERT_EQ(CodeOf([&] { EvaluateDeviceModel(&model_.object, device, lab); }), 0);
    // The model returns L* while the device and the records work in tenths of it, hence the
    // division.
    EXPECT_NEAR(lab[0] / 10, device_(0, p), 1e-5);
}

// One grid and range for the four-channel tests, with the same meaning of the fields as in
// RangeCase.
struct FacetCase {
    double fraction;
    uint32_t seed;
    float low;
    float high;
};
// GoogleTest prints a case by its fields; its fallback prints the bytes, padding never written.
void PrintTo(const FacetCase& c, std::ostream* os) {
    *os << c.fraction << " " << c.seed << " " << c.low << " " << c.high;
}

// Builds the four-channel model once per test in SetUp; each test then makes the kind of cut it
// checks: facets with one axis fixed, square faces with two, or slices at a chosen value.
class FacetTest : public FaceCubesTest, public ::testing::WithParamInterface<FacetCase> {
  protected:
    void SetUp() override {
        // The base fixture has to be set up first, since Build works on what it prepares.
        FaceCubesTest::SetUp();
        const FacetCase& range = GetParam();
        Build(4, kDeviceModelNeugebauer, RandomDevice(4, false, range.seed), range.fraction,
              range.seed, std::vector<float>(4, range.low), std::vector<float>(4, range.high));
    }
    // A three-axis cut record against the device with `axis` at x: coefficients, corners (at
    // the levels of the free axes), and the elimination parts of its own coefficients.
    void ExpectCutRecord(const CellTable& cut, int32_t r, int32_t axis, double x) {
        using F = Neugebauer3Record;
        int32_t free[3];
        FreeAxesOf(4, 1 << axis, free);
        float coefficients[3][8];
        for (int32_t c = 0; c < 3; ++c)
            for (int32_t k = 0; k < 8; ++k) {
                // Keeps the record's stored floats, because the elimination parts below must be
                // computed from exactly these and not from the reference values.
                coefficients[c][k] = cut.At(F::kCoefficients + 8 * c + k, r);
                EXPECT_NEAR(coefficients[c][k],
                            RestrictedCoefficient(device_, c, k, free, 3, &axis, &x, 1),
                            3e-4 * DeviceScale())
                    << "record " << r << " channel " << c << " term " << k;
                double p[4];
                p[axis] = x;
                for (int32_t i = 0; i < 3; ++i)
                    p[free[i]] = Level(free[i], cut.At(2 * i + ((k >> i) & 1), r));
                EXPECT_NEAR(cut.At(F::kCorners + 8 * c + k, r), device_(c, p), 1e-5);
            }
        // The parts are compared for equality and not with a tolerance: the same function on the
        // same floats must give the same result, so any difference means that the record's parts
        // do not belong to its coefficients.
        float parts[kEliminationParts];
        ComputeEliminationParts(coefficients, parts);
        for (int32_t e = 0; e < kEliminationParts; ++e)
            EXPECT_EQ(cut.At(F::kElimination + e, r), parts[e]);
    }
};

// A facet fixes one axis and leaves three free, so its records have the layout of a three-channel
// model and go through the same check as slices.
TEST_P(FacetTest, FacetsAreTheDeviceAtTheRangesEnds) {
    const FacetCase& range = GetParam();
    ASSERT_EQ(CodeOf([&] { BuildFacetCellCubes(library_, record_); }), 0);
    EXPECT_EQ(record_->facesPresent, 1u);
    for (int32_t f = 0; f < 8; ++f) {
        SCOPED_TRACE(f);
        const CellTable facet = Cells(&record_->faces[f], 3, Neugebauer3Record::kEntries);
        // Facets are numbered like the three-channel faces: facet 5 is axis 2 at its maximum.
        EXPECT_EQ(facet.records, RecordsOn(Neugebauer4Record::kEntries, {{f / 2, f % 2}}));
        for (int32_t r = 0; r < facet.records; ++r)
            ExpectCutRecord(facet, r, f / 2, f % 2 == 1 ? range.high : range.low);
        const int32_t limit[3] = {facet.sides[0], facet.sides[1], facet.sides[2]};
        ExpectIndexTiles(facet, limit);
    }
}

TEST_P(FacetTest, SquareFacesAreTheDeviceAtBothFixedCoordinates) {
    const FacetCase& range = GetParam();
    ASSERT_EQ(CodeOf([&] { BuildSquareFaceCellCubes(library_, record_); }), 0);
    EXPECT_EQ(record_->squareFacesPresent, 1u);
    for (int32_t f = 0; f < 24; ++f) {
        SCOPED_TRACE(f);
        const int32_t* pair = kSquareFacePairs[f / 4];
        // Four square faces share a pair of axes: bit 0 of f is the side of the pair's first axis
        // and bit 1 that of the second. Face 6 is pair 1 with its first axis at the minimum and
        // its second at the maximum.
        const int32_t sides[2] = {f & 1, (f >> 1) & 1};
        const double x[2] = {sides[0] == 1 ? range.high : range.low,
                             sides[1] == 1 ? range.high : range.low};
        int32_t free[2];
        FreeAxesOf(4, (1 << pair[0]) | (1 << pair[1]), free);
        const CellTable face = Cells(&record_->squareFaces[f], 2, NeugebauerFaceRecord::kEntries);
        // A square face takes only the records touching both sides at once.
        EXPECT_EQ(face.records, RecordsOn(Neugebauer4Record::kEntries,
                                          {{pair[0], sides[0]}, {pair[1], sides[1]}}));
        for (int32_t r = 0; r < face.records; ++r)
            for (int32_t k = 0; k < 4; ++k) {
                for (int32_t c = 0; c < 3; ++c)
                    EXPECT_NEAR(face.At(NeugebauerFaceRecord::kCoefficients + 4 * c + k, r),
                                RestrictedCoefficient(device_, c, k, free, 2, pair, x, 2),
                                3e-4 * DeviceScale());
                double p[4];
                p[pair[0]] = x[0];
                p[pair[1]] = x[1];
                for (int32_t i = 0; i < 2; ++i)
                    p[free[i]] = Level(free[i], face.At(2 * i + ((k >> i) & 1), r));
                EXPECT_NEAR(face.At(NeugebauerFaceRecord::kLightness + k, r), device_(0, p), 1e-5);
            }
        // Here the index is expected to stay 0 throughout, so a square face's records have to be
        // reached by their number; ExpectIndexTiles does not apply.
        for (int64_t cell = 0; cell < face.cells; ++cell)
            EXPECT_EQ(face.index[cell], 0u) << "the square faces' index stays unwritten";
    }
}

TEST_P(FacetTest, SlicesAreTheDeviceAtTheirValue) {
    // Inside a cell, exactly on level 1 of axis 3 (0.35: the cell below), and at both ends.
    for (float x : {0.5f, 0.35f, 0.0f, 1.0f}) {
        SCOPED_TRACE(x);
        test::Handle slice(kro_.get());
        ASSERT_EQ(
            CodeOf([&] { BuildSliceCellCube(library_, &model_.object, &slice.object, x, 3); }), 0);
        const CellTable cut = Cells(&slice.object, 3, Neugebauer3Record::kEntries);
        // The cell holding x on axis 3, where a value on an inner level goes to the cell below it.
        // So 0.35 gives cell 0, 0.5 gives cell 1 and 1.0 gives the last cell, 2.
        const int32_t cell = x <= 0.35f ? 0 : x < 0.7f ? 1 : 2;
        const CellTable cells = Cells(&record_->cube, 4, Neugebauer4Record::kEntries);
        int32_t crossing = 0;
        // Entries 6 and 7 are the levels of axis 3. For x = 0.5, in cell 1, a box from 0 to 2 is
        // crossed, but one from 0 to 1 is not.
        for (int32_t r = 0; r < cells.records; ++r)
            crossing += cells.At(6, r) <= float(cell) && float(cell) < cells.At(7, r) ? 1 : 0;
        EXPECT_EQ(cut.records, crossing);
        for (int32_t r = 0; r < cut.records; ++r)
            ExpectCutRecord(cut, r, 3, x);
        const int32_t limit[3] = {cut.sides[0], cut.sides[1], cut.sides[2]};
        ExpectIndexTiles(cut, limit);
    }
}

// A cut whose elimination parts are left for its readers: each record's inversion answers as
// over the cut that wrote them, the parts made are the written ones to the bit, made once, and
// the rest of every record is written as in the other cut.
TEST_P(FacetTest, DeferredSliceEliminationPartsAreTheWrittenOnes) {
    using F = Neugebauer3Record;
    for (float x : {0.5f, 0.35f, 1.0f}) {
        SCOPED_TRACE(x);
        test::Handle written(kro_.get()), deferred(kro_.get());
        ASSERT_EQ(CodeOf([&] {
                      BuildSliceCellCube(library_, &model_.object, &written.object, x, 3);
                      BuildSliceCellCube(library_, &model_.object, &deferred.object, x, 3,
                                         CutParts::kDeferred);
                  }),
                  0);
        const CellTable full = Cells(&written.object, 3, F::kEntries);
        // Not const, unlike the full table: the deferred state is attached to it, and a part is
        // overwritten by hand further down.
        CellTable lazy = Cells(&deferred.object, 3, F::kEntries);
        ASSERT_EQ(lazy.records, full.records);
        // With a single record, the targets made from two records would not mix anything.
        ASSERT_GT(full.records, 1);
        // Must outlive the use of lazy, which keeps a pointer to it. Reset is given the record
        // count before the state is attached.
        DeferredEliminationParts parts;
        parts.Reset(lazy.records);
        lazy.deferred = &parts;
        // Compares bit patterns, which is stricter than ==: 0 and -0 count as different.
        const auto sameEntries = [&](int32_t r, int32_t from, int32_t to) {
            for (int32_t e = from; e < to; ++e)
                if (std::memcmp(&full.At(e, r), &lazy.At(e, r), sizeof(float)) != 0) return false;
            return true;
        };
        for (int32_t r = 0; r < full.records; ++r) {
            // These two checks go round the elimination parts, which the deferred cut has yet to
            // receive.
            EXPECT_TRUE(sameEntries(r, 0, F::kElimination)) << "record " << r;
            EXPECT_TRUE(sameEntries(r, F::kElimination + kEliminationParts, F::kEntries))
                << "record " << r;
        }
        // Targets at each record's corners' mean colour and between two records: the inversion
        // of every record over both cuts, the first one made on the way.
        std::mt19937 random(uint32_t(x * 100));
        std::uniform_int_distribution<int32_t> pick(0, full.records - 1);
        int32_t solved = 0;
        // Even trials aim at a corner colour of record a. As trial is even there, trial % 8 gives
        // corners 0, 2, 4 and 6. Odd trials average one range entry of a with the opposite one of
        // b, which may fall outside both records.
        for (int32_t trial = 0; trial < 3 * full.records; ++trial) {
            const int32_t a = pick(random), b = pick(random);
            float target[3];
            for (int32_t c = 0; c < 3; ++c)
                target[c] = trial % 2 == 0 ? full.At(F::kCorners + 8 * c + trial % 8, a)
                                           : 0.5f * (full.At(F::kRanges + 2 * c, a) +
                                                     full.At(F::kRanges + 2 * c + 1, b));
            // Both records are inverted for the same target, so cases without a solution are
            // compared as well as solved ones.
            for (int32_t r : {a, b}) {
                CellSolutions over, lazily;
                InvertCellTrilinear(full, r, target, &over);
                InvertCellTrilinear(lazy, r, target, &lazily);
                // Stops on unequal counts, because the comparisons below take their sizes from the
                // full table's count and look no further than the solutions it found.
                ASSERT_EQ(lazily.count, over.count) << "record " << r;
                solved += over.count > 0 ? 1 : 0;
                EXPECT_EQ(std::memcmp(lazily.points, over.points,
                                      size_t(over.count) * sizeof(over.points[0])),
                          0);
                EXPECT_EQ(std::memcmp(lazily.distances, over.distances,
                                      size_t(over.count) * sizeof(float)),
                          0);
            }
        }
        // Guards against an empty comparison: if hardly any target had a solution, the checks
        // above would pass without showing anything.
        EXPECT_GT(solved, full.records);
        // The random picks may have missed some records, so their parts are made now; for those
        // already made this changes nothing.
        for (int32_t r = 0; r < lazy.records; ++r)
            CompleteEliminationParts(lazy, r);
        // Made once: a part overwritten after it was made stays overwritten.
        const float made = lazy.At(F::kElimination, 0);
        lazy.At(F::kElimination, 0) = 12345.0f;
        CompleteEliminationParts(lazy, 0);
        EXPECT_EQ(lazy.At(F::kElimination, 0), 12345.0f);
        // Puts the real value back, or the comparison of whole records at the end would fail.
        lazy.At(F::kElimination, 0) = made;
        // Record numbers just outside the table at either end. The calls must leave the records
        // alone, which the last comparison confirms.
        CompleteEliminationParts(lazy, -1);
        CompleteEliminationParts(lazy, lazy.records);
        // Now the whole record is compared, elimination parts included.
        for (int32_t r = 0; r < full.records; ++r)
            EXPECT_TRUE(sameEntries(r, 0, F::kEntries)) << "record " << r;
    }
}

// The first case has a full grid with cuts on its outer levels, the second a sparse one whose
// range ends fall inside the first and last cells.
INSTANTIATE_TEST_SUITE_P(Ranges, FacetTest,
                         ::testing::Values(FacetCase{1.0, 11, 0.0f, 1.0f},
                                           FacetCase{0.4, 12, 0.1f, 0.9f}));

TEST_F(FaceCubesTest, ACornerRecordCountsForFourFacetsAndSixSquareFaces) {
    Build(4, kDeviceModelNeugebauer, RandomDevice(4, false, 13), 1.0, 13);
    ASSERT_EQ(CodeOf([&] {
                  BuildFacetCellCubes(library_, record_);
                  BuildSquareFaceCellCubes(library_, record_);
              }),
              0);
    // Record 0 is the box at the origin: the first record of every low facet and every low-low
    // square face, and on no high one (every axis has more than one cell).
    const CellTable cells = Cells(&record_->cube, 4, Neugebauer4Record::kEntries);
    int32_t facets = 0, squares = 0;
    for (int32_t f = 0; f < 8; ++f) {
        const CellTable facet = Cells(&record_->faces[f], 3, Neugebauer3Record::kEntries);
        int32_t free[3];
        FreeAxesOf(4, 1 << (f / 2), free);
        bool first = true;
        // Record 0 of the facet is taken for the origin box when its upper levels on the three
        // free axes equal those of cell record 0.
        for (int32_t i = 0; i < 3; ++i)
            first = first && facet.At(2 * i + 1, 0) == cells.At(2 * free[i] + 1, 0);
        // Only low facets can count, as the origin box does not touch a high side. There is one
        // for each of the four axes.
        facets += f % 2 == 0 && first ? 1 : 0;
    }
    // Steps over the high sides: f = 0, 4, ..., 20 are the faces with both side bits clear, one
    // for each of the six pairs.
    for (int32_t f = 0; f < 24; f += 4) {
        const CellTable face = Cells(&record_->squareFaces[f], 2, NeugebauerFaceRecord::kEntries);
        int32_t free[2];
        FreeAxesOf(4, (1 << kSquareFacePairs[f / 4][0]) | (1 << kSquareFacePairs[f / 4][1]), free);
        squares += face.At(1, 0) == cells.At(2 * free[0] + 1, 0) &&
                           face.At(3, 0) == cells.At(2 * free[1] + 1, 0)
                       ? 1
                       : 0;
    }
    EXPECT_EQ(facets, 4);
    EXPECT_EQ(squares, 6);
}

// Four-channel linear faces bounded by ink limits: the minimum of axis 0 on its level 1 (0.3) and
// the maximum of axis 3 on its level 2 (0.7).
class InkFaceTest : public FaceCubesTest {
  protected:
    void SetUp() override {
        FaceCubesTest::SetUp();
        // A full grid, so each cell is a record of its own and the record counts can be worked out
        // from the level lists.
        Build(4, kDeviceModelLinear, RandomDevice(4, false, 21), 1.0, 21);
    }
    // The ink limits as device positions. Each must coincide with a level of its axis for the
    // build to accept it.
    const float minima_[4] = {0.3f, 0, 0, 0};
    const float maxima_[4] = {1, 1, 1, 0.7f};
    // The level numbers of the same limits, so these arrays have to change together with minima_
    // and maxima_ and with the fixture's levels.
    const int32_t lo_[4] = {1, 0, 0, 0};
    const int32_t hi_[4] = {3, 2, 2, 2};
    // The position of a face's relative level on axis b.
    double Position(int32_t axis, float relative) const {
        // Facet records count levels from the axis's minimum. On axis 0, relative level 0 is level
        // 1, at 0.3, and relative level 2 is level 3.
        return Level(axis, relative + float(lo_[axis]));
    }
};

TEST_F(InkFaceTest, FacetsCountLevelsFromTheMinimumAndHoldTheDeviceCorners) {
    ASSERT_EQ(CodeOf([&] { BuildDerivedCubeA(library_, record_, minima_, maxima_); }), 0);
    using F = LinearFacetRecord;
    for (int32_t f = 0; f < 8; ++f) {
        SCOPED_TRACE(f);
        const int32_t a = f / 2, s = f % 2;
        int32_t free[3];
        FreeAxesOf(4, 1 << a, free);
        const CellTable facet = Cells(&record_->faces[f], 3, F::kEntries);
        int32_t expected = 1, limit[3];
        for (int32_t i = 0; i < 3; ++i) {
            // The grid has one entry per level between the limits, both included: on axis 0, from
            // 1 to 3, that is 3 entries.
            EXPECT_EQ(facet.sides[i], hi_[free[i]] - lo_[free[i]] + 1);
            // There is one interval fewer than there are levels, so the last entry on each axis is
            // left out of the index check.
            limit[i] = hi_[free[i]] - lo_[free[i]];
            // Counts all cells of the free axes, including those beyond their limits; the limits
            // narrow the facet's grid but not its number of records.
            expected *= int32_t(levels_[size_t(free[i])].size()) - 1;
        }
        EXPECT_EQ(facet.records, expected) << "every cell record at the limit's level";
        for (int32_t r = 0; r < facet.records; ++r)
            for (int32_t w = 0; w < 8; ++w) {
                double p[4];
                // The fixed axis lies at the level of its ink limit, not at the end of the level
                // list: facet 0 is at 0.3.
                p[a] = Level(a, float(s == 0 ? lo_[a] : hi_[a]));
                for (int32_t i = 0; i < 3; ++i)
                    p[free[i]] = Position(free[i], facet.At(2 * i + ((w >> i) & 1), r));
                for (int32_t c = 0; c < 3; ++c)
                    EXPECT_NEAR(facet.At(F::kCorners + 8 * c + w, r), device_(c, p), 1e-5);
            }
        ExpectIndexTiles(facet, limit);
    }
}

TEST_F(InkFaceTest, SquareFacesHoldTheDeviceAtTheirCornersAndTriangleVertices) {
    ASSERT_EQ(CodeOf([&] { BuildDerivedCubeB(library_, record_, minima_, maxima_); }), 0);
    EXPECT_EQ(record_->squareFacesPresent, 1u);
    using F = LinearFaceRecord;
    for (int32_t f = 0; f < 24; ++f) {
        SCOPED_TRACE(f);
        const int32_t* pair = kSquareFacePairs[f / 4];
        int32_t free[2];
        FreeAxesOf(4, (1 << pair[0]) | (1 << pair[1]), free);
        const CellTable face = Cells(&record_->squareFaces[f], 2, F::kEntries);
        EXPECT_EQ(face.sides[1], hi_[free[1]] - lo_[free[1]] + 1);
        for (int32_t r = 0; r < face.records; ++r)
            for (int32_t m = 0; m < 4; ++m) {
                double p[4];
                // One pass fills all four coordinates: the pair's axes from the ink limits, and
                // the free axes from the positions stored in the record, which need no offset for
                // the minimum.
                for (int32_t i = 0; i < 2; ++i) {
                    const int32_t side = (f >> i) & 1;
                    p[pair[i]] = Level(pair[i], float(side == 0 ? lo_[pair[i]] : hi_[pair[i]]));
                    p[free[i]] = face.At(F::kPositions + 2 * i + ((m >> i) & 1), r);
                }
                for (int32_t c = 0; c < 3; ++c) {
                    EXPECT_NEAR(face.At(F::kCorners + 4 * c + m, r), device_(c, p), 1e-5);
                    for (int32_t q = 0; q < 2; ++q) {
                        if (m == (q == 0 ? 2 : 1)) continue; // not a vertex of the triangle
                        const int32_t t = F::kTriangles + F::kTriangleSize * q;
                        EXPECT_NEAR(face.At(t + c, r) + face.At(t + 3 + 2 * c, r) * p[free[0]] +
                                        face.At(t + 4 + 2 * c, r) * p[free[1]],
                                    device_(c, p), 1e-5);
                    }
                }
            }
    }
}

TEST_F(InkFaceTest, AnInkLimitThatIsNoLevelIsRefusedAfterThePresentFlag) {
    // Falls just past level 1 of axis 0, at 0.3, and so matches no level.
    const float between[4] = {0.31f, 0, 0, 0};
    EXPECT_EQ(CodeOf([&] { BuildDerivedCubeA(library_, record_, between, maxima_); }),
              kKroErrorBadArgument);
    // The flag is set even though the build was refused, so it shows that a build was begun and
    // not that the faces are complete.
    EXPECT_EQ(record_->facesPresent, 1u);
    // Lies above the range of the levels, so the maximum is refused as well as the minimum.
    const float above[4] = {1, 1, 1, 1.5f};
    EXPECT_EQ(CodeOf([&] { BuildDerivedCubeB(library_, record_, minima_, above); }),
              kKroErrorBadArgument);
}

// An ink limit on a level that no box is cut at: no cell record lies on that side, and its face
// Cube holds no records.
TEST_F(FaceCubesTest, ASideNoBoxReachesGetsAnEmptyFace) {
    Build(4, kDeviceModelLinear, RandomDevice(4, true, 41), 0.0, 41); // one box
    // The single box spans the whole of axis 0, so neither of its ends is at 0.3.
    const float minima[4] = {0.3f, 0, 0, 0};
    const float maxima[4] = {1, 1, 1, 1};
    ASSERT_EQ(CodeOf([&] {
                  BuildDerivedCubeA(library_, record_, minima, maxima);
                  BuildDerivedCubeB(library_, record_, minima, maxima);
              }),
              0);
    // Face 0 is the minimum side of axis 0, where the box has no side. The build still succeeds
    // and leaves a Cube of length 0.
    EXPECT_EQ(CubeDataOf(&record_->faces[0])->lengths[kCubeGrid], 0);
    EXPECT_EQ(Cells(&record_->faces[1], 3, LinearFacetRecord::kEntries).records, 1);
    EXPECT_EQ(CubeDataOf(&record_->squareFaces[0])->lengths[kCubeGrid], 0);
    // Square face 3 has both side bits set, so it lies at two maxima, which the box does reach.
    EXPECT_EQ(Cells(&record_->squareFaces[3], 2, LinearFaceRecord::kEntries).records, 1);
}

TEST_F(FaceCubesTest, AModelWithAllItsCubesCopiesAndDestroysWhole) {
    Build(4, kDeviceModelNeugebauer, RandomDevice(4, false, 31), 0.5, 31);
    ASSERT_EQ(CodeOf([&] {
                  BuildFacetCellCubes(library_, record_);
                  BuildSquareFaceCellCubes(library_, record_);
              }),
              0);
    test::Handle copy(kro_.get());
    ASSERT_EQ(kro_->CopyObject(&model_.object, &copy.object), 0) << LastError();
    DeviceModelRecord* copied = DeviceModelOf(&copy.object);
    // The flags add up to 3 when the cell Cube, the facets and the square faces are all marked
    // present in the copy.
    ASSERT_EQ(copied->cubePresent + copied->facesPresent + copied->squareFacesPresent, 3u);
    for (int32_t f = 0; f < 8; ++f) {
        // Different data behind equal lengths: the copy must own its Cubes and not share those of
        // the source.
        EXPECT_NE(copied->faces[f].lockedData, record_->faces[f].lockedData);
        EXPECT_EQ(CubeDataOf(&copied->faces[f])->lengths[kCubeGrid],
                  CubeDataOf(&record_->faces[f])->lengths[kCubeGrid]);
    }
    for (int32_t f = 0; f < 24; ++f)
        EXPECT_NE(copied->squareFaces[f].lockedData, record_->squareFaces[f].lockedData);
    // The source goes first, so that evaluating the copy would fail if it still leaned on the
    // source's data. From here on record_ must not be used.
    kro_->DestroyObject(&model_.object);
    const float device[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    float lab[3];
    EXPECT_EQ(CodeOf([&] { EvaluateDeviceModel(&copy.object, device, lab); }), 0);
}

} // namespace
} // namespace kro
