// Region colour classification: the 12 x 32 colour histograms of flat pixels, the grey
// histogram, the mode 0 decision, and the mode 1 decision from the clip levels of the region's
// centre.
#include "kro311/analysis/document/region_color.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "kro311/analysis/histograms/histogram2.h"
#include "kro311/analysis/scene/image_analysis.h"
#include "kro311/analysis/scene/scene_stages.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"

namespace kro {

namespace {

constexpr int32_t kColorGroups = 12;
constexpr int32_t kDifferences = 32;
// A pixel is flat when its neighbours' luminances (2 r + 5 g + b, 8-bit) differ by at most this
// across it, vertically and horizontally.
constexpr int32_t kFlatLuminanceStep = 160;
// Differences below this are not colour; the score weighs the rest by their size.
constexpr int32_t kFirstColourDifference = 4;
// Grey values (5-bit) that count as middle grey.
constexpr int32_t kFirstMiddleGrey = 7, kLastMiddleGrey = 27;
// Mode 0: colour above this score; line art below this grey share; mode 1 their stricter twins.
constexpr int64_t kColourScoreMode0 = 10, kColourScoreMode1 = 15;
constexpr int64_t kGreyShareMode0 = 26, kGreyShareMode1 = 6;
// Warm pixels within this 5-bit difference count as neutral (mode 0 and mode 1).
constexpr int32_t kNeutralToleranceMode0 = 5, kNeutralToleranceMode1 = 1;

struct ColourCounts {
    std::array<std::array<int64_t, kDifferences>, kColorGroups> groups{};
    std::array<int64_t, kDifferences> grey{};
    int64_t pixels = 0;
};

// The group, difference and grey value of a flat pixel of 5-bit channels.
struct ColourBin {
    int32_t group, d, grey;
};
ColourBin BinOfPixel(int32_t r, int32_t g, int32_t b, int32_t tol) {
    const ColourBin neutral{0, 0, r};
    if (r == g && g == b) return neutral;
    if (r > g && g == b) return {0, r - b, r};
    if (r > g && g > b) return r - b <= tol ? neutral : ColourBin{1, r - b, r};
    if (r == g && g > b) return r - b <= tol ? neutral : ColourBin{2, r - b, r};
    if (g > r && r > b) return g - b <= tol ? neutral : ColourBin{3, g - b, g};
    if (g > r && r == b) return {4, g - b, g};
    if (g > b && b > r) return {5, g - r, g};
    if (g == b && b > r) return {6, g - r, g};
    if (b > g && g > r) return {7, b - r, b};
    if (b > r && r == g) return {8, b - g, b};
    if (b > r && r > g) return {9, b - g, b};
    if (r == b && b > g) return {10, r - g, r};
    return {11, r - g, r}; // r > b > g
}

// Reads the image's samples at their channel offsets (or planes), neighbours clamped inside.
class PixelReader {
  public:
    explicit PixelReader(const ImageBufferDescriptor& image) : image_(image) {}
    int32_t Sample(int32_t c, int32_t x, int32_t y) const {
        return ChannelRow(image_, c, y)[int64_t(x) * ChannelStep(image_, c)];
    }
    int32_t Luminance(int32_t x, int32_t y) const {
        x = std::clamp(x, 0, image_.regionWidth - 1);
        y = std::clamp(y, 0, image_.regionHeight - 1);
        return 2 * Sample(0, x, y) + 5 * Sample(1, x, y) + Sample(2, x, y);
    }
    bool IsFlat(int32_t x, int32_t y) const {
        return std::abs(Luminance(x, y - 1) - Luminance(x, y + 1)) <= kFlatLuminanceStep &&
               std::abs(Luminance(x + 1, y) - Luminance(x - 1, y)) <= kFlatLuminanceStep;
    }

  private:
    const ImageBufferDescriptor& image_;
};

void CountRegionPixels(const ImageBufferDescriptor& image, const SceneRegion& region, int32_t tol,
                       ColourCounts& counts) {
    const PixelReader reader(image);
    const bool oneChannel = image.channelCount < 3;
    // The region's pixels, kept inside the image whatever the region says.
    const int32_t x0 = std::max(region.left + 1, 0),
                  x1 = std::min(region.right, image.regionWidth - 1);
    const int32_t y0 = std::max(region.top + 1, 0),
                  y1 = std::min(region.bottom, image.regionHeight - 1);
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
            ++counts.pixels;
            if (oneChannel) {
                const int32_t g = reader.Sample(0, x, y) >> 3;
                ++counts.groups[0][0];
                ++counts.grey[g];
                continue;
            }
            if (!reader.IsFlat(x, y)) continue;
            const ColourBin bin =
                BinOfPixel(reader.Sample(0, x, y) >> 3, reader.Sample(1, x, y) >> 3,
                           reader.Sample(2, x, y) >> 3, tol);
            ++counts.groups[bin.group][bin.d];
            ++counts.grey[bin.grey];
        }
}

// A Histogram2 released when the classification ends, on every path.
struct RegionHistogram {
    kroobject object{};
    ~RegionHistogram() {
        if (object.typeId != 0) ReleaseObject(&object, object.context);
    }
};

// The region's centre: a tenth of its width and height in from its first pixel, four fifths
// of each in size.
ImageBufferDescriptor CentreOf(const ImageBufferDescriptor& image, const SceneRegion& region) {
    ImageBufferDescriptor centre = image;
    const int32_t w = region.right - region.left, h = region.bottom - region.top;
    const int32_t x = std::clamp(region.left + 1 + w / 10, 0, image.regionWidth - 1);
    const int32_t y = std::clamp(region.top + 1 + h / 10, 0, image.regionHeight - 1);
    centre.regionWidth = std::clamp(w * 4 / 5, 1, image.regionWidth - x);
    centre.regionHeight = std::clamp(h * 4 / 5, 1, image.regionHeight - y);
    const int32_t planes = image.planar != 0 ? image.channelCount : 1;
    for (int32_t c = 0; c < planes; ++c)
        centre.channel[c].data +=
            int64_t(x) * image.channel[c].pixelStride + int64_t(y) * image.channel[c].lineStride;
    return centre;
}

// Mode 1: the centre's clip levels decide class 2 (a red cast, or a weak grey range).
void DecideMode1(kroobject* library, SceneRegion& region, const ImageBufferDescriptor& image,
                 const RegionColorScores& scores) {
    ImageBufferDescriptor centre = CentreOf(image, region);
    RegionHistogram histogram;
    CreateObjectKeys(7, library, kHistogram2TypeId, &histogram.object, kHistogramImageKey, &centre,
                     kHistogramGreyChannelKey, 1);
    if (histogram.object.typeId != kHistogram2TypeId)
        RaiseError(kKroErrorNoMemory, library->context);
    AccumulateImageHistograms(&histogram.object, &centre);
    region.regionClass = 1;
    int32_t low[kHistogramMaxArrays] = {}, high[kHistogramMaxArrays] = {};
    Histogram2Record& record = RequireHistogram2(&histogram.object, library->context);
    const int32_t channels = std::min(image.channelCount, kHistogramMaxArrays);
    if (scores.colour > kColourScoreMode1 && channels >= 3) {
        region.colorSpace = kRegionSpaceRGB;
        for (int32_t c = 0; c < channels; ++c) {
            float* counts = HistogramCountArray(record, c + 1);
            if (counts == nullptr || record.bins < 256) continue;
            for (int32_t bin : {0, 1, 254, 255})
                counts[bin] = 0.0f;
        }
        ComputeHistogramClipLevels(&histogram.object, 5.0f, 5.0f, low, high);
        const int32_t rangeR = high[0] - low[0], rangeG = high[1] - low[1],
                      rangeB = high[2] - low[2];
        if (int64_t(high[0]) * 100 > int64_t(high[1]) * 105 && rangeR > rangeB &&
            high[1] > high[2] && rangeG < 128 && rangeB < 128)
            region.regionClass = 2;
        return;
    }
    if (scores.grey < kGreyShareMode1) {
        region.colorSpace = kRegionSpaceBW;
        return;
    }
    region.colorSpace = kRegionSpaceGray;
    ComputeHistogramClipLevels(&histogram.object, 1.0f, 1.0f, low, high);
    const int32_t c = channels > 1 ? std::min(channels, kHistogramMaxArrays - 1) : 0;
    if (low[c] > 15 && high[c] < 225) region.regionClass = 2;
}

} // namespace

RegionColorScores MeasureRegionColor(const ImageBufferDescriptor& image, const SceneRegion& region,
                                     int32_t tolerance) {
    ColourCounts counts;
    CountRegionPixels(image, region, tolerance, counts);
    RegionColorScores scores;
    scores.pixels = counts.pixels;
    if (counts.pixels == 0) return scores;
    const int64_t n = counts.pixels;
    for (const auto& group : counts.groups)
        for (int32_t d = kFirstColourDifference; d < kDifferences; ++d) {
            const int64_t p = group[d] * 1000 / n;
            scores.colour += p <= 10 ? 2 * d * p / 9 : 2 * d;
        }
    for (int32_t i = kFirstMiddleGrey; i <= kLastMiddleGrey; ++i)
        scores.grey += counts.grey[i] * 1000 / n;
    return scores;
}

void ClassifyRegionColor(kroobject* library, SceneRegion& region,
                         const ImageBufferDescriptor& image, int32_t analysisMode) {
    const bool mode1 = analysisMode == 1;
    const RegionColorScores scores =
        MeasureRegionColor(image, region, mode1 ? kNeutralToleranceMode1 : kNeutralToleranceMode0);
    if (scores.pixels == 0) { // nothing to measure: line art
        region.colorSpace = kRegionSpaceBW;
        region.regionClass = 1;
        return;
    }
    if (mode1) {
        DecideMode1(library, region, image, scores);
        return;
    }
    region.regionClass = 1;
    if (scores.colour > kColourScoreMode0)
        region.colorSpace = kRegionSpaceRGB;
    else
        region.colorSpace = scores.grey < kGreyShareMode0 ? kRegionSpaceBW : kRegionSpaceGray;
}

void ExtractSceneFeatures(kroobject* library, const ImageBufferDescriptor& image,
                          ImageAnalysisParameters* parameters, int32_t analysisMode) {
    const int32_t count = std::clamp(parameters->regionCount, 0, kSceneMaxRegions);
    for (int32_t i = 0; i < count; ++i) {
        SceneRegion& region = parameters->regions[i];
        if (region.skip != 0) {
            region.colorSpace = kRegionSpaceBW;
            region.regionClass = 1;
            continue;
        }
        ClassifyRegionColor(library, region, image, analysisMode);
    }
}

} // namespace kro
