// The resampling kind: every sample type streams block by block; equal resolutions reproduce
// the input; constants stay constant; bilinear keeps planes linear; the bicubic taps, the
// bilevel packing, the kernel windows and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kro311/filters/convolution.h"
#include "kro311/filters/filter.h"
#include "kro311/filters/filter_kinds.h"
#include "kro311/filters/geometry/resample_filter.h"
#include "tests/filters/geometry/geometry_streaming.h"
#include "tests/filters/window_filters.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using ResampleFilter = test::LibraryTest;

struct Resolutions {
    float sx, sy, tx, ty;
};

int32_t MakeResample(KROInstance& kro, kroobject* filter, int32_t type, Resolutions r,
                     float threshold = 0.5f, int32_t kernelSize = 3) {
    float res[4] = {r.sx, r.sy, r.tx, r.ty};
    if (type != 4)
        return kro311::Create(kro, kFilterTypeId, filter, kFilterTypeKey, kKroFilterResample,
                              kFilterSampleTypeKey, type, kFilterSampleResolutionsKey, 4, res,
                              kFilterQuantThresholdKey, double(threshold));
    std::vector<float> weights(size_t(kernelSize * kernelSize), 1.0f);
    weights[size_t(kernelSize * kernelSize / 2)] = 4.0f;
    kroobject kernel{};
    if (kro311::Create(kro, kConvolutionTypeId, &kernel, kConvWidthKey, kernelSize, kConvHeightKey,
                       kernelSize, kConvElementsKey, int32_t(weights.size()), weights.data(),
                       kConvNormalizeKey, 1) != 0)
        return 1;
    const int32_t result = kro311::Create(
        kro, kFilterTypeId, filter, kFilterTypeKey, kKroFilterResample, kFilterSampleTypeKey, 4,
        kFilterSampleResolutionsKey, 4, res, kFilterConvolutionKey, &kernel);
    if (kernel.typeId != 0) kro.DestroyObject(&kernel);
    return result;
}

const Resolutions kRatios[] = {
    {100, 100, 100, 100}, {100, 100, 50, 50}, {100, 100, 200, 200}, {100, 90, 73, 161}};

TEST_F(ResampleFilter, EverySampleTypeStreamsBlockByBlock) {
    for (const int32_t type : {1, 2, 3, 4, 5})
        for (const Resolutions& r : kRatios)
            for (const int32_t channels : {1, 3, 4})
                for (const int32_t bits : {8, 16}) {
                    if (type == 5 && channels != 1) continue;
                    test::Handle filter(kro_.get());
                    ASSERT_EQ(MakeResample(*kro_, &filter.object, type, r), 0);
                    const auto input =
                        test::RandomRaster(19, 13, channels, bits, 31u * uint32_t(type));
                    const std::string label =
                        "type " + std::to_string(type) + " to " + std::to_string(int(r.tx)) + "x" +
                        std::to_string(int(r.ty)) + " channels " + std::to_string(channels) +
                        " bits " + std::to_string(bits);
                    for (const int32_t subtractive : {0, 1})
                        test::ExpectGeometryStreaming(&filter.object, input, {subtractive, 0},
                                                      label);
                }
}

TEST_F(ResampleFilter, WideKernelsStreamToo) {
    for (const int32_t k : {1, 2, 5, 8, 16}) {
        test::Handle filter(kro_.get());
        ASSERT_EQ(MakeResample(*kro_, &filter.object, 4, {100, 100, 100, 70}, 0.5f, k), 0);
        const auto input = test::RandomRaster(21, 24, 3, 8, uint32_t(k));
        test::ExpectGeometryStreaming(&filter.object, input, {}, "kernel " + std::to_string(k));
    }
}

// Nearest and bicubic at equal resolutions give the input back, pixel for pixel.
TEST_F(ResampleFilter, EqualResolutionsReproduceTheInput) {
    for (const int32_t type : {1, 3})
        for (const int32_t bits : {8, 12, 16}) {
            test::Handle filter(kro_.get());
            ASSERT_EQ(MakeResample(*kro_, &filter.object, type, {100, 100, 100, 100}), 0);
            const auto input = test::RandomRaster(17, 11, 3, bits, 5u);
            const auto out = test::RunGeometryFilter(&filter.object, input, 4, false, 0, {}, "");
            ASSERT_EQ(out.width, input.width);
            ASSERT_EQ(out.rows, input.height);
            for (int32_t y = 0; y < input.height; ++y)
                for (int32_t x = 0; x < input.width; ++x)
                    for (int32_t c = 0; c < 3; ++c)
                        ASSERT_EQ(out.Sample(x, y, c, 3, bits), input.At(x, y, c))
                            << "type " << type << " bits " << bits << " at " << x << "," << y;
        }
}

TEST_F(ResampleFilter, BicubicTaps) {
    const int32_t expected[3][5] = {
        {0, 0, 128, 0, 0}, {16384, -18, 114, 38, -6}, {32768, -16, 80, 80, -16}};
    for (const auto& row : expected) {
        int32_t taps[4];
        CubicTaps(row[0], taps);
        for (int32_t t = 0; t < 4; ++t)
            EXPECT_EQ(taps[t], row[t + 1]) << "f " << row[0] << " tap " << t;
    }
}

// A sharp step overshoots under cubic convolution: 12-bit results stop at 4095 and never
// go below 0.
TEST_F(ResampleFilter, BicubicLimitsTwelveBitResults) {
    test::Handle filter(kro_.get());
    ASSERT_EQ(MakeResample(*kro_, &filter.object, 3, {100, 100, 300, 300}), 0);
    auto input = test::MakeRaster(12, 6, 1, 12);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 12; ++x)
            input.At(x, y, 0) = x < 6 ? 0 : 4000 + (x & 1) * 95;
    const auto out = test::RunGeometryFilter(&filter.object, input, 0, false, 0, {}, "");
    int32_t top = 0;
    for (int32_t y = 0; y < out.rows; ++y)
        for (int32_t x = 0; x < out.width; ++x)
            top = std::max(top, out.Sample(x, y, 0, 1, 12));
    EXPECT_EQ(top, 4095);
}

TEST_F(ResampleFilter, ConstantsStayConstant) {
    for (const int32_t type : {1, 2, 3, 4})
        for (const Resolutions& r : kRatios)
            for (const int32_t bits : {8, 16}) {
                test::Handle filter(kro_.get());
                ASSERT_EQ(MakeResample(*kro_, &filter.object, type, r), 0);
                const uint16_t value = bits == 8 ? 173 : 40111;
                const auto input = test::ConstantRaster(15, 9, 3, bits, value);
                const auto out =
                    test::RunGeometryFilter(&filter.object, input, 2, false, 0, {}, "");
                for (int32_t y = 0; y < out.rows; ++y)
                    for (int32_t x = 0; x < out.width; ++x)
                        ASSERT_EQ(out.Sample(x, y, 1, 3, bits), value)
                            << "type " << type << " bits " << bits << " at " << x << "," << y;
            }
}

// Bilinear resampling of a plane a + bx + cy stays on the plane at each output sample's
// source position (column k at k / rx, row y at y / ry: one mapping on both axes), last
// column and row included: within a level where the weights are exact.
TEST_F(ResampleFilter, BilinearKeepsPlanesLinear) {
    for (const Resolutions& r : kRatios)
        for (const int32_t bits : {8, 16}) {
            test::Handle filter(kro_.get());
            ASSERT_EQ(MakeResample(*kro_, &filter.object, 2, r), 0);
            const double a = bits == 8 ? 7 : 900, b = 3, c = 5;
            auto input = test::MakeRaster(21, 15, 1, bits);
            for (int32_t y = 0; y < 15; ++y)
                for (int32_t x = 0; x < 21; ++x)
                    input.At(x, y, 0) = uint16_t(a + b * x + c * y);
            const auto out = test::RunGeometryFilter(&filter.object, input, 3, false, 0, {}, "");
            const double ratio = double(r.ty / r.sy), ratioX = double(r.tx / r.sx);
            // Weights in 1/64 that are exact at halving, doubling and copying; elsewhere each
            // pass may round down by a level more.
            const bool exact = r.tx == r.ty;
            const double tolerance = exact ? 1.0 : 2.0;
            for (int32_t y = 0; y < out.rows; ++y)
                for (int32_t x = 0; x < out.width; ++x) {
                    const double sx = std::min(double(x) / ratioX, 20.0);
                    const double sy = std::min(double(y) / ratio, 14.0);
                    EXPECT_NEAR(out.Sample(x, y, 0, 1, bits), a + b * sx + c * sy, tolerance)
                        << "to " << r.tx << " bits " << bits << " at " << x << "," << y;
                }
        }
}

// A plane a + 2x + 2y, square, resampled at the same scale s on both axes: out(k, k) is the
// plane at (k / s, k / s) within a level, the last row and column included (bicubic, whose
// kernel bends a ramp a little, within one and a half). A column mapping other than the
// rows' drifts by up to a pixel (two levels here) towards the right edge.
TEST_F(ResampleFilter, RampDiagonalFollowsOneMappingOnBothAxes) {
    for (const int32_t type : {2, 3})
        for (const float scale : {0.5f, 0.37f, 2.0f, 3.0f})
            for (const int32_t bits : {8, 16}) {
                test::Handle filter(kro_.get());
                ASSERT_EQ(
                    MakeResample(*kro_, &filter.object, type, {100, 100, 100 * scale, 100 * scale}),
                    0);
                const double a = bits == 8 ? 20 : 30000;
                auto input = test::MakeRaster(40, 40, 1, bits);
                for (int32_t y = 0; y < 40; ++y)
                    for (int32_t x = 0; x < 40; ++x)
                        input.At(x, y, 0) = uint16_t(a + 2 * x + 2 * y);
                const auto out =
                    test::RunGeometryFilter(&filter.object, input, 7, false, 0, {}, "");
                ASSERT_EQ(out.rows, out.height);
                ASSERT_EQ(out.width, out.height);
                ASSERT_EQ(out.width, int32_t(39 * scale + 1));
                const double tolerance = type == 2 ? 1.0 : 1.5;
                for (int32_t k = 0; k < out.width; ++k) {
                    const double at = std::min(double(k) / double(scale), 39.0);
                    EXPECT_NEAR(out.Sample(k, k, 0, 1, bits), a + 4 * at, tolerance)
                        << "type " << type << " scale " << scale << " bits " << bits << " at " << k;
                }
            }
}

// At 16 bits the kernel's weights are normalised whatever its own flag says, and what the
// rounding leaves goes to the centre: a flat area keeps its level (1 1 1 / 1 4 1 / 1 1 1,
// kept unnormalised, would otherwise multiply it by 12, or by 253 / 256 without the centre).
TEST_F(ResampleFilter, SixteenBitKernelWeightsAreNormalised) {
    float weights[9] = {1, 1, 1, 1, 4, 1, 1, 1, 1};
    kroobject kernel{};
    ASSERT_EQ(kro311::Create(*kro_, kConvolutionTypeId, &kernel, kConvWidthKey, 3, kConvHeightKey,
                             3, kConvElementsKey, 9, weights, kConvNormalizeKey, 0),
              0);
    const float res[4] = {100, 100, 70, 70};
    test::Handle filter(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kFilterTypeId, &filter.object, kFilterTypeKey,
                             kKroFilterResample, kFilterSampleTypeKey, 4,
                             kFilterSampleResolutionsKey, 4, res, kFilterConvolutionKey, &kernel),
              0);
    kro_->DestroyObject(&kernel);
    for (const uint16_t value : {uint16_t(1000), uint16_t(40111), uint16_t(65535)}) {
        const auto out = test::RunGeometryFilter(
            &filter.object, test::ConstantRaster(17, 11, 3, 16, value), 4, false, 0, {}, "");
        for (int32_t y = 0; y < out.rows; ++y)
            for (int32_t x = 0; x < out.width; ++x)
                ASSERT_EQ(out.Sample(x, y, 2, 3, 16), value) << x << "," << y;
    }
}

// W = 10 into 19 columns: column k samples k / 2, the last one source column 9.
TEST_F(ResampleFilter, BilinearReachesTheLastColumn) {
    test::Handle filter(kro_.get());
    ASSERT_EQ(MakeResample(*kro_, &filter.object, 2, {100, 100, 200, 100}), 0);
    auto input = test::MakeRaster(10, 2, 1, 8);
    for (int32_t x = 0; x < 10; ++x)
        input.At(x, 0, 0) = input.At(x, 1, 0) = uint16_t(20 * x);
    const auto out = test::RunGeometryFilter(&filter.object, input, 0, false, 0, {}, "");
    ASSERT_EQ(out.width, 19);
    for (int32_t k = 0; k < 19; ++k)
        EXPECT_EQ(out.Sample(k, 0, 0, 1, 8), 10 * k) << k;
}

// k = 3 over 10 columns into 4: the windows start at columns 0, 2, 4 and 6.
TEST_F(ResampleFilter, KernelWindowsSpreadOverTheLine) {
    const float res[4] = {100, 100, 40, 100};
    float weights[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};
    kroobject kernel{};
    ASSERT_EQ(kro311::Create(*kro_, kConvolutionTypeId, &kernel, kConvWidthKey, 3, kConvHeightKey,
                             3, kConvElementsKey, 9, weights, kConvNormalizeKey, 1),
              0);
    test::Handle filter(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kFilterTypeId, &filter.object, kFilterTypeKey,
                             kKroFilterResample, kFilterSampleTypeKey, 4,
                             kFilterSampleResolutionsKey, 4, res, kFilterConvolutionKey, &kernel),
              0);
    auto input = test::MakeRaster(10, 3, 1, 8);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 10; ++x)
            input.At(x, y, 0) = uint16_t(10 * x);
    const auto out = test::RunGeometryFilter(&filter.object, input, 0, false, 0, {}, "");
    ASSERT_EQ(out.width, 4);
    for (int32_t x = 0; x < 4; ++x)
        EXPECT_EQ(out.Sample(x, 1, 0, 1, 8), 20 * x) << x;
}

TEST_F(ResampleFilter, BilevelThresholdsAndPacks) {
    struct Case {
        int32_t subtractive;
        uint8_t expected;
    };
    for (const int32_t bits : {8, 16})
        for (const Case c : {Case{0, 0xFF}, Case{1, 0x00}}) {
            test::Handle filter(kro_.get());
            ASSERT_EQ(MakeResample(*kro_, &filter.object, 5, {100, 100, 100, 100}, 1.0f), 0);
            const auto input = test::RandomRaster(9, 4, 1, bits, 3u);
            const auto out =
                test::ExpectGeometryStreaming(&filter.object, input, {c.subtractive, 0}, "bilevel");
            ASSERT_EQ(out.lineBytes, 2);
            for (int32_t y = 0; y < out.rows; ++y) {
                EXPECT_EQ(out.Row(y)[0], c.expected);
                EXPECT_EQ(out.Row(y)[1], c.expected & 0x80);
            }
        }
}

TEST_F(ResampleFilter, PrepareRefusesWhatWouldGiveNoPixels) {
    struct Case {
        const char* name;
        int32_t type, channels, bits;
    };
    const Case cases[] = {{"sample type 0", 0, 1, 8},
                          {"sample type 6", 6, 1, 8},
                          {"eight channels", 2, 8, 8},
                          {"bilevel RGB", 5, 3, 8},
                          {"32-bit samples", 1, 1, 32}};
    for (const Case& c : cases) {
        test::Handle filter(kro_.get());
        const float res[4] = {100, 100, 50, 50};
        ASSERT_EQ(kro311::Create(*kro_, kFilterTypeId, &filter.object, kFilterTypeKey,
                                 kKroFilterResample, kFilterSampleTypeKey, c.type,
                                 kFilterSampleResolutionsKey, 4, res),
                  0)
            << c.name;
        auto input = test::MakeRaster(8, 8, c.channels, 8);
        ImageBufferDescriptor d = test::DescribeLines(input, 8, nullptr);
        d.channel[0].bits = c.bits;
        EXPECT_EQ(PrepareFilter(&filter.object, &d), -1) << c.name;
    }
    // A kernel wider than high has no square window.
    float weights[6] = {1, 1, 1, 1, 1, 1};
    kroobject kernel{};
    ASSERT_EQ(kro311::Create(*kro_, kConvolutionTypeId, &kernel, kConvWidthKey, 3, kConvHeightKey,
                             2, kConvElementsKey, 6, weights, kConvNormalizeKey, 1),
              0);
    test::Handle filter(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kFilterTypeId, &filter.object, kFilterTypeKey,
                             kKroFilterResample, kFilterSampleTypeKey, 4, kFilterConvolutionKey,
                             &kernel),
              0);
    auto input = test::MakeRaster(8, 8, 1, 8);
    ImageBufferDescriptor d = test::DescribeLines(input, 8, nullptr);
    EXPECT_EQ(PrepareFilter(&filter.object, &d), -1);
}

// With the whole-size flag the output is the input's size times the ratio; a one-pixel-wide
// image keeps its plain horizontal resolutions.
TEST_F(ResampleFilter, WholeSizeScalesTheImage) {
    for (const int32_t width : {1, 12}) {
        test::Handle filter(kro_.get());
        ASSERT_EQ(MakeResample(*kro_, &filter.object, 2, {100, 100, 200, 150}), 0);
        ASSERT_EQ(kro311::SetAttributes(*kro_, &filter.object, kFilterWholeSizeKey, 1), 0);
        const auto input = test::RandomRaster(width, 8, 3, 8, 9u);
        const auto out = test::ExpectGeometryStreaming(&filter.object, input, {}, "whole size");
        EXPECT_EQ(out.width, 2 * width);
        EXPECT_EQ(out.height, 12);
    }
}

} // namespace
} // namespace kro

namespace kro {
namespace {

// The image in one block, its pixels `stride` bytes apart (3 channels, 8 bits); answers the
// output samples.
std::vector<int32_t> ResampleWithStride(kroobject* filter, const test::Raster& input,
                                        int32_t stride) {
    std::vector<uint8_t> in(size_t(input.width) * size_t(input.height) * size_t(stride), 0x77);
    for (int32_t y = 0; y < input.height; ++y)
        for (int32_t x = 0; x < input.width; ++x)
            for (int32_t c = 0; c < 3; ++c)
                in[(size_t(y) * input.width + x) * stride + c] = uint8_t(input.At(x, y, c));
    ImageBufferDescriptor d = test::DescribeLines(input, input.height, nullptr), shape{};
    d.channel[0].data = in.data();
    d.channel[0].pixelStride = stride;
    d.channel[0].lineStride = input.width * stride;
    FilterBufferPair pair{&d, &shape, 0, 0};
    EXPECT_EQ(MapFilterGeometry(filter, &pair, kMapForward), 0);
    std::vector<uint8_t> out(size_t(shape.channel[0].lineStride) * size_t(shape.regionHeight));
    shape.channel[0].data = out.data();
    EXPECT_EQ(PrepareFilter(filter, &d), 0);
    EXPECT_EQ(ApplyFilter(filter, &d, &shape), 0);
    EXPECT_EQ(ReleaseFilter(filter), 0);
    std::vector<int32_t> samples;
    for (int32_t y = 0; y < shape.regionHeight; ++y)
        for (int32_t x = 0; x < shape.fullWidth; ++x)
            for (int32_t c = 0; c < 3; ++c)
                samples.push_back(
                    out[size_t(y) * shape.channel[0].lineStride + size_t(x) * stride + c]);
    return samples;
}

// Packed pixels take the unrolled row passes, padded ones the general loops: same samples.
TEST_F(ResampleFilter, PackedAndPaddedPixelsAgree) {
    for (const int32_t type : {1, 2, 3, 4})
        for (const Resolutions& r : kRatios) {
            test::Handle filter(kro_.get());
            ASSERT_EQ(MakeResample(*kro_, &filter.object, type, r), 0);
            const auto input = test::RandomRaster(23, 14, 3, 8, 8u);
            EXPECT_EQ(ResampleWithStride(&filter.object, input, 3),
                      ResampleWithStride(&filter.object, input, 4))
                << "type " << type << " to " << r.tx;
        }
}

} // namespace
} // namespace kro

namespace kro {
namespace {

// Behind a box whose window holds back the first lines, the resampler gets empty blocks at
// first; the chain streams like any filter.
TEST_F(ResampleFilter, ChainsBehindAWindowFilter) {
    test::Handle box(kro_.get()), resample(kro_.get()), chain(kro_.get());
    ASSERT_EQ(test::MakeBoxFilter(*kro_, &box.object, 5, 5), 0);
    ASSERT_EQ(MakeResample(*kro_, &resample.object, 3, {100, 100, 150, 150}), 0);
    kroobject* members[2] = {&box.object, &resample.object};
    ASSERT_EQ(kro311::Create(*kro_, kFilterTypeId, &chain.object, kFilterTypeKey, kKroFilterChain,
                             kFilterChainCountKey, 2, kFilterChainFiltersKey, 2, members),
              0);
    const auto input = test::RandomRaster(20, 16, 3, 8, 2u);
    test::ExpectGeometryStreaming(&chain.object, input, {0, 0, false}, "box then bicubic");
}

} // namespace
} // namespace kro
