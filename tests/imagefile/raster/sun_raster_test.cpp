// The Sun raster driver on hand-made headers: strides by depth, rows at any position, what is
// refused, and what an unfinished file leaves behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "kro311/core/image/color_space.h"
#include "tests/core/temp_folder.h"
#include "tests/imagefile/byte_file.h"
#include "tests/imagefile/imagefile_support.h"

namespace kro {
namespace {

using test::ByteFile;

// Builds a file image in memory: eight 32-bit header words (32 bytes), the colour map, then data
// bytes that count up from 0. Because data byte i holds i, a test can tell from a pixel's value
// where in the file it was read. `dataBytes` is independent of the size the header implies, so a
// test can make a file too short on purpose; only the map length is taken from the map itself.
ByteFile SunFile(uint32_t width, uint32_t height, uint32_t depth, uint32_t length, uint32_t type,
                 uint32_t mapType, const std::vector<uint8_t>& map, size_t dataBytes) {
    ByteFile file;
    file.U32(0x59A66A95).U32(width).U32(height).U32(depth).U32(length).U32(type).U32(mapType);
    file.U32(uint32_t(map.size())).Bytes(map);
    for (size_t i = 0; i < dataBytes; ++i)
        file.U8(uint32_t(i));
    return file;
}

// Saves the bytes and opens them, folding both outcomes into one number: 0 when RunInFrame reports
// success, otherwise the code left in the context. The caller owns the folder and must keep it
// alive while the image is open; after a 0 the caller also has to close the image.
int32_t OpenSun(ByteFile file, const test::TempFolder& folder, ImageBufferDescriptor* d,
                ImageFile* image, LibraryContext* context) {
    file.Save(folder / "s.ras");
    return RunInFrame(
               context,
               [&] { OpenImageFileForReading((folder / "s.ras").c_str(), d, image, 2, context); })
               ? 0
               : ContextErrorCode(context);
}

TEST(SunRaster, DepthsDescribeTheirPixels) {
    // Strides are in bytes, and a line is rounded up to an even count: 3 pixels of 24 bits take 9
    // bytes and become 10, 5 of 8 bits become 6, 9 of 1 bit need 2 already. A pixel stride of 0
    // goes with pixels smaller than a byte. `firstOffset` is where channel 0 lies within a pixel:
    // the last byte for both RGB depths, so the channels are stored in reverse order.
    struct Case {
        uint32_t width, depth;
        int32_t lineStride, pixelStride, channels, firstOffset;
        uint32_t colorSpace;
    } cases[] = {
        {3, 32, 12, 4, 3, 3, color_space::kRGB},
        {3, 24, 10, 3, 3, 2, color_space::kRGB},
        {5, 8, 6, 1, 1, 0, color_space::kGray},
        {9, 1, 2, 0, 1, 0, color_space::kBW},
    };
    for (const Case& c : cases) {
        test::TempFolder folder;
        // Fresh for each case, so an error code left by one cannot pass for the result of the
        // next.
        LibraryContext context{};
        ImageBufferDescriptor d{};
        ImageFile file{};
        // A length of 0, as old writers left it, does not matter.
        ASSERT_EQ(OpenSun(SunFile(c.width, 2, c.depth, 0, 1, 0, {}, 2 * size_t(c.lineStride)),
                          folder, &d, &file, &context),
                  0);
        EXPECT_EQ(d.channel[0].lineStride, c.lineStride);
        EXPECT_EQ(d.channel[0].pixelStride, c.pixelStride);
        EXPECT_EQ(d.channelCount, c.channels);
        EXPECT_EQ(d.channelOffset[0], c.firstOffset);
        EXPECT_EQ(d.colorSpace, c.colorSpace);
        // Row 1 alone is the second row of the file.
        std::vector<uint8_t> row(size_t(c.lineStride) + 4, 0xEE);
        ImageBufferDescriptor lines = d;
        // The buffer holds one row only, so `data` stands for the first row of the region, not for
        // row 0 of the image.
        lines.channel[0].data = row.data();
        // The caller's stride is 4 bytes wider than the file's, so the two must be kept apart when
        // rows are copied.
        lines.channel[0].lineStride = c.lineStride + 4;
        lines.regionY = 1;
        lines.regionHeight = 1;
        ASSERT_EQ(ReadImageFileLines(&file, &lines, &context), 0);
        // The second row starts `lineStride` bytes into the counting data, so its first byte
        // equals the stride: 12 for the 32-bit case. Getting 0 here would mean row 0 was read.
        EXPECT_EQ(row[0], uint8_t(c.lineStride));
        // The first byte after the row keeps its 0xEE fill, which shows that nothing is written
        // into the caller's own padding.
        EXPECT_EQ(row[size_t(c.lineStride)], 0xEE);
        EXPECT_EQ(CloseImageFileAfterReading(&file, &d, &context), 0);
        EXPECT_EQ(file.state, nullptr);
        // A second close finds no state and does no harm.
        EXPECT_EQ(CloseImageFileAfterReading(&file, &d, &context), -1);
        EXPECT_EQ(ContextErrorCode(&context), kKroErrorNoDataBlock);
    }
}

TEST(SunRaster, RefusedHeaders) {
    // Both maps have 768 entries, three runs of 256. `ramp` restarts at 0 in each run (entry 300
    // is 44), so every index maps to itself in all three; `colours` is 9 throughout and is
    // refused.
    std::vector<uint8_t> ramp(768), colours(768, 9);
    for (int i = 0; i < 768; ++i)
        ramp[size_t(i)] = uint8_t(i % 256);
    struct Case {
        ByteFile file;
        int32_t code;
    } cases[] = {
        {SunFile(4, 0, 8, 0, 1, 0, {}, 0), kKroErrorLayoutUnsupported}, // no rows
        {SunFile(0, 2, 8, 0, 1, 0, {}, 0), kKroErrorLayoutUnsupported},
        {SunFile(4, 2, 16, 0, 1, 0, {}, 16), kKroErrorLayoutUnsupported},
        {SunFile(4, 2, 8, 0, 2, 0, {}, 8), kKroErrorLayoutUnsupported}, // run-length coded
        {SunFile(4, 2, 8, 0, 1, 1, colours, 8), kKroErrorLayoutUnsupported},
        {SunFile(4, 2, 8, 0, 1, 1, ramp, 8), 0}, // a grey ramp is grey
        {ByteFile().U32(0x59A66A95).U32(4), kKroErrorReadPastEnd},
        // Rows of 800 MB in a file of 52 bytes.
        {SunFile(0x10000003, 2, 24, 20, 1, 0, {}, 20), kKroErrorReadPastEnd},
        // Headers that one row fits but not the image: 1 x 2147483647 in 34 bytes, and
        // 30000 x 30000 pixels in 90 KB (one row of them).
        {SunFile(1, 0x7FFFFFFF, 8, 0, 1, 0, {}, 2), kKroErrorReadPastEnd},
        {SunFile(30000, 30000, 24, 0, 1, 0, {}, 90000), kKroErrorReadPastEnd},
        // One byte short of the whole image.
        {SunFile(3, 2, 24, 0, 1, 0, {}, 19), kKroErrorReadPastEnd},
    };
    for (auto& c : cases) {
        test::TempFolder folder;
        LibraryContext context{};
        ImageBufferDescriptor d{};
        ImageFile file{};
        EXPECT_EQ(OpenSun(c.file, folder, &d, &file, &context), c.code);
        if (c.code == 0) {
            EXPECT_EQ(CloseImageFileAfterReading(&file, &d, &context), 0);
        } else {
            // A refused open leaves no state behind, so there is nothing to close.
            EXPECT_EQ(file.state, nullptr);
        }
    }
}

// Describes interleaved RGB with lines of 3 * width bytes and no padding, 9 for a width of 3. The
// data pointer stays null; a test copies the descriptor and sets pointer and region in the copy.
ImageBufferDescriptor RgbImage(int32_t width, int32_t height, int32_t bits) {
    ImageBufferDescriptor d{};
    d.fullWidth = width;
    d.fullHeight = height;
    d.channelCount = 3;
    d.channel[0] = {nullptr, nullptr, bits, 3, 3 * width};
    for (int32_t c = 0; c < 3; ++c)
        d.channelOffset[c] = c;
    return d;
}

TEST(SunRaster, WritingChecksDepthFirstAndRemovesAnUnfinishedFile) {
    test::TempFolder folder;
    LibraryContext context{};
    kroobject library{};
    // Writing rows takes the library object instead of a context, so the two must be joined before
    // the first write.
    library.context = &context;
    std::string path = folder / "w.ras";
    ImageBufferDescriptor sixteen = RgbImage(3, 2, 16);
    ImageFile file{};
    EXPECT_EQ(OpenImageFileForWriting(path.c_str(), &sixteen, &file, 2, &context), -1);
    EXPECT_EQ(ContextErrorCode(&context), kKroErrorLayoutUnsupported);
    // The refused depth must not leave even an empty file at the path.
    EXPECT_FALSE(std::filesystem::exists(path));

    ImageBufferDescriptor d = RgbImage(3, 2, 8);
    ASSERT_EQ(OpenImageFileForWriting(path.c_str(), &d, &file, 2, &context), 0);
    // Exactly one row of 3 RGB pixels, while the image is 2 rows high.
    std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    ImageBufferDescriptor lines = d;
    lines.channel[0].data = pixels.data();
    lines.regionHeight = 1;
    ASSERT_EQ(WriteImageFileLines(&library, &file, &lines), 0);
    // Only one of two rows: the close fails and the file goes.
    EXPECT_EQ(CloseImageFileAfterWriting(&file, &d, &context), -1);
    EXPECT_EQ(ContextErrorCode(&context), kKroErrorNoDataBlock);
    EXPECT_FALSE(std::filesystem::exists(path));

    // Rows beyond the image fail the write; the close then fails too.
    ASSERT_EQ(OpenImageFileForWriting(path.c_str(), &d, &file, 2, &context), 0);
    // Three rows are asked of a 2-row image, and `pixels` holds just one, so the call has to fail
    // on the row count before it reads them all.
    lines.regionHeight = 3;
    EXPECT_EQ(WriteImageFileLines(&library, &file, &lines), -1);
    EXPECT_EQ(CloseImageFileAfterWriting(&file, &d, &context), -1);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(SunRaster, WrittenRowsArePaddedTo16Bits) {
    test::TempFolder folder;
    LibraryContext context{};
    kroobject library{};
    library.context = &context;
    std::string path = folder / "g.ras";
    ImageBufferDescriptor d{};
    d.fullWidth = 5;
    d.fullHeight = 2;
    d.channelCount = 1;
    // The caller's lines are 5 bytes, tightly packed; the padding is added on the way to the file.
    d.channel[0] = {nullptr, nullptr, 8, 1, 5};
    ImageFile file{};
    ASSERT_EQ(OpenImageFileForWriting(path.c_str(), &d, &file, 2, &context), 0);
    std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ImageBufferDescriptor lines = d;
    lines.channel[0].data = pixels.data();
    lines.regionHeight = 2;
    ASSERT_EQ(WriteImageFileLines(&library, &file, &lines), 0);
    ASSERT_EQ(CloseImageFileAfterWriting(&file, &d, &context), 0);
    // 32 bytes of header and two rows of 6 bytes, each 5 pixels and one pad byte.
    EXPECT_EQ(std::filesystem::file_size(path), 32u + 12u);
    test::Samples read;
    ImageBufferDescriptor opened{};
    ASSERT_EQ(test::ReadImage(path, 2, &read, &opened, 0), 0);
    // The sixth value is 6, the start of row 1, so the pad byte does not come back as a sample.
    EXPECT_EQ(read.values, std::vector<uint32_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

} // namespace
} // namespace kro
