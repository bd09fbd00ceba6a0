// The TIFF writer through the interface: every kind, depth and compression reads back
// identical in libtiff and in our reader; the strip layout, the directory order, the tags the
// writer sets and the files it refuses or removes.
#include <filesystem>
#include <fstream>

#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/library_context.h"
#include "tests/core/file_contents.h"
#include "tiff_writer_support.h"

namespace kro::test {
namespace {

// Turns packed rows into the form ReadImage fills, so that the two can be compared. SampleAt gets
// the start of one row and picks a sample by the descriptor, and values run by row, then pixel,
// then channel; another loop order would make equal images compare unequal.
Samples SamplesOfRows(const WriteCase& c, const std::vector<uint8_t>& rows) {
    ImageBufferDescriptor d = WriteDescriptor(c);
    Samples s{c.width, c.height, c.channels, {}};
    for (int32_t y = 0; y < c.height; ++y)
        for (int32_t x = 0; x < c.width; ++x)
            for (int32_t ch = 0; ch < c.channels; ++ch)
                s.values.push_back(SampleAt(d, rows.data() + RowBytesOf(c) * y, x, ch));
    return s;
}

// Reads four bytes, lowest first. Each byte is widened to unsigned before its shift, so a top byte
// of 0x80 or more does not shift into a sign bit. For example 38 75 00 00 gives 0x7538, which is
// 30008. The index is not checked, so at + 3 must lie inside the vector.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}
// The two-byte form of Le32, with the same precondition: at + 1 must lie inside the vector.
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}

// Each kind is written once per compression and checked twice over: libtiff decodes the packed
// bytes, and our reader gives samples. Using both keeps a mistake shared by our writer and reader
// from passing unnoticed. The tags are then read through libtiff.
TEST(TiffWriter, EveryKindAndCompressionReadsBackIdentical) {
    TestInstance kro;
    ASSERT_TRUE(kro);
    for (const WriteCase& c : WriteCases()) {
        std::vector<uint8_t> rows = KnownRows(c);
        for (int32_t compression : kCompressions) {
            SCOPED_TRACE(std::string(c.name) + " compression " + std::to_string(compression));
            // The name is the same in every round, so each open has to replace the file of the
            // round before, which can be larger or of another kind.
            std::string path = kro.Folder() / "out.tif";
            ASSERT_EQ(WriteOurs(kro, path, c, rows, compression), 0);
            // Whole bytes can be compared even for the 75 pixel wide bilevel rows, because
            // KnownRows clears the 5 spare bits at the end of each 10 byte row.
            EXPECT_EQ(LibtiffRows(path), rows);
            Samples ours;
            ImageBufferDescriptor d{};
            ASSERT_EQ(ReadImage(path, 0, &ours, &d, c.subtractive), 0);
            EXPECT_EQ(d.colorSpace, c.colorSpace);
            EXPECT_TRUE(ours == SamplesOfRows(c, rows));
            TIFF* tif = TIFFOpen(path.c_str(), "r");
            ASSERT_NE(tif, nullptr);
            uint16_t photometric = 0, stored = 0, inkSet = 0;
            TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
            TIFFGetField(tif, TIFFTAG_COMPRESSION, &stored);
            EXPECT_EQ(photometric, c.photometric);
            EXPECT_EQ(stored, compression);
            float x = 0, y = 0;
            TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x);
            TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y);
            // WriteDescriptor gives different values for the two directions, so swapped resolution
            // tags would show here. Both are whole numbers a float holds exactly, so plain
            // equality is enough.
            EXPECT_EQ(x, 300.0f);
            EXPECT_EQ(y, 150.0f);
            // TIFFGetField answers 1 only when the directory holds the tag, so this also proves
            // that InkSet was written and is not a default.
            if (c.colorSpace == color_space::kCMYK) {
                EXPECT_EQ(TIFFGetField(tif, TIFFTAG_INKSET, &inkSet), 1);
                EXPECT_EQ(inkSet, INKSET_CMYK);
            }
            // Both start empty because TIFFGetField leaves its outputs alone when the tag is
            // absent, and absence must count as zero extra channels.
            uint16_t extraCount = 0;
            uint16_t* extra = nullptr;
            TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
            // Only RGB has channels beyond its colours here: rgba8 expects 4 - 3 = 1 and rgb8
            // expects 0. The four CMYK and six HexaChrome channels are all inks, so none of them
            // may be listed as extra.
            EXPECT_EQ(extraCount, c.colorSpace == color_space::kRGB ? c.channels - 3 : 0);
            TIFFClose(tif);
        }
    }
}

// Writes one image twice, from interleaved rows and from three separate planes, and expects the
// same file to the last byte. The memory layout of the input must therefore leave no trace in the
// output.
TEST(TiffWriter, PlanarLinesWriteTheInterleavedFile) {
    TestInstance kro;
    const WriteCase c = {"rgb16", color_space::kRGB, 3, 16, 0, 2, 29, 33};
    std::vector<uint8_t> rows = KnownRows(c);
    std::string interleaved = kro.Folder() / "interleaved.tif";
    ASSERT_EQ(WriteOurs(kro, interleaved, c, rows, 5), 0);
    // The same pixels in three planes.
    std::vector<std::vector<uint8_t>> planes(3,
                                             std::vector<uint8_t>(size_t(2 * c.width * c.height)));
    for (size_t p = 0; p < size_t(c.width) * c.height; ++p)
        for (size_t ch = 0; ch < 3; ++ch) {
            // An interleaved pixel takes 6 bytes and a plane's sample 2. For pixel 2, channel 1,
            // bytes 14 and 15 go to bytes 4 and 5 of plane 1. The two bytes keep their order, so
            // the sample value does not change.
            planes[ch][2 * p] = rows[6 * p + 2 * ch];
            planes[ch][2 * p + 1] = rows[6 * p + 2 * ch + 1];
        }
    ImageBufferDescriptor d = WriteDescriptor(c);
    d.planar = 1;
    for (int32_t ch = 0; ch < 3; ++ch) {
        // Each plane has its own start, 2 bytes from pixel to pixel and 2 * 29 = 58 bytes from
        // line to line.
        d.channel[ch] = {nullptr, planes[size_t(ch)].data(), 16, 2, 2 * c.width};
        // WriteDescriptor set the offsets 0, 2 and 4 for interleaved samples. They must go back to
        // 0, since every plane begins with its own channel's sample.
        d.channelOffset[ch] = 0;
    }
    std::string planar = kro.Folder() / "planar.tif";
    ImageFile file{};
    ASSERT_EQ(kro->OpenImageWrite(planar.c_str(), &d, 0, &file), 0);
    ASSERT_EQ(kro->SetTiffTag(&file, 259, nullptr, 5), 0);
    // The 33 rows go in blocks of 10, 10, 10 and 3, while WriteOurs used blocks of 7. The byte
    // comparison below thus also shows that the block size has no effect on the file.
    for (int32_t y = 0; y < c.height; y += 10) {
        ImageBufferDescriptor lines = d;
        lines.regionY = y;
        lines.regionHeight = std::min(10, c.height - y);
        for (int32_t ch = 0; ch < 3; ++ch)
            lines.channel[ch].data = planes[size_t(ch)].data() + 2 * c.width * y;
        ASSERT_EQ(kro->WriteImageLines(&file, &lines), 0);
    }
    ASSERT_EQ(kro->CloseImageWrite(&file, &d), 0);
    EXPECT_EQ(FileBytes(planar), FileBytes(interleaved));
}

// Checks the file's structure on its raw bytes first, then the strips through libtiff. No
// compression is used, so all sizes and offsets can be worked out by hand.
TEST(TiffWriter, RgbHundredSquareLayoutAndDirectoryOrder) {
    TestInstance kro;
    const WriteCase c = {"rgb8", color_space::kRGB, 3, 8, 0, 2, 100, 100};
    std::string path = kro.Folder() / "layout.tif";
    // Blocks of 13 rows do not line up with strips of 27: the third block holds rows 26 to 38 and
    // crosses from the first strip into the second, so the writer has to split it.
    ASSERT_EQ(WriteOurs(kro, path, c, KnownRows(c), 1, 13), 0);
    std::vector<uint8_t> b = FileBytes(path);
    ASSERT_GE(b.size(), 8u);
    EXPECT_EQ(b[0], 'I');
    EXPECT_EQ(b[1], 'I');
    EXPECT_EQ(Le16(b, 2), 42);
    uint32_t directory = Le32(b, 4);
    // TIFF wants a directory to begin on an even offset.
    EXPECT_EQ(directory % 2, 0u);
    // The header takes 8 bytes and the pixels 100 * 100 * 3 = 30000, so a directory at or after
    // 30008 lies behind all strip data.
    EXPECT_GE(directory, 8u + 30000u);
    uint16_t count = Le16(b, directory);
    std::vector<uint16_t> tags;
    // A directory is a two-byte count followed by entries of 12 bytes, each beginning with its tag
    // number. Entry i therefore starts at directory + 2 + 12 * i.
    for (uint16_t i = 0; i < count; ++i)
        tags.push_back(Le16(b, directory + 2 + 12 * i));
    // TIFF requires the entries in ascending tag order, so the sequence is compared and not just
    // the set. A tag the writer starts to add by default has to be added here in its place.
    const std::vector<uint16_t> want = {254, 256, 257, 258, 259, 262, 273, 274,
                                        277, 278, 279, 282, 283, 284, 305};
    EXPECT_EQ(tags, want);
    // The four bytes after the last entry hold the offset of the next directory; zero ends the
    // chain, so the file has one image.
    EXPECT_EQ(Le32(b, directory + 2 + 12 * count), 0u);

    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t rowsPerStrip = 0;
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // 27 rows of 300 bytes make a strip of 8100 bytes, where a 28th row would make it 8400. 100
    // rows then need four strips, as the next check expects.
    EXPECT_EQ(rowsPerStrip, 27u);
    ASSERT_EQ(TIFFNumberOfStrips(tif), 4u);
    // libtiff hands out pointers to its own arrays, so they are used only before TIFFClose.
    uint64_t* counts = nullptr;
    uint64_t* offsets = nullptr;
    TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
    TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets);
    // Three full strips hold 81 rows, which leaves 19 for the last one.
    const uint64_t rows[4] = {27, 27, 27, 19};
    // The strips must follow the 8 byte header without gaps: offsets 8, 8108, 16208 and 24308.
    uint64_t at = 8;
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(counts[s], rows[s] * 300);
        EXPECT_EQ(offsets[s], at);
        at += counts[s];
    }
    TIFFClose(tif);
}

TEST(TiffWriter, HexaChromeCarriesItsInkTags) {
    TestInstance kro;
    // The kind is taken by its position in the table, so the name is asserted next: an entry
    // inserted before it would otherwise make the test run on another kind.
    const WriteCase& c = WriteCases()[13];
    ASSERT_EQ(std::string(c.name), "hexachrome8");
    std::string path = kro.Folder() / "hexa.tif";
    ASSERT_EQ(WriteOurs(kro, path, c, KnownRows(c), 1), 0);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint16_t inkSet = 0, inks = 0;
    char* names = nullptr;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_INKSET, &inkSet), 1);
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_NUMBEROFINKS, &inks), 1);
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_INKNAMES, &names), 1);
    EXPECT_EQ(inkSet, INKSET_MULTIINK);
    EXPECT_EQ(inks, 6);
    ASSERT_NE(names, nullptr);
    // The ink names are one block with a NUL after each name, so the length has to be given: 5 + 8
    // + 7 + 6 + 7 + 6 = 39. Without it the string would end after the first name.
    EXPECT_EQ(std::string(names, 39),
              std::string("Cyan\0Magenta\0Yellow\0Black\0Orange\0Green\0", 39));
    TIFFClose(tif);
}

// Writes the same bytes as kLab and as kLabPercent. The first must reach the file unchanged and
// the second with its two colour channels shifted, in both cases without touching the caller's
// rows.
TEST(TiffWriter, LabPercentIsWrittenSignedAndBuffersStayUnchanged) {
    TestInstance kro;
    for (uint32_t space : {color_space::kLab, color_space::kLabPercent}) {
        const WriteCase c = {"lab", space, 3, 8, 0, 8, 17, 9};
        std::vector<uint8_t> rows = KnownRows(c);
        const std::vector<uint8_t> before = rows;
        ImageBufferDescriptor d = WriteDescriptor(c);
        std::string path = kro.Folder() / "lab.tif";
        ImageFile file{};
        ASSERT_EQ(kro->OpenImageWrite(path.c_str(), &d, 0, &file), 0);
        ImageBufferDescriptor lines = d;
        lines.regionHeight = c.height;
        lines.channel[0].data = rows.data();
        ASSERT_EQ(kro->WriteImageLines(&file, &lines), 0);
        // Any conversion has to happen in a copy. This is checked before the close, right after
        // the call that was given the buffer.
        EXPECT_EQ(rows, before);
        ASSERT_EQ(kro->CloseImageWrite(&file, &d), 0);
        std::vector<uint8_t> expected = before;
        if (space == color_space::kLabPercent) {
            // Flipping the top bit moves an unsigned value centred on 128 to a signed byte centred
            // on 0: 0x80 becomes 0x00, 0x00 becomes 0x80 (-128) and 0xFF becomes 0x7F (127). The
            // first byte of each pixel, the lightness, stays as it is.
            for (size_t p = 0; p + 2 < expected.size(); p += 3) {
                expected[p + 1] ^= 0x80;
                expected[p + 2] ^= 0x80;
            }
        }
        EXPECT_EQ(LibtiffRows(path), expected);
    }
}

TEST(TiffWriter, RefusedOpensAndRows) {
    TestInstance kro;
    std::string path = kro.Folder() / "refused.tif";
    // A descriptor the open must turn down and the error it must leave. WriteDescriptor does not
    // use the photometric value, so that field has no part in the refusal.
    struct Refusal {
        WriteCase c;
        int32_t code;
    };
    const Refusal refusals[] = {
        {{"lab16", color_space::kLab, 3, 16, 0, 8, 5, 5}, kKroErrorLayoutUnsupported},
        {{"labpct16", color_space::kLabPercent, 3, 16, 0, 8, 5, 5}, kKroErrorLayoutUnsupported},
        {{"rgb_two", color_space::kRGB, 2, 8, 0, 2, 5, 5}, kKroErrorLayoutUnsupported},
        // Depths whose samples fill no whole bytes would be stored as a reader cannot unpack.
        {{"rgb12", color_space::kRGB, 3, 12, 0, 2, 5, 5}, kKroErrorLayoutUnsupported},
        {{"gray4", color_space::kGray, 1, 4, 0, 1, 5, 5}, kKroErrorLayoutUnsupported},
        {{"empty", color_space::kRGB, 3, 8, 0, 2, 0, 5}, kKroErrorBadArgument},
    };
    for (const Refusal& r : refusals) {
        ImageBufferDescriptor d = WriteDescriptor(r.c);
        ImageFile file{};
        EXPECT_EQ(kro->OpenImageWrite(path.c_str(), &d, 0, &file), 1) << r.c.name;
        EXPECT_EQ(kro->GetLastError(), r.code) << r.c.name;
        // A refused open must leave nothing on disk. All cases share the path, so a file left by
        // one would also fail the ones after it.
        EXPECT_FALSE(std::filesystem::exists(path)) << r.c.name;
    }
    // Rows past the image: 7; the file then closes complete.
    const WriteCase c = {"gray8", color_space::kGray, 1, 8, 0, 1, 8, 4};
    // Five rows of 8 bytes for an image that is only four rows high.
    std::vector<uint8_t> rows(8 * 5, 9);
    ImageBufferDescriptor d = WriteDescriptor(c);
    ImageFile file{};
    ASSERT_EQ(kro->OpenImageWrite(path.c_str(), &d, 0, &file), 0);
    ImageBufferDescriptor lines = d;
    lines.regionHeight = 5;
    lines.channel[0].data = rows.data();
    EXPECT_EQ(kro->WriteImageLines(&file, &lines), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorWriteFailed);
    EXPECT_EQ(kro->CloseImageWrite(&file, &d), 0);
    // The failing call still stored the rows that fit: 8 * 4 = 32 bytes come back. An error from
    // WriteImageLines thus does not mean that nothing was written.
    EXPECT_EQ(LibtiffRows(path), std::vector<uint8_t>(32, 9));
    // A line stride shorter than a row: 13.
    ASSERT_EQ(kro->OpenImageWrite(path.c_str(), &d, 0, &file), 0);
    lines.regionHeight = 1;
    // A row of 8 pixels takes 8 bytes, so a stride of 7 would make the lines overlap.
    lines.channel[0].lineStride = 7;
    EXPECT_EQ(kro->WriteImageLines(&file, &lines), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    // The only block was refused, so none of the four rows is in the file and the close has to
    // fail.
    EXPECT_EQ(kro->CloseImageWrite(&file, &d), 1);
}

// A file short of rows must never stay behind looking finished: the close answers an error and
// deletes it.
TEST(TiffWriter, IncompleteFileFailsToCloseAndIsRemoved) {
    TestInstance kro;
    const WriteCase c = {"rgb8", color_space::kRGB, 3, 8, 0, 2, 100, 100};
    std::vector<uint8_t> rows = KnownRows(c);
    // No row at all, a stop in the middle of the image, and a single missing row.
    for (int32_t written : {0, 50, 99}) {
        std::string path = kro.Folder() / "half.tif";
        ImageBufferDescriptor d = WriteDescriptor(c);
        ImageFile file{};
        ASSERT_EQ(kro->OpenImageWrite(path.c_str(), &d, 0, &file), 0);
        ImageBufferDescriptor lines = d;
        lines.regionHeight = written;
        lines.channel[0].data = rows.data();
        // A block of zero rows is accepted as a call that does nothing, so in the first round the
        // lack of rows is reported only by the close.
        ASSERT_EQ(kro->WriteImageLines(&file, &lines), 0);
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(kro->CloseImageWrite(&file, &d), 1);
        EXPECT_EQ(kro->GetLastError(), kKroErrorNoDataBlock);
        EXPECT_FALSE(std::filesystem::exists(path)) << written;
    }
}

// Sets a profile and an artist in one file, copies both to a second through the interface, and
// reads the second with libtiff. The refused calls in between must leave both files usable, since
// both are still written to the end.
TEST(TiffWriter, SetAndCopyTags) {
    TestInstance kro;
    const WriteCase c = {"rgb8", color_space::kRGB, 3, 8, 0, 2, 6, 5};
    std::vector<uint8_t> rows = KnownRows(c);
    std::vector<uint8_t> profile(1001);
    for (size_t i = 0; i < profile.size(); ++i)
        profile[i] = uint8_t(i * 7);
    const char artist[] = "Someone";
    // An input file with a profile and an artist, made by our writer.
    std::string input = kro.Folder() / "in.tif";
    {
        ImageBufferDescriptor d = WriteDescriptor(c);
        ImageFile file{};
        ASSERT_EQ(kro->OpenImageWrite(input.c_str(), &d, 0, &file), 0);
        EXPECT_EQ(kro->SetTiffTag(&file, 34675, profile.data(), int32_t(profile.size())), 0);
        // The size includes the closing NUL, 8 bytes for 7 letters, because TIFF counts the NUL in
        // a text value.
        EXPECT_EQ(kro->SetTiffTag(&file, 315, artist, int32_t(sizeof artist)), 0);
        EXPECT_EQ(kro->SetTiffTag(&file, 12345, artist, 1), 1);
        EXPECT_EQ(kro->GetLastError(), kKroErrorUnknownTiffTag);
        ImageBufferDescriptor lines = d;
        lines.regionHeight = c.height;
        lines.channel[0].data = rows.data();
        ASSERT_EQ(kro->WriteImageLines(&file, &lines), 0);
        ASSERT_EQ(kro->CloseImageWrite(&file, &d), 0);
    }
    ImageFile in{};
    ImageBufferDescriptor inDescriptor{};
    ASSERT_EQ(kro->OpenImageRead(input.c_str(), &inDescriptor, 0, &in), 0);
    std::string output = kro.Folder() / "copy.tif";
    ImageBufferDescriptor d = WriteDescriptor(c);
    ImageFile out{};
    ASSERT_EQ(kro->OpenImageWrite(output.c_str(), &d, 0, &out), 0);
    EXPECT_EQ(kro->CopyTiffTag(&in, &out, 34675), 0);
    EXPECT_EQ(kro->CopyTiffTag(&in, &out, 315), 0);
    EXPECT_EQ(kro->CopyTiffTag(&in, &out, 12345), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorUnknownTiffTag);
    // This tag is known but the input has no value for it, which gives an error of its own,
    // distinct from the one for an unknown tag.
    EXPECT_EQ(kro->CopyTiffTag(&in, &out, 270), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorTiffTagNoValue);
    // A record of another format is refused as GetTiffTag refuses it.
    ImageFile other{};
    other.format = 2;
    // The state is that of the open input, so the format alone is what sets this record apart.
    other.state = in.state;
    EXPECT_EQ(kro->CopyTiffTag(&other, &out, 34675), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    EXPECT_EQ(kro->SetTiffTag(&other, 315, artist, 1), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    ImageBufferDescriptor lines = d;
    lines.regionHeight = c.height;
    lines.channel[0].data = rows.data();
    ASSERT_EQ(kro->WriteImageLines(&out, &lines), 0);
    ASSERT_EQ(kro->CloseImageWrite(&out, &d), 0);
    // The input stays open until the output is closed, so the copied values are needed from it at
    // no later point.
    EXPECT_EQ(kro->CloseImageRead(&in, &inDescriptor), 0);

    TIFF* tif = TIFFOpen(output.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint32_t length = 0;
    void* data = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_ICCPROFILE, &length, &data), 1);
    // The bytes belong to libtiff and are compared before TIFFClose releases them.
    EXPECT_EQ(
        std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length),
        profile);
    char* who = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_ARTIST, &who), 1);
    EXPECT_STREQ(who, artist);
    TIFFClose(tif);
}

// The tags the strip layout was derived from, PhotometricInterpretation, and Compression once
// rows are coded, stay as the writer set them: setting or copying one answers 8 and the file
// reads back exactly in libtiff and in our reader.
TEST(TiffWriter, WriterOwnedTagsAreRefusedAndTheFileStaysWhole) {
    TestInstance kro;
    const WriteCase c = {"rgb8", color_space::kRGB, 3, 8, 0, 2, 61, 47};
    const std::vector<uint8_t> rows = KnownRows(c);
    // A donor file whose layout tags differ from the output's in every value.
    std::string donor = kro.Folder() / "donor.tif";
    const WriteCase other = {"gray16", color_space::kGray, 1, 16, 0, 1, 50, 3};
    ASSERT_EQ(WriteOurs(kro, donor, other, KnownRows(other), 32773), 0);
    ImageFile in{};
    ImageBufferDescriptor inDescriptor{};
    ASSERT_EQ(kro->OpenImageRead(donor.c_str(), &inDescriptor, 0, &in), 0);
    // The value is used only when the tag is set; when it is copied, the donor's own value is
    // offered instead.
    struct Case {
        uint32_t tag;
        uint32_t value;
        bool afterFirstRow; // refused only once a row is written
    };
    const Case cases[] = {{256, 50, false},   {257, 9, false}, {258, 16, false}, {273, 8, false},
                          {277, 1, false},    {278, 7, false}, {279, 99, false}, {284, 2, false},
                          {259, 32773, true}, {262, 1, false}};
    for (const Case& t : cases) {
        for (bool copy : {false, true}) {
            SCOPED_TRACE(std::to_string(t.tag) + (copy ? " copied" : " set"));
            std::string path = kro.Folder() / "owned.tif";
            ImageBufferDescriptor d = WriteDescriptor(c);
            ImageFile file{};
            ASSERT_EQ(kro->OpenImageWrite(path.c_str(), &d, 0, &file), 0);
            // Tries the change in the form of this round. Compression goes with null values and
            // the number itself in the last argument; the other tags pass a pointer to one 32 bit
            // value and a count of 1.
            auto change = [&] {
                if (copy) return kro->CopyTiffTag(&in, &file, int32_t(t.tag));
                const uint32_t value = t.value;
                return t.tag == 259 ? kro->SetTiffTag(&file, 259, nullptr, int32_t(value))
                                    : kro->SetTiffTag(&file, int32_t(t.tag), &value, 1);
            };
            ImageBufferDescriptor lines = d;
            lines.regionHeight = 1;
            lines.channel[0].data = const_cast<uint8_t*>(rows.data());
            // Compression may still be chosen before the first row, as WriteOurs does, so one row
            // has to be written before a refusal can be expected.
            if (t.afterFirstRow) {
                ASSERT_EQ(kro->WriteImageLines(&file, &lines), 0);
            }
            EXPECT_EQ(change(), 1);
            EXPECT_EQ(kro->GetLastError(), kKroErrorNotSuitable);
            // Goes on after the rows already written, so that each is handed over once: 1 + 46
            // with the early row, otherwise all 47 in one block.
            lines.regionY = t.afterFirstRow ? 1 : 0;
            lines.regionHeight = c.height - lines.regionY;
            // The descriptor takes a pointer to mutable bytes, while the rows stay const as the
            // reference for the comparisons below.
            lines.channel[0].data =
                const_cast<uint8_t*>(rows.data()) + RowBytesOf(c) * lines.regionY;
            ASSERT_EQ(kro->WriteImageLines(&file, &lines), 0);
            ASSERT_EQ(kro->CloseImageWrite(&file, &d), 0);
            EXPECT_EQ(LibtiffRows(path), rows);
            Samples back;
            ImageBufferDescriptor opened{};
            ASSERT_EQ(ReadImage(path, 0, &back, &opened, 0), 0);
            EXPECT_EQ(back.values, SamplesOfRows(c, rows).values);
        }
    }
    // The donor is closed only here, because every copying round reads from it.
    EXPECT_EQ(kro->CloseImageRead(&in, &inDescriptor), 0);
}

// How the strips are coded is the writer's to do: Compression codes it lacks, and Predictor or
// FillOrder other than 1, are refused when set (17) and the file is written whole as before;
// those it does are written, as libtiff reads the directory.
TEST(TiffWriter, StripCodingItCannotDoIsRefusedAtTheSet) {
    TestInstance kro;
    const WriteCase c = {"rgb8", color_space::kRGB, 3, 8, 0, 2, 61, 47};
    const std::vector<uint8_t> rows = KnownRows(c);
    struct Case {
        uint32_t tag;
        uint32_t value;
        int32_t code; // 0 when taken
    };
    const Case cases[] = {
        {259, 0, kKroErrorLayoutUnsupported},
        {259, 2, kKroErrorLayoutUnsupported},
        {259, 7, kKroErrorLayoutUnsupported},
        {259, 8, kKroErrorLayoutUnsupported},
        {259, 99, kKroErrorLayoutUnsupported},
        {259, 32946, kKroErrorLayoutUnsupported},
        {317, 2, kKroErrorLayoutUnsupported},
        {317, 3, kKroErrorLayoutUnsupported},
        {266, 2, kKroErrorLayoutUnsupported},
        {259, 5, 0},
        {259, 32773, 0},
        {317, 1, 0},
        {266, 1, 0},
    };
    for (const Case& t : cases) {
        // Both ways of giving a number must be judged alike: in the last argument with null
        // values, or behind a pointer with a count of 1.
        for (bool nullForm : {true, false}) {
            SCOPED_TRACE(std::to_string(t.tag) + " = " + std::to_string(t.value) +
                         (nullForm ? " (null values)" : ""));
            std::string path = kro.Folder() / "coded.tif";
            ImageBufferDescriptor d = WriteDescriptor(c);
            ImageFile file{};
            ASSERT_EQ(kro->OpenImageWrite(path.c_str(), &d, 0, &file), 0);
            // The pointer form hands these tags over as 16 bit values; the largest in the table,
            // 32946, still fits.
            const auto value = uint16_t(t.value);
            const int32_t answer =
                nullForm ? kro->SetTiffTag(&file, int32_t(t.tag), nullptr, int32_t(t.value))
                         : kro->SetTiffTag(&file, int32_t(t.tag), &value, 1);
            EXPECT_EQ(answer, t.code == 0 ? 0 : 1);
            if (t.code != 0) {
                EXPECT_EQ(kro->GetLastError(), t.code);
            }
            ImageBufferDescriptor lines = d;
            lines.regionHeight = c.height;
            lines.channel[0].data = const_cast<uint8_t*>(rows.data());
            // A refused set must not spoil the open file, so the rows are written and the close
            // succeeds in every case.
            ASSERT_EQ(kro->WriteImageLines(&file, &lines), 0) << kro->GetLastError();
            ASSERT_EQ(kro->CloseImageWrite(&file, &d), 0) << kro->GetLastError();
            EXPECT_EQ(LibtiffRows(path), rows);
            TIFF* tif = TIFFOpen(path.c_str(), "r");
            ASSERT_NE(tif, nullptr);
            uint16_t compression = 0;
            ASSERT_EQ(TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression), 1);
            // Only an accepted Compression changes the stored code: 259 = 5 stores 5, while a
            // refused 259 = 8 and any case of another tag leave 1, uncompressed.
            EXPECT_EQ(compression, t.tag == 259 && t.code == 0 ? t.value : 1u);
            TIFFClose(tif);
            if (t.tag != 259) {
                // Set to 1, the tag is in the directory with that value; refused, it is not.
                const std::vector<uint8_t> b = FileBytes(path);
                const uint32_t directory = Le32(b, 4);
                // No 16 bit value can be -1, so it marks a tag that is not in the directory. The
                // raw entries are searched because an absent tag and a stored default of 1 must be
                // told apart.
                int32_t stored = -1;
                for (uint16_t i = 0; i < Le16(b, directory); ++i) {
                    const uint32_t entry = directory + 2 + 12 * i;
                    // The value field begins 8 bytes into an entry, after tag, type and count. A
                    // single 16 bit value sits in its first two bytes.
                    if (Le16(b, entry) == t.tag) stored = Le16(b, entry + 8);
                }
                EXPECT_EQ(stored, t.code == 0 ? 1 : -1);
            }
        }
    }
}

} // namespace
} // namespace kro::test

namespace kro::test {
namespace {

// ExtraSamples says what the channels after the colours are: written as set (associated or
// unassociated alpha), as libtiff reads it and our reader answers it; one value per extra
// channel, each 0, 1 or 2, or the set is refused with its cause; unspecified when not set.
TEST(TiffWriter, ExtraSamplesAreWrittenAsSet) {
    TestInstance kro;
    // Four channels with three colours leave one extra channel, so exactly one value is the right
    // count.
    const WriteCase c = {"rgba8", color_space::kRGB, 4, 8, 0, 2, 9, 5};
    std::vector<uint8_t> rows = KnownRows(c);
    const struct {
        const char* name;
        std::vector<uint16_t> values; // empty: not set
        Refusal refusal;              // kUnnamed: accepted
        uint16_t written;
    } cases[] = {
        {"unset", {}, Refusal::kUnnamed, 0},
        {"associated", {1}, Refusal::kUnnamed, 1},
        {"unassociated", {2}, Refusal::kUnnamed, 2},
        {"two for one channel", {2, 2}, Refusal::kTiffExtraSamplesCount, 0},
        {"no such kind", {3}, Refusal::kTiffExtraSamplesKind, 0},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        const std::string path = kro.Folder() / "extra.tif";
        ImageBufferDescriptor d = WriteDescriptor(c);
        ImageFile file{};
        ASSERT_EQ(kro->OpenImageWrite(path.c_str(), &d, 0, &file), 0);
        if (!t.values.empty()) {
            const int32_t set =
                kro->SetTiffTag(&file, 338, t.values.data(), int32_t(t.values.size()));
            EXPECT_EQ(set, t.refusal == Refusal::kUnnamed ? 0 : 1);
            if (set != 0) {
                EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
                // Both refusals give the same error code; the cause kept in the library context is
                // what tells a wrong count from a wrong kind.
                EXPECT_EQ(LastRefusal(InstanceLibraryHandle(&*kro)->context), t.refusal);
            }
        }
        ImageBufferDescriptor lines = d;
        lines.regionHeight = c.height;
        lines.channel[0].data = rows.data();
        ASSERT_EQ(kro->WriteImageLines(&file, &lines), 0);
        ASSERT_EQ(kro->CloseImageWrite(&file, &d), 0);
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint16_t count = 0;
        uint16_t* kinds = nullptr;
        // The tag must be there in every case. When the set was left out or refused, the writer
        // fills in 0, unspecified.
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds), 1);
        // Asserted, not just expected, because the next line reads the first element.
        ASSERT_EQ(count, 1);
        EXPECT_EQ(kinds[0], t.written);
        TIFFClose(tif);
        // Our reader answers the tag, so that a copy can carry it.
        ImageFile in{};
        ImageBufferDescriptor opened{};
        ASSERT_EQ(kro->OpenImageRead(path.c_str(), &opened, 0, &in), 0);
        const void* values = nullptr;
        int32_t n = 0, type = 0;
        ASSERT_EQ(kro->GetTiffTag(&in, 338, &values, &n, &type), 0);
        ASSERT_EQ(n, 1);
        // The test neither allocates nor frees this memory, so it reads the value while the input
        // is still open.
        EXPECT_EQ(*static_cast<const uint16_t*>(values), t.written);
        EXPECT_EQ(kro->CloseImageRead(&in, &opened), 0);
    }
}

} // namespace
} // namespace kro::test
