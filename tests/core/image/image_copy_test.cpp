/*
 * Checks copying between image records and the packing of planes into one buffer and back. A copy
 * has two results: RunEntry answers 1 when a record cannot be walked, while CopyImageRegion and
 * CopyImageChannel themselves answer 1 for images or channels that do not match, which RunEntry
 * does not count as an error. The fixture's Copy expects the first to be 0 and returns the second.
 * The tests fill the source, run the copy, then read the destination through Sample8 or Sample16,
 * or byte by byte where padding and gaps must stay untouched.
 */
#include "kro311/core/image/image_copy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kro311/core/image/image_interleave.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "tests/core/image_fixtures.h"
#include "tests/core/test_context.h"

namespace kro {
namespace {

using namespace color_space;

// Reads through channel[0] only, so the image must be interleaved. The two bytes go through memcpy
// because a sample's address need not be aligned for uint16_t; the value is in the machine's own
// byte order.
uint16_t Sample16(const ImageBufferDescriptor& image, int x, int y, int c) {
    uint16_t v;
    std::memcpy(&v,
                image.channel[0].data + y * image.channel[0].lineStride +
                    x * image.channel[0].pixelStride + image.channelOffset[c],
                2);
    return v;
}
uint8_t Sample8(const ImageBufferDescriptor& image, int x, int y, int c) {
    return image.channel[0].data[y * image.channel[0].lineStride +
                                 x * image.channel[0].pixelStride + image.channelOffset[c]];
}

class ImageCopy : public ::testing::Test {
  protected:
    int32_t Copy(const ImageBufferDescriptor& source, ImageBufferDescriptor* destination) {
        // Neither 0 nor 1, so a call that ended before answering cannot pass for a result.
        int32_t answer = -1;
        EXPECT_EQ(RunEntry(context_.get(),
                           [&] { answer = CopyImageRegion(source, destination, context_.get()); }),
                  0);
        return answer;
    }
    std::unique_ptr<LibraryContext> context_ = test::MakeBareContext();
};

TEST_F(ImageCopy, SameLayoutCopiesTheOverlapOnly) {
    std::vector<uint8_t> from, to;
    ImageBufferDescriptor source = test::Interleaved(from, 3, 2, 3, 8, kRGB);
    ImageBufferDescriptor destination = test::Interleaved(to, 5, 3, 3, 8, kRGB, 1);
    // Starts at 1, so that a copied byte is told apart from the zeros the destination begins with.
    // The last value is 9 + 6 + 2 + 1 = 18, at pixel (2,1), channel 2.
    for (size_t i = 0; i < from.size(); ++i)
        from[i] = uint8_t(i + 1);
    EXPECT_EQ(Copy(source, &destination), 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 3; ++c) {
                uint8_t expected = x < 3 && y < 2 ? uint8_t(y * 9 + x * 3 + c + 1) : 0;
                EXPECT_EQ(Sample8(destination, x, y, c), expected) << x << "," << y << "," << c;
            }
    EXPECT_EQ(to[15], 0); // the padding byte of line 0 stays
}

// A 16-bit source into an 8-bit destination keeps the high byte; the other way repeats it.
TEST_F(ImageCopy, ConvertsSampleDepths) {
    std::vector<uint8_t> wide, narrow;
    ImageBufferDescriptor source = test::Interleaved(wide, 2, 1, 3, 16, kRGB);
    ImageBufferDescriptor destination = test::Interleaved(narrow, 2, 1, 3, 8, kRGB);
    // 0x7fff must give 0x7f, not 0x80: the low byte is dropped without rounding.
    const uint16_t values[] = {0x0000, 0x7fff, 0x8000, 0xffff, 0x1234, 0xabcd};
    std::memcpy(wide.data(), values, sizeof values);
    EXPECT_EQ(Copy(source, &destination), 0);
    const uint8_t high[] = {0x00, 0x7f, 0x80, 0xff, 0x12, 0xab};
    EXPECT_EQ(narrow, std::vector<uint8_t>(high, high + 6));

    std::fill(wide.begin(), wide.end(), 0);
    EXPECT_EQ(Copy(destination, &source), 0);
    // Repeating a byte is multiplying by 257: 0x7f x 257 = 0x7f7f, and 0xff reaches 0xffff.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Sample16(source, i / 3, 0, i % 3), high[i] * 257);
}

TEST_F(ImageCopy, OneBitDestinationIsSetAbove128Only) {
    std::vector<uint8_t> bytes, bits;
    ImageBufferDescriptor source = test::Interleaved(bytes, 4, 1, 1, 8, kGray);
    ImageBufferDescriptor destination = test::Interleaved(bits, 4, 1, 1, 1, kBW);
    // 128 itself stays clear and 129 is set. The first pixel takes the highest bit, so the four
    // give 0101 and the low four bits keep their ones.
    const uint8_t values[] = {100, 200, 128, 129};
    std::memcpy(bytes.data(), values, 4);
    bits[0] = 0xff; // bits beyond the region are left as they are
    EXPECT_EQ(Copy(source, &destination), 0);
    EXPECT_EQ(bits[0], 0b0101'1111);

    // And back: a set bit gives 255, a clear one 0.
    EXPECT_EQ(Copy(destination, &source), 0);
    const uint8_t expected[] = {0, 255, 0, 255};
    EXPECT_EQ(bytes, std::vector<uint8_t>(expected, expected + 4));
}

// The two encodings of a and b differ in the top bit, so one toggle serves both ways: 0x10 becomes
// 0x90 and 0x90 becomes 0x10, while the first channel keeps its 200. At 16 bits only that bit
// changes too, 0x1010 to 0x9010, and a copy to 8 bits then keeps 0x90.
TEST_F(ImageCopy, LabEncodingsToggleTheTopBitOfAAndB) {
    struct Case {
        int32_t sourceBits;
        int32_t destinationBits;
        uint32_t from;
        uint32_t to;
    };
    const Case cases[] = {
        {8, 8, kLab, kLabPercent},
        {8, 8, kLabPercent, kLab},
        {16, 16, kLab, kLabPercent},
        {16, 8, kLabPercent, kLab},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> from, to;
        ImageBufferDescriptor source = test::Interleaved(from, 1, 1, 3, c.sourceBits, c.from);
        ImageBufferDescriptor destination = test::Interleaved(to, 1, 1, 3, c.destinationBits, c.to);
        if (c.sourceBits == 8) {
            from = {200, 0x10, 0x90};
        } else {
            // The 8-bit values with their byte repeated, so that the high byte kept by an 8-bit
            // destination meets the same expectations as the 8-bit cases.
            const uint16_t v[] = {0xc8c8, 0x1010, 0x9090};
            std::memcpy(from.data(), v, 6);
        }
        EXPECT_EQ(Copy(source, &destination), 0);
        if (c.destinationBits == 8) {
            EXPECT_EQ(Sample8(destination, 0, 0, 0), 200);
            EXPECT_EQ(Sample8(destination, 0, 0, 1), 0x90);
            EXPECT_EQ(Sample8(destination, 0, 0, 2), 0x10);
        } else {
            EXPECT_EQ(Sample16(destination, 0, 0, 0), 0xc8c8);
            EXPECT_EQ(Sample16(destination, 0, 0, 1), 0x9010);
            EXPECT_EQ(Sample16(destination, 0, 0, 2), 0x1090);
        }
    }
}

// A single-channel destination with longer lines than the source reads only the source's
// samples.
TEST_F(ImageCopy, OneChannelCopyStopsAtTheSourceLines) {
    std::vector<uint8_t> from, to;
    ImageBufferDescriptor source = test::Interleaved(from, 3, 2, 1, 8, kGray);
    ImageBufferDescriptor destination = test::Interleaved(to, 3, 2, 1, 8, kGray, 13);
    destination.channel[0].pixelStride = 2; // not the same layout: copied sample by sample
    destination.channel[0].lineStride = 3 * 2 + 13;
    to.assign(size_t(destination.channel[0].lineStride) * 2, 0xee);
    // The assign above needs 38 bytes where the buffer had 32, so the storage moves and the record
    // must be pointed at it again.
    destination.channel[0].data = to.data();
    from = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(Copy(source, &destination), 0);
    EXPECT_EQ(to[0], 1);
    EXPECT_EQ(to[2], 2);
    EXPECT_EQ(to[4], 3);
    // Row 1 starts at byte 19 in the destination but at byte 3 in the source; its third sample
    // lands at 19 + 2 x 2 = 23. The bytes between samples keep 0xee.
    EXPECT_EQ(to[19], 4);
    EXPECT_EQ(to[23], 6);
    EXPECT_EQ(to[1], 0xee);
}

TEST_F(ImageCopy, PlanarToInterleavedPerChannel) {
    std::vector<std::vector<uint8_t>> planes;
    std::vector<uint8_t> packed;
    ImageBufferDescriptor source = test::Planar(planes, 2, 2, 4, 8, kCMYK);
    ImageBufferDescriptor destination = test::Interleaved(packed, 2, 2, 4, 8, kCMYK);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 4; ++i)
            planes[size_t(c)][size_t(i)] = uint8_t(c * 10 + i);
    EXPECT_EQ(Copy(source, &destination), 0);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Sample8(destination, i % 2, i / 2, c), c * 10 + i);
}

TEST_F(ImageCopy, MismatchesAnswerOneAndChangeNothing) {
    std::vector<uint8_t> from, to;
    ImageBufferDescriptor source = test::Interleaved(from, 2, 2, 3, 8, kRGB);
    ImageBufferDescriptor destination = test::Interleaved(to, 2, 2, 4, 8, kCMYK);
    std::fill(from.begin(), from.end(), 7);
    EXPECT_EQ(Copy(source, &destination), 1);
    EXPECT_EQ(to, std::vector<uint8_t>(to.size(), 0));

    int32_t answer = -1;
    auto channelCopy = [&](int32_t s, int32_t d) {
        EXPECT_EQ(RunEntry(context_.get(),
                           [&] {
                               answer =
                                   CopyImageChannel(source, s, &destination, d, context_.get());
                           }),
                  0);
        return answer;
    };
    EXPECT_EQ(channelCopy(3, 0), 1); // index equal to the count
    EXPECT_EQ(channelCopy(0, 4), 1);
    EXPECT_EQ(channelCopy(-1, 0), 1);
    EXPECT_EQ(to, std::vector<uint8_t>(to.size(), 0));
    // Unlike the region copy, a single channel may cross between images of different channel
    // counts. Only the chosen channel is written: 3 receives the sevens, 2 keeps its zero.
    EXPECT_EQ(channelCopy(2, 3), 0);
    EXPECT_EQ(Sample8(destination, 1, 1, 3), 7);
    EXPECT_EQ(Sample8(destination, 1, 1, 2), 0);
}

// Not a mismatch but an error: RunEntry answers 1, which Copy would report as a failure, so the
// call is made without it.
TEST_F(ImageCopy, RefusesRecordsThatCannotBeWalked) {
    std::vector<uint8_t> from, to;
    ImageBufferDescriptor source = test::Interleaved(from, 4, 4, 3, 8, kRGB);
    ImageBufferDescriptor destination = test::Interleaved(to, 4, 4, 3, 8, kRGB);
    destination.channel[0].lineStride = 11; // 4 pixels of 3 bytes need 12
    EXPECT_EQ(
        RunEntry(context_.get(), [&] { CopyImageRegion(source, &destination, context_.get()); }),
        1);
    EXPECT_EQ(context_->errorCode, kKroErrorBadArgument);
}

// ---- interleaving -----------------------------------------------------------------------------

TEST(Interleave, PlanesRoundTripUnchanged) {
    for (int32_t bits : {8, 16}) {
        auto context = test::MakeBareContext();
        std::vector<std::vector<uint8_t>> planes, back;
        std::vector<uint8_t> packed;
        ImageBufferDescriptor planar = test::Planar(planes, 5, 3, 3, bits, kRGB, 2);
        for (size_t c = 0; c < planes.size(); ++c)
            for (size_t i = 0; i < planes[c].size(); ++i)
                planes[c][i] = uint8_t(c * 71 + i * 13 + 1);
        ImageBufferDescriptor interleaved = test::Interleaved(packed, 5, 3, 3, bits, kRGB);
        // The packed buffer is already sized for 5 x 3; only the record's width is blanked, to see
        // it set.
        interleaved.regionWidth = interleaved.fullWidth = 0; // taken over from the planes
        ImageBufferDescriptor restored = test::Planar(back, 5, 3, 3, bits, kRGB, 2);
        ASSERT_EQ(RunEntry(context.get(),
                           [&] {
                               // Must come first: it fills both the pixels and the width that
                               // DeinterleavePlanes then works from.
                               InterleavePlanes(&interleaved, &planar, context.get());
                               DeinterleavePlanes(&interleaved, &restored, context.get());
                           }),
                  0);
        EXPECT_EQ(interleaved.regionWidth, 5);
        // A round trip alone would also pass with the channels in another order, so the packed
        // bytes are checked: at 16 bits byte 6 starts pixel 1, and byte 2 is channel 1 of pixel 0.
        int32_t sampleBytes = bits / 8;
        // The interleaved pixel holds the channels in order.
        EXPECT_EQ(packed[size_t(3 * sampleBytes)], planes[0][size_t(sampleBytes)]);
        EXPECT_EQ(packed[size_t(sampleBytes)], planes[1][0]);
        for (size_t c = 0; c < planes.size(); ++c)
            for (size_t y = 0; y < 3; ++y)
                for (size_t i = 0; i < size_t(5 * sampleBytes); ++i) {
                    // Only the samples are compared, not the padding at the end of each line. Both
                    // sets of planes were built with the same padding, so one offset serves both.
                    size_t at = y * size_t(planar.channel[c].lineStride) + i;
                    ASSERT_EQ(back[c][at], planes[c][at]) << bits << " bits, plane " << c;
                }
    }
}

TEST(Interleave, RefusesMismatchedRecords) {
    auto context = test::MakeBareContext();
    std::vector<std::vector<uint8_t>> planes;
    std::vector<uint8_t> packed;
    ImageBufferDescriptor planar = test::Planar(planes, 4, 2, 3, 8, kRGB);
    ImageBufferDescriptor interleaved = test::Interleaved(packed, 4, 2, 4, 8, kCMYK);
    EXPECT_EQ(
        RunEntry(context.get(), [&] { InterleavePlanes(&interleaved, &planar, context.get()); }),
        1);
    EXPECT_EQ(context->errorCode, kKroErrorBadArgument);
    EXPECT_EQ(interleaved.channelCount, 4); // unchanged
    // The channel counts agree now, so the refusal comes from the depths: 16-bit pixels against
    // 8-bit planes.
    interleaved = test::Interleaved(packed, 4, 2, 3, 16, kRGB);
    EXPECT_EQ(
        RunEntry(context.get(), [&] { InterleavePlanes(&interleaved, &planar, context.get()); }),
        1);
}

} // namespace
} // namespace kro
