// Writing TIFF files through the interface in tests: a table of image kinds, their known
// samples, and libtiff's own file of the same samples to compare against.
#ifndef KRO311_TESTS_IMAGEFILE_TIFF_TIFF_WRITER_SUPPORT_H
#define KRO311_TESTS_IMAGEFILE_TIFF_TIFF_WRITER_SUPPORT_H

#include <gtest/gtest.h>
#include <tiffio.h>

#include <random>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "tests/imagefile/imagefile_support.h"
#include "tests/imagefile/instance.h"

namespace kro::test {

struct WriteCase {
    const char* name;
    uint32_t colorSpace;
    int32_t channels;
    int32_t bits;
    int32_t subtractive;
    uint16_t photometric; // what the file must say
    int32_t width;
    int32_t height;
};

// BW and Gray with both Subtractive values, RGB, RGB with a fourth channel, CMYK, Lab,
// HexaChrome; 8 and 16 bits; one strip and many.
inline const std::vector<WriteCase>& WriteCases() {
    static const std::vector<WriteCase> cases = {
        {"bw_sub", color_space::kBW, 1, 1, 1, 0, 75, 40},
        {"bw_add", color_space::kBW, 1, 1, 0, 1, 75, 900},
        {"gray8_sub", color_space::kGray, 1, 8, 1, 0, 53, 61},
        {"gray8_add", color_space::kGray, 1, 8, 0, 1, 53, 200},
        {"gray16_sub", color_space::kGray, 1, 16, 1, 0, 53, 61},
        {"gray16_add", color_space::kGray, 1, 16, 0, 1, 53, 3},
        {"rgb8", color_space::kRGB, 3, 8, 0, 2, 53, 61},
        {"rgb16", color_space::kRGB, 3, 16, 0, 2, 53, 61},
        {"rgba8", color_space::kRGB, 4, 8, 0, 2, 41, 70},
        {"rgba16", color_space::kRGB, 4, 16, 0, 2, 41, 70},
        {"cmyk8", color_space::kCMYK, 4, 8, 1, 5, 53, 61},
        {"cmyk16", color_space::kCMYK, 4, 16, 1, 5, 53, 4},
        {"lab8", color_space::kLab, 3, 8, 0, 8, 53, 61},
        {"hexachrome8", color_space::kHexaChrome, 6, 8, 1, 5, 53, 61},
        {"hexachrome16", color_space::kHexaChrome, 6, 16, 1, 5, 20, 90},
    };
    return cases;
}

constexpr int32_t kCompressions[] = {1, 32773, 5};

inline int64_t RowBytesOf(const WriteCase& c) {
    return (int64_t(c.width) * c.channels * c.bits + 7) / 8;
}

// Packed rows of known bytes with runs, so that PackBits and LZW have something to find.
inline std::vector<uint8_t> KnownRows(const WriteCase& c) {
    std::mt19937 random(uint32_t(c.width * 31 + c.height + c.bits * 7 + c.channels));
    std::vector<uint8_t> bytes(size_t(RowBytesOf(c) * c.height));
    for (size_t i = 0; i < bytes.size(); ++i) {
        uint32_t v = random();
        bytes[i] = (v & 3) == 0 ? uint8_t(v >> 8) : uint8_t(i / 23);
    }
    // Bits past the width of a bilevel row are zero, as readers give them back.
    int32_t spare = int32_t(RowBytesOf(c) * 8 - int64_t(c.width) * c.bits * c.channels);
    for (int32_t y = 0; spare > 0 && y < c.height; ++y)
        bytes[size_t(RowBytesOf(c) * (y + 1) - 1)] &= uint8_t(0xFF << spare);
    return bytes;
}

// The descriptor of the whole image, interleaved (planar for BW, as the reader describes it).
inline ImageBufferDescriptor WriteDescriptor(const WriteCase& c) {
    ImageBufferDescriptor d{};
    d.fullWidth = c.width;
    d.fullHeight = c.height;
    d.regionWidth = c.width;
    d.channelCount = c.channels;
    d.colorSpace = c.colorSpace;
    d.subtractive = c.subtractive;
    d.xResolution = 300;
    d.yResolution = 150;
    int32_t b = (c.bits + 7) / 8;
    d.planar = c.bits == 1 ? 1 : 0;
    d.channel[0] = {nullptr, nullptr, c.bits, c.bits == 1 ? 1 : b * c.channels,
                    int32_t(RowBytesOf(c))};
    for (int32_t i = 0; i < c.channels; ++i)
        d.channelOffset[i] = i * b;
    return d;
}

// Writes the rows through the interface in blocks of `block` rows with the compression set
// before the first row; answers the interface's last error of the first failing call.
inline int32_t WriteOurs(TestInstance& kro, const std::string& path, const WriteCase& c,
                         std::vector<uint8_t> rows, int32_t compression, int32_t block = 7) {
    ImageBufferDescriptor d = WriteDescriptor(c);
    ImageFile file{};
    if (kro->OpenImageWrite(path.c_str(), &d, 0, &file) != 0) return kro->GetLastError();
    if (kro->SetTiffTag(&file, 259, nullptr, compression) != 0) return kro->GetLastError();
    for (int32_t y = 0; y < c.height; y += block) {
        ImageBufferDescriptor lines = d;
        lines.regionY = y;
        lines.regionHeight = std::min(block, c.height - y);
        lines.channel[0].data = rows.data() + RowBytesOf(c) * y;
        if (kro->WriteImageLines(&file, &lines) != 0) return kro->GetLastError();
    }
    if (kro->CloseImageWrite(&file, &d) != 0) return kro->GetLastError();
    return 0;
}

// libtiff's file of the same rows, one strip, uncompressed.
inline void WriteLibtiffReference(const std::string& path, const WriteCase& c,
                                  const std::vector<uint8_t>& rows) {
    TIFF* tif = TIFFOpen(path.c_str(), "wl");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(c.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(c.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(c.bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(c.channels));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(c.height));
    if (c.colorSpace == color_space::kRGB && c.channels == 4) {
        uint16_t extra = EXTRASAMPLE_UNSPECIFIED;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (c.colorSpace == color_space::kHexaChrome) {
        TIFFSetField(tif, TIFFTAG_INKSET, uint16_t(INKSET_MULTIINK));
        TIFFSetField(tif, TIFFTAG_NUMBEROFINKS, uint16_t(6));
    }
    for (int32_t y = 0; y < c.height; ++y) {
        std::vector<uint8_t> row(rows.begin() + RowBytesOf(c) * y,
                                 rows.begin() + RowBytesOf(c) * (y + 1));
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), uint32_t(y), 0), 1);
    }
    TIFFClose(tif);
}

// The rows of a file as libtiff decodes them.
inline std::vector<uint8_t> LibtiffRows(const std::string& path) {
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr);
    if (tif == nullptr) return {};
    uint32_t height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    tmsize_t rowBytes = TIFFScanlineSize(tif);
    std::vector<uint8_t> rows(size_t(rowBytes) * height);
    for (uint32_t y = 0; y < height; ++y)
        EXPECT_EQ(TIFFReadScanline(tif, rows.data() + size_t(rowBytes) * y, y, 0), 1);
    TIFFClose(tif);
    return rows;
}

} // namespace kro::test

#endif
