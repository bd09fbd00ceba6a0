// The image analysis pipeline: a prescanned Gray or RGB page into work images (levels, colour
// codes, gradients), a background mask from histogram selections, and the regions the later
// stages find on it. Options and results travel in the caller's ImageAnalysisParameters.
#ifndef KRO311_ANALYSIS_SCENE_IMAGE_ANALYSIS_H
#define KRO311_ANALYSIS_SCENE_IMAGE_ANALYSIS_H

#include <cstdint>
#include <vector>

#include "kro311/analysis/scene/histogram_selection.h"
#include "kro311/kro311.h"

namespace kro {

// Option bits of ImageAnalysisParameters::modeBits and ::flags, named once in kro311_names.h.
namespace analysis_option {
constexpr uint32_t kPhotographs = kKroAnalysisPhotographs;
constexpr uint32_t kDocument = kKroAnalysisDocument;
constexpr uint32_t kDetectRegions = kKroAnalysisDetectRegions;
constexpr uint32_t kClassifyRegions = kKroAnalysisClassifyRegions;
constexpr uint32_t kEstimateSkew = kKroAnalysisEstimateSkew;
constexpr uint32_t kUseColor = kKroAnalysisUseColor;
constexpr uint32_t kMaskByHistograms = kKroAnalysisMaskByLevels;
constexpr uint32_t kMaskByGradients = kKroAnalysisMaskByGradients;
constexpr uint32_t kLevelRangeGiven = kKroAnalysisLevelRangeGiven;
constexpr uint32_t kCodeRangeGiven = kKroAnalysisCodeRangeGiven;
constexpr uint32_t kAspectLimitGiven = kKroAnalysisAspectLimitGiven;
constexpr uint32_t kMinSideGiven = kKroAnalysisMinSideGiven;
constexpr uint32_t kMarginGiven = kKroAnalysisMarginGiven;
constexpr uint32_t kMatchSizes = kKroAnalysisMatchSizes;
constexpr uint32_t kCleanMaskNoise = kKroAnalysisCleanMaskNoise;
constexpr uint32_t kDropBorderBoxes = kKroAnalysisDropBorderBoxes;
constexpr uint32_t kMergeBoxes = kKroAnalysisMergeBoxes;
constexpr uint32_t kJoinAllText = kKroAnalysisJoinAllText;
constexpr uint32_t kInsetRegions = kKroAnalysisInsetRegions;
constexpr uint32_t kGammaGiven = kKroAnalysisGammaGiven;
} // namespace analysis_option

// A page whose gradient share outside the dominant range passes this is too busy to analyse.
constexpr float kBusyLimit = 0.6f;
// A background mask covering less than this share of the page finds no regions.
constexpr float kLeastBackgroundShare = 0.25f;
// The outer pixels of the mask that always count as background before outlines are traced.
constexpr int32_t kBackgroundFrame = 4;

// An 8-bit one-channel work image with a one-pixel border: `bordered` describes it whole,
// `view` its interior.
struct WorkImage {
    std::vector<uint8_t> pixels;
    ImageBufferDescriptor bordered{};
    ImageBufferDescriptor view{};
};
// Channel c's samples on line y of an image: interleaved channels share the first record's line
// at their offsets, planar ones lie in planes of their own.
inline const uint8_t* ChannelRow(const ImageBufferDescriptor& image, int32_t c, int32_t y) {
    if (image.planar != 0) return image.channel[c].data + int64_t(y) * image.channel[c].lineStride;
    return image.channel[0].data + int64_t(y) * image.channel[0].lineStride +
           image.channelOffset[c];
}
inline int64_t ChannelStep(const ImageBufferDescriptor& image, int32_t c) {
    return image.planar != 0 ? image.channel[c].pixelStride : image.channel[0].pixelStride;
}

// The input's description (resolutions, colour space) for an interleaved 8-bit image of
// width x height with `channels` samples a pixel at `data`.
ImageBufferDescriptor Interleaved8BitLike(const ImageBufferDescriptor& input, int32_t width,
                                          int32_t height, int32_t channels, uint8_t* data);
// A zero-filled work image of an interior of width x height, its description taken from the
// input's (resolutions kept).
void MakeWorkImage(const ImageBufferDescriptor& input, int32_t width, int32_t height,
                   WorkImage* image);

// An 8-bit interleaved copy of a deeper page (the region only) through the depth-reducing
// quantiser.
struct ReducedImage {
    std::vector<uint8_t> pixels;
    ImageBufferDescriptor image{};
};
void ReduceTo8Bit(kroobject* library, const ImageBufferDescriptor& input, ReducedImage* out);

// Forced option values: both mode bits mean neither; mode 1 forces photographs and both mask
// sources; a gamma outside 0.1 .. 3.0 or not given becomes 1.
void NormalizeAnalysisOptions(ImageAnalysisParameters* parameters);

// The hue angle of (x, y) to within 0.005 rad, -pi .. pi.
double ApproxAtan2(int32_t y, int32_t x);
// The colour code of an RGB pixel (0..75 neutral by lightness, 76..255 hue) and its luminance.
uint8_t ColorCodeOf(int32_t red, int32_t green, int32_t blue, bool narrow, uint8_t* luminance);

void ClassifyColorPixels(const ImageBufferDescriptor& image, ImageBufferDescriptor& codes,
                         ImageBufferDescriptor& levels, bool narrow);
void CopyFirstChannel(const ImageBufferDescriptor& image, ImageBufferDescriptor& levels);
void ReplicateBorder(ImageBufferDescriptor& bordered);
void CleanTopEdge(ImageBufferDescriptor& levels, ImageBufferDescriptor* codes, int32_t rows);
void SetFrame(ImageBufferDescriptor& bordered, int32_t width, uint8_t value);
void NeutralizeHueBand(ImageBufferDescriptor& levels, ImageBufferDescriptor& codes);

// Clears kMaskByHistograms when more than a fifth of the levels are bright (200 and above).
void CheckBrightShare(kroobject* levelTable, uint32_t* flags);

struct MaskSources {
    const uint8_t* levelMask;
    const uint8_t* codeMask;            // with colour
    const ImageBufferDescriptor* codes; // with colour, else null
    const ImageBufferDescriptor* gradients;
    bool color;
    int32_t analysisMode;
    bool byHistograms;
    bool byGradients;
};
// The level view becomes the background mask (1 background, 0 object); answers its share.
float ComposeBackgroundMask(ImageBufferDescriptor& levels, const MaskSources& sources);
// Flips isolated mask pixels against their eight neighbours.
void CleanMaskNoise(ImageBufferDescriptor& levels);

// The whole analysis; raises its errors (a colour space other than Gray and RGB is none).
void AnalyzeImage(kroobject* library, ImageAnalysisParameters* parameters,
                  const ImageBufferDescriptor* image);
// The analysis in a frame of its own: 0, or 1 with the code in the library's context.
int32_t AnalyzeImageEntry(kroobject* library, ImageAnalysisParameters* parameters,
                          const ImageBufferDescriptor* image);

} // namespace kro

#endif
