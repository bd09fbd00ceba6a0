// JPEG files against libjpeg's own tools and ImageMagick: what cjpeg and ImageMagick write reads
// to the pixels djpeg and ImageMagick decode, what we write decodes like cjpeg's output at the
// same quality, profiles come out whole and resolutions as the files record them.
#include <random>

#include "../imagefile_support.h"
#include "../instance.h"
#include "../pnm_file.h"
#include "tests/imagefile/jpeg/jpeg_support.h"

namespace kro::test {
namespace {

// The same seed gives the same bytes on every run, so a failure can be repeated. The ramp runs
// over bytes, not pixels, so the three samples of an RGB pixel differ even before the noise. The
// ramp stays within 0 to 127 and the noise within 0 to 95, so a sample is at most 222 and never
// wraps: at i = 100, 700 / 3 = 233, halved to 116, plus the noise.
Pnm NoisyPnm(char kind, int32_t width, int32_t height, uint32_t seed) {
    Pnm pnm{kind, width, height, {}};
    std::mt19937 random(seed);
    pnm.data.resize(size_t(RowBytesOf(pnm) * height));
    // A smooth ramp with noise, so that the coder has both edges and flat parts.
    for (size_t i = 0; i < pnm.data.size(); ++i)
        pnm.data[i] = uint8_t((i * 7 / 3) % 256 / 2 + random() % 96);
    return pnm;
}

// Each tool is asked for before the answers are combined, so a missing cjpeg does not keep the
// other two from being looked for.
bool HaveJpegTools() {
    bool cjpeg = HaveTool("cjpeg");
    bool djpeg = HaveTool("djpeg");
    bool convert = HaveTool("convert");
    return cjpeg && djpeg && convert;
}

// EXPECT and not ASSERT, since ASSERT returns without a value and this function has one to return.
// After a failed read the caller goes on with whatever the samples hold.
Samples ReadOurs(const std::string& path, int32_t subtractive, ImageBufferDescriptor* d) {
    Samples ours;
    EXPECT_EQ(ReadImage(path, 5, &ours, d, subtractive), 0) << path;
    return ours;
}

TEST(JpegOracle, GreyAndRgbFromCjpegReadAsDjpegDecodes) {
    if (!HaveJpegTools()) GTEST_SKIP() << "libjpeg tools or ImageMagick missing";
    TempFolder folder;
    for (char kind : {'5', '6'}) {
        // A width below one 8-pixel block, one just past a multiple of 8 and 16, and an exact
        // multiple of both. The 13 rows fill no whole number of blocks either, so padding has to
        // be cropped.
        for (int32_t width : {1, 17, 64}) {
            SCOPED_TRACE(std::string(1, kind) + " width " + std::to_string(width));
            std::string base = folder / "base.pnm";
            std::string jpeg = folder / "cjpeg.jpg";
            std::string decoded = folder / "djpeg.pnm";
            WritePnm(base, NoisyPnm(kind, width, 13, uint32_t(width)));
            ASSERT_EQ(RunTool("cjpeg -quality 80 " + base + " > " + jpeg), 0);
            ASSERT_EQ(RunTool("djpeg -pnm " + jpeg + " > " + decoded), 0);
            ImageBufferDescriptor d{};
            // Equality is exact, with no tolerance for rounding: our decoding must agree with
            // djpeg's in every sample.
            EXPECT_EQ(ReadOurs(jpeg, 0, &d), SamplesOf(ReadPnm(decoded)));
            EXPECT_EQ(d.subtractive, kind == '5' ? 1 : 0);
            // Grey reads as ink when the caller asks for it.
            if (kind == '5') {
                // The same file is read again with subtractive set to 1, and each sample must be
                // the complement of djpeg's light value: 200 becomes 55.
                Samples ink = ReadOurs(jpeg, 1, &d);
                Samples light = SamplesOf(ReadPnm(decoded));
                for (auto& v : light.values)
                    v = 255 - v;
                EXPECT_EQ(ink, light);
            }
        }
    }
}

TEST(JpegOracle, CmykFromImageMagickReadsAsImageMagickDecodes) {
    if (!HaveJpegTools()) GTEST_SKIP() << "libjpeg tools or ImageMagick missing";
    TempFolder folder;
    std::string jpeg = folder / "cmyk.jpg";
    std::string raw = folder / "cmyk.raw";
    ASSERT_EQ(RunTool("convert -size 23x9 gradient:red-blue -colorspace CMYK -quality 85 " + jpeg),
              0);
    // Raw output has no header, just four bytes a pixel: 23 x 9 x 4 = 828 bytes, which can be
    // compared directly with our samples.
    ASSERT_EQ(RunTool("convert " + jpeg + " -depth 8 cmyk:" + raw), 0);
    ImageBufferDescriptor d{};
    Samples ours = ReadOurs(jpeg, 1, &d);
    EXPECT_EQ(d.colorSpace, color_space::kCMYK);
    EXPECT_EQ(d.subtractive, 1);
    std::vector<uint8_t> magick = FileBytes(raw);
    // This has to stop the test on a mismatch: std::equal below takes its length from our samples
    // and would read past the end of a shorter ImageMagick file.
    ASSERT_EQ(ours.values.size(), magick.size());
    EXPECT_TRUE(std::equal(ours.values.begin(), ours.values.end(), magick.begin()));
}

// One file and the way it is read. With code 0 the pixels are compared with djpeg's; with another
// code only the failure itself is checked.
struct PeerReadRow {
    const char* name;
    char kind;
    const char* cjpegOptions;
    std::vector<int32_t> order; // rows in the order read; empty: top to bottom
    double keep;                // the share of the file kept; 1 keeps it whole
    int32_t code;
};

// cjpeg's files read to djpeg's pixels whatever order the rows are asked for in; a file cut
// short fails where djpeg fails too, and is never completed with invented rows.
TEST(JpegOracle, CjpegFilesReadInAnyRowOrderAndFailWhenCut) {
    if (!HaveJpegTools()) GTEST_SKIP() << "libjpeg tools or ImageMagick missing";
    TempFolder folder;
    // Both orders name every row of the 13-row image made in the loop, so they must change with
    // its height.
    const std::vector<int32_t> bottomUp = {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    // Fourteen reads for thirteen rows: row 3 is asked for twice running, and there are leaps
    // forward (0 to 12) and back (12 to 3).
    const std::vector<int32_t> jumping = {5, 6, 0, 12, 3, 3, 11, 1, 2, 4, 7, 8, 9, 10};
    const PeerReadRow rows[] = {
        {"grey, bottom up", '5', "", bottomUp, 1.0, 0},
        {"rgb, rows jumping back and forth", '6', "", jumping, 1.0, 0},
        {"rgb progressive, bottom up", '6', "-progressive", bottomUp, 1.0, 0},
        {"rgb cut at two thirds", '6', "", {}, 2.0 / 3.0, kKroErrorReadPastEnd},
        {"grey progressive cut at two thirds",
         '5',
         "-progressive",
         {},
         2.0 / 3.0,
         kKroErrorReadPastEnd},
    };
    for (const PeerReadRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::string base = folder / "base.pnm";
        std::string jpeg = folder / "cjpeg.jpg";
        std::string decoded = folder / "djpeg.pnm";
        WritePnm(base, NoisyPnm(row.kind, 40, 13, 5));
        ASSERT_EQ(RunTool(std::string("cjpeg -quality 85 ") + row.cjpegOptions + " " + base +
                          " > " + jpeg),
                  0);
        if (row.keep < 1.0) {
            std::vector<uint8_t> bytes = FileBytes(jpeg);
            // The fraction is dropped, so 1000 bytes become 666. The end-of-image marker goes with
            // the tail.
            bytes.resize(size_t(double(bytes.size()) * row.keep));
            // Opening the stream empties the old file, and the temporary closes at the end of the
            // statement, so djpeg finds the shortened bytes on disk.
            std::ofstream(jpeg, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            // djpeg decodes what there is and exits with its warning status.
            EXPECT_NE(RunTool("djpeg -pnm " + jpeg + " > " + decoded), 0);
        } else {
            ASSERT_EQ(RunTool("djpeg -pnm " + jpeg + " > " + decoded), 0);
        }
        Samples ours;
        ImageBufferDescriptor d{};
        ASSERT_EQ(ReadImage(jpeg, 5, &ours, &d, 0, row.order), row.code);
        if (row.code == 0) {
            // djpeg's picture is top to bottom whatever the order asked for, so each row read must
            // end up at its own place, and a repeated one must not add a row.
            EXPECT_EQ(ours, SamplesOf(ReadPnm(decoded)));
        }
    }
}

struct QualityCase {
    char kind;
    uint32_t quality;      // what we ask for
    uint32_t cjpegQuality; // what cjpeg is given
};

TEST(JpegOracle, WrittenAtQualityDecodesLikeCjpeg) {
    if (!HaveJpegTools()) GTEST_SKIP() << "libjpeg tools or ImageMagick missing";
    TestInstance kro;
    ASSERT_TRUE(kro);
    // The last case asks for more than 100 and expects the result of cjpeg's 100.
    const QualityCase cases[] = {{'6', 75, 75}, {'6', 30, 30}, {'5', 90, 90}, {'6', 150, 100}};
    for (const QualityCase& q : cases) {
        SCOPED_TRACE("quality " + std::to_string(q.quality));
        // 37 x 21 is a multiple of 8 in neither direction, so the way partial blocks are filled at
        // the edges has to match as well.
        Pnm pnm = NoisyPnm(q.kind, 37, 21, q.quality);
        std::string base = kro.Folder() / "base.pnm";
        std::string ours = kro.Folder() / "ours.jpg";
        std::string theirs = kro.Folder() / "theirs.jpg";
        WritePnm(base, pnm);
        JpegWriteCase w;
        w.colorSpace = q.kind == '5' ? color_space::kGray : color_space::kRGB;
        w.channels = ChannelsOf(q.kind);
        w.width = pnm.width;
        w.height = pnm.height;
        w.quality = q.quality;
        ASSERT_EQ(WriteJpegFile(kro.operator->(), ours, w, pnm.data), 0);
        ASSERT_EQ(RunTool("cjpeg -quality " + std::to_string(q.cjpegQuality) + " " + base + " > " +
                          theirs),
                  0);
        // Both files go through the same decoder, so a difference in pixels comes from the
        // writing. The files' bytes are not compared, as their markers may differ without changing
        // the picture.
        ASSERT_EQ(RunTool("djpeg -pnm " + ours + " > " + ours + ".pnm"), 0);
        ASSERT_EQ(RunTool("djpeg -pnm " + theirs + " > " + theirs + ".pnm"), 0);
        EXPECT_EQ(SamplesOf(ReadPnm(ours + ".pnm")), SamplesOf(ReadPnm(theirs + ".pnm")));
    }
}

TEST(JpegOracle, ProfilesComeOutOfImageMagickWhole) {
    if (!HaveJpegTools()) GTEST_SKIP() << "libjpeg tools or ImageMagick missing";
    TestInstance kro;
    ASSERT_TRUE(kro);
    // A JPEG segment holds at most 65533 bytes after its length, and 14 go to the ICC label and
    // chunk numbers, leaving 65519. So the sizes need one chunk, one exactly full, two with a
    // single byte in the second, and four (3 x 65519 = 196557).
    for (size_t size : {size_t(3000), size_t(65519), size_t(65520), size_t(200000)}) {
        SCOPED_TRACE("profile of " + std::to_string(size));
        std::vector<uint8_t> profile(size);
        // Random bytes, not a valid profile: a chunk lost, repeated or out of order shows in the
        // comparison.
        std::mt19937 random{uint32_t(size)};
        for (auto& b : profile)
            b = uint8_t(random());
        JpegWriteCase w;
        w.width = 5;
        w.height = 3;
        w.profile = &profile;
        std::string out = kro.Folder() / "out.jpg";
        std::string icc = kro.Folder() / "out.icc";
        // 45 samples are 5 x 3 pixels of three channels; the fields not set above keep their
        // defaults.
        ASSERT_EQ(WriteJpegFile(kro.operator->(), out, w, std::vector<uint8_t>(45, 128)), 0);
        ASSERT_EQ(RunTool("convert " + out + " " + icc), 0);
        EXPECT_EQ(FileBytes(icc), profile);
    }
}

// An empty density has cjpeg make the file in place of ImageMagick. The expected value, in dots
// per inch, holds for both directions.
struct ResolutionCase {
    const char* name;
    std::string density;   // ImageMagick's options for the base file
    uint32_t photoshopDpi; // an APP13 resource put in front, 0 for none
    float expected;
};

TEST(JpegOracle, ResolutionFromJfifOrPhotoshopResource) {
    if (!HaveJpegTools()) GTEST_SKIP() << "libjpeg tools or ImageMagick missing";
    TempFolder folder;
    // 100 dots per centimetre are 100 x 2.54 = 254 per inch. With no resolution recorded at all,
    // 72 is expected.
    const ResolutionCase cases[] = {
        {"JFIF 300", "-units PixelsPerInch -density 300", 0, 300.0f},
        {"JFIF per centimetre", "-units PixelsPerCentimeter -density 100", 0, 254.0f},
        {"APP13 200", "", 200, 200.0f},
        {"neither", "", 0, 72.0f},
    };
    for (const ResolutionCase& r : cases) {
        SCOPED_TRACE(r.name);
        std::string base = folder / "base.ppm";
        std::string jpeg = folder / "r.jpg";
        ASSERT_EQ(RunTool("convert -size 6x4 gradient:red-blue " + base), 0);
        // cjpeg writes a JFIF density of 1:1, an aspect ratio and no resolution.
        if (r.density.empty())
            ASSERT_EQ(RunTool("cjpeg " + base + " > " + jpeg), 0);
        else
            ASSERT_EQ(RunTool("convert " + base + " " + r.density + " " + jpeg), 0);
        // The resource goes only into a cjpeg file, whose JFIF segment gives no resolution, so
        // which of two competing resolutions wins is not tested here.
        if (r.photoshopDpi != 0) {
            std::vector<uint8_t> bytes = InsertJpegSegment(
                FileBytes(jpeg), 0xED, PhotoshopResolutionSegment(r.photoshopDpi));
            std::ofstream(jpeg, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        ImageBufferDescriptor d{};
        // The samples are dropped; only the descriptor matters, and the helper has already checked
        // that the read succeeded.
        ReadOurs(jpeg, 0, &d);
        EXPECT_FLOAT_EQ(d.xResolution, r.expected);
        EXPECT_FLOAT_EQ(d.yResolution, r.expected);
    }
}

} // namespace
} // namespace kro::test
