/*
 * Checks both directions between a caller's packed bitmap and the library's image descriptor, with
 * pixel bytes worked out by hand. Importing for input describes the caller's pixels or unpacks
 * them into a line buffer; importing again for output, on the same descriptor, packs the processed
 * samples back, so an output mode needs an earlier input import. Exporting goes the other way and
 * derives the format code from strides, depth and channel offsets. Most tests call the internal
 * functions on a bare context through the fixture, and the last one goes through the public
 * instance.
 */
#include "kro311/core/image/caller_bitmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kro311/core/image/image_buffer.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "tests/core/image_fixtures.h"
#include "tests/core/owned_instance.h"
#include "tests/core/test_context.h"

namespace kro {
namespace {

using namespace color_space;

// Reads one byte per channel at byte strides, so the result is a whole sample only when the image
// holds 8-bit samples.
std::vector<uint8_t> ChannelSamples(const ImageBufferDescriptor& image, int x, int y) {
    std::vector<uint8_t> samples;
    for (int c = 0; c < image.channelCount; ++c) {
        ChannelView view = GetChannelView(image, c);
        samples.push_back(view.first[y * view.lineStride + x * view.pixelStride]);
    }
    return samples;
}

// GoogleTest builds a new fixture for each test, so an error code left in the context by one test
// can't reach another.
class CallerBitmaps : public ::testing::Test {
  protected:
    // RunEntry turns a refusal into the result 1 and leaves its cause in the context; 0 means
    // success. The descriptor comes first here, while the public entry takes the bitmap first.
    int32_t Import(ImageBufferDescriptor* image, const CallerBitmap& bitmap, int32_t mode) {
        return RunEntry(context_.get(),
                        [&] { ImportImageDescriptor(image, &bitmap, mode, context_.get()); });
    }
    int32_t Export(ImageBufferDescriptor* image, CallerBitmap* bitmap) {
        return RunEntry(context_.get(),
                        [&] { ExportImageDescriptor(image, bitmap, context_.get()); });
    }
    void Free(ImageBufferDescriptor* image) { FreeLineBuffers(image, context_.get()); }
    std::unique_ptr<LibraryContext> context_ = test::MakeBareContext();
};

// One pixel of every layout, built by hand, read back as 8-bit samples of the model's channels.
TEST_F(CallerBitmaps, ImportConvertsEveryLayout) {
    struct Case {
        const char* name;
        uint32_t code;
        // Nonzero only for the code that names no layout, where the pixel's size must come from
        // the caller.
        int32_t pixelSize;
        std::vector<uint8_t> pixel;
        uint32_t colorSpace;
        // Empty means that the import must be refused.
        std::vector<uint8_t> expected;
    };
    // Packed words are little-endian: 0x04, 0x41 is 0x4104, whose 5-bit fields 16, 8 and 4 become
    // 128, 64 and 32 when shifted up by three. White in 5-6-5 therefore gives 248, 252, 248, not
    // 255. The 10-bit fields 1023, 512 and 4 lose their low two bits and give 255, 128 and 1.
    // Samples of 16 and 32 bits keep only their top byte, and a set single bit becomes 255.
    const Case cases[] = {
        {"5-5-5", 0x0501, 0, {0x04, 0x41}, kRGB, {128, 64, 32}},
        {"5-6-5 white", 0x0601, 0, {0xff, 0xff}, kRGB, {248, 252, 248}},
        {"8 in 4, first byte skipped (2049)", 0x0801, 0, {10, 20, 30, 40}, kRGB, {20, 30, 40}},
        {"8 in 4", 0x0802, 0, {10, 20, 30, 40}, kCMYK, {10, 20, 30, 40}},
        {"10-10-10", 0x0a01, 0, {0x04, 0x00, 0xf8, 0x3f}, kRGB, {255, 128, 1}},
        {"1 bit", 0x0b0c, 0, {0b1010'0000}, kBW, {255}},
        {"8 in 2", 0x200a, 0, {5, 6}, kGray, {5}},
        {"8 in 2, skip", 0x300a, 0, {5, 6}, kGray, {6}},
        {"8 in 3", 0x2101, 0, {1, 2, 3}, kRGB, {1, 2, 3}},
        {"8 in 3, reversed", 0xa101, 0, {1, 2, 3}, kRGB, {3, 2, 1}},
        {"8 in 5, skip", 0x3202, 0, {9, 1, 2, 3, 4}, kCMYK, {1, 2, 3, 4}},
        {"8 in 6", 0x2303, 0, {1, 2, 3, 4, 5, 6}, kXYZ, {1, 2, 3}},
        {"8 in 7, skip", 0x3412, 0, {0, 1, 2, 3, 4, 5, 6}, kHexaChrome, {1, 2, 3, 4, 5, 6}},
        {"8 in 8, reversed", 0xa502, 0, {1, 2, 3, 4, 5, 6, 7, 8}, kCMYK, {8, 7, 6, 5}},
        {"16 in 4", 0x260a, 0, {0x34, 0x12, 0xcd, 0xab}, kGray, {0x12}},
        {"32 in 4", 0x270a, 0, {0x44, 0x33, 0x22, 0x11}, kGray, {0x11}},
        {"8 in 1", 0x2806, 0, {77}, kXYZ, {}},
        {"16 in 6", 0x2905, 0, {2, 1, 4, 3, 6, 5}, kXYy, {1, 3, 5}},
        {"16 in 8, reversed", 0xaa02, 0, {2, 1, 4, 3, 6, 5, 8, 7}, kCMYK, {7, 5, 3, 1}},
        {"pixel size word", 0x0004, 3, {7, 8, 9}, kXYZ, {7, 8, 9}},
        {"LabPercent toggles a and b", 0x2107, 0, {50, 0x80, 0x00}, kLabPercent, {50, 0x00, 0x80}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> pixels = c.pixel;
        const std::vector<uint8_t> original = pixels;
        // The bitmap is a single line, so its line stride is simply the number of bytes given.
        CallerBitmap bitmap{pixels.data(), 1, 1, int32_t(pixels.size()), c.pixelSize, c.code};
        ImageBufferDescriptor image{};
        int32_t result = Import(&image, bitmap, kImportInputConverted);
        if (c.expected.empty()) { // XYZ needs three samples; one byte cannot hold them
            EXPECT_EQ(result, 1) << c.name;
            EXPECT_EQ(context_->errorCode, kKroErrorBadArgument) << c.name;
            continue;
        }
        ASSERT_EQ(result, 0) << c.name;
        EXPECT_EQ(image.colorSpace, c.colorSpace) << c.name;
        EXPECT_EQ(image.channel[0].bits, 8) << c.name;
        EXPECT_EQ(ChannelSamples(image, 0, 0), c.expected) << c.name;
        EXPECT_EQ(pixels, original) << c.name << ": the caller's input changed";
        // Converted samples may sit in a block that the descriptor owns, so it is released before
        // the next case starts with a new descriptor.
        Free(&image);
    }
}

TEST_F(CallerBitmaps, ImportDescribesTheRecord) {
    std::vector<uint8_t> pixels(2 * 20);
    // Five pixels of three bytes fill 15 of the 20 bytes in a line, so a line stride computed from
    // the width would show up as wrong.
    CallerBitmap bitmap{pixels.data(), 5, 2, 20, 0, 0x2102 | kBitmapReversedOrder};
    ImageBufferDescriptor image{};
    // A marker: the refused import must leave it at 9, and the successful one below must reset it
    // to 0.
    image.regionX = 9;
    // CMYK needs four samples; three bytes cannot hold them.
    EXPECT_EQ(Import(&image, bitmap, kImportInput), 1);
    EXPECT_EQ(image.regionX, 9);

    bitmap.formatCode = 0x2101 | kBitmapReversedOrder;
    ASSERT_EQ(Import(&image, bitmap, kImportInput), 0);
    EXPECT_EQ(image.fullWidth, 5);
    EXPECT_EQ(image.regionHeight, 2);
    EXPECT_EQ(image.regionX, 0);
    EXPECT_EQ(image.planar, 0);
    EXPECT_EQ(image.channelCount, 3);
    EXPECT_EQ(image.subtractive, 0);
    EXPECT_EQ(image.xResolution, 72.0f);
    EXPECT_EQ(image.channelOffset[0], 2); // BGR
    EXPECT_EQ(image.channelOffset[1], 1);
    EXPECT_EQ(image.channelOffset[2], 0);
    // 8-bit pixels are used where they are.
    EXPECT_EQ(image.channel[0].data, pixels.data());
    // A null block means the descriptor owns no samples, so there is nothing to free after this
    // import.
    EXPECT_EQ(image.channel[0].block, nullptr);
    EXPECT_EQ(image.channel[0].pixelStride, 3);
    EXPECT_EQ(image.channel[0].lineStride, 20);

    bitmap.formatCode = 2; // CMYK without a layout: the pixel size word counts bytes
    bitmap.pixelSize = 4;
    ASSERT_EQ(Import(&image, bitmap, kImportInput), 0);
    EXPECT_EQ(image.subtractive, 1);
    EXPECT_EQ(image.channel[0].pixelStride, 4);
}

TEST_F(CallerBitmaps, ImportRefusesWhatItCannotWalk) {
    std::vector<uint8_t> pixels(64);
    struct Case {
        const char* name;
        CallerBitmap bitmap;
        int32_t mode;
        Refusal cause;
    };
    // Each bitmap gives pointer, width, height, line stride, pixel size and code. In the first,
    // six pixels of three bytes need 18 bytes but the line has 17. In the last, the code has no
    // layout and the size is 0, so three samples have no room.
    const Case cases[] = {
        {"line stride too short",
         {pixels.data(), 6, 2, 17, 0, 0x2101},
         0,
         Refusal::kBitmapRowPastLineStride},
        {"no image", {nullptr, 2, 2, 6, 0, 0x2101}, 1, Refusal::kBitmapNoBuffer},
        {"negative width", {pixels.data(), -2, 2, 6, 0, 0x2101}, 0, Refusal::kBitmapNegativeSize},
        {"mode 4", {pixels.data(), 2, 2, 6, 0, 0x2101}, 4, Refusal::kBitmapModeUnknown},
        {"no pixel size", {pixels.data(), 2, 2, 6, 0, 0x0001}, 0, Refusal::kBitmapFormatTooNarrow},
    };
    for (const Case& c : cases) {
        ImageBufferDescriptor image{};
        EXPECT_EQ(Import(&image, c.bitmap, c.mode), 1) << c.name;
        EXPECT_EQ(context_->errorCode, kKroErrorBadArgument) << c.name;
        EXPECT_EQ(LastRefusal(context_.get()), c.cause)
            << c.name << ": " << RefusalName(LastRefusal(context_.get()));
        // A refused import must not leave a line buffer behind, since the caller has no reason to
        // free one.
        EXPECT_EQ(image.channel[0].block, nullptr) << c.name;
    }
}

TEST_F(CallerBitmaps, UnknownModelSetsTheSizesOnly) {
    std::vector<uint8_t> pixels(12);
    // The code has the three-byte layout of 0x2101 but a model that import doesn't know. The call
    // still succeeds, so success alone doesn't promise that the channels were described.
    CallerBitmap bitmap{pixels.data(), 2, 2, 6, 0, 0x2109};
    ImageBufferDescriptor image{};
    // Values that differ from a zeroed descriptor, so that a reset would be noticed as well as an
    // overwrite.
    image.channelCount = 2;
    image.colorSpace = kGray;
    ASSERT_EQ(Import(&image, bitmap, kImportInputConverted), 0);
    EXPECT_EQ(image.regionWidth, 2);
    EXPECT_EQ(image.fullHeight, 2);
    EXPECT_EQ(image.channelCount, 2);
    EXPECT_EQ(image.colorSpace, kGray);
    EXPECT_EQ(image.channel[0].data, nullptr);
}

// Mode 3 packs the processed 8-bit samples into the caller's pixels; the line buffer is gone
// and channel 0 describes the caller's buffer.
TEST_F(CallerBitmaps, OutputPacksEveryPackedLayout) {
    struct Case {
        const char* name;
        uint32_t code;
        std::vector<uint8_t> samples;
        std::vector<uint8_t> expected;
    };
    // Samples are widened by repeating their top bits: 0x80 becomes 0x8080 in 16 bits and 0x202 in
    // 10 bits, so 255 reaches full scale. Narrowing drops low bits: 128, 64 and 32 become 16, 8
    // and 4 in 5-5-5. For single bits even 7 sets the bit. LabPercent flips the top bit of a and b
    // before widening, so a of 0x00 gives 0x8080 and b of 0x80 gives 0.
    const Case cases[] = {
        {"5-6-5 white", 0x0601, {255, 255, 255}, {0xff, 0xff}},
        {"5-5-5", 0x0501, {128, 64, 32}, {0x04, 0x41}},
        {"10-10-10 white", 0x0a01, {255, 255, 255}, {0xff, 0xff, 0xff, 0x3f}},
        {"10-10-10", 0x0a01, {0x80, 0, 1}, {0x04, 0x00, 0x20, 0x20}},
        {"16", 0x2901, {0x80, 0, 255}, {0x80, 0x80, 0, 0, 0xff, 0xff}},
        {"32", 0x270a, {0x5a}, {0x5a, 0x5a, 0x5a, 0x5a}},
        {"1 bit", 0x0b0c, {0, 7, 255}, {0b0110'0000}},
        {"LabPercent 16", 0x2908, {50, 0x00, 0x80}, {0x32, 0x32, 0x80, 0x80, 0, 0}},
    };
    for (const Case& c : cases) {
        // The filler makes any byte that the output fails to write stand out.
        std::vector<uint8_t> pixels(c.expected.size(), 0xcc);
        if (c.code == 0x0b0c) pixels[0] = 0b0000'1111; // bits beyond the width stay
        int32_t width = c.code == 0x0b0c ? 3 : 1;
        CallerBitmap bitmap{pixels.data(), width, 1, int32_t(pixels.size()), 0, c.code};
        ImageBufferDescriptor image{};
        // The input import comes first because it allocates the 8-bit line buffer; the samples are
        // then written there as image processing would do.
        ASSERT_EQ(Import(&image, bitmap, kImportInput), 0) << c.name;
        ASSERT_NE(image.channel[0].block, nullptr) << c.name;
        ChannelView view = GetChannelView(image, 0);
        // Only channel 0's view is used: the samples of one pixel lie side by side after it, so
        // index i reaches channel i. The three-pixel bitmap steps by pixel instead.
        for (size_t i = 0; i < c.samples.size(); ++i) // pixel by pixel for 1 bit, else samples
            view.first[width == 1 ? i : i * size_t(view.pixelStride)] = c.samples[i];
        ASSERT_EQ(Import(&image, bitmap, kImportOutputConverted), 0) << c.name;
        std::vector<uint8_t> expected = c.expected;
        if (c.code == 0x0b0c) expected[0] |= 0b0000'1111;
        EXPECT_EQ(pixels, expected) << c.name;
        EXPECT_EQ(image.channel[0].block, nullptr) << c.name;
        EXPECT_EQ(image.channel[0].data, pixels.data()) << c.name;
        EXPECT_EQ(image.channel[1].data, pixels.data()) << c.name;
    }
}

// Mode 1 then mode 3 gives the caller's pixels back when they survive the 8-bit form.
TEST_F(CallerBitmaps, ConvertedInputThenOutputRoundTrips) {
    // Four pixels, 0xffff, 0x0000, 0x4104 and 0x7c1f, in two lines. A 5-bit value v is held as 8v
    // and shifted back to v, so no colour bit is lost.
    const std::vector<uint8_t> original = {0xff, 0xff, 0x00, 0x00, 0x04, 0x41, 0x1f, 0x7c};
    std::vector<uint8_t> pixels = original;
    CallerBitmap bitmap{pixels.data(), 2, 2, 4, 0, 0x0501};
    ImageBufferDescriptor image{};
    ASSERT_EQ(Import(&image, bitmap, kImportInputConverted), 0);
    // Clearing the pixels shows that the output comes from the line buffer and not from bytes left
    // in place.
    std::fill(pixels.begin(), pixels.end(), 0);
    ASSERT_EQ(Import(&image, bitmap, kImportOutputConverted), 0);
    std::vector<uint8_t> expected = original;
    expected[1] &= 0x7f; // 5-5-5 leaves the top bit clear
    EXPECT_EQ(pixels, expected);
}

TEST_F(CallerBitmaps, LabPercentInputIsWorkedOnInACopy) {
    std::vector<uint8_t> pixels = {50, 0x80, 0x00, 0xee, 60, 0x81, 0x7f, 0xee};
    const std::vector<uint8_t> original = pixels;
    // One pixel per line with a stride of 4, so the 0xee bytes are padding that no step may
    // change.
    CallerBitmap bitmap{pixels.data(), 1, 2, 4, 0, 0x2108};
    ImageBufferDescriptor image{};
    // These are 8-bit samples that could be used in place, but flipping the top bit of a and b
    // there would alter the caller's input, so the import makes a copy.
    ASSERT_EQ(Import(&image, bitmap, kImportInput), 0);
    EXPECT_EQ(pixels, original);
    EXPECT_NE(image.channel[0].block, nullptr);
    EXPECT_EQ(ChannelSamples(image, 0, 1), (std::vector<uint8_t>{60, 0x01, 0xff}));
    // Output in mode 2 hands the processed samples back in the caller's encoding.
    ChannelView l = GetChannelView(image, 0);
    // Changes only the first pixel's L in the copy; the output must carry over the 51 and flip a
    // and b back to the caller's encoding.
    l.first[0] = 51;
    ASSERT_EQ(Import(&image, bitmap, kImportOutput), 0);
    EXPECT_EQ(pixels, (std::vector<uint8_t>{51, 0x80, 0x00, 0xee, 60, 0x81, 0x7f, 0xee}));
    EXPECT_EQ(image.channel[0].block, nullptr);
}

TEST_F(CallerBitmaps, ExportDescribesInterleavedRecords) {
    struct Case {
        const char* name;
        uint32_t colorSpace;
        int32_t channels;
        int32_t pixelStride;
        std::vector<int32_t> offsets;
        uint32_t code;
    };
    // The code reflects byte positions and not just the channel count: offsets 2, 1, 0 add the
    // reversed-order bit 0x8000 to 0x2101, and a first offset of 1 in a four-byte pixel selects
    // the layout that skips the first byte.
    const Case cases[] = {
        {"RGB", kRGB, 3, 3, {0, 1, 2}, 0x2101},
        {"BGR", kRGB, 3, 3, {2, 1, 0}, 0xa101},
        {"xRGB", kRGB, 3, 4, {1, 2, 3}, 0x1801},
        {"RGBA", kRGB, 4, 4, {0, 1, 2, 3}, 0x0881},
        {"CMYK", kCMYK, 4, 4, {0, 1, 2, 3}, 0x0802},
        {"Gray", kGray, 1, 1, {0}, 0x280a},
        {"HexaChrome", kHexaChrome, 6, 6, {0, 1, 2, 3, 4, 5}, 0x2312},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer;
        ImageBufferDescriptor image = test::Interleaved(buffer, 2, 3, c.channels, 8, c.colorSpace);
        image.channel[0].pixelStride = c.pixelStride;
        // The extra byte makes the line stride differ from width times pixel stride, so the export
        // has to pass on the stored value.
        image.channel[0].lineStride = 2 * c.pixelStride + 1;
        buffer.resize(size_t(image.channel[0].lineStride) * 3);
        // Resizing may move the vector's storage, so the pointer is set again afterwards.
        image.channel[0].data = buffer.data();
        for (int32_t ch = 0; ch < c.channels; ++ch)
            image.channelOffset[ch] = c.offsets[size_t(ch)];
        CallerBitmap bitmap{};
        ASSERT_EQ(Export(&image, &bitmap), 0) << c.name;
        EXPECT_EQ(bitmap.formatCode, c.code) << c.name;
        EXPECT_EQ(bitmap.image, buffer.data()) << c.name;
        EXPECT_EQ(bitmap.width, 2);
        EXPECT_EQ(bitmap.height, 3);
        EXPECT_EQ(bitmap.lineStride, 2 * c.pixelStride + 1);
        // Export counts the pixel size in bits, 24 for RGB, whereas import without a layout reads
        // that field as bytes. The codes here name a layout, so the re-import below doesn't depend
        // on it.
        EXPECT_EQ(bitmap.pixelSize, c.channels * 8);

        // Import reads the exported code back as the same layout.
        ImageBufferDescriptor back{};
        ASSERT_EQ(Import(&back, bitmap, kImportInput), 0) << c.name;
        EXPECT_EQ(back.channel[0].pixelStride, c.pixelStride) << c.name;
        // At most three offsets are compared, so the fourth channel of RGBA, and the later ones of
        // CMYK and HexaChrome, go unchecked here.
        for (int32_t ch = 0; ch < std::min(c.channels, 3); ++ch)
            EXPECT_EQ(back.channelOffset[ch], c.offsets[size_t(ch)]) << c.name << " " << ch;
    }
}

// The layout part of the exported code for every depth and pixel size import knows.
TEST_F(CallerBitmaps, ExportNamesEveryLayout) {
    struct Case {
        int32_t channels;
        int32_t bits;
        // In bytes; the single-bit case gives 0 because it keeps the strides that the helper set
        // up.
        int32_t pixelStride;
        uint32_t colorSpace;
        uint32_t code;
    };
    // The last case has a depth without a layout, so the exported code carries the model alone and
    // the call still succeeds.
    const Case cases[] = {
        {1, 1, 0, kGray, 0x0b0a},       {3, 5, 2, kRGB, 0x0501},   {3, 10, 4, kRGB, 0x0a01},
        {1, 8, 1, kGray, 0x280a},       {1, 8, 2, kGray, 0x200a},  {3, 8, 3, kRGB, 0x2101},
        {4, 8, 4, kCMYK, 0x0802},       {4, 8, 5, kCMYK, 0x2202},  {3, 8, 6, kXYy, 0x2305},
        {6, 8, 7, kHexaChrome, 0x2412}, {4, 8, 8, kCMYK, 0x2502},  {1, 16, 4, kGray, 0x260a},
        {3, 16, 6, kRGB, 0x2901},       {4, 16, 8, kCMYK, 0x2a02}, {1, 32, 4, kGray, 0x270a},
        {3, 12, 6, kLab, 0x0008}, // no layout for 12 bits
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer;
        ImageBufferDescriptor image =
            test::Interleaved(buffer, 2, 2, c.channels, c.bits, c.colorSpace);
        if (c.bits != 1) {
            image.channel[0].pixelStride = c.pixelStride;
            image.channel[0].lineStride = 2 * c.pixelStride + 8;
            buffer.resize(size_t(image.channel[0].lineStride) * 2);
            image.channel[0].data = buffer.data();
        }
        CallerBitmap bitmap{};
        ASSERT_EQ(Export(&image, &bitmap), 0) << std::hex << c.code;
        EXPECT_EQ(bitmap.formatCode, c.code);
        EXPECT_EQ(bitmap.pixelSize, c.channels * c.bits);
    }
}

TEST_F(CallerBitmaps, ExportPacksPlanesIntoTheCallersBuffer) {
    std::vector<std::vector<uint8_t>> planes;
    ImageBufferDescriptor image = test::Planar(planes, 2, 2, 4, 16, kCMYK, 2);
    // Each plane has 12 bytes, fewer than the 16 values set aside for it, so every byte's value
    // tells its plane and position, and none equals the 0xee filler.
    for (size_t c = 0; c < 4; ++c)
        for (size_t i = 0; i < planes[c].size(); ++i)
            planes[c][i] = uint8_t(c * 16 + i);
    std::vector<uint8_t> pixels(2 * 6 * 4, 0xee);
    // Only the buffer is supplied; the export fills in the rest. Separate planes can't be
    // described as one packed bitmap, so the samples are copied into this buffer, pixel by pixel.
    CallerBitmap bitmap{pixels.data(), 0, 0, 0, 0, 0};
    ASSERT_EQ(Export(&image, &bitmap), 0);
    EXPECT_EQ(bitmap.lineStride, 6 * 4); // plane line stride x channels
    EXPECT_EQ(bitmap.formatCode, 0x2a02u);
    EXPECT_EQ(bitmap.pixelSize, 64);
    // Packed lines are 24 bytes apart and pixels 8 apart, against 6 and 2 within a plane. Byte b
    // keeps its place inside the sample, so 16-bit values aren't swapped.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            for (int c = 0; c < 4; ++c)
                for (int b = 0; b < 2; ++b)
                    EXPECT_EQ(pixels[size_t(y * 24 + x * 8 + c * 2 + b)],
                              planes[size_t(c)][size_t(y * 6 + x * 2 + b)]);
    EXPECT_EQ(pixels[16], 0xee); // between the lines
}

// The Lab toggle walks the lines at their stride and leaves the padding alone.
TEST_F(CallerBitmaps, ExportTogglesLabLineByLine) {
    std::vector<uint8_t> buffer;
    ImageBufferDescriptor image = test::Interleaved(buffer, 2, 2, 3, 8, kLab, 2);
    std::fill(buffer.begin(), buffer.end(), 0x11);
    CallerBitmap bitmap{};
    // With no buffer in the bitmap the export works on the image's own samples, so `buffer` itself
    // is changed by the call.
    ASSERT_EQ(Export(&image, &bitmap), 0);
    EXPECT_EQ(bitmap.formatCode, 0x2108u);
    // Two pixels of L, a, b and two padding bytes: a and b go from 0x11 to 0x91, while L and the
    // padding stay.
    const std::vector<uint8_t> line = {0x11, 0x91, 0x91, 0x11, 0x91, 0x91, 0x11, 0x11};
    std::vector<uint8_t> expected = line;
    expected.insert(expected.end(), line.begin(), line.end());
    EXPECT_EQ(buffer, expected);
}

TEST_F(CallerBitmaps, EntriesThroughTheInterface) {
    test::OwnedInstance kro(GetKROInstance(nullptr));
    ASSERT_TRUE(kro);
    std::vector<uint8_t> pixels = {0xff, 0xff};
    CallerBitmap bitmap{pixels.data(), 1, 1, 2, 0, 0x0601};
    ImageBufferDescriptor image{};
    ASSERT_EQ(kro->ImportImageDescriptor(&bitmap, &image, kImportInputConverted), 0);
    EXPECT_EQ(ChannelSamples(image, 0, 0), (std::vector<uint8_t>{248, 252, 248}));
    CallerBitmap exported{};
    ASSERT_EQ(kro->ExportImageDescriptor(&image, &exported, 0), 0);
    // The code describes the converted 8-bit samples, three bytes a pixel, and no longer the 5-6-5
    // layout they came from.
    EXPECT_EQ(exported.formatCode, 0x2101u);
    EXPECT_EQ(kro->FreeImageLines(&image), 0);
    EXPECT_EQ(kro->ImportImageDescriptor(&bitmap, &image, 9), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    EXPECT_EQ(kro->ExportImageDescriptor(&image, nullptr, 0), 1);

    std::vector<uint8_t> from, to;
    ImageBufferDescriptor source = test::Interleaved(from, 2, 2, 3, 8, kRGB);
    ImageBufferDescriptor target = test::Interleaved(to, 2, 2, 1, 8, kGray);
    // A whole-region copy from three channels to one is refused, while copying a single channel
    // between the same images is allowed.
    EXPECT_EQ(kro->CopyImageRegion(&source, &target), 1);
    // Byte 3 is channel 0 of the second pixel in the three-byte layout; in the one-channel target
    // that pixel is byte 1.
    from[3] = 42;
    EXPECT_EQ(kro->CopyImageChannel(&source, 0, &target, 0), 0);
    EXPECT_EQ(to[1], 42);
    // The target has one channel, so index 1 is out of range and the copy is refused.
    EXPECT_EQ(kro->CopyImageChannel(&source, 0, &target, 1), 1);
}

} // namespace
} // namespace kro
