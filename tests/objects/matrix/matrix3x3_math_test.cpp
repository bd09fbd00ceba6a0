/*
 * Exercises a 3x3 colour matrix object through its table entries, its float product, its 8-bit
 * colour path and its 8-bit image path. Tests that apply a matrix first call Make, which builds it
 * in the fixture's handle, then pass that handle on and compare the result with hand-worked
 * numbers, the float product or the source pixels. Image8 owns pixel memory together with a
 * descriptor pointing into it, which the image tests hand to the code under test. The handle is
 * released after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kro311/objects/matrix/matrix3x3.h"
#include "tests/objects/object_fixture.h"

namespace kro {
namespace {

// Elements run row by row, so the diagonal sits at indexes 0, 4 and 8.
constexpr float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

class MatrixMathTest : public test::ObjectTest {
  protected:
    // Returns void because ASSERT_EQ leaves its function with a plain return.
    void Make(const float* elements) {
        ASSERT_EQ(Run([&] { AllocateMatrix3x3Block(&matrix_, elements, ColorInfo{}, context()); }),
                  0);
    }
    void TearDown() override { FreeHandle(&matrix_); }
    // Zeroed at the start because TearDown passes it to FreeHandle even when a test has not called
    // Make.
    kroobject matrix_{};
};

// An interleaved image of w x h pixels with the given pixel stride, line padding and offsets.
struct Image8 {
    std::vector<uint8_t> bytes;
    ImageBufferDescriptor descriptor{};

    // A line takes width * pixelStride + padding bytes: 7 pixels of 4 bytes plus 3 make 31. The
    // descriptor keeps a raw pointer into bytes, so bytes must not be resized, and a copied Image8
    // would still point at the original's pixels.
    Image8(int channels, int width, int height, int pixelStride, int padding,
           std::vector<int> offsets) {
        int lineStride = width * pixelStride + padding;
        bytes.assign(static_cast<size_t>(lineStride) * height, 0);
        descriptor.regionWidth = width;
        descriptor.regionHeight = height;
        descriptor.channelCount = channels;
        // Interleaved channels share this one entry and are told apart by channelOffset alone.
        descriptor.channel[0] = {nullptr, bytes.data(), 8, pixelStride, lineStride};
        for (int c = 0; c < channels; ++c)
            descriptor.channelOffset[c] = offsets[c];
    }
    uint8_t& At(int x, int y, int c) {
        return bytes[y * descriptor.channel[0].lineStride + x * descriptor.channel[0].pixelStride +
                     descriptor.channelOffset[c]];
    }
};

TEST_F(MatrixMathTest, IdentityTablesHoldTheRampAndZeros) {
    Make(kIdentity);
    const Matrix3x3Data& data = *Matrix3x3DataOf(&matrix_);
    for (int e = 0; e < 9; ++e)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(data.tables[e][i], e % 4 == 0 ? i : 0) << e << " " << i;
    // The first table opens the shared area and the second starts 256 entries later, one for each
    // 8-bit input.
    EXPECT_EQ(data.tableArea, data.tables[0]);
    EXPECT_EQ(data.tables[1] - data.tables[0], 256);
}

TEST_F(MatrixMathTest, EntriesTruncateTowardZeroAndSaturate) {
    // Products of -0.5 with 0 to 4: -0.5 becomes 0 and -1.5 becomes -1, where rounding down would
    // give -1 and -2.
    const int32_t expected[] = {0, 0, -1, -1, -2};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(MatrixTableEntry(-0.5f, i), expected[i]);
    // Entries may exceed 255; the clamp to a byte belongs to the finished sum.
    EXPECT_EQ(MatrixTableEntry(1.2f, 255), 306);
    // A product this large does not fit an int32_t, and converting it directly would be undefined,
    // so the entry stops at the limit.
    EXPECT_EQ(MatrixTableEntry(1e20f, 255), kMatrixTableLimit);
    EXPECT_EQ(MatrixTableEntry(-1e20f, 1), -kMatrixTableLimit);
    EXPECT_EQ(MatrixTableEntry(std::nanf(""), 7), 0);
    EXPECT_EQ(MatrixTableEntry(INFINITY, 0), 0); // inf x 0 is NaN
}

TEST_F(MatrixMathTest, EightBitColoursClampAndNeverWrap) {
    struct Case {
        float elements[9];
        uint8_t in[3];
        uint8_t out[3];
    };
    // Row one of the third case sums to 3 * 50 * 255 = 38250, above the 16-bit maximum of 32767,
    // and must clamp to 255. In the fifth case the entries for 1e30 and -1e30 saturate to opposite
    // limits, so they cancel to 0.
    const Case cases[] = {
        {{1.2f, 0, 0, 0, 1, 0, 0, 0, 1}, {255, 10, 20}, {255, 10, 20}},
        {{-0.5f, 0, 0, 0, 1, 0, 0, 0, 1}, {200, 0, 0}, {0, 0, 0}},
        // Elements past 42: 16-bit sums of these would wrap to negative values.
        {{50, 50, 50, -50, -50, -50, 0.1f, 0, 0}, {255, 255, 255}, {255, 0, 25}},
        {{200, 0, 0, 0, 200, -1, 0, 0, 1}, {255, 255, 1}, {255, 255, 1}},
        {{1e30f, -1e30f, 0, -1e30f, 0, 0, 0, 0, 1}, {255, 255, 9}, {0, 0, 9}},
        {{1e30f, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0}, {255, 0, 0}},
    };
    for (const Case& c : cases) {
        Make(c.elements);
        uint8_t out[3];
        ApplyMatrix3x3ToColor8(&matrix_, c.in[0], c.in[1], c.in[2], &out[0], &out[1], &out[2]);
        EXPECT_EQ(std::vector<int>(out, out + 3), std::vector<int>(c.out, c.out + 3))
            << c.elements[0];
    }
}

TEST_F(MatrixMathTest, FloatProductIsRowByRow) {
    const float m[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    Make(m);
    float out[3];
    // Row one gives 1*1 + 2*0.5 + 3*(-2) = -4; a transposed matrix would give -11. The negative
    // result also shows that this path does not clamp.
    MultiplyMatrix3x3(&matrix_, 1, 0.5f, -2, &out[0], &out[1], &out[2]);
    EXPECT_FLOAT_EQ(out[0], 1 + 1 - 6);
    EXPECT_FLOAT_EQ(out[1], 4 + 2.5f - 12);
    EXPECT_FLOAT_EQ(out[2], 7 + 4 - 18);
}

TEST_F(MatrixMathTest, RandomMatricesStayWithinThreeStepsOfTheFloatPath) {
    // Each of the three table terms is truncated: the sum is less than 3 away from the product.
    std::mt19937 random(311);
    // Elements up to 2 in size let a sum reach 1530 either way, so both ends of the clamp come
    // into play.
    std::uniform_real_distribution<float> element(-2.0f, 2.0f);
    std::uniform_int_distribution<int> sample(0, 255);
    for (int trial = 0; trial < 50; ++trial) {
        float m[9];
        for (float& e : m)
            e = element(random);
        Make(m);
        for (int k = 0; k < 200; ++k) {
            const uint8_t in[3] = {static_cast<uint8_t>(sample(random)),
                                   static_cast<uint8_t>(sample(random)),
                                   static_cast<uint8_t>(sample(random))};
            float exact[3];
            MultiplyMatrix3x3(&matrix_, in[0], in[1], in[2], &exact[0], &exact[1], &exact[2]);
            uint8_t out[3];
            ApplyMatrix3x3ToColor8(&matrix_, in[0], in[1], in[2], &out[0], &out[1], &out[2]);
            // The float result is clamped first, since a product of 600 would otherwise sit far
            // from a correct 255.
            for (int c = 0; c < 3; ++c)
                ASSERT_LT(std::fabs(out[c] - std::clamp(exact[c], 0.0f, 255.0f)), 3.0f);
        }
    }
}

TEST_F(MatrixMathTest, IdentityImageIsExactWithGapsAndOffsets) {
    Make(kIdentity);
    Image8 source(3, 7, 5, 4, 3, {2, 1, 0}); // BGRx with padded lines
    // 37 is odd, so the 155 source bytes all differ and a pixel read from the wrong place cannot
    // match by chance.
    for (size_t i = 0; i < source.bytes.size(); ++i)
        source.bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    Image8 target(3, 7, 5, 3, 0, {0, 1, 2});
    ASSERT_EQ(ApplyMatrix3x3ToImage8(&matrix_, &source.descriptor, &target.descriptor), 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(target.At(x, y, c), source.At(x, y, c));
}

TEST_F(MatrixMathTest, PlanarDestinationGetsOnePlanePerChannel) {
    // Exchanges channels 0 and 2, which is why plane c is compared with source channel 2 - c.
    const float swap[9] = {0, 0, 1, 0, 1, 0, 1, 0, 0};
    Make(swap);
    Image8 source(3, 4, 2, 3, 0, {0, 1, 2});
    for (size_t i = 0; i < source.bytes.size(); ++i)
        source.bytes[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> planes[3];
    ImageBufferDescriptor target{};
    target.regionWidth = 4;
    target.regionHeight = 2;
    target.channelCount = 3;
    target.planar = 1;
    // Each plane has its own buffer with pixels one byte apart and lines of 6 bytes, two more than
    // the 4 pixels need.
    for (int c = 0; c < 3; ++c) {
        planes[c].assign(6 * 2, 0);
        target.channel[c] = {nullptr, planes[c].data(), 8, 1, 6};
    }
    ASSERT_EQ(ApplyMatrix3x3ToImage8(&matrix_, &source.descriptor, &target), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(planes[c][y * 6 + x], source.At(x, y, 2 - c));
    EXPECT_EQ(planes[0][4], 0); // padding untouched
}

TEST_F(MatrixMathTest, RefusesImagesItCannotServe) {
    Make(kIdentity);
    Image8 good(3, 2, 2, 3, 0, {0, 1, 2});
    Image8 other(3, 2, 2, 3, 0, {0, 1, 2});
    const std::vector<uint8_t> before = other.bytes;
    // Takes the descriptors by value, so a case can alter a copy while the pixel pointers still
    // lead to the images above.
    auto refuse = [&](ImageBufferDescriptor source, ImageBufferDescriptor target) {
        EXPECT_EQ(ApplyMatrix3x3ToImage8(&matrix_, &source, &target), -1);
        EXPECT_EQ(other.bytes, before);
    };
    ImageBufferDescriptor changed = good.descriptor;
    changed.channelCount = 1;
    refuse(changed, other.descriptor);
    changed.channelCount = 4;
    refuse(good.descriptor, changed);
    // Starts again from an intact descriptor, so that one wrong field is the reason for the
    // refusal.
    changed = good.descriptor;
    changed.channel[0].bits = 16;
    refuse(changed, other.descriptor);
    changed = other.descriptor;
    changed.regionWidth = 1;
    refuse(good.descriptor, changed);
    changed = good.descriptor;
    changed.channel[0].data = nullptr;
    refuse(changed, other.descriptor);
    EXPECT_EQ(ApplyMatrix3x3ToImage8(&matrix_, nullptr, &other.descriptor), -1);
}

} // namespace
} // namespace kro
