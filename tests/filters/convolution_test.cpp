// The Convolution class: product tables with the centre remainder, keys, both file forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kro311/filters/convolution.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using ConvolutionTest = test::LibraryTest;

// These tests build convolution kernels through the library's create and set calls, then check the
// integer factors, the product tables, the attributes read back and the saved file forms. A table
// holds 256 products of one factor, so Factor reads entry 1, the product for sample value 1, to
// get the factor itself. Weights become factors in units of 1/256, and for a normalised kernel the
// centre takes whatever rounding leaves over. The remaining tests cover refused shapes, special
// kernels that carry no tables, and files that must load back unchanged or be refused.
int32_t Factor(const kroobject& kernel, int32_t i) {
    return ConvolutionTable(*ConvolutionDataOf(&kernel), i)[1];
}

TEST_F(ConvolutionTest, NormalisedOnesGiveTheRemainderToTheCentre) {
    test::Handle kernel(kro_.get());
    float ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(kro311::Create(*kro_, kConvolutionTypeId, &kernel.object, kConvWidthKey, 3,
                             kConvHeightKey, 3, kConvElementsKey, 9, ones, kConvNormalizeKey, 1),
              0);
    // The data block is 2064 bytes plus one table per weight, each 256 entries of 4 bytes.
    EXPECT_EQ(kernel.object.dataSize, 2064 + 9 * 1024);
    // 256 / 9 is 28.4, so each factor rounds to 28. Nine of them make 252, and the missing 4 go to
    // index 4, the centre, giving 32.
    for (int32_t i = 0; i < 9; ++i)
        EXPECT_EQ(Factor(kernel.object, i), i == 4 ? 32 : 28) << i;
    // The last entry shows that the table runs over the full 8-bit range: 255 * 32 = 8160.
    EXPECT_EQ(ConvolutionTable(*ConvolutionDataOf(&kernel.object), 4)[255], 255 * 32);
}

// One 3 x 3 kernel and the factors expected from it. Both vectors need nine entries, because the
// test passes the count 9 whatever their size.
struct FactorCase {
    const char* name;
    std::vector<float> weights;
    int32_t normalize;
    std::vector<int32_t> factors;
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const FactorCase& c, std::ostream* os) {
    *os << c.name;
}

class ConvolutionFactorTest : public test::LibraryTest,
                              public ::testing::WithParamInterface<FactorCase> {};

TEST_P(ConvolutionFactorTest, FactorsFollowTheRules) {
    const FactorCase& c = GetParam();
    test::Handle kernel(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kConvolutionTypeId, &kernel.object, kConvWidthKey, 3,
                             kConvHeightKey, 3, kConvElementsKey, 9, c.weights.data(),
                             kConvNormalizeKey, c.normalize),
              0);
    for (int32_t i = 0; i < 9; ++i)
        EXPECT_EQ(Factor(kernel.object, i), c.factors[size_t(i)]) << c.name << " " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvolutionFactorTest,
    ::testing::Values(
        FactorCase{"centre", {0, 0, 0, 0, 1, 0, 0, 0, 0}, 0, {0, 0, 0, 0, 256, 0, 0, 0, 0}},
        // A zero sum is taken as 1: the weights are used as they stand, plus the remainder.
        FactorCase{"zero sum", {0, 0, 0, -1, 0, 1, 0, 0, 0}, 1, {0, 0, 0, -256, 256, 256, 0, 0, 0}},
        // Negative weights round by their magnitude, so a kernel whose weights sum to 1 has
        // factors that sum to 256 and keeps a flat image flat.
        FactorCase{"negative",
                   {0, -1, 0, -1, 5, -1, 0, -1, 0},
                   0,
                   {0, -256, 0, -256, 1280, -256, 0, -256, 0}}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so "zero
        // sum" has to become "zero_sum".
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

// Only the shape is given here, so the weights read back are the defaults for 4 x 2. A text file
// that leaves out its weights is refused instead, as the last test shows.
TEST_F(ConvolutionTest, DefaultsAreTheIdentityRows) {
    test::Handle kernel(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kConvolutionTypeId, &kernel.object, kConvWidthKey, 4,
                             kConvHeightKey, 2),
              0);
    int32_t width = 0, height = 0, count = 0;
    float* weights = nullptr;
    ASSERT_EQ(kro311::GetAttributes(*kro_, &kernel.object, kConvWidthKey, &width, kConvHeightKey,
                                    &height, kConvElementsKey, &count, &weights),
              0);
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(count, 8);
    // This one is fatal because the next check reads eight floats through the pointer.
    ASSERT_NE(weights, nullptr);
    EXPECT_EQ(std::vector<float>(weights, weights + 8),
              (std::vector<float>{1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ConvolutionTest, RefusesBadShapesAndCounts) {
    // The array holds more than the 272 weights of the 17 x 16 case, so that refusal comes from
    // the element limit and not from a short input.
    float weights[300] = {};
    // Each case breaks one rule: a zero side, 272 elements, a count that differs from width times
    // height, no weights, and negative sides. For -2 x -2 the product is 4 and agrees with the
    // count, so testing the product alone would let it through.
    struct Case {
        int32_t width, height, count;
        float* elements;
    } cases[] = {{0, 3, 0, weights},
                 {17, 16, 272, weights},
                 {3, 3, 8, weights},
                 {3, 3, 9, nullptr},
                 {-2, -2, 4, weights}};
    for (const Case& c : cases) {
        test::Handle kernel(kro_.get());
        EXPECT_EQ(kro311::Create(*kro_, kConvolutionTypeId, &kernel.object, kConvWidthKey, c.width,
                                 kConvHeightKey, c.height, kConvElementsKey, c.count, c.elements),
                  1);
        EXPECT_EQ(LastError(), kKroErrorBadArgument);
        // A refused create must leave the handle without a type, as it was before the call.
        EXPECT_EQ(kernel.object.typeId, 0u);
    }
}

TEST_F(ConvolutionTest, SpecialKernelIsBareAndCannotGrowTables) {
    test::Handle kernel(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kConvolutionTypeId, &kernel.object, kConvWidthKey, 3,
                             kConvHeightKey, 3, kConvSpecialKey, 1),
              0);
    // A special kernel is the 2064 bytes alone, with no room behind them for nine tables. That is
    // why clearing the flag below has to fail, where a kernel created with tables can go back.
    EXPECT_EQ(kernel.object.dataSize, 2064);
    EXPECT_EQ(ConvolutionTable(*ConvolutionDataOf(&kernel.object), 0), nullptr);
    EXPECT_EQ(kro311::SetAttributes(*kro_, &kernel.object, kConvSpecialKey, 0), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    for (int form : {kFormBinary, kFormText}) {
        std::vector<uint8_t> file;
        const int64_t block = Save(&kernel.object, &file, form);
        if (form == kFormText) {
            // Keys stand by name only in the text form, so only there can the search show that no
            // weights were written.
            EXPECT_EQ(std::string(file.begin(), file.end()).find("ConvElements"),
                      std::string::npos);
        }
        test::Handle back(kro_.get());
        ASSERT_EQ(Load(kConvolutionTypeId, 0, file, block, &back.object, form), 0);
        EXPECT_EQ(back.object.dataSize, 2064);
        EXPECT_EQ(ConvolutionDataOf(&back.object)->special, 1u);
    }
}

// The kernel is created with its tables, so the flag can be set and cleared again. A centre of 32
// at the end shows that the weights and the normalising flag outlived the special state, since an
// unnormalised weight of 1 would give 256.
TEST_F(ConvolutionTest, SpecialOnAndOffAgainRebuildsTables) {
    test::Handle kernel(kro_.get());
    float ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(kro311::Create(*kro_, kConvolutionTypeId, &kernel.object, kConvWidthKey, 3,
                             kConvHeightKey, 3, kConvElementsKey, 9, ones, kConvNormalizeKey, 1),
              0);
    ASSERT_EQ(kro311::SetAttributes(*kro_, &kernel.object, kConvSpecialKey, 1), 0);
    EXPECT_EQ(ConvolutionTable(*ConvolutionDataOf(&kernel.object), 0), nullptr);
    ASSERT_EQ(kro311::SetAttributes(*kro_, &kernel.object, kConvSpecialKey, 0), 0);
    EXPECT_EQ(Factor(kernel.object, 4), 32);
}

TEST_F(ConvolutionTest, BothFormsRoundTrip) {
    test::Handle kernel(kro_.get());
    // The weights run from -1 to 2.5 in quarters, which a float holds exactly, so the set mixes
    // negative, zero and fractional values without rounding of its own.
    std::vector<float> weights(15);
    for (size_t i = 0; i < weights.size(); ++i)
        weights[i] = 0.25f * float(i) - 1.0f;
    ASSERT_EQ(kro311::Create(*kro_, kConvolutionTypeId, &kernel.object, kConvWidthKey, 5,
                             kConvHeightKey, 3, kConvElementsKey, 15, weights.data(),
                             kConvNormalizeKey, 1),
              0);
    for (int form : {kFormBinary, kFormText}) {
        std::vector<uint8_t> file;
        const int64_t block = Save(&kernel.object, &file, form);
        test::Handle back(kro_.get());
        ASSERT_EQ(Load(kConvolutionTypeId, 0, file, block, &back.object, form), 0) << form;
        // Equal sizes are required first, or the byte comparison could read past the shorter
        // block. The comparison spans the whole block, so the tables have to match as well as the
        // weights.
        ASSERT_EQ(back.object.dataSize, kernel.object.dataSize);
        EXPECT_EQ(std::memcmp(back.object.lockedData, kernel.object.lockedData,
                              size_t(kernel.object.dataSize)),
                  0)
            << form;
    }
}

TEST_F(ConvolutionTest, FilesWithBadSizesAreRefused) {
    // Each body follows the same valid heading, so the outcome depends on the body alone. Load
    // returns the error code itself, unlike create, which returns 1 and leaves the code in
    // LastError.
    struct Case {
        const char* body;
        int32_t code;
    } cases[] = {
        // more than 256 elements
        {"*ConvWidth:\t17\t\n*ConvHeight:\t16\t\n*ConvElements:\t\n1\t\n*End\n",
         kKroErrorBadArgument},
        // weights of a kernel that is not special are missing
        {"*ConvWidth:\t2\t\n*ConvHeight:\t1\t\n*End\n", kKroErrorBadArgument},
        // weights read for 1 x 16, then the height changes
        {"*ConvWidth:\t1\t\n*ConvElements:\t\n1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\n"
         "*ConvHeight:\t2\t\n*End\n",
         kKroErrorBadArgument},
        // a key twice
        {"*ConvWidth:\t1\t\n*ConvWidth:\t1\t\n*End\n", kKroErrorSyntax},
    };
    for (const Case& c : cases) {
        std::string text = "*CMD-Kelm:\t1.100000\t\n*FormatVersion:\t1.100000\t\n"
                           "*FileVersion:\t1.000000\t\n\n*Convolution\n";
        text += c.body;
        std::vector<uint8_t> file(text.begin(), text.end());
        test::Handle back(kro_.get());
        EXPECT_EQ(Load(kConvolutionTypeId, 0, file, 0, &back.object, kFormText), c.code) << c.body;
        // A failed load must not leave a partly filled object behind in the handle.
        EXPECT_EQ(back.object.data, nullptr);
    }
}

} // namespace
} // namespace kro
