// Crop (21), orientation (16) and interleave (15): the placement of every pixel, the emission
// schedule, the refusals, and the streaming checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/filters/filter.h"
#include "tests/filters/filter_streaming.h"
#include "tests/filters/geometry/placed_output.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

using GeometricFiltersTest = test::LibraryTest;
using FilterStreaming = test::LibraryTest;
using test::Raster;

// The rectangle goes in as x, y, width, height. Creation succeeds even for a rectangle no image
// could satisfy; the refusal comes from PrepareFilter, where the image size is known.
int32_t MakeCrop(KROInstance& kro, kroobject* filter, int32_t x, int32_t y, int32_t w, int32_t h) {
    const int32_t rect[4] = {x, y, w, h};
    return kro311::Create(kro, kFilterTypeId, filter, kFilterTypeKey, kKroFilterCrop,
                          kFilterCropKey, 4, rect);
}

// The crop covers columns 4 to 12 and rows 10 to 19. Of the blocks 0-7, 8-15, 16-23 and 24-31, the
// second holds rows 10 to 15 and the third rows 16 to 19, which gives the line counts 0, 6, 4 and
// 0. Blocks without a cropped row must still be accepted.
TEST_F(GeometricFiltersTest, CropOfLinesTenToNineteenInBlocksOfEight) {
    test::Handle crop(kro_.get());
    ASSERT_EQ(MakeCrop(*kro_, &crop.object, 4, 10, 9, 10), 0);
    const Raster image = test::RandomRaster(20, 32, 3, 8, 3u);
    test::GuardedLines in(20, 8, 3, 8);
    ImageBufferDescriptor first = test::DescribeLines(image, 8, &in), shape{};
    FilterBufferPair pair{&first, &shape, 0, 0};
    ASSERT_EQ(kro_->DescribeFilterOutput(&crop.object, &pair, 1), 0);
    EXPECT_EQ(shape.fullWidth, 9);
    EXPECT_EQ(shape.fullHeight, 10);
    // 9 pixels of 3 one-byte samples: the described stride is the packed row, without padding.
    EXPECT_EQ(shape.channel[0].lineStride, 27);
    ASSERT_EQ(kro_->PrepareFilter(&crop.object, &first), 0);
    const int32_t lines[4] = {0, 6, 4, 0}, regionY[4] = {0, 0, 6, 0};
    for (int32_t b = 0; b < 4; ++b) {
        in.Put(image, 8 * b, 8);
        test::GuardedLines out(9, 8, 3, 8);
        ImageBufferDescriptor source = test::DescribeLines(image, 8, &in);
        ImageBufferDescriptor target = shape;
        target.channel[0].data = out.Line(0);
        // The described stride of 27 is replaced because the lines of `out` lie further apart,
        // with guard bytes after each one.
        target.channel[0].lineStride = out.lineStride;
        ASSERT_EQ(kro_->ApplyFilter(&crop.object, &source, &target), 0);
        ASSERT_EQ(target.regionHeight, lines[b]) << b;
        EXPECT_TRUE(out.Intact(lines[b]));
        // With no lines produced, regionY has nothing to describe and is not checked.
        if (lines[b] == 0) continue;
        EXPECT_EQ(target.regionY, regionY[b]);
        for (int32_t k = 0; k < lines[b]; ++k)
            for (int32_t x = 0; x < 9; ++x)
                for (int32_t c = 0; c < 3; ++c)
                    EXPECT_EQ(out.Line(k)[x * 3 + c], image.At(x + 4, 10 + regionY[b] + k, c));
    }
    EXPECT_EQ(kro_->ReleaseFilter(&crop.object), 0);
}

// The crop starts inside a byte, so each output byte joins bits of two input bytes. The second
// output byte would need a third input byte, which belongs to the next line or, on the last line,
// lies past the buffer; the filter has to stop at the line's end.
TEST_F(GeometricFiltersTest, CropOfOneBitLinesStopsAtTheLine) {
    test::Handle crop(kro_.get());
    ASSERT_EQ(MakeCrop(*kro_, &crop.object, 3, 0, 13, 4), 0);
    // Lines of exactly two bytes: bits 3 .. 15 are the line's last.
    std::vector<uint8_t> bits = {0xB5, 0x3C, 0xFF, 0x01, 0x00, 0x80, 0x5A, 0xA5};
    ImageBufferDescriptor in{};
    in.fullWidth = in.regionWidth = 16;
    in.fullHeight = in.regionHeight = 4;
    in.channelCount = 1;
    in.channel[0].bits = 1;
    in.channel[0].lineStride = 2;
    in.channel[0].data = bits.data();
    ImageBufferDescriptor shape{};
    FilterBufferPair pair{&in, &shape, 0, 0};
    ASSERT_EQ(kro_->DescribeFilterOutput(&crop.object, &pair, 1), 0);
    // 13 pixels of one bit round up to 2 bytes, leaving 3 unused bits at the end of each output
    // line.
    EXPECT_EQ(shape.channel[0].lineStride, 2);
    // The low three bits of 0xEE are not all zero, so the test notices if the filter leaves the
    // unused bits of a line as it found them.
    std::vector<uint8_t> out(8, 0xEE);
    shape.channel[0].data = out.data();
    ASSERT_EQ(kro_->PrepareFilter(&crop.object, &in), 0);
    ASSERT_EQ(kro_->ApplyFilter(&crop.object, &in, &shape), 0);
    ASSERT_EQ(shape.regionHeight, 4);
    for (int32_t y = 0; y < 4; ++y) {
        const uint32_t line = uint32_t(bits[2 * y]) << 8 | bits[2 * y + 1];
        const uint32_t expected = ((line << 3) & 0xFFF8) & 0xFFFF;
        EXPECT_EQ(uint32_t(out[2 * y]) << 8 | out[2 * y + 1], expected) << y;
    }
}

// On a 10 x 10 image the refused rectangles have a negative origin or end one past the edge: 0 +
// 11, 5 + 6 and 9 + 2 all give 11. Creating each filter succeeds, and only preparing it answers 1.
TEST_F(GeometricFiltersTest, CropRefusesRectanglesOutsideTheImage) {
    const Raster image = test::RandomRaster(10, 10, 1, 8, 1u);
    test::GuardedLines in(10, 10, 1, 8);
    ImageBufferDescriptor d = test::DescribeLines(image, 10, &in);
    struct Rect {
        int32_t x, y, w, h;
    } const refused[] = {
        {-1, -1, -1, -1}, {0, 0, 11, 10}, {5, 0, 6, 1}, {0, 9, 1, 2}, {0, -1, 3, 3}};
    for (const Rect& r : refused) {
        test::Handle crop(kro_.get());
        ASSERT_EQ(MakeCrop(*kro_, &crop.object, r.x, r.y, r.w, r.h), 0);
        EXPECT_EQ(kro_->PrepareFilter(&crop.object, &d), 1) << r.x << " " << r.w;
    }
    // A crop created without any rectangle is refused in the same way, so there is no default of
    // passing the whole image.
    test::Handle defaults(kro_.get());
    ASSERT_EQ(
        kro311::Create(*kro_, kFilterTypeId, &defaults.object, kFilterTypeKey, kKroFilterCrop), 0);
    EXPECT_EQ(kro_->PrepareFilter(&defaults.object, &d), 1);
}

// The output pixel of input pixel (x, y) of a W x H image.
struct Place {
    int32_t x, y;
};
// Reference placement, kept independent of the filter. Modes -1 and 2 are modes 1 and 0 with both
// mirrors flipped, which leaves two formulas. In both, mx acts on the output column and my on the
// output row. For a 13 x 9 image without mirrors, pixel (0, 0) goes to (8, 0) in mode 1, to (0,
// 12) in mode -1 and to (12, 8) in mode 2.
Place Oriented(int32_t mode, bool mx, bool my, int32_t x, int32_t y, int32_t W, int32_t H) {
    if (mode == -1 || mode == 2) {
        mode = mode == -1 ? 1 : 0;
        mx = !mx;
        my = !my;
    }
    if (mode == 0) return {mx ? W - 1 - x : x, my ? H - 1 - y : y};
    // The turned image is H wide and W high, so the output column comes from y and the output row
    // from x. Without mirrors the first input line becomes the last output column.
    return {mx ? y : H - 1 - y, my ? W - 1 - x : x};
}

int32_t MakeOrientation(KROInstance& kro, kroobject* f, int32_t mode, int32_t mx, int32_t my,
                        int32_t tiling, int32_t budget) {
    return kro.CreateOrientationFilter(f, mode, mx, my, tiling, budget);
}

// Every mode, mirror pair, budget and relock setting runs on a 13 x 9 image. The sides differ, so
// a mix-up of width and height cannot cancel out as it could on a square.
TEST_F(GeometricFiltersTest, OrientationPlacesEveryPixel) {
    const Raster image = test::RandomRaster(13, 9, 3, 8, 11u);
    const int32_t stride = 3;
    // The byte budgets lie around the 351 bytes of the whole image: two blocks of 4 lines are 312
    // bytes, just too few for it, and three are 468, more than enough. The placement must be the
    // same for all of them.
    const int32_t T = 4 * 13; // blocks of 4 lines
    struct Budget {
        int32_t tiling, bytes;
    } const budgets[] = {
        {5, 0}, {0, 0}, {0, 13 * 9 * stride}, {0, 2 * T * stride}, {0, 3 * T * stride}};
    for (const int32_t mode : {-1, 0, 1, 2})
        for (const int32_t mx : {0, 1})
            for (const int32_t my : {0, 1})
                for (const Budget& b : budgets)
                    for (const bool relock : {false, true}) {
                        const std::string label = "mode " + std::to_string(mode) + " mirrors " +
                                                  std::to_string(mx) + std::to_string(my) +
                                                  " tiling " + std::to_string(b.tiling) +
                                                  " budget " + std::to_string(b.bytes);
                        test::Handle f(kro_.get());
                        ASSERT_EQ(
                            MakeOrientation(*kro_, &f.object, mode, mx, my, b.tiling, b.bytes), 0);
                        const bool transposed = mode == 1 || mode == -1;
                        // With tiling 5 the run also gets 13, the image width, as its second
                        // value; otherwise that value is 0.
                        test::PlacedRun run{4, b.tiling == 5 ? 13 : 0, relock};
                        // RunPlaced needs no test:: prefix, since its arguments have types from
                        // that namespace and the compiler looks there as well.
                        const test::PlacedOutput out =
                            RunPlaced(*kro_, &f.object, image, run, label);
                        ASSERT_TRUE(out.complete) << label;
                        ASSERT_EQ(out.width, transposed ? 9 : 13) << label;
                        // The loop goes over input pixels and looks up where each one landed. The
                        // placement maps no two pixels to the same spot, so all 117 output pixels
                        // are checked once. The output bytes are indexed as packed rows without
                        // padding.
                        for (int32_t y = 0; y < 9; ++y)
                            for (int32_t x = 0; x < 13; ++x) {
                                const Place p = Oriented(mode, mx, my, x, y, 13, 9);
                                for (int32_t c = 0; c < 3; ++c)
                                    ASSERT_EQ(out.bytes[(size_t(p.y) * out.width + p.x) * 3 + c],
                                              image.At(x, y, c))
                                        << label << " at " << x << ", " << y;
                            }
                    }
}

// A quarter turn builds its first output row from column 0 of every input line, beginning with the
// last line, so no row can be finished before the whole image is in.
TEST_F(GeometricFiltersTest, QuarterTurnWaitsForTheLastLine) {
    const Raster image = test::RandomRaster(100, 50, 1, 16, 2u);
    test::Handle f(kro_.get());
    ASSERT_EQ(MakeOrientation(*kro_, &f.object, 1, 0, 0, 0, 0), 0);
    const test::PlacedOutput out = RunPlaced(*kro_, &f.object, image, {10, 0, false}, "quarter");
    ASSERT_TRUE(out.complete);
    EXPECT_EQ(out.width, 50);
    EXPECT_EQ(out.height, 100);
    // The count starts at 0, as the mirror case below shows, and the 50 lines make five blocks of
    // 10, with indices 0 to 4.
    EXPECT_EQ(out.firstOutputCall, 5) << "nothing before the fifth block's last line arrived";
    uint16_t corner;
    // The input's first pixel ends in the last column of the first output row: column 49 of 50, at
    // byte 98. memcpy reads the 16-bit sample without assuming that the byte buffer is aligned.
    std::memcpy(&corner, out.bytes.data() + 49 * 2, 2);
    EXPECT_EQ(corner, image.At(0, 0, 0));
    // Mode 0 with only the horizontal mirror passes each block straight on.
    test::Handle mirror(kro_.get());
    // A horizontal mirror reorders pixels within a line only, so it depends on no later line.
    ASSERT_EQ(MakeOrientation(*kro_, &mirror.object, 0, 1, 0, 0, 0), 0);
    EXPECT_EQ(RunPlaced(*kro_, &mirror.object, image, {10, 0, false}, "mirror").firstOutputCall, 0);
}

// The image is square because ExpectStreamingEquivalent demands as many output lines as input
// lines, which a quarter turn of any other shape would not give. The second budget, 726 bytes, is
// exactly the whole image at 6 bytes a pixel.
TEST_F(FilterStreaming, OrientationModes) {
    const Raster image = test::RandomRaster(11, 11, 3, 16, 9u);
    for (const int32_t mode : {-1, 0, 1, 2})
        for (const int32_t budget : {0, 11 * 11 * 6}) {
            test::Handle f(kro_.get());
            ASSERT_EQ(MakeOrientation(*kro_, &f.object, mode, 1, 0, 0, budget), 0);
            test::ExpectStreamingEquivalent(
                *kro_, &f.object, image,
                "orientation " + std::to_string(mode) + " budget " + std::to_string(budget), true);
        }
}

TEST_F(FilterStreaming, CropAndInterleaveStreamsToo) {
    const Raster image = test::RandomRaster(17, 9, 3, 8, 4u);
    test::Handle crop(kro_.get());
    // The crop trims columns only and keeps all 9 lines, as the streaming check needs equal line
    // counts. The output lines are narrower than the input's, hence the mapped output layout.
    ASSERT_EQ(MakeCrop(*kro_, &crop.object, 3, 0, 13, 9), 0);
    test::ExpectStreamingEquivalent(*kro_, &crop.object, image, "crop", true);
    // 77 differs from the guard byte 0xC5, which is 197, so a sample taken from beyond a line
    // would stand out in the output.
    const Raster constant = test::ConstantRaster(17, 9, 3, 8, 77);
    const Raster out = test::RunFilterInBlocks(*kro_, &crop.object, constant, {2, false, true}, "");
    for (const uint16_t s : out.samples)
        EXPECT_EQ(s, 77);
}

// Three planes of 10 lines fed 5 at a time.
TEST_F(GeometricFiltersTest, InterleaveWaitsForTheLastPlane) {
    const int32_t W = 7, H = 10;
    for (const int32_t bits : {8, 16})
        for (const bool relock : {false, true}) {
            const Raster planes = test::RandomRaster(W, 3 * H, 1, bits, 6u);
            test::Handle f(kro_.get());
            ASSERT_EQ(kro311::Create(*kro_, kFilterTypeId, &f.object, kFilterTypeKey,
                                     kKroFilterInterleave, kFilterPlanesKey, 3),
                      0);
            test::GuardedLines in(W, 5, 1, bits);
            ImageBufferDescriptor plane = test::DescribeLines(planes, 5, &in), shape{};
            // The filter is told the height of a single plane, not of the 30-line stack.
            plane.fullHeight = H;
            plane.colorSpace = color_space::kGray;
            FilterBufferPair pair{&plane, &shape, 0, 0};
            ASSERT_EQ(kro_->DescribeFilterOutput(&f.object, &pair, 1), 0);
            // Three gray planes combine into an RGB image; a space that already has three
            // components is kept, as the Lab case in the next test shows.
            EXPECT_EQ(shape.colorSpace, color_space::kRGB);
            EXPECT_EQ(shape.channelCount, 3);
            ASSERT_EQ(kro_->PrepareFilter(&f.object, &plane), 0);
            // Blocks 0 to 3 carry the first two planes and can only be stored. From block 4 on,
            // the last plane arrives and each block completes five output lines.
            const int32_t expected[6] = {0, 0, 0, 0, 5, 5};
            for (int32_t b = 0; b < 6; ++b) {
                in.Put(planes, 5 * b, 5);
                test::GuardedLines out(W, 5, 3, bits);
                ImageBufferDescriptor source = test::DescribeLines(planes, 5, &in);
                ImageBufferDescriptor target = shape;
                target.channel[0].data = out.Line(0);
                target.channel[0].lineStride = out.lineStride;
                ASSERT_EQ(kro_->ApplyFilter(&f.object, &source, &target), 0);
                ASSERT_EQ(target.regionHeight, expected[b]) << b;
                EXPECT_TRUE(out.Intact(expected[b]));
                Raster got = test::MakeRaster(W, 5, 3, bits);
                out.Take(expected[b], &got, 0);
                for (int32_t k = 0; k < expected[b]; ++k)
                    for (int32_t x = 0; x < W; ++x)
                        for (int32_t p = 0; p < 3; ++p)
                            ASSERT_EQ(got.At(x, k, p), planes.At(x, p * H + 5 * (b - 4) + k, 0));
                // Dropping and retaking the preparation between blocks must not lose the planes
                // stored so far, since the output of blocks 4 and 5 depends on them.
                if (relock) {
                    ASSERT_EQ(kro_->UnprepareObject(&f.object), 0);
                    ASSERT_EQ(kro_->PrepareObject(&f.object), 0);
                }
            }
            EXPECT_EQ(kro_->ReleaseFilter(&f.object), 0);
        }
}

TEST_F(GeometricFiltersTest, InterleaveKeepsASpaceOfItsPlaneCountAndRefusesBadCounts) {
    test::Handle f(kro_.get()), bad(kro_.get()), none(kro_.get());
    ASSERT_EQ(kro311::Create(*kro_, kFilterTypeId, &f.object, kFilterTypeKey, kKroFilterInterleave,
                             kFilterPlanesKey, 3),
              0);
    ImageBufferDescriptor lab{}, shape{};
    lab.fullWidth = lab.regionWidth = 4;
    lab.fullHeight = lab.regionHeight = 2;
    lab.channelCount = 1;
    lab.channel[0].bits = 8;
    // Lab has three components, matching the plane count, so the output keeps it although the
    // input describes a single channel.
    lab.colorSpace = color_space::kLab;
    FilterBufferPair pair{&lab, &shape, 0, 0};
    ASSERT_EQ(kro_->DescribeFilterOutput(&f.object, &pair, 1), 0);
    EXPECT_EQ(shape.colorSpace, color_space::kLab);
    // Plane counts of 17 and 0 are refused at creation already, unlike a bad crop rectangle,
    // because no image is needed to judge them. The error code is read before another call can
    // replace it.
    EXPECT_EQ(kro311::Create(*kro_, kFilterTypeId, &bad.object, kFilterTypeKey,
                             kKroFilterInterleave, kFilterPlanesKey, 17),
              1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    EXPECT_EQ(kro311::Create(*kro_, kFilterTypeId, &none.object, kFilterTypeKey,
                             kKroFilterInterleave, kFilterPlanesKey, 0),
              1);
}

} // namespace
} // namespace kro
