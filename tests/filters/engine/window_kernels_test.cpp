// The box, convolution and separable kinds against plain loops over the mirrored window, and
// the engine's edge cases and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "kro311/filters/engine/window_vectors.h"
#include "kro311/filters/filter_kinds.h"
#include "kro311/objects/tables/table.h"
#include "tests/filters/filter_streaming.h"
#include "tests/filters/window_filters.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using test::Raster;

using test::MirrorColumn;
using test::WindowRow;

// These tests run the window filters on small images and compare them with slow reference loops
// that compute every output sample directly. The references for convolution and separable filters
// take their integer factors from the filter under test, so both sides share the same rounding of
// weights and only the window arithmetic is compared. Other tests drive prepare, apply, release
// and geometry calls by hand, in that order, to pin down line counts and refusals. The last test
// switches the shared vector selection between processor levels and must put the highest one back
// after each image.
int64_t Clamp(int64_t v, const Raster& r) {
    return std::clamp<int64_t>(v, 0, r.Maximum());
}

// The window covers w / 2 columns to the left and (w - 1) / 2 to the right, so an even size leans
// left and up: width 4 covers x - 2 to x + 1. Mirroring fills the window at the borders, so the
// divisor is w * h everywhere. A mean can't exceed its largest sample, so no clamp is needed.
Raster BoxReference(const Raster& in, int32_t w, int32_t h) {
    Raster out = in;
    for (int32_t y = 0; y < in.height; ++y)
        for (int32_t x = 0; x < in.width; ++x)
            for (int32_t c = 0; c < in.channels; ++c) {
                int64_t sum = 0;
                for (int32_t i = 0; i < h; ++i)
                    for (int32_t t = -(w / 2); t <= (w - 1) / 2; ++t)
                        sum += in.At(MirrorColumn(x + t, in.width),
                                     WindowRow(y - h / 2 + i, h, in.height), c);
                out.At(x, y, c) = uint16_t((sum + w * h / 2) / (w * h)); // half up
            }
    return out;
}

// Rows are mirrored at the top and bottom but columns are not. The first and last w / 2 columns
// are skipped and keep the input copied into the result: with width 4, columns 0, 1 and the last
// two stay.
Raster ConvolutionReference(const Raster& in, int32_t w, int32_t h, const int32_t* q) {
    Raster out = in;
    for (int32_t y = 0; y < in.height; ++y)
        for (int32_t x = w / 2; x < in.width - w / 2; ++x)
            for (int32_t c = 0; c < in.channels; ++c) {
                // The sum needs 64 bits. A weight of 200 is a factor of 51200, and a single
                // product with the sample 65535 is already 3355392000, past a signed 32-bit
                // integer.
                int64_t sum = 0;
                for (int32_t i = 0; i < h; ++i)
                    for (int32_t t = 0; t < w; ++t)
                        sum += int64_t(q[i * w + t]) *
                               in.At(x - w / 2 + t, WindowRow(y - h / 2 + i, h, in.height), c);
                // Adding 128 rounds a sum in 1/256 units half up: 384 stands for 1.5 and gives 512
                // / 256 = 2. Division truncates toward zero for negative sums, which makes no
                // difference because the clamp turns them all into 0.
                out.At(x, y, c) = uint16_t(Clamp((sum + 128) / 256, in));
            }
    return out;
}

// The same taps run along the rows and then down the columns. Unlike the two-dimensional
// convolution, this one mirrors columns too, so the end columns are filtered.
Raster SeparableReference(const Raster& in, int32_t taps, const int32_t* q) {
    Raster rows = in, out = in;
    for (int32_t y = 0; y < in.height; ++y)
        for (int32_t x = 0; x < in.width; ++x)
            for (int32_t c = 0; c < in.channels; ++c) {
                int64_t sum = 0;
                for (int32_t t = 0; t < taps; ++t)
                    sum += int64_t(q[t]) * in.At(MirrorColumn(x - taps / 2 + t, in.width), y, c);
                // The row result is rounded and clamped to a sample before the column pass sees
                // it. Carrying the full sum over would give other values, above all with negative
                // taps, where a sum below 0 is cut to 0 here.
                rows.At(x, y, c) = uint16_t(Clamp((sum + 128) / 256, in));
            }
    // The second pass must read the row results and not the input, and it can start only when they
    // are complete, since it reaches lines below the current one.
    for (int32_t y = 0; y < in.height; ++y)
        for (int32_t x = 0; x < in.width; ++x)
            for (int32_t c = 0; c < in.channels; ++c) {
                int64_t sum = 0;
                for (int32_t i = 0; i < taps; ++i)
                    sum +=
                        int64_t(q[i]) * rows.At(x, WindowRow(y - taps / 2 + i, taps, in.height), c);
                out.At(x, y, c) = uint16_t(Clamp((sum + 128) / 256, in));
            }
    return out;
}

// The type is the filter kind: 2 is the box, 1 the two-dimensional convolution and 10 the
// separable filter. A separable case has height 1 because it lists one set of taps, which serves
// both directions.
struct KernelCase {
    const char* name;
    int32_t type;
    int32_t width;
    int32_t height;
    std::vector<float> weights; // none: a box
    bool normalize;
};

// Even and unequal sizes catch a window that is centred wrongly or has its sides swapped.
// Sharpening and negative taps can push sums below 0, and the weights of 200 push them past the
// largest sample, so both ends of the clamp are reached.
const KernelCase kKernelCases[] = {
    {"box 3x3", 2, 3, 3, {}, false},
    {"box 4x4", 2, 4, 4, {}, false},
    {"box 5x2", 2, 5, 2, {}, false},
    {"box 9x7", 2, 9, 7, {}, false}, // an area whose division by multiply needs a long shift
    {"convolution 3x3", 1, 3, 3, {1, 2, 1, 2, 4, 2, 1, 2, 1}, true},
    {"convolution 4x3", 1, 4, 3, {1, 2, 2, 1, 2, 3, 3, 2, 1, 2, 2, 1}, true},
    {"convolution sharpen", 1, 3, 3, {0, -1, 0, -1, 5, -1, 0, -1, 0}, false},
    {"convolution large sums", 1, 3, 3, {200, 200, 200, 200, 200, 200, 200, 200, 200}, false},
    {"separable 5", 10, 5, 1, {1, 4, 6, 4, 1}, true},
    {"separable 6", 10, 6, 1, {1, 2, 3, 3, 2, 1}, true},
    {"separable negative", 10, 5, 1, {-1, 2, 4, 2, -1}, false},
};

using WindowKernelTest = test::LibraryTest;

TEST_F(WindowKernelTest, KindsMatchPlainLoopsOverTheMirroredWindow) {
    for (const KernelCase& k : kKernelCases) {
        test::Handle filter(kro_.get());
        const int32_t made = k.type == 2
                                 ? test::MakeBoxFilter(*kro_, &filter.object, k.width, k.height)
                                 : test::MakeKernelFilter(*kro_, &filter.object, k.type, k.width,
                                                          k.height, k.weights, k.normalize);
        ASSERT_EQ(made, 0) << k.name;
        // The factors come from the filter's own record, after normalising and rounding. A box has
        // no weights, so its array stays zero and unused.
        int32_t q[kConvMaxElements] = {};
        const FilterRecord* record = FilterRecordOf(&filter.object);
        if (k.type != 2) ConvolutionFactors(*ConvolutionDataOf(&record->convolution), q);
        for (const int32_t channels : {1, 3})
            for (const int32_t bits : {8, 12, 16}) {
                const std::string label = std::string(k.name) + " channels " +
                                          std::to_string(channels) + " bits " +
                                          std::to_string(bits);
                // At 21 x 13 the image is larger than the largest window, 9 x 7, so there are
                // inner samples as well as mirrored borders on every side.
                const Raster in = test::RandomRaster(21, 13, channels, bits, uint32_t(bits + 3));
                const Raster expected = k.type == 2 ? BoxReference(in, k.width, k.height)
                                        : k.type == 1
                                            ? ConvolutionReference(in, k.width, k.height, q)
                                            : SeparableReference(in, k.width, q);
                const Raster got = test::RunFilterInBlocks(*kro_, &filter.object, in, {3}, label);
                EXPECT_TRUE(got == expected) << label;
            }
    }
}

// One channel of 8-bit samples, 8 pixels wide.
Raster Lines(std::initializer_list<std::initializer_list<uint16_t>> rows) {
    // The width is taken from the first row, so all rows must have the same length.
    Raster r = test::MakeRaster(int32_t(rows.begin()->size()), int32_t(rows.size()), 1, 8);
    // The raster already holds samples for its size. Without the clear, the given values would be
    // appended behind them.
    r.samples.clear();
    for (const auto& row : rows)
        r.samples.insert(r.samples.end(), row.begin(), row.end());
    return r;
}

TEST_F(WindowKernelTest, EdgeCases) {
    test::Handle box(kro_.get());
    ASSERT_EQ(test::MakeBoxFilter(*kro_, &box.object, 3, 3), 0);
    Raster bright = test::MakeRaster(7, 7, 1, 8);
    bright.At(3, 3, 0) = 200;
    const Raster spread = test::RunFilterInBlocks(*kro_, &box.object, bright, {}, "bright");
    // Windows within one pixel of the centre contain the bright sample: (200 + 4) / 9 is 22 after
    // truncation. All others sum to 0, and (0 + 4) / 9 stays 0.
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 7; ++x)
            EXPECT_EQ(spread.At(x, y, 0), std::abs(x - 3) <= 1 && std::abs(y - 3) <= 1 ? 22 : 0);

    // A 5-wide row window at the left end: s2, s1, s0, s1, s2.
    test::Handle row(kro_.get());
    ASSERT_EQ(test::MakeBoxFilter(*kro_, &row.object, 5, 1), 0);
    // Mirroring does not repeat the edge sample, so the window at x = 0 reads 40, 20, 10, 20, 40,
    // which sum to 130 and average 26.
    const Raster ramp = Lines({{10, 20, 40, 80, 160, 0, 0, 0}});
    EXPECT_EQ(test::RunFilterInBlocks(*kro_, &row.object, ramp, {}, "row").At(0, 0, 0),
              (40 + 20 + 10 + 20 + 40) / 5);

    // A 3 x 3 convolution keeps the first and last column.
    test::Handle sharpen(kro_.get());
    ASSERT_EQ(test::MakeKernelFilter(*kro_, &sharpen.object, 1, 3, 3,
                                     {0, -1, 0, -1, 5, -1, 0, -1, 0}, false),
              0);
    // With width 3, half the window is one column, so only columns 1 to 7 of the nine are
    // filtered.
    const Raster noise = test::RandomRaster(9, 6, 1, 8, 5);
    const Raster kept = test::RunFilterInBlocks(*kro_, &sharpen.object, noise, {2}, "edges");
    for (int32_t y = 0; y < 6; ++y) {
        EXPECT_EQ(kept.At(0, y, 0), noise.At(0, y, 0));
        EXPECT_EQ(kept.At(8, y, 0), noise.At(8, y, 0));
    }
}

// A window of 5 lines needs two lines below the one it writes. Output therefore lags the input by
// two lines until the last input line arrives, and the mirrored end lines then come out in the
// same call.
TEST_F(WindowKernelTest, LinesComeAfterTheStartUpAndWithTheLastBlock) {
    test::Handle box(kro_.get());
    ASSERT_EQ(test::MakeBoxFilter(*kro_, &box.object, 5, 5), 0);
    const Raster in = test::RandomRaster(8, 6, 1, 8, 9);
    ImageBufferDescriptor whole = test::DescribeLines(in, 6, nullptr);
    // Preparing needs the full image size but no pixels, so the descriptor carries no line buffer.
    ASSERT_EQ(PrepareFilter(&box.object, &whole), 0);
    test::GuardedLines lines(8, 6, 1, 8), out(8, 8, 1, 8);
    lines.Put(in, 0, 6);
    // Two lines: the start-up takes both.
    ImageBufferDescriptor source = test::DescribeLines(in, 2, &lines);
    ImageBufferDescriptor target = test::DescribeLines(in, 8, &out);
    ASSERT_EQ(ApplyFilter(&box.object, &source, &target), 0);
    EXPECT_EQ(target.regionHeight, 0);
    // The last four lines: four outputs and the two end lines.
    source = test::DescribeLines(in, 4, &lines);
    source.channel[0].data = lines.Line(2);
    // The target's region height is the room offered on entry and the number of lines written on
    // return. The previous call left 0 in it, so it has to be set again before each apply.
    target.regionHeight = 8;
    ASSERT_EQ(ApplyFilter(&box.object, &source, &target), 0);
    EXPECT_EQ(target.regionHeight, 6);
    // Input after the last line is ignored.
    target.regionHeight = 8;
    ASSERT_EQ(ApplyFilter(&box.object, &source, &target), 0);
    EXPECT_EQ(target.regionHeight, 0);
    // The first release succeeds, and the second returns 1 because the filter is no longer
    // prepared.
    EXPECT_EQ(ReleaseFilter(&box.object), 0);
    EXPECT_EQ(ReleaseFilter(&box.object), 1);

    // Backward geometry: 100 output lines need 98 input lines; the output stays.
    ImageBufferDescriptor output = test::DescribeLines(in, 100, nullptr), input{};
    const ImageBufferDescriptor given = output;
    // The margins start at 7 so that the zeros checked below must have been written by the call.
    FilterBufferPair pair{&input, &output, 7, 7};
    ASSERT_EQ(MapFilterGeometry(&box.object, &pair, 0), 0);
    EXPECT_EQ(input.regionHeight, 98);
    EXPECT_EQ(std::memcmp(&output, &given, sizeof output), 0);
    EXPECT_EQ(pair.verticalMargin, 0);
    EXPECT_EQ(pair.horizontalMargin, 0);
}

TEST_F(WindowKernelTest, ImagesTheEngineCannotServeAreRefused) {
    test::Handle box(kro_.get()), tall(kro_.get()), curve(kro_.get());
    ASSERT_EQ(test::MakeBoxFilter(*kro_, &box.object, 5, 5), 0);
    const Raster rgb = test::RandomRaster(8, 8, 3, 8, 1);
    // Each case changes one field of an 8 x 8 RGB image that is otherwise acceptable. Two rows or
    // two pixels are too few for a window reaching two samples out: mirroring without repeating
    // the edge needs a third sample.
    struct Case {
        const char* name;
        void (*change)(ImageBufferDescriptor*);
    } cases[] = {
        {"planar", [](ImageBufferDescriptor* d) { d->planar = 1; }},
        {"two channels", [](ImageBufferDescriptor* d) { d->channelCount = 2; }},
        {"four channels", [](ImageBufferDescriptor* d) { d->channelCount = 4; }},
        {"7 bits", [](ImageBufferDescriptor* d) { d->channel[0].bits = 7; }},
        {"17 bits", [](ImageBufferDescriptor* d) { d->channel[0].bits = 17; }},
        {"two rows", [](ImageBufferDescriptor* d) { d->fullHeight = 2; }},
        {"two pixels", [](ImageBufferDescriptor* d) { d->regionWidth = 2; }},
    };
    for (const Case& c : cases) {
        // The descriptor is built afresh for each case, or earlier changes would pile up and hide
        // which one caused the refusal.
        ImageBufferDescriptor d = test::DescribeLines(rgb, 8, nullptr);
        c.change(&d);
        EXPECT_EQ(PrepareFilter(&box.object, &d), -1) << c.name;
        // A refused prepare must leave the filter unprepared and holding no line memory, so no
        // release is owed after it.
        EXPECT_EQ(FilterRecordOf(&box.object)->prepared, 0) << c.name;
        EXPECT_EQ(FilterRecordOf(&box.object)->window.lineBlock, nullptr) << c.name;
    }
    // A window over 18 lines.
    ASSERT_EQ(test::MakeBoxFilter(*kro_, &tall.object, 3, 19), 0);
    // The window of 19 lines is one over the limit. The 40 x 40 image has ample lines for it, so
    // the image size can't be what is refused.
    ImageBufferDescriptor big = test::DescribeLines(test::MakeRaster(40, 40, 1, 8), 40, nullptr);
    EXPECT_EQ(PrepareFilter(&tall.object, &big), -1);
    // Kind 9 reports lines without writing any.
    test::Handle table(kro_.get());
    // The curve key takes a pointer to a table object, so the table has to exist first. Creating
    // the filter succeeds, and only preparing it is refused.
    ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &table.object), 0);
    ASSERT_EQ(kro311::Create(*kro_, kFilterTypeId, &curve.object, kFilterTypeKey,
                             kKroFilterUnsharpMaskKernel, kFilterWidthKey, 3, kFilterHeightKey, 3,
                             kFilterCurveKey, &table.object),
              0);
    EXPECT_EQ(PrepareFilter(&curve.object, &big), -1);
}

// The vector sums against the plain loops on the same images: every processor level against
// the portable one, at widths around the vector's sixteen lanes (a width whose packed middle
// holds no whole step, one just past a step, several steps and a tail), one and three channels,
// 8-bit samples with all values.
TEST_F(WindowKernelTest, VectorSumsMatchThePlainLoops) {
    // The reference gives access to the selection that the filter runs read, so a level set here
    // stays in force for later runs until it is changed.
    VectorSelection<WindowVectorKernels>& vectors = WindowVectors();
    const int available = AvailableVectorLevel();
    if (available == kVectorPortable) GTEST_SKIP() << "no vector level on this processor";
    const int32_t widths[] = {6, 7, 16, 19, 24, 53, 130};
    for (const KernelCase& k : kKernelCases) {
        if (k.type == 2) continue; // the box keeps running sums, no vector form
        test::Handle filter(kro_.get());
        ASSERT_EQ(test::MakeKernelFilter(*kro_, &filter.object, k.type, k.width, k.height,
                                         k.weights, k.normalize),
                  0)
            << k.name;
        int32_t q[kConvMaxElements] = {};
        ConvolutionFactors(*ConvolutionDataOf(&FilterRecordOf(&filter.object)->convolution), q);
        for (const int32_t channels : {1, 3})
            for (const int32_t width : widths) {
                const std::string label = std::string(k.name) + " channels " +
                                          std::to_string(channels) + " width " +
                                          std::to_string(width);
                // Seeding with the width makes a failure at that width repeatable.
                const Raster in = test::RandomRaster(width, 11, channels, 8, uint32_t(width));
                // The portable result is computed first and serves as the yardstick for every
                // vector level on the same image.
                vectors.UseLevel(kVectorPortable);
                const Raster plain = test::RunFilterInBlocks(*kro_, &filter.object, in, {4}, label);
                for (int level = kVectorAvx2; level <= available; ++level) {
                    // A level that shares its kernels with the one below would only repeat that
                    // run. The first vector level is tested regardless.
                    if (vectors.SameAsBelow(level) && level > kVectorAvx2) continue;
                    vectors.UseLevel(level);
                    const Raster vector =
                        test::RunFilterInBlocks(*kro_, &filter.object, in, {4}, label);
                    EXPECT_TRUE(vector == plain) << label << " level " << level;
                }
                // The highest level is restored before the next image. The checks inside the loop
                // are not fatal, so a mismatch there still reaches this line.
                vectors.UseLevel(available);
                // The portable run is also held against the reference loops. Agreement between
                // levels alone would not notice an error they all share.
                const Raster expected = k.type == 10
                                            ? SeparableReference(in, k.width, q)
                                            : ConvolutionReference(in, k.width, k.height, q);
                EXPECT_TRUE(plain == expected) << label;
            }
    }
}

} // namespace
} // namespace kro
