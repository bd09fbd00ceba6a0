// TIFF reading from hand-made directories: strip splitting, texts, polarity, bounds and the
// layouts that are refused.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstring>

#include "kro311/core/image/color_space.h"
#include "kro311/imagefile/tiff/tiff_state.h"
#include "tests/core/temp_folder.h"
#include "tests/imagefile/byte_file.h"
#include "tests/imagefile/imagefile_support.h"

namespace kro {
namespace {

using test::MakeTiff;
using test::TiffEntry;

// An 8-bit grey image of width x height as one strip; `more` entries are appended.
test::ByteFile GreyTiff(bool big, uint32_t width, uint32_t height, uint32_t photometric,
                        std::vector<TiffEntry> more = {}, const std::vector<uint8_t>& extra = {}) {
    std::vector<uint8_t> pixels(width * height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 7);
    std::vector<TiffEntry> entries = {
        {256, 3, 1, width},       {257, 3, 1, height}, {258, 3, 1, 8}, {259, 3, 1, 1},
        {262, 3, 1, photometric}, {273, 4, 1, 8},      {277, 3, 1, 1}, {279, 4, 1, width * height}};
    entries.insert(entries.end(), more.begin(), more.end());
    std::sort(entries.begin(), entries.end(),
              [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    return MakeTiff(big, pixels, entries, extra);
}

class TiffReader : public ::testing::Test {
  protected:
    // Opens the bytes; answers the error code (0 when open).
    int32_t Open(test::ByteFile file) {
        file.Save(folder_ / "t.tif");
        return RunInFrame(&context_,
                          [&] {
                              OpenImageFileForReading((folder_ / "t.tif").c_str(), &descriptor_,
                                                      &file_, 0, &context_);
                          })
                   ? 0
                   : ContextErrorCode(&context_);
    }
    TiffState& State() { return *static_cast<TiffState*>(file_.state); }
    // Reads row y with the subtractive flag; answers the error code.
    int32_t ReadRow(int32_t y, int32_t subtractive, std::vector<uint8_t>* row) {
        ImageBufferDescriptor lines = descriptor_;
        row->assign(size_t(descriptor_.channel[0].lineStride), 0);
        lines.channel[0].data = row->data();
        lines.regionY = y;
        lines.regionHeight = 1;
        lines.subtractive = subtractive;
        return ReadImageFileLines(&file_, &lines, &context_) == 0 ? 0 : ContextErrorCode(&context_);
    }
    void TearDown() override {
        if (file_.state != nullptr) {
            EXPECT_EQ(CloseImageFileAfterReading(&file_, nullptr, &context_), 0);
        }
    }

    test::TempFolder folder_;
    LibraryContext context_{};
    ImageFile file_{};
    ImageBufferDescriptor descriptor_{};
};

TEST_F(TiffReader, OneLargeUncompressedStripIsSplitIntoStripsOfAbout8K) {
    ASSERT_EQ(Open(GreyTiff(false, 100, 1000, 1)), 0);
    EXPECT_EQ(State().stripRows, 81u);
    EXPECT_EQ(State().planeStrips, 13u);
    EXPECT_EQ(TiffValueAt(State().slots[kSlotStripByteCounts], 12), 28u * 100);
    std::vector<uint8_t> row;
    ASSERT_EQ(ReadRow(999, 0, &row), 0);
    EXPECT_EQ(row[5], uint8_t((999 * 100 + 5) * 7));
    ASSERT_EQ(ReadRow(81, 0, &row), 0);
    EXPECT_EQ(row[0], uint8_t(81 * 100 * 7));
}

// One channel is both planar and interleaved: the request may call it either, whatever the open
// said; an interleaved one must start at its pixels' first byte.
TEST_F(TiffReader, OneChannelReadsPlanarOrInterleaved) {
    ASSERT_EQ(Open(GreyTiff(false, 6, 3, 1)), 0);
    for (const int32_t planar : {0, 1}) {
        SCOPED_TRACE(planar);
        ImageBufferDescriptor lines = descriptor_;
        std::vector<uint8_t> row(size_t(descriptor_.channel[0].lineStride), 0);
        lines.planar = planar;
        lines.channelOffset[0] = 0;
        lines.channel[0].data = row.data();
        lines.regionY = 2;
        lines.regionHeight = 1;
        lines.subtractive = descriptor_.subtractive;
        ASSERT_EQ(ReadImageFileLines(&file_, &lines, &context_), 0) << ContextErrorCode(&context_);
        EXPECT_EQ(row[3], uint8_t(descriptor_.subtractive != 0 ? ~uint8_t(15 * 7) : 15 * 7));
    }
    ImageBufferDescriptor shifted = descriptor_;
    std::vector<uint8_t> row(size_t(descriptor_.channel[0].lineStride) + 1, 0);
    shifted.planar = 0;
    shifted.channelOffset[0] = 1;
    shifted.channel[0].data = row.data();
    shifted.regionHeight = 1;
    EXPECT_NE(ReadImageFileLines(&file_, &shifted, &context_), 0);
    EXPECT_EQ(ContextErrorCode(&context_), kKroErrorBadArgument);
}

TEST_F(TiffReader, BlackIsZeroGreyComesBackInvertedAsInk) {
    ASSERT_EQ(Open(GreyTiff(true, 4, 3, 1)), 0);
    EXPECT_EQ(descriptor_.subtractive, 1);
    EXPECT_EQ(descriptor_.colorSpace, color_space::kGray);
    EXPECT_EQ(State().byteOrder, 0x4949); // held as II after reading MM
    std::vector<uint8_t> row;
    ASSERT_EQ(ReadRow(1, 1, &row), 0);
    EXPECT_EQ(row[0], uint8_t(~uint8_t(4 * 7)));
    ASSERT_EQ(ReadRow(1, 0, &row), 0); // the held strip is read again for the other polarity
    EXPECT_EQ(row[0], uint8_t(4 * 7));
}

TEST_F(TiffReader, AFourCharacterTextInTheEntryIsTerminated) {
    // "abcd" in the value field itself; an unknown tag and an entry of type 13 beside it.
    uint32_t abcd = 'a' | 'b' << 8 | 'c' << 16 | uint32_t('d') << 24;
    ASSERT_EQ(Open(GreyTiff(false, 2, 2, 1, {{305, 2, 4, abcd}, {700, 3, 1, 5}, {315, 13, 1, 0}})),
              0);
    int32_t count = 0, type = 0;
    const auto* text =
        static_cast<const char*>(GetTiffTagValues(&State(), 305, &count, &type, &context_));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abcd");
    EXPECT_EQ(count, 4);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(State().slots[FindTiffSlot(315)].present, 1);
    EXPECT_EQ(GetTiffTagValues(&State(), 315, &count, &type, &context_), nullptr);
    EXPECT_EQ(ContextErrorCode(&context_), kKroErrorTiffTagNoValue);
    EXPECT_EQ(GetTiffTagValues(&State(), 700, &count, &type, &context_), nullptr);
    EXPECT_EQ(ContextErrorCode(&context_), kKroErrorUnknownTiffTag);
    EXPECT_EQ(GetTiffTagValues(&State(), 34675, &count, &type, &context_), nullptr);
    EXPECT_EQ(ContextErrorCode(&context_), kKroErrorTiffTagNoValue);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(type, 0);
}

TEST_F(TiffReader, AnLzwStripWithoutByteCountsReadsPastTheEnd) {
    // Twice the raw size reaches past the file: the row read fails with 6.
    std::vector<TiffEntry> entries = {{256, 3, 1, 64}, {257, 3, 1, 2}, {258, 3, 1, 8},
                                      {259, 3, 1, 5},  {262, 3, 1, 1}, {273, 4, 1, 8}};
    ASSERT_EQ(Open(MakeTiff(false, {0x80, 0x00, 0x20, 0x20}, entries)), 0);
    std::vector<uint8_t> row;
    EXPECT_EQ(ReadRow(0, 0, &row), kKroErrorReadPastEnd);
}

TEST_F(TiffReader, AStripPastTheEndOfTheFileFailsItsRowsWith6) {
    ASSERT_EQ(Open(GreyTiff(false, 4, 3, 1, {{273, 4, 1, 0x7FFFFFF0}})), 0);
    std::vector<uint8_t> row;
    EXPECT_EQ(ReadRow(0, 0, &row), kKroErrorReadPastEnd);
}

// The rows of a file as libtiff reads them, empty when it refuses the file.
std::vector<uint8_t> LibtiffGreyRows(const std::string& path) {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return {};
    uint32_t height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    const tmsize_t rowBytes = TIFFScanlineSize(tif);
    std::vector<uint8_t> rows(size_t(rowBytes) * height);
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tif, rows.data() + size_t(rowBytes) * y, y, 0) != 1) rows.clear();
        if (rows.empty()) break;
    }
    TIFFClose(tif);
    return rows;
}

// An optional tag whose values cannot be read is passed over (as libtiff does): the image reads
// whole, as libtiff reads it, and has no such tag. (Values the samples need still make the file
// unreadable: TiffRefused below.)
TEST_F(TiffReader, AnUnreadableOptionalTagIsSkipped) {
    struct Case {
        const char* name;
        TiffEntry entry;
    };
    const Case cases[] = {
        {"profile past the end", {34675, 7, 600, 0x7FFFFF00}},
        {"description of 4e9 characters", {270, 2, 4000000000u, 8}},
        {"description past the end", {270, 2, 40, 0x7FFFFF00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's entry replaces the image's own entry of its tag, or is added.
        std::vector<TiffEntry> entries = {{256, 3, 1, 5}, {257, 3, 1, 3}, {258, 3, 1, 8},
                                          {259, 3, 1, 1}, {262, 3, 1, 1}, {273, 4, 1, 8},
                                          {277, 3, 1, 1}, {279, 4, 1, 15}};
        std::erase_if(entries, [&](const TiffEntry& e) { return e.tag == c.entry.tag; });
        entries.push_back(c.entry);
        std::sort(entries.begin(), entries.end(),
                  [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
        std::vector<uint8_t> pixels(15);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t(i * 7);
        test::ByteFile file = MakeTiff(false, pixels, entries);
        ASSERT_EQ(Open(file), 0);
        std::vector<uint8_t> libtiff = LibtiffGreyRows((folder_ / "t.tif").c_str());
        std::vector<uint8_t> rows, row;
        for (int32_t y = 0; y < 3; ++y) {
            ASSERT_EQ(ReadRow(y, 0, &row), 0);
            rows.insert(rows.end(), row.begin(), row.begin() + 5);
        }
        EXPECT_EQ(rows, libtiff);
        for (size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(rows[i], uint8_t(i * 7));
        int32_t count = 0, type = 0;
        EXPECT_EQ(GetTiffTagValues(&State(), c.entry.tag, &count, &type, &context_), nullptr);
        EXPECT_EQ(ContextErrorCode(&context_), kKroErrorTiffTagNoValue);
        EXPECT_EQ(CloseImageFileAfterReading(&file_, nullptr, &context_), 0);
        file_ = {};
    }
}

// Orientation (tag 274) is not applied: every orientation reads in the stored order, as libtiff's
// scanlines give it, and the tag answers what the file says, for a caller that turns the image
// (the orientation filter, kind 16).
TEST_F(TiffReader, EveryOrientationIsServedInStoredOrder) {
    for (uint32_t orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        ASSERT_EQ(Open(GreyTiff(false, 5, 3, 1, {{274, 3, 1, orientation}})), 0);
        std::vector<uint8_t> rows, row;
        for (int32_t y = 0; y < 3; ++y) {
            ASSERT_EQ(ReadRow(y, 0, &row), 0);
            rows.insert(rows.end(), row.begin(), row.begin() + 5);
        }
        EXPECT_EQ(descriptor_.fullWidth, 5);
        EXPECT_EQ(descriptor_.fullHeight, 3);
        for (size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(rows[i], uint8_t(i * 7));
        EXPECT_EQ(rows, LibtiffGreyRows((folder_ / "t.tif").c_str()));
        int32_t count = 0, type = 0;
        const void* values = GetTiffTagValues(&State(), 274, &count, &type, &context_);
        ASSERT_NE(values, nullptr);
        EXPECT_EQ(*static_cast<const uint16_t*>(values), orientation);
        EXPECT_EQ(CloseImageFileAfterReading(&file_, nullptr, &context_), 0);
        file_ = {};
    }
}

TEST_F(TiffReader, RowsOutsideTheImageOrAnotherLayoutAreRefused) {
    ASSERT_EQ(Open(GreyTiff(false, 4, 3, 1)), 0);
    std::vector<uint8_t> row;
    EXPECT_EQ(ReadRow(3, 0, &row), kKroErrorReadPastEnd);
    EXPECT_EQ(ReadRow(-1, 0, &row), kKroErrorReadPastEnd);
    ImageBufferDescriptor lines = descriptor_;
    lines.channel[0].data = row.data();
    lines.regionHeight = 1;
    lines.channel[0].pixelStride = 2;
    EXPECT_EQ(ReadImageFileLines(&file_, &lines, &context_), -1);
    EXPECT_EQ(ContextErrorCode(&context_), kKroErrorBadArgument);
}

// SampleFormat entries that say unsigned integers, or say nothing (no values), read the samples;
// big-endian files give their formats in their own byte order.
TEST(TiffReaderSampleFormat, UnsignedOrUnsaidReadsTheSamples) {
    const struct {
        bool big;
        TiffEntry entry;
    } cases[] = {
        {false, {339, 3, 1, 1}},
        {true, {339, 3, 1, 1}},
        {false, {339, 3, 0, 0}},
        {false, {339, 4, 1, 1}},
    };
    for (const auto& c : cases) {
        test::TempFolder folder;
        GreyTiff(c.big, 4, 3, 1, {c.entry}).Save(folder / "f.tif");
        test::Samples read;
        ImageBufferDescriptor d{};
        ASSERT_EQ(test::ReadImage(folder / "f.tif", 0, &read, &d, 0), 0) << c.entry.count;
        EXPECT_EQ(read.values[5], 35u);
    }
}

struct RefusedCase {
    std::vector<TiffEntry> changes;
    int32_t code;
};

TEST(TiffRefused, LayoutsAndDamagedDirectories) {
    const RefusedCase cases[] = {
        {{{262, 3, 1, 3}}, kKroErrorLayoutUnsupported}, // palette
        {{{262, 3, 1, 4}}, kKroErrorLayoutUnsupported}, // transparency mask
        {{{262, 3, 1, 6}}, kKroErrorLayoutUnsupported}, // YCbCr
        {{{258, 3, 1, 4}}, kKroErrorLayoutUnsupported}, // 4 bits
        {{{277, 3, 1, 0}}, kKroErrorLayoutUnsupported}, // no samples
        // Sound files of what is not read say so; damaged ones say what is missing.
        {{{259, 3, 1, 7}}, kKroErrorLayoutUnsupported},  // JPEG compression
        {{{322, 3, 1, 16}}, kKroErrorLayoutUnsupported}, // tiles
        {{{266, 3, 1, 3}}, kKroErrorLayoutUnsupported},  // no fill order of TIFF
        {{{339, 3, 1, 3}}, kKroErrorLayoutUnsupported},  // floating-point samples
        {{{339, 3, 1, 2}}, kKroErrorLayoutUnsupported},  // signed samples
        // Values the samples need past the end (an optional tag's are passed over, below).
        {{{258, 3, 3, 0x7FFFFFF0}}, kKroErrorReadPastEnd}, // bits per sample past the end
        {{{279, 4, 0xFFFFFFF0, 8}}, kKroErrorReadPastEnd}, // more byte counts than the file
        {{{339, 3, 4, 0x7FFFFFF0}}, kKroErrorReadPastEnd}, // sample formats past the end
        {{{256, 3, 1, 0}}, kKroErrorLayoutUnsupported},    // no width
        {{{273, 4, 0, 8}}, kKroErrorFileOpen},             // no strips
    };
    for (const RefusedCase& c : cases) {
        std::vector<TiffEntry> entries = {{256, 3, 1, 4}, {257, 3, 1, 3}, {258, 3, 1, 8},
                                          {259, 3, 1, 1}, {262, 3, 1, 1}, {273, 4, 1, 8},
                                          {277, 3, 1, 1}, {279, 4, 1, 12}};
        for (const TiffEntry& change : c.changes) {
            auto at = std::find_if(entries.begin(), entries.end(),
                                   [&](const TiffEntry& e) { return e.tag == change.tag; });
            if (at != entries.end()) {
                *at = change;
            } else {
                entries.push_back(change);
            }
        }
        std::sort(entries.begin(), entries.end(),
                  [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
        test::TempFolder folder;
        MakeTiff(false, std::vector<uint8_t>(12, 1), entries).Save(folder / "r.tif");
        LibraryContext context{};
        ImageFile file{};
        ImageBufferDescriptor d{};
        EXPECT_FALSE(RunInFrame(&context, [&] {
            OpenImageFileForReading((folder / "r.tif").c_str(), &d, &file, 0, &context);
        }));
        EXPECT_EQ(ContextErrorCode(&context), c.code) << c.changes[0].tag;
        EXPECT_EQ(file.state, nullptr);
    }
}

// A file that does not begin as a TIFF file (a JPEG or PNG named as TIFF) is a file of another
// format, not one that cannot be opened; a TIFF header without a directory stays damaged.
TEST(TiffRefused, AFileOfAnotherFormatSaysSo) {
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        int32_t code;
    } cases[] = {
        {"JPEG",
         {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1},
         kKroErrorNotSuitable},
        {"PNG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13}, kKroErrorNotSuitable},
        {"byte order, no 42", {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0}, kKroErrorNotSuitable},
        {"no directory", {'I', 'I', 42, 0, 0, 0, 0, 0, 0, 0}, kKroErrorFileOpen},
    };
    for (const auto& c : cases) {
        test::TempFolder folder;
        const std::string path = folder / "named.tif";
        {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(c.bytes.data()),
                      std::streamsize(c.bytes.size()));
        }
        LibraryContext context{};
        ImageFile file{};
        ImageBufferDescriptor d{};
        EXPECT_FALSE(RunInFrame(&context, [&] {
            OpenImageFileForReading(path.c_str(), &d, &file, 0, &context);
        })) << c.what;
        EXPECT_EQ(ContextErrorCode(&context), c.code) << c.what;
        EXPECT_EQ(file.state, nullptr) << c.what;
    }
}

// Resolutions are rationals: their quotient, per inch, also when given per centimetre; per
// centimetre values past what 32 bits hold per inch take the largest (libtiff writes them).
TEST(TiffReaderResolution, IsTheRationalsQuotient) {
    test::TempFolder folder;
    struct Row {
        float x, y;
        uint16_t unit;
        float wantX, wantY;
    };
    const Row rows[] = {{300, 150, RESUNIT_INCH, 300, 150},
                        {100, 40, RESUNIT_CENTIMETER, 254, 102},
                        {1.7e9f, 4.0e9f, RESUNIT_CENTIMETER, float(UINT32_MAX), float(UINT32_MAX)},
                        {1.6e9f, 1.0e6f, RESUNIT_CENTIMETER, 4.064e9f, 2540000}};
    for (const Row& r : rows) {
        std::string path = folder / "res.tif";
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 3);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, r.x);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, r.y);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, r.unit);
        uint8_t row[3] = {1, 2, 3};
        for (uint32_t y = 0; y < 2; ++y)
            TIFFWriteScanline(tif, row, y, 0);
        TIFFClose(tif);
        test::Samples s;
        ImageBufferDescriptor d{};
        ASSERT_EQ(test::ReadImage(path, 0, &s, &d, 1), 0);
        EXPECT_EQ(d.xResolution, r.wantX);
        EXPECT_EQ(d.yResolution, r.wantY);
    }
}

} // namespace
} // namespace kro
