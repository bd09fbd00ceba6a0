// The gradient texture test: Sobel magnitudes of the page, their histogram, the share of pixels
// outside the dominant gradient range, and the magnitudes turned into classes.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kro311/analysis/scene/histogram_selection.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"

namespace kro {

namespace {

// Measures how strongly the page is textured and leaves a class per pixel in the gradient image.
// The first pass writes Sobel magnitudes and counts them in a temporary Table, a selection mask
// over the 256 bins is then chosen, and a last pass maps the magnitudes through the inverted mask.
// The share of pixels outside the selection goes to the caller. The same image holds magnitudes
// first and classes afterwards, so the passes cannot be merged.
constexpr int32_t kStrongGradientBin = 128; // bins from here on count once in the selection

// The mode-1 classes: 1 weak and middle gradients, 0 the band between, 255 very strong.
void FixedGradientMask(SelectionMask mask) {
    // The four spans must meet without a gap and cover all 256 entries: 0..18, 19..44, 45..210 and
    // 211..255.
    std::memset(mask, 1, 19);
    std::memset(mask + 19, 0, 45 - 19);
    std::memset(mask + 45, 1, 211 - 45);
    std::memset(mask + 211, 255, kSelectionBins - 211);
}

// max(gx, gy) + min(gx, gy) / 2 of the 3 x 3 Sobel sums, at most 255.
uint8_t GradientAt(const uint8_t* above, const uint8_t* here, const uint8_t* below, int32_t x) {
    const int32_t gy = std::abs((below[x - 1] + 2 * below[x] + below[x + 1]) -
                                (above[x - 1] + 2 * above[x] + above[x + 1]));
    const int32_t gx = std::abs((above[x + 1] + 2 * here[x + 1] + below[x + 1]) -
                                (above[x - 1] + 2 * here[x - 1] + below[x - 1]));
    // Approximates the vector length without a square root: gx 120 and gy 50 give 120 + 25 = 145.
    // The sums can reach 1020, so the cap must come before the narrowing to 8 bits.
    return uint8_t(std::min(std::max(gx, gy) + (std::min(gx, gy) >> 1), 255));
}

// A handle released on every way out.
struct ScopedGradientTable {
    kroobject object{};
    LibraryContext* context;
    explicit ScopedGradientTable(LibraryContext* owner) : context(owner) {}
    ~ScopedGradientTable() { ReleaseObject(&object, context); }
    // A copy would release the same object a second time.
    ScopedGradientTable(const ScopedGradientTable&) = delete;
    ScopedGradientTable& operator=(const ScopedGradientTable&) = delete;
};

} // namespace

void MeasureGradientTexture(const ImageBufferDescriptor& source, ImageBufferDescriptor& gradient,
                            float* busy, int32_t analysisMode, kroobject* library) {
    LibraryContext* context = library->context;
    ScopedGradientTable table(context);
    // The leading 15 counts the arguments after it: library, type, object and six key and value
    // pairs. It must grow by 2 with each pair added.
    CreateObjectKeys(15, library, kTableTypeId, &table.object, kTableStimulusDimensionKey, 1,
                     kTableResponseDimensionKey, 0, kTableArraylengthKey, kSelectionBins,
                     kKroKeyObjectVersion, "2.0", kKroKeyCreator, "ZEV", kKroKeyGeneralName,
                     "Histogram2");
    if (table.object.typeId != kTableTypeId) RaiseError(kKroErrorNoMemory, context);
    float* bins = TableDataOf(&table.object)->stimulusArrays[0];
    std::fill_n(bins, kSelectionBins, 0.0f);

    const int32_t w = gradient.regionWidth, h = gradient.regionHeight;
    const int64_t in = source.channel[0].lineStride, out = gradient.channel[0].lineStride;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* here = source.channel[0].data + int64_t(y) * in;
        uint8_t* target = gradient.channel[0].data + int64_t(y) * out;
        for (int32_t x = 0; x < w; ++x) {
            // Rows -1 and h and columns -1 and w are read here, which is why the source needs its
            // border filled beforehand.
            target[x] = GradientAt(here - in, here, here + in, x);
            bins[target[x]] += 1.0f;
        }
    }

    // The true counts are kept for the share below, because the Table's bins from 128 on are
    // flattened to 1 so that strong gradients form no peak of their own in the selection.
    float counts[kSelectionBins];
    std::copy_n(bins, kSelectionBins, counts);
    std::fill(bins + kStrongGradientBin, bins + kSelectionBins, 1.0f);
    SelectionMask mask;
    // Mode 1 takes fixed bands and ignores the histogram; otherwise lo 0 and len 0 ask for the
    // dominant run.
    if (analysisMode == 1)
        FixedGradientMask(mask);
    else
        SelectHistogramRange(&table.object, kSelectLevels, 0, 0, 5, 100, -1, 5, mask);

    double selected = 0.0, total = 0.0;
    for (int32_t i = 0; i < kSelectionBins; ++i) {
        total += counts[i];
        if (mask[i] != 0) selected += counts[i];
    }
    *busy = total > 0.0 ? float(1.0 - selected / total) : 1.0f;
    // Inverts the selection: 1 becomes 0, 0 becomes 1, and 255 becomes 1 - 255 = -254, which wraps
    // to 2 in 8 bits.
    for (uint8_t& entry : mask)
        entry = uint8_t(1 - entry);
    // The measured share is replaced in mode 1, so the caller's busy test does not depend on the
    // page there.
    if (analysisMode == 1) *busy = 0.1f;

    for (int32_t y = 0; y < h; ++y) {
        uint8_t* target = gradient.channel[0].data + int64_t(y) * out;
        for (int32_t x = 0; x < w; ++x)
            target[x] = mask[target[x]];
    }
}

} // namespace kro
