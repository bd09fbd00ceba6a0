// Files that state no resolution, against ImageMagick's reading of them: a Sun raster (no
// resolution field) and a PSD whose resource says 1/65536 dpi (what ImageMagick writes for a
// source without density) resample as at 72 dpi, and the file filters read the colours of a
// pad-blue-green-red Sun raster from where its pixels hold them.
#include <algorithm>
#include <string>

#include "../filter_run.h"
#include "../imagefile_support.h"
#include "../instance.h"
#include "kro311/core/image/color_space.h"
#include "tests/imagefile/jpeg/jpeg_support.h"

namespace kro::test {
namespace {

constexpr int32_t kNoiseWidth = 61, kNoiseHeight = 47;

// ImageMagick's 8-bit RGB samples of a file (a PSD's composite image).
std::vector<uint8_t> MagickRgb(const std::string& file, const std::string& folder) {
    const std::string raw = folder + "/magick.rgb";
    EXPECT_EQ(RunTool("convert '" + file + "[0]' -depth 8 rgb:" + raw), 0);
    return FileBytes(raw);
}

ImageBufferDescriptor Rgb8(int32_t width, int32_t height, uint8_t* data) {
    ImageBufferDescriptor d{};
    d.fullWidth = d.regionWidth = width;
    d.fullHeight = d.regionHeight = height;
    d.channelCount = 3;
    d.colorSpace = color_space::kRGB;
    d.channel[0] = {nullptr, data, 8, 3, 3 * width};
    for (int32_t c = 0; c < 3; ++c)
        d.channelOffset[c] = c;
    return d;
}

// Our writer's Sun raster of ImageMagick's noise: 32 bits a pixel, pad, blue, green, red.
std::string SunInput(TestInstance& kro) {
    const std::string raw = kro.Folder() / "noise.rgb";
    EXPECT_EQ(RunTool("convert -size " + std::to_string(kNoiseWidth) + "x" +
                      std::to_string(kNoiseHeight) +
                      " gradient:red-blue +noise Uniform -depth 8 rgb:" + raw),
              0);
    std::vector<uint8_t> rgb = FileBytes(raw);
    EXPECT_EQ(rgb.size(), size_t(3 * kNoiseWidth * kNoiseHeight));
    const std::string path = kro.Folder() / "noise.sun";
    ImageBufferDescriptor d = Rgb8(kNoiseWidth, kNoiseHeight, rgb.data());
    ImageFile file{};
    EXPECT_EQ(kro->OpenImageWrite(path.c_str(), &d, 2, &file), 0);
    EXPECT_EQ(kro->WriteImageLines(&file, &d), 0);
    EXPECT_EQ(kro->CloseImageWrite(&file, &d), 0);
    EXPECT_EQ(FileBytes(path).size(), size_t(32 + 4 * kNoiseWidth * kNoiseHeight))
        << "a 32-bit file";
    EXPECT_EQ(MagickRgb(path, kro.Folder().Path()), rgb);
    return path;
}

// ImageMagick's PSD of the same kind of noise, its resolution resource 1/65536 dpi.
std::string PsdInput(TestInstance& kro) {
    const std::string path = kro.Folder() / "noise.psd";
    EXPECT_EQ(RunTool("convert -size " + std::to_string(kNoiseWidth) + "x" +
                      std::to_string(kNoiseHeight) +
                      " gradient:green-yellow +noise Uniform -depth 8 " + path),
              0);
    return path;
}

// One whole-image run of the kind-6 filter over ImageMagick's reading, from 72 dpi.
FilterRun NearestFrom72(TestInstance& kro, std::vector<uint8_t> rgb, float toX, float toY) {
    float resolutions[4] = {72, 72, toX, toY};
    kroobject filter{};
    EXPECT_EQ(kro311::Create(*kro, kFilterTypeId, &filter, kFilterTypeKey, kKroFilterResample,
                             kFilterSampleTypeKey, 1, kFilterSampleResolutionsKey, 4, resolutions),
              0);
    ImageBufferDescriptor in = Rgb8(kNoiseWidth, kNoiseHeight, rgb.data());
    in.xResolution = in.yResolution = 72;
    FilterRun run = RunWholeImage(&filter, in);
    kro->DestroyObject(&filter);
    return run;
}

std::vector<uint8_t> Unpadded(const FilterRun& run) {
    std::vector<uint8_t> rows;
    for (int32_t y = 0; y < run.height; ++y) {
        auto first = run.bytes.begin() + int64_t(y) * run.lineStride;
        rows.insert(rows.end(), first, first + 3 * run.width);
    }
    return rows;
}

TEST(UnstatedResolutionImageMagick, ResampledAsAt72Dpi) {
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
    TestInstance kro;
    ASSERT_TRUE(kro);
    for (const bool sun : {true, false}) {
        SCOPED_TRACE(sun ? "Sun raster" : "PSD at 1/65536 dpi");
        const std::string input = sun ? SunInput(kro) : PsdInput(kro);
        const std::vector<uint8_t> magick = MagickRgb(input, kro.Folder().Path());
        ASSERT_EQ(magick.size(), size_t(3 * kNoiseWidth * kNoiseHeight));

        // To 36 dpi into a file of the input's format: half the size, as ImageMagick reads it.
        const std::string half = kro.Folder() / (sun ? "half.sun" : "half.psd");
        ASSERT_EQ(kro->ResampleImageFileToFile(input.c_str(), half.c_str(), 36.0f), 0)
            << kro->GetLastError();
        const FilterRun want = NearestFrom72(kro, magick, 36, 36);
        EXPECT_EQ(want.width, 31);
        EXPECT_EQ(want.height, 24);
        // ImageMagick's PSD holds its image as a layer too: the layer is resampled with it.
        EXPECT_EQ(RunTool("identify -format '%w %h;' " + half + " > " + half + ".size"), 0);
        const std::vector<uint8_t> size = FileBytes(half + ".size");
        EXPECT_EQ(std::string(size.begin(), size.end()), sun ? "31 24;" : "31 24;31 24;");
        EXPECT_TRUE(MagickRgb(half, kro.Folder().Path()) == Unpadded(want));

        // Into a cache at 72 dpi: the image as it is, pixel for pixel.
        kroobject cache{};
        ImageFile file{};
        ImageBufferDescriptor out{};
        ASSERT_EQ(kro->ResampleImageFile(&cache, input.c_str(), &file, &out, 0), 0)
            << kro->GetLastError();
        EXPECT_EQ(out.fullWidth, kNoiseWidth);
        EXPECT_EQ(out.fullHeight, kNoiseHeight);
        bool same = out.fullWidth == kNoiseWidth && out.fullHeight == kNoiseHeight;
        for (int32_t y = 0; y < kNoiseHeight && same; y += 5) {
            for (int32_t x = 0; x < kNoiseWidth && same; x += 3) {
                uint8_t got[8] = {};
                ASSERT_EQ(kro311::GetAttributes(*kro, &cache, x, y, got), 0);
                same = std::equal(got, got + 3, magick.begin() + 3 * (y * kNoiseWidth + x));
            }
        }
        EXPECT_TRUE(same);
        EXPECT_EQ(kro->DestroyObject(&cache), 0);

        // A rectangle read resampled (mode 0): the whole image into its own size, and into half.
        struct Read {
            int32_t width, height;
        };
        for (const Read& r : {Read{kNoiseWidth, kNoiseHeight}, Read{31, 24}}) {
            SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height));
            std::vector<uint8_t> buffer(size_t(3 * r.width * r.height), 0xEE);
            ImageBufferDescriptor d = Rgb8(r.width, r.height, buffer.data());
            int32_t x0 = 0, y0 = 0, x1 = kNoiseWidth - 1, y1 = kNoiseHeight - 1;
            ASSERT_EQ(kro->ReadImageRect(input.c_str(), &x0, &y0, &x1, &y1, &d, 0), 0)
                << kro->GetLastError();
            const std::vector<uint8_t> expected =
                r.width == kNoiseWidth
                    ? magick
                    : Unpadded(NearestFrom72(kro, magick, 72.0f * 30 / 60, 72.0f * 23 / 46));
            EXPECT_TRUE(buffer == expected);
        }
    }
}

// The sharpening file filter over a 32-bit Sun raster: every channel filtered from its own
// samples, as one run of the filter over ImageMagick's reading of the file, and ImageMagick
// reads the result so.
TEST(UnstatedResolutionImageMagick, SunRasterFilteredByChannelOffsets) {
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
    TestInstance kro;
    ASSERT_TRUE(kro);
    const std::string input = SunInput(kro);
    std::vector<uint8_t> magick = MagickRgb(input, kro.Folder().Path());
    const std::string output = kro.Folder() / "sharp.sun";
    ASSERT_EQ(kro->FilterImageFile(input.c_str(), output.c_str(), 5, 0, 0, 1.0f), 0)
        << kro->GetLastError();
    // The keys FilterImageFile gives the kind-14 filter.
    float tones[5] = {255, 255, 255, 255, 255};
    kroobject filter{};
    ASSERT_EQ(kro311::Create(*kro, kFilterTypeId, &filter, kFilterTypeKey, kKroFilterUsmDescreen,
                             kFilterWidthKey, 5, kFilterHeightKey, 5, kFilterStrengthKey, 1.0,
                             0xf1c0a1, 0, 0xf1b0a1, 0, 0xf1d0a1, 0, kFilterUsmComponentKey, 4,
                             0xf1e0a1, 0, kFilterUsmTonesKey, tones),
              0);
    ImageBufferDescriptor in = Rgb8(kNoiseWidth, kNoiseHeight, magick.data());
    in.xResolution = in.yResolution = 72;
    const std::vector<uint8_t> want = Unpadded(RunWholeImage(&filter, in));
    kro->DestroyObject(&filter);
    const std::vector<uint8_t> got = MagickRgb(output, kro.Folder().Path());
    ASSERT_EQ(got.size(), want.size());
    int64_t redSum = 0, wrong = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        if (i % 3 == 0) redSum += got[i];
        wrong += got[i] != want[i] ? 1 : 0;
    }
    EXPECT_GT(redSum, 0) << "red lost";
    EXPECT_EQ(wrong, 0) << "of " << got.size() << " samples";
}

} // namespace
} // namespace kro::test
