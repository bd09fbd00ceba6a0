// Grey TIFF files with alpha against libtiff and ImageMagick: what ImageMagick writes (8 and 16
// bits, raw and LZW with its predictor, either polarity, and planes split by tiffcp) reads with
// its alpha, sample by sample as libtiff reads it (and ImageMagick, for min-is-black), and what
// we write of it both read back so and tiffinfo reads as two samples a pixel.
#include <tiffio.h>

#include <string>

#include "../imagefile_support.h"
#include "../instance.h"
#include "kro311/core/image/color_space.h"
#include "tests/imagefile/jpeg/jpeg_support.h"

namespace kro::test {
namespace {

// ImageMagick's grey and alpha samples of a file, 16-bit ones in host order.
std::vector<uint32_t> MagickGreyAlpha(const std::string& file, int depth,
                                      const std::string& folder) {
    const std::string raw = folder + "graya.raw";
    EXPECT_EQ(RunTool("convert '" + file + "' -depth " + std::to_string(depth) +
                      " -endian LSB graya:" + raw),
              0);
    std::vector<uint8_t> bytes = FileBytes(raw);
    std::vector<uint32_t> values;
    for (size_t i = 0; i + size_t(depth / 8) <= bytes.size(); i += size_t(depth / 8))
        values.push_back(depth == 16 ? uint32_t(bytes[i] | bytes[i + 1] << 8) : bytes[i]);
    return values;
}

// libtiff's grey and alpha samples of a file, grey turned into light for PhotometricInterpretation
// 0 (min-is-white), alpha as stored; either planar configuration.
std::vector<uint32_t> LibtiffGreyAlpha(const std::string& path) {
    std::vector<uint32_t> values;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr);
    if (tif == nullptr) return values;
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, photometric = 0, planar = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    const uint32_t most = bits == 16 ? 65535 : 255;
    values.assign(size_t(width) * height * 2, 0);
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
    const bool separate = planar == PLANARCONFIG_SEPARATE;
    for (uint16_t plane = 0; plane < (separate ? 2 : 1); ++plane) {
        for (uint32_t y = 0; y < height; ++y) {
            EXPECT_EQ(TIFFReadScanline(tif, row.data(), y, plane), 1);
            for (uint32_t x = 0; x < width; ++x) {
                for (uint32_t c = 0; c < 2; ++c) {
                    if (separate && c != plane) continue;
                    const size_t at = separate ? x : 2 * x + c;
                    uint32_t v =
                        bits == 16 ? reinterpret_cast<const uint16_t*>(row.data())[at] : row[at];
                    if (c == 0 && photometric == PHOTOMETRIC_MINISWHITE) v = most - v;
                    values[(size_t(y) * width + x) * 2 + c] = v;
                }
            }
        }
    }
    TIFFClose(tif);
    return values;
}

// Writes the samples (grey as light, then alpha) as a TIFF through the interface.
void WriteGreyAlpha(KROInstance* kro, const std::string& path, const Samples& s, int depth) {
    const int32_t bytes = depth / 8;
    std::vector<uint8_t> rows;
    for (uint32_t v : s.values) {
        rows.push_back(uint8_t(v));
        if (bytes == 2) rows.push_back(uint8_t(v >> 8));
    }
    ImageBufferDescriptor d{};
    d.fullWidth = d.regionWidth = s.width;
    d.fullHeight = d.regionHeight = s.height;
    d.channelCount = 2;
    d.colorSpace = color_space::kGray;
    d.channel[0] = {nullptr, rows.data(), depth, 2 * bytes, 2 * bytes * s.width};
    d.channelOffset[1] = bytes;
    ImageFile file{};
    ASSERT_EQ(kro->OpenImageWrite(path.c_str(), &d, 0, &file), 0);
    ASSERT_EQ(kro->WriteImageLines(&file, &d), 0);
    ASSERT_EQ(kro->CloseImageWrite(&file, &d), 0);
}

TEST(TiffGreyAlphaImageMagick, ReadWithItsAlphaAndWrittenBack) {
    if (!HaveTool("convert") || !HaveTool("tiffcp") || !HaveTool("tiffinfo"))
        GTEST_SKIP() << "ImageMagick or the libtiff tools missing";
    TestInstance kro;
    ASSERT_TRUE(kro);
    const std::string folder = kro.Folder().Path();
    struct Case {
        int depth;
        const char* compress;
        bool minIsWhite;
        bool planes; // split into planes by tiffcp
    };
    const Case cases[] = {
        {8, "None", false, false}, {8, "LZW", false, false}, {16, "LZW", false, false},
        {16, "None", true, false}, {8, "LZW", true, false},  {8, "None", false, true},
        {8, "LZW", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.depth) + " " + c.compress +
                     (c.minIsWhite ? " min-is-white" : "") + (c.planes ? " planes" : ""));
        const std::string made = folder + "made.tif", path = folder + "graya.tif";
        ASSERT_EQ(RunTool("convert -size 37x23 gradient:white-black +noise Uniform \\( -size "
                          "37x23 plasma:fractal -seed 7 -colorspace Gray \\) -alpha off -compose "
                          "CopyOpacity -composite -colorspace Gray -depth " +
                          std::to_string(c.depth) + " -compress " + c.compress +
                          (c.minIsWhite ? " -define quantum:polarity=min-is-white " : " ") + made),
                  0);
        ASSERT_EQ(RunTool(c.planes ? "tiffcp -p separate " + made + " " + path
                                   : "cp " + made + " " + path),
                  0);
        const std::vector<uint32_t> libtiff = LibtiffGreyAlpha(path);
        ASSERT_EQ(libtiff.size(), size_t(2 * 37 * 23));
        // ImageMagick reads min-is-white grey with alpha as stored, and its planes with alpha
        // 255: the two agree on the rest.
        if (!c.minIsWhite && !c.planes) {
            EXPECT_EQ(MagickGreyAlpha(path, c.depth, folder), libtiff);
        }
        Samples ours;
        ImageBufferDescriptor d{};
        ASSERT_EQ(ReadImage(path, 0, &ours, &d, 0), 0);
        EXPECT_EQ(d.colorSpace, color_space::kGray);
        EXPECT_EQ(d.channelCount, 2);
        EXPECT_EQ(d.planar, c.planes ? 1 : 0);
        size_t wrong = 0, clear = 0;
        for (size_t i = 0; i < libtiff.size() && libtiff.size() == ours.values.size(); ++i) {
            wrong += ours.values[i] != libtiff[i] ? 1 : 0;
            clear += i % 2 == 1 && libtiff[i] < (c.depth == 8 ? 255u : 65535u) ? 1 : 0;
        }
        EXPECT_EQ(ours.values.size(), libtiff.size());
        EXPECT_EQ(wrong, 0u) << "of " << libtiff.size() << " samples";
        EXPECT_GT(clear, size_t(37 * 23 / 2)) << "alpha in levels";

        const std::string copy = folder + "copy.tif";
        WriteGreyAlpha(kro.operator->(), copy, ours, c.depth);
        EXPECT_EQ(MagickGreyAlpha(copy, c.depth, folder), libtiff);
        EXPECT_EQ(LibtiffGreyAlpha(copy), libtiff);
        const std::string info = folder + "copy.txt";
        EXPECT_EQ(RunTool("tiffinfo " + copy + " > " + info + " 2>&1"), 0);
        const std::vector<uint8_t> text = FileBytes(info);
        const std::string said(text.begin(), text.end());
        EXPECT_NE(said.find("Samples/Pixel: 2"), std::string::npos) << said;
        EXPECT_NE(said.find("Extra Samples: 1<"), std::string::npos) << said;
        EXPECT_EQ(said.find("Warning"), std::string::npos) << said;
    }
}

} // namespace
} // namespace kro::test
