// Base images of known samples through tiffcp's compressions, byte orders, planar forms and
// strip sizes: every variant reads back the same samples, rows in any order.
#include <algorithm>
#include <random>

#include "../../core/temp_folder.h"
#include "../imagefile_support.h"

namespace kro::test {
namespace {

struct Base {
    const char* name;
    uint16_t bits;
    uint16_t samples;
    uint16_t photometric;
};

constexpr Base kBases[] = {
    {"gray8", 8, 1, PHOTOMETRIC_MINISBLACK}, {"gray16", 16, 1, PHOTOMETRIC_MINISBLACK},
    {"rgb8", 8, 3, PHOTOMETRIC_RGB},         {"rgb16", 16, 3, PHOTOMETRIC_RGB},
    {"cmyk8", 8, 4, PHOTOMETRIC_SEPARATED},  {"bilevel", 1, 1, PHOTOMETRIC_MINISWHITE},
};
constexpr uint32_t kWidth = 37;
constexpr uint32_t kHeight = 23;

Samples KnownSamples(const Base& base) {
    Samples s{int32_t(kWidth), int32_t(kHeight), base.samples, {}};
    std::mt19937 random(base.bits * 10 + base.samples);
    uint32_t top = (1u << base.bits) - 1;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            for (uint32_t c = 0; c < base.samples; ++c)
                s.values.push_back((x * 7 + y * 3 + c * 50 + (random() % 5)) % (top + 1));
    return s;
}

void WriteBase(const std::string& path, const Base& base, const Samples& s) {
    TIFF* tif = TIFFOpen(path.c_str(), "wl");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, base.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, base.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, base.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
    tmsize_t rowBytes = TIFFScanlineSize(tif);
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    for (uint32_t y = 0; y < kHeight; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (uint32_t x = 0; x < kWidth; ++x) {
            for (uint32_t c = 0; c < base.samples; ++c) {
                uint32_t v = s.values[(y * kWidth + x) * base.samples + c];
                size_t i = x * base.samples + c;
                if (base.bits == 1) {
                    row[i / 8] |= uint8_t(v << (7 - i % 8));
                } else if (base.bits == 16) {
                    row[2 * i] = uint8_t(v);
                    row[2 * i + 1] = uint8_t(v >> 8);
                } else {
                    row[i] = uint8_t(v);
                }
            }
        }
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    }
    TIFFClose(tif);
}

TEST(TiffcpFixtures, EveryVariantReadsBackItsSamples) {
    if (!HaveTool("tiffcp")) GTEST_SKIP() << "tiffcp not installed";
    TempFolder folder;
    std::vector<int32_t> shuffled;
    for (int32_t y = 0; y < int32_t(kHeight); ++y)
        shuffled.push_back(y);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
    int variants = 0;
    for (const Base& base : kBases) {
        Samples known = KnownSamples(base);
        std::string basePath = folder / (std::string(base.name) + ".tif");
        WriteBase(basePath, base, known);
        for (const char* compression : {"none", "packbits", "lzw", "lzw:2"}) {
            for (const char* order : {"-B", "-L"}) {
                for (const char* planar : {"contig", "separate"}) {
                    for (const char* rows : {"1", "7", ""}) {
                        std::string out = folder / "variant.tif";
                        std::string command = std::string("tiffcp -c ") + compression + " " +
                                              order + " -p " + planar +
                                              (*rows ? std::string(" -r ") + rows : "") + " " +
                                              basePath + " " + out;
                        int status = RunTool(command);
                        // tiffcp turns only 8-bit images from contiguous to separate, and puts
                        // no predictor on 1-bit samples.
                        bool refused = (base.bits != 8 && std::string(planar) == "separate") ||
                                       (base.bits == 1 && std::string(compression) == "lzw:2");
                        if (status != 0 && refused) continue;
                        ASSERT_EQ(status, 0) << command;
                        ++variants;
                        Samples read;
                        ImageBufferDescriptor d{};
                        // Grey samples as stored (additive), bilevel as stored (ink).
                        int32_t subtractive = base.bits == 1 ? 1 : 0;
                        EXPECT_EQ(ReadImage(out, 0, &read, &d, subtractive, shuffled), 0)
                            << command;
                        EXPECT_EQ(read, known) << command;
                    }
                }
            }
        }
    }
    EXPECT_GE(variants, 200);
}

} // namespace
} // namespace kro::test
