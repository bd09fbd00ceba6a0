// The Cube class: building, keys, refused shapes, copies and both file forms.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kro311/core/runtime/errors/refusal.h"
#include "tests/cubes/cube_fixture.h"

namespace kro::test {
namespace {

// A float 2x2x2 grid whose nodes hold the sum of their coordinates.
int32_t MakeSumCube(CubeTest* t, kroobject* cube, uint32_t lutType = 0x900) {
    static int32_t sides[3] = {2, 2, 2};
    // Bits 0, 1 and 2 of the node number are its three coordinates, so node 5, binary 101, holds
    // 2. The sum treats all axes alike, so the tests do not depend on which axis varies fastest.
    static std::vector<float> nodes = [] {
        std::vector<float> v(8);
        for (int32_t n = 0; n < 8; ++n)
            v[size_t(n)] = float((n & 1) + ((n >> 1) & 1) + ((n >> 2) & 1));
        return v;
    }();
    static void* channels[1] = {nodes.data()};
    return t->Make(cube, kCubeStimulusDimensionKey, 3, kCubeResponseDimensionKey, 1,
                   kCubeLutLengthKey, -1, kCubeLutTypeKey, lutType, kCubeSidesKey, 3, sides,
                   RangeKey(0), 3, kZeros, RangeKey(1), 3, kOnes, RangeKey(2), 1, kZeros,
                   RangeKey(3), 1, kOnes, DataKey(kCubeGrid), 1, channels);
}

// Linear interpolation reproduces a sum of coordinates without error beyond rounding: 0.25 + 0.5 +
// 0.125 = 0.875. In the second colour the 2.0 counts as 1, giving 1 + 0.5 + 0 = 1.5.
TEST_F(CubeTest, SimplexGridIsExactOnAffineNodes) {
    Handle cube(kro_.get());
    ASSERT_EQ(MakeSumCube(this, &cube.object), 0);
    EXPECT_NEAR(EvaluateFloat(&cube.object, {0.25f, 0.5f, 0.125f}, 1)[0], 0.875f, 1e-6f);
    // Above the maximum: the last cell with fraction 1.
    EXPECT_NEAR(EvaluateFloat(&cube.object, {2.0f, 0.5f, 0.0f}, 1)[0], 1.5f, 1e-6f);
}

TEST_F(CubeTest, ShapeKeysAnswerThroughGet) {
    Handle cube(kro_.get());
    ASSERT_EQ(MakeSumCube(this, &cube.object), 0);
    int32_t stimulus = 0, response = 0, lutLength = 0;
    uint32_t lutType = 0;
    int32_t* sides = nullptr;
    float* minima = nullptr;
    // Scalar keys take one address each. The sides and range keys take two words, here a null
    // first word and then the place that receives the array's address.
    ASSERT_EQ(Get(&cube.object, kCubeStimulusDimensionKey, &stimulus, kCubeResponseDimensionKey,
                  &response, kCubeLutLengthKey, &lutLength, kCubeLutTypeKey, &lutType,
                  kCubeSidesKey, nullptr, &sides, RangeKey(0), nullptr, &minima),
              0);
    EXPECT_EQ(stimulus, 3);
    EXPECT_EQ(response, 1);
    // The cube was built with a length of -1, and the query answers the resolved product 2 * 2 * 2
    // = 8.
    EXPECT_EQ(lutLength, 8);
    EXPECT_EQ(lutType, 0x900u);
    ASSERT_NE(sides, nullptr);
    EXPECT_EQ(sides[2], 2);
    // The query hands out the address of the cube's own array and not a copy, so the pointer is of
    // use only while the cube lives.
    EXPECT_EQ(minima, CubeDataOf(&cube.object)->stimulusMinima);
    void* channels[1] = {};
    // A query reads both words of a pair pointer-wide: the count of channels, then where they go.
    ASSERT_EQ(Get(&cube.object, DataKey(kCubeGrid), reinterpret_cast<void*>(intptr_t{1}), channels),
              0);
    EXPECT_EQ(channels[0], CubeDataOf(&cube.object)->stages[kCubeGrid].arrays.channelPointers[0]);
}

// Replacing the nodes through the data key needs no separate mark. At the centre the old nodes
// would give 1.5 and the doubled ones give 3.0, so stale data would be noticed.
TEST_F(CubeTest, SetReplacesDataAndMarksOnlyOnTheMarkValue) {
    Handle cube(kro_.get());
    ASSERT_EQ(MakeSumCube(this, &cube.object), 0);
    std::vector<float> doubled(8);
    for (int32_t n = 0; n < 8; ++n)
        doubled[size_t(n)] = 2.0f * float((n & 1) + ((n >> 1) & 1) + ((n >> 2) & 1));
    void* channels[1] = {doubled.data()};
    ASSERT_EQ(Set(&cube.object, DataKey(kCubeGrid), 1, channels), 0);
    EXPECT_NEAR(EvaluateFloat(&cube.object, {0.5f, 0.5f, 0.5f}, 1)[0], 3.0f, 1e-6f);
    // Only 0x800 marks; other values are consumed and ignored.
    ASSERT_EQ(Set(&cube.object, kCubeItrcTypeKey, 0x900), 0);
    // The cube was built without input curves, so the word must still be 0 after a value that does
    // not mark.
    EXPECT_EQ(CubeDataOf(&cube.object)->stages[kCubeInputCurves].word, 0u);
}

// One row describes a cube with one response and as many inputs as there are sides. A lutLength of
// -1 asks for the product of the sides. The cubes are only built, never evaluated.
struct ShapeCase {
    const char* name;
    int32_t dataType;
    uint32_t lutType;
    int32_t lutLength;
    std::vector<int32_t> sides;
    int32_t itrcLength; // 0: no curves
    uint32_t itrcType;
    bool refused;
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << c.name;
}

class CubeShapeTest : public CubeTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(CubeShapeTest, RefusesBadShapesWithBadArgument) {
    const ShapeCase& c = GetParam();
    Handle cube(kro_.get());
    std::vector<int32_t> sides = c.sides;
    // The input count follows the sides, so the row without sides builds a cube of zero inputs.
    const int32_t inputs = int32_t(sides.size());
    const int32_t result =
        Make(&cube.object, kCubeStimulusDimensionKey, inputs, kCubeResponseDimensionKey, 1,
             kCubeDataTypeKey, c.dataType, kCubeLutTypeKey, c.lutType, kCubeLutLengthKey,
             c.lutLength, kCubeSidesKey, inputs, sides.data(), kCubeItrcLengthKey, c.itrcLength,
             kCubeItrcTypeKey, c.itrcType);
    // A refused shape must both return a failure and leave the bad-argument code, so a failure for
    // another reason, such as memory, does not pass.
    if (c.refused) {
        EXPECT_NE(result, 0);
        EXPECT_EQ(LastError(), kKroErrorBadArgument);
    } else {
        EXPECT_EQ(result, 0) << LastError();
    }
}

// Several rows sit next to a limit. Length 8 is refused for 3 * 3 = 9 nodes, while records accept
// 5 for 1 * 3 cells. An 8-bit axis of 17 = 2^4 + 1 is accepted and 16 is not; 513 = 2^9 + 1 has
// the right form but is too long. A curve of 256 entries suits 8-bit cubes but is refused for
// 16-bit ones, which accept 4097.
INSTANTIATE_TEST_SUITE_P(
    Cases, CubeShapeTest,
    ::testing::Values(ShapeCase{"product", 0, 0x100, -1, {9, 9, 9}, 0, 0x100, false},
                      ShapeCase{"data_type_3", 3, 0x100, -1, {2, 2}, 0, 0x100, true},
                      ShapeCase{"length_not_product", 0, 0x100, 8, {3, 3}, 0, 0x100, true},
                      ShapeCase{"polynomial_not_product", 0, 0x1100, 5, {2, 2}, 0, 0x100, true},
                      ShapeCase{"records_any_count", 0, 0x2100, 5, {1, 3}, 0, 0x100, false},
                      ShapeCase{"side_of_one", 0, 0x100, -1, {1, 3}, 0, 0x100, true},
                      ShapeCase{"multilevel_unequal", 0, 0x3100, -1, {5, 9}, 0, 0x100, true},
                      ShapeCase{"float_kind_2", 0, 0x100, -1, {2}, 16, 0x102, true},
                      ShapeCase{"float_kind_7", 0, 0x100, -1, {2}, 16, 0x107, true},
                      ShapeCase{"byte_axis_not_2b1", 1, 0x100, -1, {16, 17}, 0, 0x100, true},
                      ShapeCase{"byte_axis_too_long", 1, 0x100, -1, {513}, 0, 0x100, true},
                      ShapeCase{"byte_curve_256", 1, 0x100, -1, {17}, 256, 0x100, false},
                      ShapeCase{"byte_curve_100", 1, 0x100, -1, {17}, 100, 0x100, true},
                      ShapeCase{"word_curve_4097", 2, 0x100, -1, {17}, 4097, 0x100, false},
                      ShapeCase{"word_curve_256", 2, 0x100, -1, {17}, 256, 0x100, true},
                      ShapeCase{"no_sides", 0, 0x100, -1, {}, 0, 0x100, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A length of 0 wins over the sides: the grid's word stays 0, which is how an absent stage is
// recognised.
TEST_F(CubeTest, LutLengthZeroGivesNoGridEvenWithSides) {
    Handle cube(kro_.get());
    int32_t sides[3] = {9, 9, 9};
    ASSERT_EQ(Make(&cube.object, kCubeStimulusDimensionKey, 3, kCubeResponseDimensionKey, 3,
                   kCubeLutLengthKey, 0, kCubeSidesKey, 3, sides),
              0);
    EXPECT_EQ(CubeDataOf(&cube.object)->stages[kCubeGrid].word, 0u);
}

// The matrix turns three inputs into four, so the grid needs four sides. Curves of kind 3 take two
// channels each, which makes 4 * 2 = 8 channels, and the grid has 2^4 = 16 nodes.
TEST_F(CubeTest, InputMatrixWidensTheGridInputs) {
    Handle cube(kro_.get());
    int32_t sides[4] = {2, 2, 2, 2};
    ASSERT_EQ(Make(&cube.object, kCubeStimulusDimensionKey, 3, kCubeResponseDimensionKey, 1,
                   kCubeIRotationLengthKey, 4, kCubeItrcLengthKey, 2, kCubeItrcTypeKey, 0x903,
                   kCubeLutLengthKey, -1, kCubeSidesKey, 4, sides),
              0);
    const CubeData& d = *CubeDataOf(&cube.object);
    EXPECT_EQ(d.stages[kCubeGrid].inputs, 4);
    EXPECT_EQ(d.stages[kCubeInputCurves].arrays.channels, 8);
    EXPECT_EQ(d.lengths[kCubeGrid], 16);
}

// Copying is a byte copy and prepare: the copy evaluates as the original.
TEST_F(CubeTest, CopyEvaluatesAsTheOriginal) {
    Handle cube(kro_.get());
    ASSERT_EQ(MakeSumCube(this, &cube.object), 0);
    Handle copy(kro_.get());
    ASSERT_EQ(kro_->CopyObject(&cube.object, &copy.object), 0) << LastError();
    Handle original(kro_.get());
    for (float u : {0.0f, 0.3f, 0.77f, 1.0f})
        EXPECT_EQ(EvaluateFloat(&copy.object, {u, 1 - u, u / 2}, 1)[0],
                  EvaluateFloat(&cube.object, {u, 1 - u, u / 2}, 1)[0]);
    // Equal results alone would not show a copy that still points at the original's nodes, so the
    // addresses must differ as well.
    EXPECT_NE(CubeDataOf(&copy.object)->stages[kCubeGrid].arrays.channelPointers[0],
              CubeDataOf(&cube.object)->stages[kCubeGrid].arrays.channelPointers[0]);
}

// The text form, and a form word that is neither, are refused both ways, each naming why.
TEST_F(CubeTest, TextFormIsNotSupported) {
    Handle cube(kro_.get());
    ASSERT_EQ(MakeSumCube(this, &cube.object), 0);
    std::vector<uint8_t> file(4096);
    const struct {
        int32_t form;
        Refusal cause;
    } forms[] = {{kFormText, Refusal::kCubeNoTextForm}, {0x7fff, Refusal::kCubeFormUnknown}};
    for (const auto& f : forms)
        for (const bool writing : {true, false}) {
            // Each of the four passes opens its own stream over the buffer. No cube is saved there
            // beforehand, so the refusal of a read has to rest on the form word.
            const int32_t failed = RunEntry(context(), [&] {
                StreamPtr stream(NewBufferStream(file.data(), int64_t(file.size()), context()),
                                 StreamCloser(context()));
                ObjectIo io{stream.get(), nullptr, f.form, 0, 0, 0, 0, 0, 0};
                if (writing)
                    cube.object.write(&cube.object, &io);
                else
                    cube.object.read(&cube.object, &io);
            });
            // Three levels are checked: the entry fails, the general code is not-supported, and
            // the recorded cause tells the text form from an unknown one.
            EXPECT_NE(failed, 0) << f.form << " " << writing;
            EXPECT_EQ(LastErrorOfContext(), kKroErrorNotSupported) << f.form << " " << writing;
            EXPECT_EQ(LastRefusal(context()), f.cause) << f.form << " " << writing;
        }
}

// A record container (LutType 10240) may have one cell on an axis, but it is no node grid: one
// node on an axis has no cell to interpolate in, so evaluating it is refused rather than reading
// before the grid.
TEST_F(CubeTest, ARecordContainerWithOneCellOnAnAxisIsNotEvaluated) {
    Handle cube(kro_.get());
    // One cell by two by two makes four cells, matching the length of 4. Building must succeed, as
    // only evaluation is refused.
    int32_t sides[3] = {1, 2, 2};
    ASSERT_EQ(Make(&cube.object, kCubeStimulusDimensionKey, 3, kCubeResponseDimensionKey, 3,
                   kCubeLutTypeKey, 10240, kCubeSidesKey, 3, sides, kCubeLutLengthKey, 4),
              0)
        << LastError();
    // The lower corner, the middle and the upper corner are all tried, since each could lead the
    // cell search down a different way.
    for (const std::vector<float>& colour :
         {std::vector<float>{0, 0, 0}, {0.5f, 0.5f, 0.5f}, {1, 1, 1}})
        EXPECT_EQ(CodeOf([&] { EvaluateFloat(&cube.object, colour, 3); }), kKroErrorBadArgument);
}

// The cell index of a record container has one word per grid cell, however many records it
// holds.
TEST_F(CubeTest, ARecordContainersCellIndexHasAWordPerCell) {
    Handle cube(kro_.get());
    int32_t sides[3] = {3, 3, 3};
    ASSERT_EQ(Make(&cube.object, kCubeStimulusDimensionKey, 3, kCubeResponseDimensionKey, 2,
                   kCubeLutTypeKey, 10240, kCubeSidesKey, 3, sides, kCubeLutLengthKey, 5),
              0)
        << LastError();
    ArrayDescriptor* index = nullptr;
    ASSERT_EQ(Get(&cube.object, kCubeNodeRecordArraysKey, &index), 0) << LastError();
    ASSERT_NE(index, nullptr);
    // The index has 3 * 3 * 3 = 27 words, while the grid stage holds just the 5 records.
    EXPECT_EQ(index->samples, 27);
    EXPECT_EQ(CubeDataOf(&cube.object)->stages[kCubeGrid].arrays.samples, 5);
    // Writing all 27 words shows that the memory behind the index is really there and not sized
    // for 5 records. The last word is 26 % 5 = 1.
    auto* words = static_cast<uint32_t*>(index->channelPointers[0]);
    for (uint32_t cell = 0; cell < 27; ++cell)
        words[cell] = cell % 5;
    EXPECT_EQ(words[26], 1u);
}

} // namespace
} // namespace kro::test
