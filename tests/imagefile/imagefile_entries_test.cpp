// The image file operations through the interface: format words, refused formats, cancelling,
// closes, sub-images, tag queries and the embedded-profile flag.
#include <gtest/gtest.h>
#include <tiffio.h>

#include "byte_file.h"
#include "instance.h"

namespace kro {
namespace {

// A small RGB TIFF from libtiff, with an ICC profile tag when `profile` is not empty.
void WriteRgbTiff(const std::string& path, const std::vector<uint8_t>& profile) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    // In a helper a failed ASSERT leaves only the helper; the calling test goes on.
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3);
    // libtiff takes this tag as a count and a pointer through variable arguments, so the count
    // needs its exact 32-bit type; a size_t could be passed wider.
    if (!profile.empty())
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(profile.size()), profile.data());
    // Four pixels of three bytes; the same row is written three times, so a byte's value is its
    // place in the row plus one.
    uint8_t row[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (uint32_t y = 0; y < 3; ++y)
        TIFFWriteScanline(tif, row, y, 0);
    TIFFClose(tif);
}

// Answering 1 at every call stops a read before its first row.
int32_t Cancel(void*) {
    return 1;
}

TEST(ImageFileEntries, FormatWords) {
    test::TestInstance kro;
    ASSERT_TRUE(kro);
    const uint32_t words[] = {0x4773f01, 0x4553e01, 0x10501, 0x252f01, 0x753801, 0x1610e01};
    for (int32_t format = 0; format < 6; ++format) {
        uint32_t info = 0;
        EXPECT_EQ(kro->GetFormatInfo(format, &info), 0);
        EXPECT_EQ(info, words[format]);
    }
    // 7 is none of the words above, so the check after both refusals shows whether either wrote to
    // it.
    uint32_t info = 7;
    EXPECT_EQ(kro->GetFormatInfo(64, &info), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorNoFormatDriver);
    // A number that is no format is a wrong argument.
    EXPECT_EQ(kro->GetFormatInfo(7, &info), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    // A refusal leaves the word as it was.
    EXPECT_EQ(info, 7u);
    EXPECT_EQ(kro->CallReservedImageFunction(1, 2, 3, 4, 5, 6, 7), 0);
}

TEST(ImageFileEntries, FormatsWithoutADriverAnswer35) {
    test::TestInstance kro;
    std::string path = kro.Folder() / "rgb.tif";
    WriteRgbTiff(path, {});
    // The path holds a TIFF just written, so these refusals come from the format number and not
    // from the file.
    for (int32_t format : {6, 63, 64, 65, 66, 67}) {
        ImageFile file{};
        ImageBufferDescriptor d{};
        EXPECT_EQ(kro->OpenImageRead(path.c_str(), &d, format, &file), 1);
        EXPECT_EQ(kro->GetLastError(), kKroErrorNoFormatDriver) << format;
        EXPECT_EQ(kro->OpenImageWrite(path.c_str(), &d, format, &file), 1);
        EXPECT_EQ(kro->GetLastError(), kKroErrorNoFormatDriver) << format;
        // A record no open filled is no open file, whatever format it names.
        file.format = format;
        EXPECT_EQ(kro->ReadImageLines(&file, &d), 1);
        EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument) << format;
    }
    // TIFF writing has its driver: an empty descriptor is refused by it, not by the front end.
    ImageFile file{};
    ImageBufferDescriptor d{};
    EXPECT_EQ(kro->OpenImageWrite((kro.Folder() / "out.tif").c_str(), &d, 0, &file), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
}

TEST(ImageFileEntries, ReadCancelCloseTwiceAndSubImages) {
    test::TestInstance kro;
    std::string path = kro.Folder() / "rgb.tif";
    WriteRgbTiff(path, {});
    int32_t format = -1;
    ASSERT_EQ(kro->IdentifyImageFile(path.c_str(), &format), 0);
    EXPECT_EQ(format, 0);
    ImageBufferDescriptor probe{};
    ASSERT_EQ(kro->ProbeImageFile(path.c_str(), &probe), 0);
    EXPECT_EQ(probe.fullWidth, 4);
    EXPECT_EQ(probe.channelCount, 3);

    ImageFile file{};
    ImageBufferDescriptor d{};
    ASSERT_EQ(kro->OpenImageRead(path.c_str(), &d, 0, &file), 0);
    int16_t count = 0;
    EXPECT_EQ(kro->CountSubImages(&file, &count), 0);
    EXPECT_EQ(count, 1);
    // Starts at 5 so that the 0 expected below must have been written: with a single image the
    // call succeeds but reports no step.
    int16_t stepped = 5;
    ImageFile output{};
    EXPECT_EQ(kro->NextSubImage(&file, &output, &d, &d, &stepped), 0);
    EXPECT_EQ(stepped, 0);
    // Any non-null pointer would do; it is there to show that OpenSubImage clears the state. The
    // call answers 0 although the file has one image and 3 is asked for.
    output.state = &output;
    EXPECT_EQ(kro->OpenSubImage(&file, &output, 3), 0);
    EXPECT_EQ(output.state, nullptr);

    // The height has to be set before the lines are allocated: three rows of 4 x 3 bytes make the
    // 36 bytes filled below.
    d.regionHeight = 3;
    ASSERT_EQ(kro->AllocImageLines(&d), 0);
    // Set without naming an object and after the file was opened, yet the next read on that file
    // obeys it.
    kro311::SetAttributes(*kro, nullptr, kKroKeyCancelCallback, &Cancel);
    std::fill(d.channel[0].data, d.channel[0].data + 36, 0xEE);
    EXPECT_EQ(kro->ReadImageLines(&file, &d), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorCancelled);
    EXPECT_EQ(d.channel[0].data[0], 0xEE); // no row was read
    // The variable gives the null the callback's own type, which a bare nullptr argument would not
    // have.
    KROCancelCallback none = nullptr;
    kro311::SetAttributes(*kro, nullptr, kKroKeyCancelCallback, none);
    // A cancelled read leaves the record usable: the same file and lines now read in full.
    ASSERT_EQ(kro->ReadImageLines(&file, &d), 0);
    // Row 1 starts at byte 12, and byte 5 in it is the third channel of the second pixel, written
    // as 6.
    EXPECT_EQ(d.channel[0].data[12 + 5], 6);
    EXPECT_EQ(kro->FreeImageLines(&d), 0);

    EXPECT_EQ(kro->CloseImageRead(&file, &d), 0);
    EXPECT_EQ(kro->CloseImageRead(&file, &d), 1); // no state left to free twice
    EXPECT_EQ(kro->GetLastError(), kKroErrorNoDataBlock);
}

TEST(ImageFileEntries, TagQueriesAndTheEmbeddedProfileFlag) {
    test::TestInstance kro;
    std::string plain = kro.Folder() / "plain.tif";
    std::string tagged = kro.Folder() / "tagged.tif";
    WriteRgbTiff(plain, {});
    std::vector<uint8_t> profile(200);
    // With 200 entries no byte value repeats, so a shifted or shortened copy cannot pass the
    // comparison below. The bytes form no real profile, and the flag is expected to be 1 all the
    // same.
    for (size_t i = 0; i < profile.size(); ++i)
        profile[i] = uint8_t(i);
    WriteRgbTiff(tagged, profile);
    int32_t flag = -1;
    EXPECT_EQ(kro->HasEmbeddedProfile(plain.c_str(), &flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(kro->HasEmbeddedProfile(tagged.c_str(), &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(kro->HasEmbeddedProfile((kro.Folder() / "missing.tif").c_str(), &flag), 1);

    ImageFile file{};
    ImageBufferDescriptor d{};
    ASSERT_EQ(kro->OpenImageRead(tagged.c_str(), &d, 0, &file), 0);
    const void* values = nullptr;
    int32_t count = 0, type = 0;
    // 34675 is the ICC profile tag, and type 7 is TIFF's type for undefined bytes, so the count is
    // in bytes.
    EXPECT_EQ(kro->GetTiffTag(&file, 34675, &values, &count, &type), 0);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(count, 200);
    EXPECT_EQ(type, 7);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t*>(values),
                                   static_cast<const uint8_t*>(values) + 200),
              profile);
    // A tag the file lacks is no failure by the return value: the call answers 0, sets the pointer
    // to null and leaves the reason as the last error. A caller has to test the pointer before
    // using it.
    EXPECT_EQ(kro->GetTiffTag(&file, 12345, &values, &count, &type), 0);
    EXPECT_EQ(values, nullptr);
    EXPECT_EQ(kro->GetLastError(), kKroErrorUnknownTiffTag);
    // A record of another format is no TIFF state.
    file.format = 2;
    EXPECT_EQ(kro->GetTiffTag(&file, 34675, &values, &count, &type), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorBadArgument);
    // The true format goes back first, so that the close treats the state as the TIFF state it is.
    file.format = 0;
    EXPECT_EQ(kro->CloseImageRead(&file, &d), 0);
}

} // namespace
} // namespace kro

namespace kro {
namespace {

// Sun raster through the interface both ways: open for writing, lines, close, then read back.
TEST(ImageFileEntries, SunRasterWrittenAndReadThroughTheInterface) {
    test::TestInstance kro;
    const std::string path = kro.Folder() / "rgb.ras";
    ImageBufferDescriptor d{};
    d.fullWidth = 3;
    d.fullHeight = 2;
    d.channelCount = 3;
    // Three pixels of three bytes make a 9-byte row. The data pointer stays null because the open
    // needs only the layout.
    d.channel[0] = {nullptr, nullptr, 8, 3, 9};
    for (int32_t c = 0; c < 3; ++c)
        d.channelOffset[c] = c;
    // All 18 values differ, so swapped channels, pixels or rows would show.
    std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    ImageFile file{};
    ASSERT_EQ(kro->OpenImageWrite(path.c_str(), &d, 2, &file), 0) << kro->GetLastError();
    // The copy carries the pixel pointer and the row count, and d stays as it was for the close.
    ImageBufferDescriptor lines = d;
    lines.channel[0].data = pixels.data();
    lines.regionHeight = 2;
    ASSERT_EQ(kro->WriteImageLines(&file, &lines), 0) << kro->GetLastError();
    ASSERT_EQ(kro->CloseImageWrite(&file, &d), 0) << kro->GetLastError();
    // A second close has nothing left to close.
    EXPECT_EQ(kro->CloseImageWrite(&file, &d), 1);

    ImageFile in{};
    ImageBufferDescriptor r{};
    ASSERT_EQ(kro->OpenImageRead(path.c_str(), &r, 2, &in), 0) << kro->GetLastError();
    ASSERT_EQ(r.fullWidth, 3);
    ASSERT_EQ(r.fullHeight, 2);
    // Lines are read in the layout the open described (the file keeps blue, green, red).
    ASSERT_EQ(r.channelCount, 3);
    const ImageChannel& layout = r.channel[0];
    // Sized from the reader's own line stride, which need not be the 9 bytes of the written rows.
    std::vector<uint8_t> back(size_t(layout.lineStride) * 2, 0);
    ImageBufferDescriptor readLines = r;
    readLines.channel[0].data = back.data();
    readLines.regionHeight = 2;
    ASSERT_EQ(kro->ReadImageLines(&in, &readLines), 0) << kro->GetLastError();
    // Each side is indexed by its own layout, and the channel offsets find a channel wherever the
    // reader puts it. For x 1, y 1, channel 2 the written byte is 9 + 3 + 2 = 14, value 15.
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
            for (int32_t c = 0; c < 3; ++c)
                EXPECT_EQ(back[size_t(y * layout.lineStride + x * layout.pixelStride +
                                      r.channelOffset[c])],
                          pixels[size_t(y * 9 + x * 3 + c)])
                    << x << "," << y << " channel " << c;
    EXPECT_EQ(kro->CloseImageRead(&in, &r), 0);
}

} // namespace
} // namespace kro
