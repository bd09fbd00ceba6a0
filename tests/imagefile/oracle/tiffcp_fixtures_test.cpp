// Base images of known samples through tiffcp's compressions, byte orders, planar forms and
// strip sizes: every variant reads back the same samples, rows in any order.
#include <algorithm>
#include <cstring>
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

// The fields of a base image in one strip.
void SetBaseFields(TIFF* tif, const Base& base) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, base.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, base.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, base.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
}

// The base file through libtiff, its samples marked with a SampleFormat when one is given, and
// its one strip cut to `stripBytes` when that is not 0.
void WriteBase(const std::string& path, const Base& base, const Samples& s,
               uint16_t sampleFormat = 0, tmsize_t stripBytes = 0) {
    TIFF* tif = TIFFOpen(path.c_str(), "wl");
    ASSERT_NE(tif, nullptr);
    if (sampleFormat != 0) TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, sampleFormat);
    // A short strip in a file longer than a whole strip: its count, not the file, is short.
    const std::string description(2000, 'd');
    if (stripBytes != 0) TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
    SetBaseFields(tif, base);
    tmsize_t rowBytes = TIFFScanlineSize(tif);
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    std::vector<uint8_t> strip;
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
        if (stripBytes != 0) {
            strip.insert(strip.end(), row.begin(), row.end());
            continue;
        }
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    }
    if (stripBytes != 0) {
        ASSERT_EQ(TIFFWriteRawStrip(tif, 0, strip.data(), stripBytes), stripBytes);
    }
    TIFFClose(tif);
}

// The base as one LZW strip whose codes end (EndOfInformation) after `codedRows` rows: tiffcp
// codes strips of that many rows, and the first of them becomes the whole image's strip.
void WriteLzwStripOfFewerRows(const std::string& path, const std::string& basePath,
                              const Base& base, uint32_t codedRows) {
    std::string coded = path + ".coded.tif";
    ASSERT_EQ(
        RunTool("tiffcp -c lzw -r " + std::to_string(codedRows) + " " + basePath + " " + coded), 0);
    TIFF* in = TIFFOpen(coded.c_str(), "r");
    ASSERT_NE(in, nullptr);
    std::vector<uint8_t> raw(size_t(TIFFRawStripSize(in, 0)));
    tmsize_t got = TIFFReadRawStrip(in, 0, raw.data(), tmsize_t(raw.size()));
    TIFFClose(in);
    ASSERT_EQ(got, tmsize_t(raw.size()));
    TIFF* tif = TIFFOpen(path.c_str(), "wl");
    ASSERT_NE(tif, nullptr);
    SetBaseFields(tif, base);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    ASSERT_EQ(TIFFWriteRawStrip(tif, 0, raw.data(), got), got);
    TIFFClose(tif);
}

struct PeerFileRow {
    const char* name;
    size_t base;         // index into kBases
    std::string command; // makes OUT from IN ("": the base itself is read)
    uint16_t sampleFormat;
    tmsize_t stripBytes;
    int32_t code;              // the open's or the first failed row's code
    int32_t rowsServed;        // rows read before a failure (the image's height when none)
    uint32_t lzwCodedRows = 0; // an LZW strip whose codes end after this many rows
};

// What libtiff and ImageMagick write in forms the reader must not misread: bits stored in
// reverse order read as the samples; samples that are no unsigned integers, and tiles, are
// refused as not supported; a strip shorter than its rows, or whose codes end early, serves
// the rows it holds whole and fails the rest, as libtiff's scan-line reader does.
TEST(TiffcpFixtures, PeerFilesReadExactlyOrAreRefused) {
    if (!HaveTool("tiffcp") || !HaveTool("convert")) GTEST_SKIP() << "tiffcp or convert missing";
    TempFolder folder;
    const int32_t all = int32_t(kHeight);
    const tmsize_t gray8Row = kWidth;
    const PeerFileRow rows[] = {
        {"bilevel, bits reversed", 5, "tiffcp -f lsb2msb IN OUT", 0, 0, 0, all},
        {"gray8, bits reversed", 0, "tiffcp -f lsb2msb IN OUT", 0, 0, 0, all},
        {"rgb8, bits reversed, LZW", 2, "tiffcp -f lsb2msb -c lzw IN OUT", 0, 0, 0, all},
        {"gray16, bits reversed, PackBits", 1, "tiffcp -f lsb2msb -c packbits IN OUT", 0, 0, 0,
         all},
        {"gray8 in tiles", 0, "tiffcp -t -w 16 -l 16 IN OUT", 0, 0, kKroErrorLayoutUnsupported, 0},
        {"half floats", 1,
         "convert IN -define quantum:format=floating-point -depth 16 -compress lzw OUT", 0, 0,
         kKroErrorLayoutUnsupported, 0},
        {"signed", 0, "", SAMPLEFORMAT_INT, 0, kKroErrorLayoutUnsupported, 0},
        {"unsigned, said so", 2, "", SAMPLEFORMAT_UINT, 0, 0, all},
        {"strip short of its last rows", 0, "", 0, 10 * gray8Row + 5, kKroErrorReadPastEnd, 10},
        {"LZW codes ending before the strip's last rows", 0, "", 0, 0, kKroErrorReadPastEnd, 10,
         10},
    };
    for (const PeerFileRow& row : rows) {
        SCOPED_TRACE(row.name);
        const Base& base = kBases[row.base];
        Samples known = KnownSamples(base);
        std::string basePath = folder / "base.tif";
        WriteBase(basePath, base, known, row.sampleFormat, row.stripBytes);
        std::string path = basePath;
        if (row.lzwCodedRows != 0) {
            path = folder / "variant.tif";
            WriteLzwStripOfFewerRows(path, basePath, base, row.lzwCodedRows);
        }
        if (!row.command.empty()) {
            path = folder / "variant.tif";
            std::string command = row.command;
            for (auto [token, file] : {std::pair{"IN", basePath}, std::pair{"OUT", path}})
                command.replace(command.find(token), std::strlen(token), file);
            ASSERT_EQ(RunTool(command), 0) << command;
        }
        Samples read;
        ImageBufferDescriptor d{};
        EXPECT_EQ(ReadImage(path, 0, &read, &d, base.bits == 1 ? 1 : 0), row.code);
        // The rows served are the peer's samples; ReadImage stops at the first failed row.
        size_t served = size_t(row.rowsServed) * kWidth * base.samples;
        if (served == 0) continue;
        ASSERT_GE(read.values.size(), served);
        EXPECT_TRUE(std::equal(known.values.begin(), known.values.begin() + long(served),
                               read.values.begin()));
    }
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
