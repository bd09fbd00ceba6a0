// PSD layers with a user mask, resampled with the document: the mask (an image of its own
// rectangle, here apart from the layer's) is resampled with its layer, and ImageMagick, which
// applies the mask to the layer's alpha as it reads, reads the copy's layer alpha as the
// input's mask resampled as its layer is, at the mask's rectangle moved with the document:
// raw, RLE and ZIP masks, 8 and 16 bits, a mask inside the layer and one reaching past it.
#include <string>

#include "../imagefile_support.h"
#include "../instance.h"
#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/interface.h"
#include "tests/core/file_contents.h"
#include "tests/imagefile/filter_run.h"
#include "tests/imagefile/psd/masked_psd.h"

namespace kro::test {
namespace {

// The layer's alpha as ImageMagick reads it (the mask applied), as 8-bit samples.
std::vector<uint8_t> MagickLayerAlpha(const std::string& path, const std::string& folder) {
    const std::string raw = folder + "alpha.gray";
    if (RunTool("convert '" + path + "[1]' -alpha extract -depth 8 gray:" + raw) != 0) return {};
    return FileBytes(raw);
}

// The mask's samples (8 bits; at 16 both bytes of a sample are the same) resampled by the
// factor through the resampling Filter as a caller creates it (nearest, whole-size): the
// sampling the copy's layer pixels get.
FilterRun ResampledMask(KROInstance& kro, const MaskedLayer& m, int32_t factor) {
    const int32_t width = m.maskRight - m.maskLeft, height = m.maskBottom - m.maskTop;
    std::vector<uint8_t> samples;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            samples.push_back(MaskedPsdMaskValue(x, y));
    ImageBufferDescriptor d{};
    d.colorSpace = color_space::kGray;
    d.channelCount = 1;
    d.channel[0].bits = 8;
    d.channel[0].pixelStride = 1;
    d.channel[0].lineStride = width;
    d.channel[0].data = samples.data();
    d.fullWidth = d.regionWidth = width;
    d.fullHeight = d.regionHeight = height;
    float resolutions[4] = {72, 72, 72.0f * float(factor), 72.0f * float(factor)};
    kroobject filter{};
    EXPECT_EQ(kro311::Create(kro, kFilterTypeId, &filter, kFilterTypeKey, kKroFilterResample,
                             kFilterSampleTypeKey, 1, kFilterSampleResolutionsKey, 4, resolutions),
              0);
    EXPECT_EQ(kro311::SetAttributes(kro, &filter, kFilterWholeSizeKey, 1), 0);
    FilterRun run = RunWholeImage(&filter, d);
    kro.DestroyObject(&filter);
    return run;
}

// The opaque layer's alpha as the resampled mask makes it: the mask's rectangle at its corner
// times the factor, round(n x s) pixels a side, the default colour outside it. Answers the
// pixels ImageMagick reads otherwise.
size_t Mismatches(const std::vector<uint8_t>& got, const MaskedLayer& m, int32_t factor,
                  const FilterRun& mask) {
    const int32_t top = 2 * factor, left = 3 * factor, width = 12 * factor, height = 10 * factor;
    const int32_t newTop = m.maskTop * factor, newLeft = m.maskLeft * factor;
    EXPECT_EQ(mask.width, (m.maskRight - m.maskLeft) * factor);
    EXPECT_EQ(mask.height, (m.maskBottom - m.maskTop) * factor);
    size_t wrong = 0;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int32_t mx = left + x - newLeft, my = top + y - newTop;
            uint8_t want = m.outside;
            if (mx >= 0 && mx < mask.width && my >= 0 && my < mask.height)
                want = mask.bytes[size_t(my * mask.lineStride + mx)];
            wrong += got[size_t(y * width + x)] != want;
        }
    }
    return wrong;
}

TEST(PsdMaskResample, ImageMagickReadsTheMaskedLayerScaledWithTheDocument) {
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
    TestInstance kro;
    ASSERT_TRUE(kro);
    const std::string folder = kro.Folder().Path();
    const auto layer = [](int32_t depth, uint16_t compression, uint8_t outside) {
        MaskedLayer m;
        m.depth = depth;
        m.maskCompression = compression;
        m.outside = outside;
        return m;
    };
    // The mask reaching past the layer on both sides.
    MaskedLayer wider = layer(8, 0, 0);
    wider.maskTop = 0;
    wider.maskLeft = 1;
    wider.maskBottom = 14;
    wider.maskRight = 18;
    const struct {
        const char* name;
        MaskedLayer layer;
    } cases[] = {
        {"raw 8-bit", layer(8, 0, 0)},
        {"RLE 8-bit", layer(8, 1, 0)},
        {"raw 16-bit", layer(16, 0, 0)},
        {"RLE 16-bit", layer(16, 1, 0)},
        {"ZIP 8-bit", layer(8, 2, 0)},
        {"ZIP predicted 16-bit", layer(16, 3, 0)},
        {"raw 8-bit, wider than the layer", wider},
    };
    for (const auto& c : cases) {
        const std::string in = folder + "masked.psd";
        MaskedPsd(c.layer).Save(in);
        // Factor 1 is the input itself: the model of the mask below is ImageMagick's reading.
        for (const int32_t factor : {1, 2, 3}) {
            SCOPED_TRACE(std::string(c.name) + " x" + std::to_string(factor));
            std::string out = in;
            if (factor > 1) {
                out = folder + "resampled.psd";
                ASSERT_EQ(
                    kro->ResampleImageFileToFile(in.c_str(), out.c_str(), 72.0f * float(factor)), 0)
                    << kro->GetLastError();
            }
            // The document and its layer at their corners times the factor.
            EXPECT_EQ(RunTool("identify -format '%w %h %X %Y;' " + out + " > " + folder + "f"), 0);
            const std::vector<uint8_t> frames = FileBytes(folder + "f");
            const auto text = [](int32_t v) { return std::to_string(v); };
            EXPECT_EQ(std::string(frames.begin(), frames.end()),
                      text(kMaskedPsdWidth * factor) + " " + text(kMaskedPsdHeight * factor) +
                          " +0 +0;" + text(12 * factor) + " " + text(10 * factor) + " +" +
                          text(3 * factor) + " +" + text(2 * factor) + ";");
            const std::vector<uint8_t> got = MagickLayerAlpha(out, folder);
            ASSERT_EQ(got.size(), size_t(120 * factor * factor));
            EXPECT_EQ(Mismatches(got, c.layer, factor, ResampledMask(*kro, c.layer, factor)), 0u);
        }
    }
}

} // namespace
} // namespace kro::test
