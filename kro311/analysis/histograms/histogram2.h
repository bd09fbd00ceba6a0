// Histogram2: per-channel histograms of images. Creating one fixes the channel layout, bit depth
// and colour space from an image, the number of bins and how sample values map to bins; the
// counts live in an embedded Table, one float array per channel, with an optional weighted grey
// channel for RGB and CMYK images. The class has create, destroy and get slots only: it is
// neither changed through attributes nor stored in files.
#ifndef KRO311_ANALYSIS_HISTOGRAMS_HISTOGRAM2_H
#define KRO311_ANALYSIS_HISTOGRAMS_HISTOGRAM2_H

#include <cstdint>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/kro311.h"

namespace kro {

constexpr uint32_t kHistogram2TypeId = class_id::kHistogram2;

constexpr uint32_t kHistogramBinsKey = 0x18010a1;        // create: bins, -1 the default 2^bits
constexpr uint32_t kHistogramMappingKey = 0x18020a1;     // create: HistogramMapping
constexpr uint32_t kHistogramGreyChannelKey = 0x18030a1; // create: non-zero adds a grey channel
constexpr uint32_t kHistogramCurveKey = 0x1804141;       // create: density record or bin curve
constexpr uint32_t kHistogramImageKey = 0x1805141;       // create: the ImageBufferDescriptor
constexpr uint32_t kHistogramTableKey = 0x1806141;       // get: the count Table's handle
constexpr uint32_t kHistogramArrayCountKey = 0x1807141;  // get: arrays, grey channel included
constexpr uint32_t kHistogramArrayKey = 0x1808142;       // get: index 1..8, then the float array

constexpr int32_t kHistogramMaxArrays = 8;
constexpr int32_t kHistogramMaxChannels = 8;
constexpr int32_t kHistogramMaxBits = 16;

enum HistogramMapping : int32_t {
    kHistogramLinear = 0,
    kHistogramDensity = 1,
    kHistogramLogarithmic = 2,
    kHistogramCurve = 3,
};

// The density mapping's parameters: the first word is an integer kind, 3 (gamma taken as 1) or
// 4 (gamma from the record), then four floats.
struct HistogramDensityParameters {
    int32_t kind;
    float dmin;
    float dmax;
    float gain;
    float gamma;
};

// The private data block.
struct Histogram2Record {
    int32_t bins;
    int32_t mapping;
    int32_t greyChannel;
    int32_t tablePresent;
    uint32_t* binMap;     // one bin per sample value of the first channel's depth
    int32_t binMapLength; // 2^bits
    int32_t bits;
    uint32_t colorSpace;
    int32_t imageChannels;
    kroobject countTable;
};

// The record of a Histogram2 handle; kKroErrorBadArgument for a null handle, one of another
// class, one without data or one that belongs to another library context than `context`.
Histogram2Record& RequireHistogram2(kroobject* histogram, LibraryContext* context);

// Count array `index` (1 .. ArrayCount: stimulus arrays, then response arrays), or null.
float* HistogramCountArray(Histogram2Record& record, int32_t index);
int32_t HistogramArrayCount(const Histogram2Record& record);

// The value-to-bin map of a mode (entries for N = 2^bits sample values); subtractive images
// count reversed in every mode but the curve's. Entries are clamped to 0 .. bins - 1.
struct BinMapSettings {
    int32_t bins;
    int32_t bits;
    int32_t mapping;
    bool subtractive;
    const float* curve;                 // mode 3: bins values in 0..255
    HistogramDensityParameters density; // mode 1 (kind already resolved)
};
void FillBinMap(const BinMapSettings& settings, uint32_t* map);

// Adds the image region's samples to the counts; an image the counting cannot walk
// (CheckImageSide) is refused with kKroErrorBadArgument before any count changes.
void AccumulateImageHistograms(kroobject* histogram, const ImageBufferDescriptor* image);

// One low and one high bin per array (up to 8 each). Raises nothing.
void ComputeHistogramClipLevels(kroobject* histogram, float lowPercent, float highPercent,
                                int32_t* lowLevels, int32_t* highLevels);
// The same levels as sample values, each pair ordered; kKroErrorHistogramLevel when a level has
// no sample value, with nothing written.
void ComputeHistogramClipRange(kroobject* histogram, float lowPercent, float highPercent,
                               int32_t* low, int32_t* high);
// 0 with the threshold in *level, or 1 with the code in the context (its own frame).
int32_t FindHistogramThreshold(kroobject* histogram, int32_t channel, int32_t* level);

// The clip-level scan over count arrays of `bins` floats; the total is the first array's.
void ClipLevelsOfArrays(float* const* arrays, int32_t count, int32_t bins, float lowPercent,
                        float highPercent, int32_t* lowLevels, int32_t* highLevels);

// The sample value of a bin: the middle of the first run of map entries equal to it; -1 when
// no entry is.
int32_t FindLevelOfBin(int32_t bin, const uint32_t* map, int32_t length);

// The first and last peak of counts smoothed twice by a moving average of 2h + 1 bins (window
// sums in 64 bits); work1 and work2 hold n values each.
struct PeakPair {
    int32_t first;
    int32_t last;
};
PeakPair SmoothAndFindPeaks(const int64_t* counts, int32_t n, int32_t h, int64_t* work1,
                            int64_t* work2);

void RegisterHistogram2Class(kroobject* library);

} // namespace kro

#endif
