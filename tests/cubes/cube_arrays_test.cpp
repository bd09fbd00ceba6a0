// The Cube's evaluate-buffers slot against its one-colour slot on float, 8-bit and 16-bit cubes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tests/cubes/cube_fixture.h"
#include "tests/objects/table4d/grid_fixture.h"

namespace kro {
namespace {

using test::CancelAfter;
using test::FloatArrays;

using test::kOnes;
using test::kZeros;

// Checks that evaluating whole float arrays through a cube gives exactly the numbers that
// evaluating each colour alone gives. The fixture builds a three-input, three-output grid cube,
// writes random nodes straight into its memory and then marks the grid. Each test runs the array
// path first and takes the one-colour path on the same inputs as its reference. The parameterised
// test repeats this for the three sample types, while the plain tests stay on float cubes and must
// not ask for the parameter.
class CubeArraysTest : public test::CubeTest, public ::testing::WithParamInterface<int32_t> {
  protected:
    // A 3-input, 3-output grid cube of the sample type with random nodes.
    void MakeGridCube(kroobject* cube, int32_t dataType) {
        // Nine nodes per axis give 9 * 9 * 9 = 729 nodes. Nine is 2^3 + 1, a side length that the
        // 8-bit cubes accept as well as the float ones.
        int32_t sides[3] = {9, 9, 9};
        ASSERT_EQ(Make(cube, kCubeStimulusDimensionKey, 3, kCubeResponseDimensionKey, 3,
                       kCubeDataTypeKey, dataType, kCubeLutTypeKey, 0x900, kCubeLutLengthKey, -1,
                       kCubeSidesKey, 3, sides, test::RangeKey(0), 3, kZeros, test::RangeKey(1), 3,
                       kOnes, test::RangeKey(2), 3, kZeros, test::RangeKey(3), 3, kOnes),
                  0)
            << LastError();
        ArrayDescriptor& grid = CubeDataOf(cube)->stages[kCubeGrid].arrays;
        // The seed depends on the sample type, so each type gets its own nodes and every run
        // repeats them.
        std::mt19937 random(uint32_t(11 + dataType));
        for (int32_t c = 0; c < grid.channels; ++c)
            for (int32_t j = 0; j < grid.samples; ++j) {
                void* at = grid.channelPointers[c];
                // Neighbouring samples of a channel lie stride elements apart; the product is
                // formed in 64 bits so that it cannot overflow an int32_t.
                const int64_t i = int64_t{j} * grid.stride;
                // Float nodes run from 0 to 1 with both ends possible, as 999 / 999 is 1. Integer
                // nodes keep the low bits of the draw and so cover their full range.
                if (dataType == kCubeFloat)
                    static_cast<float*>(at)[i] = float(random() % 1000) / 999.0f;
                else if (dataType == kCubeUInt8)
                    static_cast<uint8_t*>(at)[i] = uint8_t(random());
                else
                    static_cast<uint16_t*>(at)[i] = uint16_t(random());
            }
        // The nodes were written behind the cube's keys, so the grid is marked with 0x800 once
        // they are all in place and before anything is evaluated.
        ASSERT_EQ(Set(cube, kCubeLutTypeKey, 0x800), 0);
    }
};

TEST_P(CubeArraysTest, EqualsPerSampleEvaluation) {
    const int32_t type = GetParam();
    test::Handle cube(kro_.get());
    MakeGridCube(&cube.object, type);
    // The float inputs are in units of the cube's own elements: 0 to 255, 0 to 65535 or 0 to 1.
    const double full = type == kCubeUInt8 ? 255 : type == kCubeUInt16 ? 65535 : 1;
    std::mt19937 random(3);
    FloatArrays in(3, 300, 0, float(full)), out(3, 300, 0, float(full));
    // Inputs overshoot the range by a tenth at both ends, for an 8-bit cube from -25.5 to 280.5,
    // so clamping is tested too.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 300; ++i)
            in.at(c, i) = float(std::uniform_real_distribution<double>(-0.1, 1.1)(random) * full);
    // This call goes through the object's slot, while the later ones name ApplyCubeToArrays
    // directly; comparing their results below ties the two together.
    ASSERT_EQ(CodeOf([&] { EvaluateObjectBuffers(&cube.object, 0, &in.d, &out.d); }), 0);
    for (int i = 0; i < 300; ++i) {
        std::vector<double> expected;
        if (type == kCubeFloat) {
            for (float v :
                 test::EvaluateFloat(&cube.object, {in.at(0, i), in.at(1, i), in.at(2, i)}, 3))
                expected.push_back(v);
        } else {
            // The element a float becomes: clamped to the full scale, + 0.5, truncated.
            auto element = [&](float x) {
                // With a full scale of 255, 280.5 clamps to 255 and 255.5 is cut back to 255,
                // 100.6 becomes 101.1 and then 101, and -25.5 clamps to 0 and stays 0. Without the
                // upper cut, code that adds the half before limiting could step past the full
                // scale.
                return std::floor(std::clamp(double(x), 0.0, full) + 0.5 > full
                                      ? full
                                      : std::clamp(double(x), 0.0, full) + 0.5);
            };
            if (type == kCubeUInt8) {
                std::vector<uint8_t> v;
                for (int c = 0; c < 3; ++c)
                    v.push_back(uint8_t(element(in.at(c, i))));
                for (uint8_t r : test::EvaluateInt(&cube.object, v, 3))
                    expected.push_back(r);
            } else {
                std::vector<uint16_t> v;
                for (int c = 0; c < 3; ++c)
                    v.push_back(uint16_t(element(in.at(c, i))));
                for (uint16_t r : test::EvaluateInt(&cube.object, v, 3))
                    expected.push_back(r);
            }
        }
        // The comparison has no tolerance: floats and both integer types convert to double
        // exactly, so any difference is a real one.
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(double(out.at(c, i)), expected[size_t(c)]) << i << " " << c;
    }
    // In place gives the same; a cancel keeps the samples written before it.
    FloatArrays again(3, 300);
    // One descriptor is both source and destination, so all three channels of a sample must be
    // read before any of them is overwritten.
    again.channels = in.channels;
    ASSERT_EQ(CodeOf([&] { ApplyCubeToArrays(&cube.object, 0, &again.d, &again.d); }), 0);
    EXPECT_EQ(again.channels, out.channels);
    // The destination starts at -1, below every node value, so a sample that was never written can
    // be told from a result.
    FloatArrays cut(3, 300);
    for (auto& channel : cut.channels)
        std::fill(channel.begin(), channel.end(), -1.0f);
    CancelAfter cancel;
    ASSERT_EQ(test::CancelAfterPollsOn(kro_.get(), &cancel, 20), 0);
    EXPECT_EQ(CodeOf([&] { ApplyCubeToArrays(&cube.object, 0, &in.d, &cut.d); }),
              kKroErrorCancelled);
    // Cancelling is switched off before the next calls on this shared context, and before the
    // local cancel object goes away.
    ASSERT_EQ(test::CancelNeverOn(kro_.get()), 0);
    // The two checks pin the boundary on channel 1: with 20 polls allowed, sample 19 is complete
    // and sample 20 is untouched.
    EXPECT_EQ(cut.at(1, 19), out.at(1, 19));
    EXPECT_EQ(cut.at(1, 20), -1.0f);
    // Non-float descriptors are refused.
    in.d.sampleType = 1;
    EXPECT_EQ(CodeOf([&] { ApplyCubeToArrays(&cube.object, 0, &in.d, &out.d); }),
              kKroErrorBadArgument);
}

INSTANTIATE_TEST_SUITE_P(SampleTypes, CubeArraysTest,
                         ::testing::Values(kCubeFloat, kCubeUInt8, kCubeUInt16));

// A source of two channels feeds a cube of three inputs. The reference passes an explicit 0 as the
// third input, and the results must be equal to the bit pattern's value, not merely close.
TEST_F(CubeArraysTest, MissingChannelsReadZero) {
    test::Handle cube(kro_.get());
    MakeGridCube(&cube.object, kCubeFloat);
    FloatArrays two(2, 4), out(3, 4);
    for (int i = 0; i < 4; ++i) {
        two.at(0, i) = 0.25f * float(i);
        two.at(1, i) = 0.5f;
    }
    ASSERT_EQ(CodeOf([&] { ApplyCubeToArrays(&cube.object, 0, &two.d, &out.d); }), 0);
    for (int i = 0; i < 4; ++i) {
        const std::vector<float> e =
            test::EvaluateFloat(&cube.object, {two.at(0, i), two.at(1, i), 0.0f}, 3);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(out.at(c, i), e[size_t(c)]);
    }
}

// Channels past the cube's three: results beyond the responses pass the input's channel where
// the input has one and are 0 where it has none, in place too; fewer outputs take the first.
TEST_F(CubeArraysTest, ChannelsPastTheCubePassAsTheSlotPassesThem) {
    test::Handle cube(kro_.get());
    MakeGridCube(&cube.object, kCubeFloat);
    FloatArrays five(5, 40), wide(5, 40), narrow(2, 40), three(3, 40), padded(5, 40);
    for (int i = 0; i < 40; ++i)
        for (int c = 0; c < 5; ++c) {
            // The remainder by 41 keeps the values within 0 to 1 and gives each channel its own
            // step: sample 10 of channel 4 is 70 % 41 = 29, hence 0.725.
            five.at(c, i) = float((i * (c + 3)) % 41) / 40.0f;
            if (c < 3) three.at(c, i) = five.at(c, i);
        }
    // Three shapes are run: five channels to five, five to two, and three to five.
    ASSERT_EQ(CodeOf([&] { ApplyCubeToArrays(&cube.object, 0, &five.d, &wide.d); }), 0);
    ASSERT_EQ(CodeOf([&] { ApplyCubeToArrays(&cube.object, 0, &five.d, &narrow.d); }), 0);
    ASSERT_EQ(CodeOf([&] { ApplyCubeToArrays(&cube.object, 0, &three.d, &padded.d); }), 0);
    for (int i = 0; i < 40; ++i) {
        const std::vector<float> e =
            test::EvaluateFloat(&cube.object, {five.at(0, i), five.at(1, i), five.at(2, i)}, 3);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(wide.at(c, i), e[size_t(c)]);
            EXPECT_EQ(padded.at(c, i), e[size_t(c)]);
            if (c < 2) {
                EXPECT_EQ(narrow.at(c, i), e[size_t(c)]);
            }
        }
        // Channels 3 and 4 lie past the three responses. The five-channel source has values to
        // pass on there; the three-channel source has none, so zeros are expected.
        for (int c = 3; c < 5; ++c) {
            EXPECT_EQ(wide.at(c, i), five.at(c, i));
            EXPECT_EQ(padded.at(c, i), 0.0f);
        }
    }
    // The in-place run comes last because it overwrites five, which the loop above still needs as
    // its reference.
    ASSERT_EQ(CodeOf([&] { ApplyCubeToArrays(&cube.object, 0, &five.d, &five.d); }), 0);
    EXPECT_EQ(five.channels, wide.channels);
}

} // namespace
} // namespace kro
