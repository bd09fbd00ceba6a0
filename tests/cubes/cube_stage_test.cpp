// Cube stages one by one: curve edges, fixed-point masks, matrices, grids of every mode, the
// evaluate slot's counts and the lazy grid.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tests/cubes/cube_fixture.h"

namespace kro::test {
namespace {

// A one-input float cube with one input curve of kind `type` & 0xF.
int32_t MakeCurveCube(CubeTest* t, kroobject* cube, uint32_t type, std::vector<float>& data,
                      int32_t length, float lo = 0, float hi = 1) {
    static float ranges[2];
    ranges[0] = lo;
    ranges[1] = hi;
    // Planar data: one pointer per channel array of the curve.
    static void* channels[6];
    const int32_t arrays = int32_t(data.size()) / length;
    for (int32_t c = 0; c < arrays; ++c)
        channels[c] = data.data() + int64_t{c} * length;
    return t->Make(cube, kCubeStimulusDimensionKey, 1, kCubeResponseDimensionKey, 1,
                   kCubeItrcLengthKey, length, kCubeItrcTypeKey, type, RangeKey(0), 1, &ranges[0],
                   RangeKey(1), 1, &ranges[1], DataKey(kCubeInputCurves), arrays, channels);
}

// The bilinear function the multi-level grids must reproduce exactly, and its values on the
// 5 x 5 grid of nodes at steps of 1/4 (x along a row).
double Bilinear(double x, double y) {
    return 0.25 + 0.5 * x - 0.25 * y + 0.75 * x * y;
}
std::vector<float> BilinearNodes() {
    constexpr int32_t kSide = 5;
    std::vector<float> nodes(kSide * kSide);
    for (int32_t j = 0; j < kSide; ++j)
        for (int32_t i = 0; i < kSide; ++i)
            nodes[size_t(j * kSide + i)] = float(Bilinear(i / 4.0, j / 4.0));
    return nodes;
}

// A two-input float cube in adaptive multi-level mode over a square grid of `nodes`, with six
// node records (base, pattern: two planar channels) and `patternChannels` pattern channels
// that the caller fills in the built object.
int32_t MakeMultilevelCube(CubeTest* t, kroobject* cube, int32_t* sides, std::vector<float>& nodes,
                           std::vector<uint32_t>& records, int32_t patternChannels) {
    void* recordChannels[2] = {records.data(), records.data() + 6};
    void* gridChannels[1] = {nodes.data()};
    return t->Make(cube, kCubeStimulusDimensionKey, 2, kCubeResponseDimensionKey, 1,
                   kCubeLutTypeKey, 0x3900, kCubeLutLengthKey, sides[0] * sides[1], kCubeSidesKey,
                   2, sides, kCubeNodeRecordCountKey, 6, kCubeAuxChannelsKey, patternChannels,
                   RangeKey(0), 2, kZeros, RangeKey(1), 2, kOnes, DataKey(kCubeGrid), 1,
                   gridChannels, kCubeNodeRecordDataKey, 2, recordChannels);
}

TEST_F(CubeTest, LinearCurveOfTheRange) {
    std::vector<float> ramp(256);
    for (int32_t j = 0; j < 256; ++j)
        ramp[size_t(j)] = float(j) / 255.0f;
    Handle cube(kro_.get());
    ASSERT_EQ(MakeCurveCube(this, &cube.object, 0x100, ramp, 256), 0);
    EXPECT_EQ(EvaluateFloat(&cube.object, {1.0f}, 1)[0], 1.0f);
    EXPECT_EQ(EvaluateFloat(&cube.object, {-0.1f}, 1)[0], 0.0f);
    const float t = 0.5f * 255.0f - 127.0f;
    EXPECT_NEAR(EvaluateFloat(&cube.object, {0.5f}, 1)[0], ramp[128] * t + (1 - t) * ramp[127],
                1e-7f);
}

// Outside the range a kind-0 or kind-4 curve gives its own end values, not the range's.
TEST_F(CubeTest, CurvesOutsideTheRangeGiveTheirEnds) {
    for (uint32_t type : {0x100u, 0x104u}) {
        std::vector<float> data(2 * 5, 0.0f);
        for (int32_t j = 0; j < 5; ++j)
            data[size_t(j)] = 0.2f + 0.15f * float(j);
        Handle cube(kro_.get());
        ASSERT_EQ(MakeCurveCube(this, &cube.object, type | 0x800, data, 5), 0);
        EXPECT_FLOAT_EQ(EvaluateFloat(&cube.object, {2.0f}, 1)[0], 0.8f) << type;
        EXPECT_FLOAT_EQ(EvaluateFloat(&cube.object, {-1.0f}, 1)[0], 0.2f) << type;
        EXPECT_FLOAT_EQ(EvaluateFloat(&cube.object, {NAN}, 1)[0], 0.2f) << type;
        EXPECT_FLOAT_EQ(EvaluateFloat(&cube.object, {1e30f}, 1)[0], 0.8f) << type;
    }
}

// A range of max <= min takes every input at the minimum.
TEST_F(CubeTest, EmptyRangeTakesTheMinimum) {
    std::vector<float> data = {0.3f, 0.6f, 0.9f};
    Handle cube(kro_.get());
    ASSERT_EQ(MakeCurveCube(this, &cube.object, 0x900, data, 3, 0.5f, 0.5f), 0);
    for (float v : {-1.0f, 0.5f, 7.0f})
        EXPECT_EQ(EvaluateFloat(&cube.object, {v}, 1)[0], 0.3f);
}

TEST_F(CubeTest, InverseAndPairCurves) {
    std::vector<float> rising = {0.0f, 0.25f, 1.0f};
    Handle inverse(kro_.get());
    ASSERT_EQ(MakeCurveCube(this, &inverse.object, 0x901, rising, 3), 0);
    // 0.625 lies halfway between entries 1 and 2: position 1.5 of 2 over 0..1.
    EXPECT_NEAR(EvaluateFloat(&inverse.object, {0.625f}, 1)[0], 0.75f, 1e-6f);
    // Falling x values: pairs are searched from the end whose x is smaller.
    std::vector<float> pairs = {1.0f, 0.5f, 0.0f, 10.0f, 20.0f, 40.0f};
    Handle falling(kro_.get());
    ASSERT_EQ(MakeCurveCube(this, &falling.object, 0x903, pairs, 3), 0);
    EXPECT_NEAR(EvaluateFloat(&falling.object, {0.25f}, 1)[0], 30.0f, 1e-5f);
    EXPECT_NEAR(EvaluateFloat(&falling.object, {0.75f}, 1)[0], 15.0f, 1e-5f);
}

TEST_F(CubeTest, SplineCurveNeedsIncreasingX) {
    std::vector<float> data = {0.0f, 0.5f, 0.5f, 0.0f, 1.0f, 2.0f, 0, 0, 0};
    Handle cube(kro_.get());
    EXPECT_NE(MakeCurveCube(this, &cube.object, 0x905, data, 3), 0);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    data[2] = 1.0f;
    Handle good(kro_.get());
    ASSERT_EQ(MakeCurveCube(this, &good.object, 0x905, data, 3), 0);
    // Collinear points: the natural spline is the line.
    EXPECT_NEAR(EvaluateFloat(&good.object, {0.25f}, 1)[0], 0.5f, 1e-6f);
}

struct MaskCase {
    int32_t dataType;
    int32_t length;
    int32_t shift;
    uint32_t mask;
    uint32_t inverse;
    bool direct;
};

TEST_F(CubeTest, FixedPointParametersOfCurves) {
    const MaskCase cases[] = {{1, 17, 4, 0xF0, 0x0F, false},
                              {1, 2, 8, 0x00, 0xFF, false},
                              {1, 256, 0, 0, 0, true},
                              {2, 17, 12, 0xF000, 0x0FFF, false},
                              {2, 65537, 0, 0xFFFF, 0, false}};
    for (const MaskCase& c : cases) {
        Handle cube(kro_.get());
        ASSERT_EQ(Make(&cube.object, kCubeStimulusDimensionKey, 1, kCubeResponseDimensionKey, 1,
                       kCubeDataTypeKey, c.dataType, kCubeItrcLengthKey, c.length, kCubeItrcTypeKey,
                       0x900),
                  0)
            << c.length;
        const CubeAxisParameter& p = CubeDataOf(&cube.object)->curveParameters[0][0];
        EXPECT_EQ(p.direct != 0, c.direct) << c.length;
        if (c.direct) continue;
        EXPECT_EQ(p.shift, c.shift) << c.length;
        EXPECT_EQ(p.mask, c.mask) << c.length;
        EXPECT_EQ(p.inverseMask, c.inverse) << c.length;
    }
}

TEST_F(CubeTest, ByteCurveOfTwoEntries) {
    uint8_t table[2] = {0, 255};
    void* channels[1] = {table};
    Handle cube(kro_.get());
    ASSERT_EQ(Make(&cube.object, kCubeStimulusDimensionKey, 1, kCubeResponseDimensionKey, 1,
                   kCubeDataTypeKey, 1, kCubeItrcLengthKey, 2, kCubeItrcTypeKey, 0x900,
                   DataKey(kCubeInputCurves), 1, channels),
              0);
    for (int32_t v : {0, 1, 128, 255})
        EXPECT_EQ(EvaluateInt<uint8_t>(&cube.object, {uint8_t(v)}, 1)[0], (255 * v) >> 8) << v;
}

TEST_F(CubeTest, ByteCurveOfSeventeenEntries) {
    std::vector<uint8_t> table(17);
    for (int32_t i = 0; i < 16; ++i)
        table[size_t(i)] = uint8_t(16 * i);
    table[16] = 255;
    void* channels[1] = {table.data()};
    Handle cube(kro_.get());
    ASSERT_EQ(Make(&cube.object, kCubeStimulusDimensionKey, 1, kCubeResponseDimensionKey, 1,
                   kCubeDataTypeKey, 1, kCubeItrcLengthKey, 17, kCubeItrcTypeKey, 0x900,
                   DataKey(kCubeInputCurves), 1, channels),
              0);
    EXPECT_EQ(EvaluateInt<uint8_t>(&cube.object, {0x18}, 1)[0], 24);
    // 0xFF: entry 15 and 16 with fraction 15 of 16.
    EXPECT_EQ(EvaluateInt<uint8_t>(&cube.object, {0xFF}, 1)[0], (240 + 255 * 15) >> 4);
}

TEST_F(CubeTest, SortingGaps) {
    for (int32_t inputs = 2; inputs <= 5; ++inputs) {
        std::vector<int32_t> sides(size_t(inputs), 2);
        Handle cube(kro_.get());
        ASSERT_EQ(Make(&cube.object, kCubeStimulusDimensionKey, inputs, kCubeResponseDimensionKey,
                       1, kCubeLutLengthKey, -1, kCubeSidesKey, inputs, sides.data()),
                  0);
        const int32_t* gaps = CubeDataOf(&cube.object)->gaps;
        if (inputs == 5) {
            EXPECT_EQ(gaps[0], 4);
            EXPECT_EQ(gaps[1], 1);
        } else {
            EXPECT_EQ(gaps[0], 1) << inputs;
        }
    }
}

// An affine function on the nodes comes back exactly inside the grid and on the last cell
// above it, in 2 to 5 inputs.
TEST_F(CubeTest, SimplexIsExactOnAffineNodes) {
    std::mt19937 random(5);
    for (int32_t inputs = 2; inputs <= 5; ++inputs) {
        std::vector<int32_t> sides(static_cast<size_t>(inputs));
        int64_t nodes = 1;
        for (int32_t k = 0; k < inputs; ++k) {
            sides[size_t(k)] = 3 + k % 2;
            nodes *= sides[size_t(k)];
        }
        std::vector<float> a(static_cast<size_t>(inputs));
        for (float& v : a)
            v = float(int(random() % 9) - 4) / 4.0f;
        std::vector<float> grid(static_cast<size_t>(nodes));
        for (int64_t n = 0; n < nodes; ++n) {
            int64_t rest = n;
            float value = 0.5f;
            for (int32_t k = 0; k < inputs; ++k) {
                value +=
                    a[size_t(k)] * float(rest % sides[size_t(k)]) / float(sides[size_t(k)] - 1);
                rest /= sides[size_t(k)];
            }
            grid[size_t(n)] = value;
        }
        void* channels[1] = {grid.data()};
        Handle cube(kro_.get());
        ASSERT_EQ(Make(&cube.object, kCubeStimulusDimensionKey, inputs, kCubeResponseDimensionKey,
                       1, kCubeLutLengthKey, -1, kCubeSidesKey, inputs, sides.data(), RangeKey(0),
                       inputs, kZeros, RangeKey(1), inputs, kOnes, DataKey(kCubeGrid), 1, channels),
                  0);
        for (int32_t trial = 0; trial < 200; ++trial) {
            std::vector<float> in(static_cast<size_t>(inputs));
            float expected = 0.5f;
            for (int32_t k = 0; k < inputs; ++k) {
                in[size_t(k)] = float(random() % 1200) / 1000.0f - 0.1f;
                expected += a[size_t(k)] * std::clamp(in[size_t(k)], 0.0f, 1.0f);
            }
            EXPECT_NEAR(EvaluateFloat(&cube.object, in, 1)[0], expected, 2e-6f) << inputs;
        }
    }
}

TEST_F(CubeTest, PolynomialGridIsTheDirectSum) {
    int32_t sides[2] = {3, 2};
    // Coefficient (j0, j1), first axis fastest, multiplies x^j0 y^j1.
    float c[6] = {0.5f, -1.0f, 2.0f, 0.25f, 3.0f, -0.75f};
    void* channels[1] = {c};
    Handle cube(kro_.get());
    ASSERT_EQ(Make(&cube.object, kCubeStimulusDimensionKey, 2, kCubeResponseDimensionKey, 1,
                   kCubeLutTypeKey, 0x1900, kCubeLutLengthKey, -1, kCubeSidesKey, 2, sides,
                   DataKey(kCubeGrid), 1, channels),
              0);
    for (float x : {-1.5f, 0.0f, 0.3f, 2.0f})
        for (float y : {-0.5f, 0.7f, 1.25f}) {
            double sum = 0;
            for (int32_t j1 = 0; j1 < 2; ++j1)
                for (int32_t j0 = 0; j0 < 3; ++j0)
                    sum += c[j1 * 3 + j0] * std::pow(x, j0) * std::pow(y, j1);
            EXPECT_NEAR(EvaluateFloat(&cube.object, {x, y}, 1)[0], sum, 1e-5) << x << " " << y;
        }
}

// Mode 0x3000: a three-level pattern on a 5 x 5 grid refined everywhere at the finest level is
// exact on a bilinear function.
TEST_F(CubeTest, MultilevelGridIsExactOnMultilinearFunctions) {
    constexpr int32_t kSide = 5;
    int32_t sides[2] = {kSide, kSide};
    const auto f = Bilinear;
    std::vector<float> nodes = BilinearNodes();
    // Levels 0..2; pattern 0 refines everything at level 0, pattern 1 only at level 2 (the
    // single coarse cell), so rows marked with pattern 1 fall back to the coarse level.
    const int32_t levels = 3;
    std::vector<uint32_t> patterns(size_t(2 * levels * 3 * kSide), 99);
    for (int32_t q = 0; q < 2; ++q)
        for (int32_t level = 0; level < levels; ++level)
            for (int32_t p = 0; p < kSide; ++p) {
                uint32_t* base = patterns.data() + q * levels * 3 * kSide + level * 3 * kSide;
                base[p] = uint32_t(p);
                base[kSide + p] = uint32_t(std::min(p + (1 << level), kSide - 1));
                base[2 * kSide + p] = q == 0 ? 0u : uint32_t(level);
            }
    // Record 0 is the root (rows start at record 1); records 1..5 are the rows, based at the
    // row's first node.
    std::vector<uint32_t> records(2 * 6);
    records[0] = 1;
    for (int32_t r = 1; r < 6; ++r)
        records[size_t(r)] = uint32_t((r - 1) * kSide);
    // Pattern numbers (second channel): the root refines fully.
    void* patternChannels[2] = {patterns.data(), patterns.data() + levels * 3 * kSide};
    Handle cube(kro_.get());
    ASSERT_EQ(MakeMultilevelCube(this, &cube.object, sides, nodes, records, 2), 0) << LastError();
    CubeData* d = CubeDataOf(&cube.object);
    ASSERT_EQ(d->aux.samples, levels * 3 * kSide);
    for (int32_t q = 0; q < 2; ++q)
        std::copy_n(static_cast<uint32_t*>(patternChannels[q]), levels * 3 * kSide,
                    static_cast<uint32_t*>(d->aux.channelPointers[q]));
    std::mt19937 random(2);
    for (int32_t trial = 0; trial < 300; ++trial) {
        const float x = float(random() % 1001) / 1000.0f;
        const float y = float(random() % 1001) / 1000.0f;
        EXPECT_NEAR(EvaluateFloat(&cube.object, {x, y}, 1)[0], f(x, y), 2e-6) << x << " " << y;
    }
    // Rows of pattern 1 are refined only at the coarsest level: the cell is the whole square,
    // still exact for a bilinear function.
    for (int32_t r = 1; r < 6; ++r)
        static_cast<uint32_t*>(d->nodeRecords.channelPointers[1])[r] = 1;
    for (int32_t trial = 0; trial < 100; ++trial) {
        const float x = float(random() % 1001) / 1000.0f;
        const float y = float(random() % 1001) / 1000.0f;
        EXPECT_NEAR(EvaluateFloat(&cube.object, {x, y}, 1)[0], f(x, y), 2e-6) << x << " " << y;
    }
    // A pattern number past the patterns is refused.
    static_cast<uint32_t*>(d->nodeRecords.channelPointers[1])[0] = 7;
    EXPECT_EQ(CodeOf([&] { EvaluateFloat(&cube.object, {0.5f, 0.5f}, 1); }), kKroErrorBadArgument);
}

// Mode 0x3000 over an unevenly thinned grid: rows carry different patterns, so cells fall back
// to level 1 or 2 where a row is not refined. A bilinear function stays exact at any level, and
// nodes that only unrefined cells would reach are never read (they hold garbage here).
TEST_F(CubeTest, MultilevelGridOverAnUnevenlyThinnedGridReadsOnlyRefinedCells) {
    constexpr int32_t kSide = 5;
    constexpr int32_t kLevels = 3;
    constexpr int32_t kPatternSize = kLevels * 3 * kSide;
    int32_t sides[2] = {kSide, kSide};
    const auto f = Bilinear;
    std::vector<float> nodes = BilinearNodes();
    // Pattern 0: refined at level 0 everywhere. Pattern 1: at level 0 only the cells starting at
    // positions 0 and 1, at level 1 everywhere. Pattern 2: only at the coarsest level. Pattern 3:
    // never refined.
    auto mark = [](int32_t q, int32_t level, int32_t p) -> uint32_t {
        const bool refined =
            q == 0 || (q == 1 && (level > 0 || p < 2)) || (q == 2 && level == kLevels - 1);
        return refined ? uint32_t(level) : 99u;
    };
    std::vector<uint32_t> patterns(size_t(4 * kPatternSize));
    for (int32_t q = 0; q < 4; ++q)
        for (int32_t level = 0; level < kLevels; ++level)
            for (int32_t p = 0; p < kSide; ++p) {
                uint32_t* base = patterns.data() + q * kPatternSize + level * 3 * kSide;
                base[p] = uint32_t(p);
                base[kSide + p] = uint32_t(std::min(p + (1 << level), kSide - 1));
                base[2 * kSide + p] = mark(q, level, p);
            }
    // Record 0 is the root over the rows (records 1..5, the row's first node as base).
    const uint32_t rowPattern[kSide] = {0, 0, 1, 2, 1};
    std::vector<uint32_t> records(2 * 6);
    records[0] = 1;
    for (int32_t r = 1; r < 6; ++r) {
        records[size_t(r)] = uint32_t((r - 1) * kSide);
        records[size_t(6 + r)] = rowPattern[r - 1];
    }
    // Row 3 is only ever skipped; in row 2 the nodes right of x = 2 are reached at level 1 only
    // through positions 2 and 4, so node 3 is unused.
    for (int32_t i = 0; i < kSide; ++i)
        nodes[size_t(3 * kSide + i)] = 1e6f;
    nodes[size_t(2 * kSide + 3)] = -1e6f;
    Handle cube(kro_.get());
    ASSERT_EQ(MakeMultilevelCube(this, &cube.object, sides, nodes, records, 4), 0) << LastError();
    CubeData* d = CubeDataOf(&cube.object);
    ASSERT_EQ(d->aux.samples, kPatternSize);
    ASSERT_EQ(d->aux.channels, 4);
    for (int32_t q = 0; q < 4; ++q)
        std::copy_n(patterns.data() + q * kPatternSize, kPatternSize,
                    static_cast<uint32_t*>(d->aux.channelPointers[q]));
    for (int32_t j = 0; j <= 40; ++j)
        for (int32_t i = 0; i <= 40; ++i) {
            const float x = float(i) / 40.0f;
            const float y = float(j) / 40.0f;
            EXPECT_NEAR(EvaluateFloat(&cube.object, {x, y}, 1)[0], f(x, y), 4e-6) << x << " " << y;
        }
    // A node that a refined cell does use changes the result there.
    static_cast<float*>(d->stages[kCubeGrid].arrays.channelPointers[0])[1] += 1.0f;
    EXPECT_GT(std::abs(EvaluateFloat(&cube.object, {0.25f, 0.0f}, 1)[0] - f(0.25, 0.0)), 0.5);
    // A row refined at no level stops at the coarsest level with an error.
    static_cast<uint32_t*>(d->nodeRecords.channelPointers[1])[1] = 3;
    EXPECT_EQ(CodeOf([&] { EvaluateFloat(&cube.object, {0.1f, 0.1f}, 1); }), kKroErrorBadArgument);
}

TEST_F(CubeTest, MatricesClampAndSaturate) {
    float rows[3] = {-1, 0, 0};
    void* channels[3] = {rows, rows + 1, rows + 2};
    Handle clamped(kro_.get());
    ASSERT_EQ(Make(&clamped.object, kCubeStimulusDimensionKey, 3, kCubeResponseDimensionKey, 1,
                   kCubeORotationDimKey, 3, kCubeORotationTypeKey, 0xB00,
                   DataKey(kCubeOutputMatrix), 3, channels),
              0);
    EXPECT_EQ(EvaluateFloat(&clamped.object, {0.5f, 0.2f, 0.1f}, 1)[0], 0.0f);
    // Coefficients summing past 256 saturate instead of wrapping.
    uint8_t coefficients[3] = {255, 255, 255};
    void* bytes[3] = {coefficients, coefficients + 1, coefficients + 2};
    Handle saturated(kro_.get());
    ASSERT_EQ(Make(&saturated.object, kCubeStimulusDimensionKey, 3, kCubeResponseDimensionKey, 1,
                   kCubeDataTypeKey, 1, kCubeIRotationLengthKey, 1, kCubeIRotationTypeKey, 0x900,
                   DataKey(kCubeInputMatrix), 3, bytes),
              0);
    EXPECT_EQ(EvaluateInt<uint8_t>(&saturated.object, {255, 255, 255}, 1)[0], 255);
    EXPECT_EQ(EvaluateInt<uint8_t>(&saturated.object, {100, 0, 0}, 1)[0], (255 * 100) >> 8);
}

TEST_F(CubeTest, EvaluateCountsPassThroughAndModeFive) {
    float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    void* channels[3] = {identity, identity + 3, identity + 6};
    Handle three(kro_.get());
    ASSERT_EQ(Make(&three.object, kCubeStimulusDimensionKey, 3, kCubeResponseDimensionKey, 3,
                   kCubeORotationDimKey, 3, kCubeORotationTypeKey, 0x900,
                   DataKey(kCubeOutputMatrix), 3, channels),
              0);
    EXPECT_EQ(EvaluateFloat(&three.object, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, 5),
              (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f}));
    // Further outputs only pass through where inputs exist.
    EXPECT_EQ(EvaluateFloat(&three.object, {0.1f, 0.2f, 0.3f}, 5)[4], -7.0f);
    float one[3] = {2, 0, 0};
    void* oneChannel[3] = {one, one + 1, one + 2};
    Handle single(kro_.get());
    ASSERT_EQ(Make(&single.object, kCubeStimulusDimensionKey, 3, kCubeResponseDimensionKey, 1,
                   kCubeIRotationLengthKey, 1, kCubeIRotationTypeKey, 0x900,
                   DataKey(kCubeInputMatrix), 3, oneChannel),
              0);
    EXPECT_EQ(EvaluateFloat(&single.object, {0.25f, 0.5f, 0.75f, 1.0f}, 5, 5),
              (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f, 0.5f}));
    EXPECT_EQ(CodeOf([&] {
                  EvaluateFloat(&single.object, {0.25f, 0.5f, 0.75f, 1.0f}, 4, 5);
              }),
              kKroErrorBadArgument);
}

// A record grid may hold any node count; evaluating one shorter than its sides reach is
// refused (found by fuzzing the reader), and so are steps that reach past the nodes.
TEST_F(CubeTest, GridsShorterThanTheirReachAreRefusedWhenEvaluated) {
    int32_t sides[2] = {3, 3};
    int32_t steps[2] = {1, 2};
    Handle records(kro_.get());
    ASSERT_EQ(Make(&records.object, kCubeStimulusDimensionKey, 2, kCubeResponseDimensionKey, 1,
                   kCubeLutTypeKey, 0x2900, kCubeLutLengthKey, 5, kCubeSidesKey, 2, sides),
              0);
    Handle stepped(kro_.get());
    ASSERT_EQ(Make(&stepped.object, kCubeStimulusDimensionKey, 2, kCubeResponseDimensionKey, 1,
                   kCubeLutTypeKey, 0x900, kCubeLutLengthKey, -1, kCubeSidesKey, 2, sides,
                   kCubeSideStepsKey, 2, steps),
              0);
    for (kroobject* cube : {&records.object, &stepped.object}) {
        EXPECT_EQ(CodeOf([&] { EvaluateFloat(cube, {0.9f, 0.9f}, 1); }), kKroErrorBadArgument);
    }
}

struct LazyCounter {
    int32_t calls = 0;
};

void SumNode(const double* x, double* out, void* data) {
    ++static_cast<LazyCounter*>(data)->calls;
    out[0] = x[0] + 2 * x[1] + 0.5 * x[2];
}

TEST_F(CubeTest, LazyGridComputesNodesOnceAndCompletes) {
    int32_t sides[3] = {5, 5, 5};
    LazyCounter counter;
    auto make = [&](kroobject* cube) {
        return Make(cube, kCubeStimulusDimensionKey, 3, kCubeResponseDimensionKey, 3,
                    kCubeLutTypeKey, 0x120, kCubeLutLengthKey, -1, kCubeSidesKey, 3, sides,
                    RangeKey(0), 3, kZeros, RangeKey(1), 3, kOnes, RangeKey(2), 3, kZeros,
                    RangeKey(3), 3, kOnes, kCubeNodeFunctionKey, reinterpret_cast<void*>(&SumNode),
                    kCubeNodeFunctionDataKey, &counter);
    };
    Handle lazy(kro_.get());
    ASSERT_EQ(make(&lazy.object), 0);
    EXPECT_EQ(counter.calls, 0);
    const std::vector<float> in = {0.3f, 0.6f, 0.1f};
    const float first = EvaluateFloat(&lazy.object, in, 1)[0];
    EXPECT_EQ(counter.calls, 4); // the simplex's corners
    EXPECT_EQ(EvaluateFloat(&lazy.object, in, 1)[0], first);
    EXPECT_EQ(counter.calls, 4);
    EXPECT_NEAR(first, 0.3 + 1.2 + 0.05, 1e-6);
    ASSERT_EQ(Set(&lazy.object, kCubeLutTypeKey, int32_t(kCubeCompleteLazy)), 0);
    EXPECT_EQ(counter.calls, 125);
    EXPECT_EQ(CubeDataOf(&lazy.object)->lazy, 0);
    // Equal to a grid filled up front with the same node function.
    Handle filled(kro_.get());
    ASSERT_EQ(make(&filled.object), 0);
    ASSERT_EQ(Set(&filled.object, kCubeLutTypeKey, int32_t(kCubeCompleteLazy)), 0);
    EXPECT_EQ(counter.calls, 250);
    std::mt19937 random(9);
    for (int32_t trial = 0; trial < 100; ++trial) {
        const std::vector<float> p = {float(random() % 100) / 99.0f, float(random() % 100) / 99.0f,
                                      float(random() % 100) / 99.0f};
        EXPECT_EQ(EvaluateFloat(&lazy.object, p, 1)[0], EvaluateFloat(&filled.object, p, 1)[0]);
    }
    // Completing a grid that is not lazy does nothing.
    ASSERT_EQ(Set(&filled.object, kCubeLutTypeKey, int32_t(kCubeCompleteLazy)), 0);
    EXPECT_EQ(counter.calls, 250);
}

} // namespace
} // namespace kro::test
