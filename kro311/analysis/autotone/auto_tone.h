// AutoTone: automatic tone and colour correction of scans. A source image is analysed on a
// reduced 8-bit copy; the analysis gives a tone LUT set, selective colour nodes and, for some
// colour images, a colour-adjustment transform, which are then applied to target images. The
// record holds handles, so it lives in memory only (no read or write slot).
#ifndef KRO311_ANALYSIS_AUTOTONE_AUTO_TONE_H
#define KRO311_ANALYSIS_AUTOTONE_AUTO_TONE_H

#include <cstdint>

#include "kro311/analysis/autotone/tone_clusters.h"
#include "kro311/core/runtime/library_keys.h"
#include "kro311/kro311.h"

namespace kro {

constexpr uint32_t kAutoToneTypeId = class_id::kAutoTone;

constexpr uint32_t kAutoToneSourceImageKey = 0x1c00141;
constexpr uint32_t kAutoToneTargetImageKey = 0x1c01141;
constexpr uint32_t kAutoToneToneLutKey = 0x1c02141;
constexpr uint32_t kAutoToneSelectiveColorKey = 0x1c03141;
constexpr uint32_t kAutoToneOptionsKey = 0x1c040a1;
constexpr uint32_t kAutoToneGammaKey = 0x1c05141; // a pointer to a float
constexpr uint32_t kAutoToneStoredValue1Key = 0x1c060e1;
constexpr uint32_t kAutoToneStoredValue2Key = 0x1c070e1;
constexpr uint32_t kAutoToneHighlightDensityKey = 0x1c080e1;
constexpr uint32_t kAutoToneShadowDensityKey = 0x1c090e1;
constexpr uint32_t kAutoToneShadowLevelKey = 0x1c0a0a1;
constexpr uint32_t kAutoToneHighlightLevelKey = 0x1c0b0a1;
constexpr uint32_t kAutoToneMaxSideKey = 0x1c0c0a1;
constexpr uint32_t kAutoToneAdjustmentKey = 0x1c0d141;
constexpr uint32_t kAutoToneShadowShareKey = 0x1c0e141; // a pointer to a float
constexpr uint32_t kAutoToneShadowGammaKey = 0x1c0f141; // a pointer to a float

enum AutoToneOptions : int32_t {
    kAutoToneCurve = 1,            // build the tone curve
    kAutoToneNeutralBalance = 2,   // neutral-balance nodes (RGB only)
    kAutoToneHueNodes = 4,         // hue nodes of bright near-neutral colours (RGB only)
    kAutoToneSkin = 8,             // skin-tone node and skin limits of the curve (RGB only)
    kAutoToneStretch = 32,         // stretch the copy between shadow and highlight levels
    kAutoToneNoAdjustment = 0x1000 // never build or apply the colour-adjustment transform
};
constexpr int32_t kAutoToneColourOnlyOptions =
    kAutoToneNeutralBalance | kAutoToneHueNodes | kAutoToneSkin;

constexpr int32_t kAutoToneDefaultOptions = 7;
constexpr float kAutoToneDefaultGamma = 1.8f;
constexpr float kAutoToneDefaultShadowShare = 0.05f;
constexpr float kAutoToneDefaultShadowGamma = -1.0f;
constexpr int32_t kAutoToneDefaultMaxSide = 512;
constexpr int32_t kAutoToneMinMaxSide = 8; // below it the copy uses the default side

constexpr int32_t kSixteenths = 16;
constexpr int32_t kToneCurvePoints = kSixteenths + 1;
constexpr int32_t kHueSectors = 6;
constexpr int32_t kAutoToneMaxNodes = 20;
constexpr int32_t kSccParameterRecords = 8;
constexpr int32_t kSccRecordFloats = 8;
constexpr int32_t kToneMaxArrays = 8; // count arrays of a Histogram2

// A LUT set handle with the node arrays CreateLutSet answers for it.
struct AutoToneLut {
    kroobject handle;
    int32_t present;
    float** stimulus;
    float** response;
    uint8_t* changed;
};

// Channel levels of the source in its own sample values, one per count array of the
// histogram; the overall levels are the lowest shadow and the highest highlight.
struct ToneStatistics {
    int32_t median[kToneMaxArrays];
    int32_t shadowLevel[kToneMaxArrays];
    int32_t highlightLevel[kToneMaxArrays];
    int32_t shadow;
    int32_t highlight;
    int32_t shadowAnswered; // the copies the level keys answer
    int32_t highlightAnswered;
    int32_t channelHistogram[4][256];
};

struct HueNode {
    int32_t hue; // -1: the sector is not used
    int32_t chroma;
    int32_t lightness;
};

// What the analysis measures and the correction reads.
struct ToneAnalysis {
    int32_t sixteenthShare[kSixteenths];  // A: per mille, largest over the channels
    int32_t sixteenthDetail[kSixteenths]; // B: mean texture x 10
    int32_t shadowQuarterDetail[4];       // C
    int32_t shadowQuarterShare[4];        // D
    int32_t medianChroma;
    HueNode hueNodes[kHueSectors];
    int32_t castStrength; // 0..100
    int32_t castHue;
    int32_t castRatios[3]; // percent for red, green, blue highlight points
    int32_t skinWeight;
    int32_t skinLightness;
    int32_t skinChroma;
    int32_t skinHue;
    double skinCurve[kSixteenths];
    double toneIncrements[kSixteenths];
    int32_t adjustmentEnable;
};

// The selective colour nodes: components 1..4 per node (the fourth always 0) and eight
// parameter records of eight floats per node (records 3 and 7 stay 0).
struct SelectiveNodes {
    int32_t count;
    float source[4][kAutoToneMaxNodes];
    float target[4][kAutoToneMaxNodes];
    float parameters[kSccParameterRecords][kAutoToneMaxNodes * kSccRecordFloats];
};

struct AutoToneRecord {
    ImageBufferDescriptor* sourceImage;
    ImageBufferDescriptor* targetImage;
    float gamma;
    int32_t options;
    float storedValue1;
    float storedValue2;
    float shadowShare;
    float shadowGamma;
    int32_t maxSide;
    AutoToneLut toneLut;
    AutoToneLut densityLut;
    kroobject selectiveColor; // present while nodes.count > 0
    ToneStatistics toneStatistics;
    kroobject adjustment;
    int32_t adjustmentPresent;
    ToneAnalysis analysis;
    SelectiveNodes nodes;
    CellRecord cells[kToneCells];
    Cluster cluster; // every cell of the grid
    kroobject histogram;
    int32_t histogramPresent;
    int32_t histogramBins;
    int32_t histogramArrays;
    int32_t maxValue;
    double lowPercent;
    double highPercent;
};

// The record of an AutoTone handle; kKroErrorBadArgument for a handle of another class or
// without data.
AutoToneRecord& RequireAutoTone(kroobject* autoTone);

// The analysis defaults of a fresh record.
void InitAutoToneAnalysis(AutoToneRecord& record);

// Analysis of the record's source image into toneStatistics, the analysis and the cells.
void AnalyzeAutoToneImage(const ImageBufferDescriptor* source, kroobject* autoTone);

// Copy size for a source region: both sides halved while the width, then the height, is
// above the largest side (below 8: the default).
struct CopySize {
    int32_t width;
    int32_t height;
};
CopySize AutoToneCopySize(int32_t width, int32_t height, int32_t maxSide);

// Nearest sampling of the first three channels (the first alone unless there are 3) into an
// 8-bit interleaved copy, lines and samples picked by the accumulator rule.
void ReduceImage(const ImageBufferDescriptor& source, ImageBufferDescriptor& copy);

// The source item the accumulator rule takes into target item k of t from s items.
int64_t ReducedSourceItem(int64_t k, int64_t s, int64_t t);

// The statistics of an analysed copy: three channels, or one.
void ColourStatistics(AutoToneRecord& record, const ImageBufferDescriptor& copy);
void GreyStatistics(AutoToneRecord& record, const ImageBufferDescriptor& copy);

// The corrections from the analysis, and their application to the target.
void ComputeAutoToneCorrection(kroobject* autoTone);
void ApplyAutoToneCorrection(kroobject* autoTone);
void ComputeToneParameters(AutoToneRecord& record, int32_t gammaX1000, bool skinFlag);
void UpdateSCCNode(AutoToneRecord& record, const double source[3], const double target[3],
                   double hueWidth, double widthP8, double widthP9);
// The one-channel set the stretch of the analysed copy runs through, the identity to start.
void CreateDensityLut(kroobject* autoTone, AutoToneRecord& record);
void ReleaseAutoToneObjects(AutoToneRecord& record, LibraryContext* context);

void RegisterAutoToneClass(kroobject* library);

} // namespace kro

#endif
