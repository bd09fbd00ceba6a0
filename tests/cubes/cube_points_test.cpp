// Many points of a float cube per call against its one-colour slot, to the bit: curves, grids
// of three and four inputs, points on nodes (equal fractions), outside the range and not
// finite, a stage without a many-point form, blocks that end short, work in place and a cancel.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "kro311/cubes/cube_point_vectors.h"
#include "kro311/cubes/cube_points.h"
#include "tests/cubes/cube_fixture.h"
#include "tests/objects/table4d/grid_fixture.h"

namespace kro {
namespace {

using test::FloatArrays;
using test::RangeKey;

struct PointsCase {
    const char* name;
    int32_t inputs;
    int32_t outputs;
    int32_t side;
    uint32_t outputCurveKind; // kCubeCurveTable has a many-point form, kCubeCurveInverse none
};

const PointsCase kPointsCases[] = {
    {"three_in_four_out", 3, 4, 9, kCubeCurveTable},
    {"four_in_three_out", 4, 3, 5, kCubeCurveTable},
    {"four_in_inverse_output_curves", 4, 3, 5, kCubeCurveInverse},
};

class CubePointsTest : public test::CubeTest, public ::testing::WithParamInterface<PointsCase> {
  protected:
    // Input curves of 37 entries (the same random curve on every input), a grid of random nodes
    // and output curves of 19 entries, each over a range that is not 0..1, so that every scale
    // counts.
    void MakeCube(kroobject* cube, const PointsCase& c) {
        std::vector<int32_t> sides(size_t(c.inputs), c.side);
        std::vector<float> lo(8, -0.25f), hi(8, 1.5f), outLo(8, -1.0f), outHi(8, 2.0f);
        ASSERT_EQ(Make(cube, kCubeStimulusDimensionKey, c.inputs, kCubeResponseDimensionKey,
                       c.outputs, kCubeItrcLengthKey, 37, kCubeItrcTypeKey, 0x900, kCubeLutTypeKey,
                       0x900, kCubeLutLengthKey, -1, kCubeSidesKey, c.inputs, sides.data(),
                       kCubeOtrcLengthKey, 19, kCubeOtrcTypeKey, 0x900 | c.outputCurveKind,
                       RangeKey(0), c.inputs, lo.data(), RangeKey(1), c.inputs, hi.data(),
                       RangeKey(2), c.outputs, outLo.data(), RangeKey(3), c.outputs, outHi.data()),
                  0)
            << LastError();
        std::mt19937 random(uint32_t(c.inputs * 31 + c.side));
        std::uniform_real_distribution<float> value(-0.2f, 1.4f);
        CubeData* d = CubeDataOf(cube);
        for (int32_t stage :
             {int32_t(kCubeInputCurves), int32_t(kCubeGrid), int32_t(kCubeOutputCurves)}) {
            ArrayDescriptor& a = d->stages[stage].arrays;
            for (int32_t ch = 0; ch < a.channels; ++ch) {
                auto* data = static_cast<float*>(a.channelPointers[ch]);
                // The input curves are one curve, so that equal inputs meet the grid with equal
                // fractions (the axis order's ties).
                if (stage == kCubeInputCurves) random.seed(5);
                float rising = value(random) * 0.1f;
                for (int32_t j = 0; j < a.samples; ++j) {
                    // Inverse curves need increasing values; the others take any.
                    rising += 0.05f + 0.1f * std::uniform_real_distribution<float>(0, 1)(random);
                    data[int64_t{j} * a.stride] =
                        stage == kCubeOutputCurves && c.outputCurveKind == kCubeCurveInverse
                            ? rising
                            : value(random);
                }
            }
        }
        ASSERT_EQ(Set(cube, kCubeLutTypeKey, 0x800), 0) << LastError();
    }

    void ExpectBlocksEqualTheSlot(const PointsCase& c);

    // 700 points (two whole blocks and a short one): random ones inside and past the range,
    // points on grid nodes and on node planes, and the values that are not finite.
    static void FillPoints(FloatArrays* in, int32_t inputs, int32_t side) {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> wide(-0.6f, 1.9f);
        const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  -0.25f,
                                  1.5f,
                                  0.0f};
        const int32_t n = in->d.samples;
        for (int32_t i = 0; i < n; ++i)
            for (int32_t k = 0; k < inputs; ++k) {
                float x = wide(random);
                if (i % 7 == 1)
                    x = -0.25f + 1.75f * float(random() % uint32_t(side)) / float(side - 1);
                if (i % 7 == 2 && k > 0) x = in->at(0, i); // equal fractions on every axis
                if (i % 13 == 3) x = specials[(i / 13 + k) % 6];
                in->at(k, i) = x;
            }
    }
};

// The bits of a float, with every NaN the same (a NaN's sign and payload are not a result).
uint32_t Bits(float x) {
    return std::isnan(x) ? 0x7fc00000u : std::bit_cast<uint32_t>(x);
}

// At every vector level the processor runs.
TEST_P(CubePointsTest, EqualTheOneColourSlotToTheBit) {
    for (int32_t level = 0; level <= AvailableVectorLevel(); ++level) {
        if (CubePointVectors().SameAsBelow(level)) continue;
        SCOPED_TRACE(VectorLevelName(level));
        CubePointVectors().UseLevel(level);
        ExpectBlocksEqualTheSlot(GetParam());
    }
    CubePointVectors().UseLevel(AvailableVectorLevel());
}

void CubePointsTest::ExpectBlocksEqualTheSlot(const PointsCase& c) {
    test::Handle cube(kro_.get());
    MakeCube(&cube.object, c);
    ASSERT_TRUE(CubeEvaluatesPointsInBlocks(cube.object, 0));
    constexpr int32_t kPoints = 700;
    FloatArrays in(c.inputs, kPoints), out(c.outputs + 1, kPoints);
    FillPoints(&in, c.inputs, c.side);
    ASSERT_EQ(CodeOf([&] { ApplyCubeToArrays(&cube.object, 0, &in.d, &out.d); }), 0) << LastError();
    int32_t mismatches = 0;
    for (int32_t i = 0; i < kPoints; ++i) {
        std::vector<float> point;
        for (int32_t k = 0; k < c.inputs; ++k)
            point.push_back(in.at(k, i));
        const std::vector<float> expected = test::EvaluateFloat(&cube.object, point, c.outputs);
        for (int32_t ch = 0; ch < c.outputs; ++ch)
            if (Bits(out.at(ch, i)) != Bits(expected[size_t(ch)]) && ++mismatches < 5)
                ADD_FAILURE() << "point " << i << " channel " << ch << ": " << out.at(ch, i)
                              << " against " << expected[size_t(ch)];
        // A channel past the responses passes the input's, or reads 0 where the input has none.
        const float passed = c.outputs < c.inputs ? in.at(c.outputs, i) : 0.0f;
        EXPECT_EQ(Bits(out.at(c.outputs, i)), Bits(passed)) << i;
    }
    EXPECT_EQ(mismatches, 0);
    // In place: the inputs are read before the results are written over them.
    FloatArrays same(std::max(c.inputs, c.outputs), kPoints);
    for (int32_t k = 0; k < c.inputs; ++k)
        same.channels[size_t(k)] = in.channels[size_t(k)];
    ArrayDescriptor sameIn = same.d;
    sameIn.channels = c.inputs;
    ArrayDescriptor sameOut = same.d;
    sameOut.channels = c.outputs;
    ASSERT_EQ(CodeOf([&] { ApplyCubeToArrays(&cube.object, 0, &sameIn, &sameOut); }), 0);
    for (int32_t ch = 0; ch < c.outputs; ++ch)
        for (int32_t i = 0; i < kPoints; ++i)
            ASSERT_EQ(Bits(same.at(ch, i)), Bits(out.at(ch, i))) << ch << " " << i;
}

// A cancel in the second block keeps every point before the poll that stops and none after.
TEST_P(CubePointsTest, CancelKeepsThePointsBeforeIt) {
    const PointsCase& c = GetParam();
    test::Handle cube(kro_.get());
    MakeCube(&cube.object, c);
    FloatArrays in(c.inputs, 600), whole(c.outputs, 600), cut(c.outputs, 600);
    FillPoints(&in, c.inputs, c.side);
    ASSERT_EQ(CodeOf([&] { ApplyCubeToArrays(&cube.object, 0, &in.d, &whole.d); }), 0);
    for (auto& channel : cut.channels)
        std::fill(channel.begin(), channel.end(), -7.0f);
    test::CancelAfter cancel;
    ASSERT_EQ(test::CancelAfterPollsOn(kro_.get(), &cancel, 300), 0);
    EXPECT_EQ(CodeOf([&] { ApplyCubeToArrays(&cube.object, 0, &in.d, &cut.d); }),
              kKroErrorCancelled);
    ASSERT_EQ(test::CancelNeverOn(kro_.get()), 0);
    for (int32_t ch = 0; ch < c.outputs; ++ch) {
        EXPECT_EQ(Bits(cut.at(ch, 299)), Bits(whole.at(ch, 299)));
        EXPECT_EQ(cut.at(ch, 300), -7.0f);
    }
}

INSTANTIATE_TEST_SUITE_P(Cubes, CubePointsTest, ::testing::ValuesIn(kPointsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Mode 5 on a one-response cube and the integer cubes stay one colour at a time.
TEST_F(CubePointsTest, OnlyPlainFloatCubesRunInBlocks) {
    float one[3] = {2, 0, 0};
    void* oneChannel[3] = {one, one + 1, one + 2};
    test::Handle single(kro_.get());
    ASSERT_EQ(Make(&single.object, kCubeStimulusDimensionKey, 3, kCubeResponseDimensionKey, 1,
                   kCubeIRotationLengthKey, 1, kCubeIRotationTypeKey, 0x900,
                   test::DataKey(kCubeInputMatrix), 3, oneChannel),
              0);
    EXPECT_TRUE(CubeEvaluatesPointsInBlocks(single.object, 0));
    EXPECT_FALSE(CubeEvaluatesPointsInBlocks(single.object, 5));
    int32_t sides[3] = {3, 3, 3};
    test::Handle bytes(kro_.get());
    ASSERT_EQ(Make(&bytes.object, kCubeStimulusDimensionKey, 3, kCubeResponseDimensionKey, 3,
                   kCubeDataTypeKey, kCubeUInt8, kCubeLutTypeKey, 0x900, kCubeLutLengthKey, -1,
                   kCubeSidesKey, 3, sides),
              0);
    EXPECT_FALSE(CubeEvaluatesPointsInBlocks(bytes.object, 0));
}

} // namespace
} // namespace kro
