// The auto tone analysis: the source's histogram and channel levels, the reduced 8-bit copy
// and its optional stretch, then the statistics of the copy (auto_tone_statistics.cpp).
#include <algorithm>
#include <cstring>

#include "kro311/analysis/autotone/auto_tone.h"
#include "kro311/analysis/histograms/histogram2.h"
#include "kro311/core/image/image_buffer.h"
#include "kro311/core/image/image_samples.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/transform/luts/lut_set.h"

namespace kro {

namespace {

// Measures a source image in two passes. Its full-resolution samples go into a histogram, which
// yields shadow, highlight and median levels per channel; then a reduced, interleaved 8-bit copy
// is made, stretched between the overall levels if the options ask for it, and handed to the
// colour or grey statistics. AnalyzeAutoToneImage drives both passes, and results travel through
// the AutoToneRecord, so order matters: maxValue and the histogram come before the levels, and the
// levels before the stretch. The copy lives only for the call, while the histogram stays in the
// record for reuse.
constexpr int32_t kHistogramMaxCountBits = 15;
constexpr double kChannelLevelPercent = 0.5;
// Start value of the minimum search for the overall shadow level; the first channel with a lower
// level replaces it.
constexpr int32_t kLevelSearchStart = 65536;

// The histogram of the source, made anew when its bin count or array count would differ.
void PrepareToneHistogram(kroobject* autoTone, AutoToneRecord& record,
                          const ImageBufferDescriptor* source, int32_t bins) {
    LibraryContext* context = autoTone->context;
    if (record.histogramPresent != 0 &&
        (record.histogramBins != bins || record.histogramArrays != source->channelCount)) {
        ReleaseObject(&record.histogram, context);
        // Cleared before the new histogram is created, so a failure there leaves no flag pointing
        // at the released object.
        record.histogramPresent = 0;
    }
    if (record.histogramPresent == 0) {
        AttributeArguments keys;
        keys.Word(kHistogramImageKey).Pointer(source);
        keys.Word(kHistogramBinsKey).Int(bins);
        keys.Word(kHistogramMappingKey).Int(kHistogramLinear);
        keys.Word(kHistogramCurveKey).Pointer(nullptr);
        keys.Word(kHistogramGreyChannelKey).Int(0);
        AttributeList list = keys.List();
        // A failed creation raises its code: the statistics would read nothing otherwise.
        CreateObject(autoTone, kHistogram2TypeId, &record.histogram, &list);
        if (record.histogram.typeId != kHistogram2TypeId) RaiseError(kKroErrorNoMemory, context);
        // Set only once the type id proves the object was made, because ReleaseAutoToneObjects
        // releases whatever this flag marks.
        record.histogramPresent = 1;
        record.histogramBins = bins;
        record.histogramArrays = source->channelCount;
    }
    // Every array: counts of an earlier source must not remain, however many channels.
    Histogram2Record& histogram = RequireHistogram2(&record.histogram, context);
    for (int32_t k = 1; k <= HistogramArrayCount(histogram); ++k)
        std::fill_n(HistogramCountArray(histogram, k), histogram.bins, 0.0f);
}

// Single-precision sum of entries a..b-1, truncated; 0 when a >= b.
int32_t SumBinsTruncated(const float* array, int32_t a, int32_t b) {
    float sum = 0.0f;
    for (int32_t i = a; i < b; ++i)
        sum += array[i];
    return a >= b ? 0 : int32_t(sum);
}

// Channel levels of every count array (up to 8) and the overall levels over all of them.
void ChannelStatistics(AutoToneRecord& record, double lowPercent, double highPercent,
                       LibraryContext* context) {
    Histogram2Record& histogram = RequireHistogram2(&record.histogram, context);
    const int32_t bins = histogram.bins;
    const int32_t arrays = std::min(HistogramArrayCount(histogram), kToneMaxArrays);
    const float* first = HistogramCountArray(histogram, 1);
    // The first array's count serves as the total for every channel, so the thresholds below are
    // the same for all of them.
    double total = 0.0;
    for (int32_t i = 0; i < bins; ++i)
        total += first[i];
    // An empty histogram gets a total of 1, which no channel sum can reach, so the searches below
    // keep their start values.
    if (total <= 0.0) total = 1.0;
    // lowPercent is counted down from the brightest bin and highPercent up from the darkest. With
    // 1,000,000 samples and 0.5 percent, each search stops once 5000 samples are passed.
    double top = total * lowPercent / 100.0, bottom = total * highPercent / 100.0;
    // A zero threshold would be met by the outermost bin even when it is empty; 1 makes the search
    // go on to bins that hold samples.
    if (top == 0.0) top = 1.0;
    if (bottom == 0.0) bottom = 1.0;
    // Converts a bin index back to a sample level. With maxValue 65535 and 32768 bins the scale is
    // 2, so bin 100 means level 200; with 256 bins for maxValue 255 it is 1.
    const int32_t scale = bins <= record.maxValue ? (record.maxValue + 1) / bins : 1;
    ToneStatistics& levels = record.toneStatistics;
    levels.shadow = kLevelSearchStart;
    levels.highlight = 0;
    for (int32_t c = 0; c < arrays; ++c) {
        const float* counts = HistogramCountArray(histogram, c + 1);
        // The start values double as "not found" marks that keep the searches running: high stays
        // -1 and low stays at bins if the threshold is never reached. A highlight of -1 then
        // cannot raise the overall highlight above its start of 0.
        int32_t high = -1, low = bins, median = bins - 1;
        double sum = 0.0;
        for (int32_t i = bins - 1; i >= 0 && high < 0; --i)
            if ((sum += counts[i]) >= top) high = i;
        sum = 0.0;
        for (int32_t i = 0; i < bins && low == bins; ++i)
            if ((sum += counts[i]) >= bottom) low = i;
        sum = 0.0;
        for (int32_t i = 0; i < bins; ++i)
            if ((sum += counts[i]) >= total / 2.0) {
                median = i;
                break;
            }
        levels.highlightLevel[c] = high * scale;
        levels.shadowLevel[c] = low * scale;
        levels.median[c] = median * scale;
        // The overall range is the widest over the channels, lowest shadow to highest highlight,
        // so one common stretch cuts no channel inside its own levels.
        levels.shadow = std::min(levels.shadow, levels.shadowLevel[c]);
        levels.highlight = std::max(levels.highlight, levels.highlightLevel[c]);
        // Only the first four channels are folded to 256 entries. With more bins, neighbours are
        // summed; with 64 bins, k = 0 to 2 cover an empty range and give 0, and k = 3 takes bin 0.
        if (c < 4)
            for (int32_t k = 0; k < 256; ++k)
                levels.channelHistogram[c][k] =
                    SumBinsTruncated(counts, k * bins / 256, (k + 1) * bins / 256);
    }
    // The get keys read these two copies, not the working shadow and highlight fields.
    levels.shadowAnswered = levels.shadow;
    levels.highlightAnswered = levels.highlight;
}

// Channel 0 of the density set: the identity, or the stretch from the shadow to the highlight
// level applied to the copy.
void StretchCopy(AutoToneRecord& record, ImageBufferDescriptor& copy) {
    AutoToneLut& lut = record.densityLut;
    const bool stretch = (record.options & kAutoToneStretch) != 0;
    const double maxValue = record.maxValue > 0 ? double(record.maxValue) : 1.0;
    // Levels are brought from the source's range to the 0..255 range of the 8-bit copy. Level
    // 32768 of 65535 becomes a stimulus of about 127.5.
    lut.stimulus[0][0] = stretch ? float(record.toneStatistics.shadow / maxValue * 255.0) : 0.0f;
    lut.stimulus[0][1] =
        stretch ? float(record.toneStatistics.highlight / maxValue * 255.0) : 255.0f;
    lut.response[0][0] = 0.0f;
    lut.response[0][1] = 255.0f;
    lut.changed[0] = 1;
    // Runs in place on the copy. Without the stretch option the set holds the identity and is not
    // run at all.
    if (stretch) ApplyLutSet(&lut.handle, &copy, &copy);
}

} // namespace

CopySize AutoToneCopySize(int32_t width, int32_t height, int32_t maxSide) {
    // A limit below the minimum, including 0 or a negative value, falls back to the default
    // instead of shrinking the image to nothing.
    const int32_t m = maxSide < kAutoToneMinMaxSide ? kAutoToneDefaultMaxSide : maxSide;
    // Both sides are halved together to keep the proportions: 4000 x 3000 with a limit of 1024
    // goes to 2000 x 1500, then 1000 x 750. A thin image can reach 0 on its short side, which the
    // caller raises to 1.
    while (width > m) {
        width /= 2;
        height /= 2;
    }
    while (height > m) {
        width /= 2;
        height /= 2;
    }
    return {width, height};
}

// acc starts at s; an item is taken while acc >= s (acc -= s), then acc += t. Item i is taken
// by target item k exactly when k = ceil(i t / s), so target k holds source ceil(k s / t).
int64_t ReducedSourceItem(int64_t k, int64_t s, int64_t t) {
    // For s = 10 and t = 4 the items are 0, 3, 5 and 8. The last one stays below s because t is
    // smaller than s, and 64-bit arithmetic leaves room for the product.
    if (t >= s) return k;
    return (k * s + t - 1) / t;
}

// Picks one source sample per copy pixel, without averaging, and converts it to 8 bits. The
// channels of the source may lie in any layout GetChannelView describes; the copy is written as
// one interleaved block through channel 0's data and stride.
void ReduceImage(const ImageBufferDescriptor& source, ImageBufferDescriptor& copy) {
    const int32_t channels = source.channelCount == 3 ? 3 : 1;
    const int64_t sw = source.regionWidth, sh = source.regionHeight;
    const int64_t tw = copy.regionWidth, th = copy.regionHeight;
    ChannelView views[3];
    for (int32_t c = 0; c < channels; ++c)
        views[c] = GetChannelView(source, c);
    // The exclusive or with 0xff gives 255 - v, so a subtractive sample of 40 is stored as 215;
    // with 0 the sample passes unchanged.
    const uint32_t invert = source.subtractive != 0 ? 0xffu : 0u;
    for (int64_t y = 0; y < th; ++y) {
        const int64_t sy = ReducedSourceItem(y, sh, th);
        uint8_t* out = copy.channel[0].data + y * copy.channel[0].lineStride;
        for (int32_t c = 0; c < channels; ++c) {
            const ChannelView& view = views[c];
            const uint8_t* line = view.first + sy * view.lineStride;
            for (int64_t x = 0; x < tw; ++x) {
                const int64_t sx = ReducedSourceItem(x, sw, tw);
                const uint32_t v = ConvertSampleBits(ReadSample(line, sx, view), view.bits, 8);
                out[x * channels + c] = uint8_t(v ^ invert);
            }
        }
    }
}

void AnalyzeAutoToneImage(const ImageBufferDescriptor* source, kroobject* autoTone) {
    LibraryContext* context = autoTone->context;
    AutoToneRecord& record = RequireAutoTone(autoTone);
    if (source == nullptr) RaiseError(kKroErrorBadArgument, context);
    CheckImageDescriptor(*source, context);
    // An empty region has no copy to measure, and its lines cannot be sampled.
    if (source->regionWidth < 1 || source->regionHeight < 1)
        RaiseError(kKroErrorBadArgument, context);
    const int32_t bits = source->channel[0].bits;
    if (bits < 2 || bits > kHistogramMaxBits) RaiseError(kKroErrorLayoutUnsupported, context);
    record.maxValue = (1 << bits) - 1;
    // Bins follow the bit depth up to 15 bits: 12-bit samples get 4096 bins, while deeper ones
    // share 32768. The call also clears the counts, so it must come before the accumulation.
    PrepareToneHistogram(autoTone, record, source, 1 << std::min(bits, kHistogramMaxCountBits));
    // Skin results of an earlier image are dropped here, since a weight left above 0 would let the
    // correction add a skin node for a colour this image lacks.
    record.analysis.skinWeight = 0;
    std::fill(std::begin(record.analysis.skinCurve), std::end(record.analysis.skinCurve), 0.0);
    AccumulateImageHistograms(&record.histogram, source);
    record.lowPercent = record.highPercent = kChannelLevelPercent;
    ChannelStatistics(record, record.lowPercent, record.highPercent, context);

    const CopySize size =
        AutoToneCopySize(source->regionWidth, source->regionHeight, record.maxSide);
    const int32_t channels = source->channelCount == 3 ? 3 : 1;
    ImageBufferDescriptor copy;
    std::memset(&copy, 0, sizeof copy);
    copy.fullWidth = copy.regionWidth = std::max(size.width, 1);
    copy.fullHeight = copy.regionHeight = std::max(size.height, 1);
    copy.channelCount = channels;
    copy.colorSpace = source->colorSpace;
    copy.subtractive = source->subtractive;
    copy.channel[0].bits = 8;
    copy.channel[0].pixelStride = channels;
    copy.channel[0].lineStride = copy.regionWidth * channels;
    for (int32_t c = 0; c < channels; ++c) {
        copy.channel[c].bits = 8;
        copy.channelOffset[c] = c;
    }
    // No fill is needed because ReduceImage writes every sample of the region before anything
    // reads it.
    AllocLineBuffers(&copy, context, LineBufferFill::Unfilled);
    RunWithCleanup(
        context,
        [&] {
            ReduceImage(*source, copy);
            StretchCopy(record, copy);
            if (channels == 3)
                ColourStatistics(record, copy);
            else
                GreyStatistics(record, copy);
        },
        [&] { FreeLineBuffers(&copy, context); });
    // The cleanup above covers only a failure; a normal return frees the lines here.
    FreeLineBuffers(&copy, context);
}

} // namespace kro
