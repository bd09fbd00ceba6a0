// The background mask: level, code and gradient selections combined into one bit per pixel of
// the level image, and the clean-up of isolated mask pixels.
#include <cstring>
#include <vector>

#include "kro311/analysis/scene/image_analysis.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/objects/tables/table.h"

namespace kro {

// Turns the level image into a background mask of one byte per pixel, 1 for background.
// CheckBrightShare comes first: when bins 200 and up hold more than a fifth of the counts it
// clears the histogram flag, and an empty histogram leaves the flags alone. ComposeBackgroundMask
// then combines each pixel's level, code and gradient class and writes the result over the level,
// so histograms of the levels must be taken before it. CleanMaskNoise works on the finished mask.
void CheckBrightShare(kroobject* levelTable, uint32_t* flags) {
    constexpr int32_t kFirstBrightLevel = 200;
    constexpr double kBrightShareLimit = 0.2;
    const TableData* data = TableDataOf(levelTable);
    const float* counts = data->stimulusArrays[0];
    double bright = 0.0, all = 0.0;
    for (int32_t i = 0; i < kSelectionBins; ++i) {
        all += counts[i];
        if (i >= kFirstBrightLevel) bright += counts[i];
    }
    if (all > 0.0 && bright / all > kBrightShareLimit)
        *flags &= ~analysis_option::kMaskByHistograms;
}

namespace {

// One pixel of the mask from its level a, code b and gradient class g.
uint8_t BackgroundBit(const MaskSources& s, uint8_t a, uint8_t b, uint8_t g) {
    const bool histogramSide = s.levelMask[a] != 0 && (s.color ? s.codeMask[b] != 0 : true);
    if (s.byHistograms && !s.byGradients) return histogramSide ? 1 : 0;
    if (s.byGradients && !s.byHistograms) return g == 0 ? 1 : 0;
    if (s.analysisMode == 0) return g != 0 ? 0 : (histogramSide ? 1 : 0);
    // Mode 1 with both sources: class 1 is not background, class 2 is background on colour pages,
    // and the rest follows the level selection alone, without the code mask.
    if (g == 1) return 0;
    if (s.color && g == 2) return 1;
    return s.levelMask[a];
}

} // namespace

float ComposeBackgroundMask(ImageBufferDescriptor& levels, const MaskSources& s) {
    if (!s.byHistograms && !s.byGradients) return 0.0f;
    const int32_t w = levels.regionWidth, h = levels.regionHeight;
    int64_t background = 0;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* level = levels.channel[0].data + int64_t(y) * levels.channel[0].lineStride;
        // Without colour there is no code image; the level row stands in so that code[x] can be
        // read, and BackgroundBit ignores the value.
        const uint8_t* code =
            s.color ? s.codes->channel[0].data + int64_t(y) * s.codes->channel[0].lineStride
                    : level;
        const uint8_t* gradient =
            s.gradients->channel[0].data + int64_t(y) * s.gradients->channel[0].lineStride;
        for (int32_t x = 0; x < w; ++x) {
            level[x] = BackgroundBit(s, level[x], code[x], gradient[x]);
            background += level[x] == 1 ? 1 : 0;
        }
    }
    if (s.analysisMode == 1) return 0.5f;
    return float(double(background) / (double(w) * double(h)));
}

void CleanMaskNoise(ImageBufferDescriptor& levels) {
    const int32_t w = levels.regionWidth, h = levels.regionHeight;
    if (w < 3 || h < 3) return;
    const int64_t stride = levels.channel[0].lineStride;
    uint8_t* p = levels.channel[0].data;
    // Decided on the mask as it was: a copy of the bits before the pass.
    std::vector<uint8_t> before(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            before[size_t(y) * size_t(w) + size_t(x)] = p[int64_t(y) * stride + x] & 1;
    auto bit = [&](int32_t x, int32_t y) { return before[size_t(y) * size_t(w) + size_t(x)]; };
    for (int32_t y = 1; y <= h - 2; ++y)
        for (int32_t x = 1; x <= w - 2; ++x) {
            int32_t set = 0;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx)
                    if (dx != 0 || dy != 0) set += bit(x + dx, y + dy);
            // A set pixel needs two set neighbours to stay. A clear one flips when fewer than 4
            // neighbours are clear: with 5 set, 8 - 5 = 3 flips it; with 4 set it stays. The
            // outermost pixels are not changed.
            const bool flips = bit(x, y) != 0 ? set < 2 : 8 - set < 4;
            if (flips) p[int64_t(y) * stride + x] ^= 1;
        }
}

} // namespace kro
