// Filter: an image operation of one of the kinds (FilterType, filter_kind_table.h), with the
// parameters of its kind, the objects it owns (a Convolution, a curve Table, chain members) and the
// working state the kind's prepare makes.
#ifndef KRO311_FILTERS_FILTER_H
#define KRO311_FILTERS_FILTER_H

#include <cstddef>
#include <cstdint>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/filters/engine/filter_window.h"
#include "kro311/filters/filter_kind_table.h"
#include "kro311/kro311.h"

namespace kro {

struct KeyTable;

constexpr uint32_t kFilterTypeId = class_id::kFilter;

constexpr uint32_t kFilterTypeKey = 0xf010a1;
constexpr uint32_t kFilterWidthKey = 0xf020a1;
constexpr uint32_t kFilterHeightKey = 0xf030a1;
constexpr uint32_t kFilterConvolutionKey = 0xf04141;
constexpr uint32_t kFilterCurveKey = 0xf05141;
constexpr uint32_t kFilterAverageWidthKey = 0xf060a1;
constexpr uint32_t kFilterAverageHeightKey = 0xf070a1;
constexpr uint32_t kFilterSigmaKey = 0xf080f1;
constexpr uint32_t kFilterStrengthKey = 0xf090e1;
constexpr uint32_t kFilterSampleTypeKey = 0xf0a0a1;
constexpr uint32_t kFilterSampleResolutionsKey = 0xf0b0f1;
constexpr uint32_t kFilterUsmComponentKey = 0xf0c0a1;
constexpr uint32_t kFilterAdaptCutOffKey = 0xf0d0f1;
constexpr uint32_t kFilterChainCountKey = 0xf0e0a1;
constexpr uint32_t kFilterChainFiltersKey = 0xf0f151;
constexpr uint32_t kFilterUsmThresholdKey = 0xf100f1;
constexpr uint32_t kFilterQuantTypeKey = 0xf120a1;
constexpr uint32_t kFilterQuantThresholdKey = 0xf130e1;
constexpr uint32_t kFilterQuantWeightsKey = 0xf140f1;
constexpr uint32_t kFilterQuantParameterKey = 0xf150e1;
constexpr uint32_t kFilterQuantSubtypeKey = 0xf160a1;
constexpr uint32_t kFilterRotateTypeKey = 0xf170a1;
constexpr uint32_t kFilterRotateResolutionsKey = 0xf180f1;
constexpr uint32_t kFilterRotateSourceKey = 0xf190f1;
constexpr uint32_t kFilterRotateAngleKey = 0xf1a0e1;
constexpr uint32_t kFilterUsmValue1Key = 0xf1b0a1;    // kind 14: 0xf1b0a1 .. 0xf1e0a1
constexpr uint32_t kFilterUsmTonesKey = 0xf1f141;     // kind 14: a pointer to five floats
constexpr uint32_t kFilterPlanesKey = 0xf210a1;       // NrPlanes
constexpr uint32_t kFilterOrientation1Key = 0xf220a1; // kind 16: 0xf220a1 .. 0xf260a1
constexpr uint32_t kFilterQuantByteKey = 0xf270a1;
constexpr uint32_t kFilterUsmRowBKey = 0xf28141; // kind 14: pointers to eight floats
constexpr uint32_t kFilterUsmRowAKey = 0xf29141;
constexpr uint32_t kFilterQuantListAKey = 0xf2a0b1; // quantiser type 7: up to eight words
constexpr uint32_t kFilterQuantListBKey = 0xf2b0b1;
constexpr uint32_t kFilterCfaValue1Key = 0xf2c071; // kind 17: three 16-bit values
constexpr uint32_t kFilterCfaFloats3Key = 0xf2f0f1;
constexpr uint32_t kFilterCfaFloats2Key = 0xf300f1;
constexpr uint32_t kFilterEdgeWidthKey = 0xf310b1;   // kind 19
constexpr uint32_t kFilterSmoothWidthKey = 0xf320b1; // kind 20
constexpr uint32_t kFilterEdgeValue1Key = 0xf330b1;  // kinds 19, 20: 0xf330b1 .. 0xf360b1
constexpr uint32_t kFilterQuantWordsKey = 0xf370b1;  // quantiser types 8, 9: three words
constexpr uint32_t kFilterQuantTableKey = 0xf38151;  // get: the quantiser's working table
constexpr uint32_t kFilterWholeSizeKey = 0xf390a1;   // kind 6
constexpr uint32_t kFilterUsmValue5Key = 0xf3a0a1;
constexpr uint32_t kFilterQuantValueKey = 0xf3b0a1;
constexpr uint32_t kFilterQuantWindowKey = 0xf3c0a1;
constexpr uint32_t kFilterCropKey = 0xf3d151;

constexpr int32_t kFilterChainLimit = 10;
constexpr int32_t kFilterQuantListLimit = 8;

// Every kind's parameters, by key, with the creation defaults. A filter keeps only the fields
// of its own kind (the others stay at these defaults).
struct FilterParameters {
    int32_t width = 0;
    int32_t height = 0;
    int32_t averageWidth = 0;
    int32_t averageHeight = 0;
    float sigma[3] = {3.0f, 3.0f, 3.0f};
    float strength = 0.0f;
    int32_t sampleType = 2;
    float resolutions[4] = {100.0f, 100.0f, 100.0f, 100.0f}; // sample and rotate: one set
    int32_t usmComponent = 4;
    float adaptCutOff[2] = {1.0f, 1.0f};
    int32_t chainCount = 0;
    float usmThreshold[2] = {0.0f, 0.0f};
    int32_t quantType = 1;
    float quantThreshold = 0.5f;
    float quantWeights[3] = {0.30078125f, 0.58984375f, 0.109375f};
    float quantParameter = 1.0f;
    int32_t quantSubtype = 0;
    int32_t rotateType = 2;
    float rotateSource[4] = {0.0f, 0.0f, -1.0f, -1.0f};
    float rotateAngle = 0.0f;
    int32_t usmValues[4] = {80, -1, 0, 0}; // 0xf1b0a1 .. 0xf1e0a1
    float usmTones[5] = {255.0f, 255.0f, 255.0f, 255.0f, 255.0f};
    int32_t planes = 0;
    int32_t orientation[5] = {};
    int32_t quantByte = 0;
    float usmRowA[8] = {255.0f, 255.0f, 255.0f, 255.0f, 255.0f, 255.0f, 255.0f, 255.0f};
    float usmRowB[8] = {255.0f, 255.0f, 255.0f, 255.0f, 255.0f, 255.0f, 255.0f, 255.0f};
    int32_t quantListCount = 0;
    int32_t quantListA[kFilterQuantListLimit] = {};
    int32_t quantListB[kFilterQuantListLimit] = {};
    int16_t cfaValues[3] = {0, 1, 3};
    int16_t cfaPad = 0;
    float cfaFloats3[3] = {-1.0f, -1.0f, -1.0f};
    float cfaFloats2[2] = {-1.0f, -1.0f};
    int32_t edgeWidth = 0; // 0xf310b1 for kind 19, 0xf320b1 for kind 20
    int32_t edgeValues[4] = {};
    int32_t quantWords[3] = {};
    int32_t usmValue5 = 0;
    int32_t quantValue = 0;
    int32_t quantWindow = 0;
    int32_t crop[4] = {-1, -1, -1, -1};
    int32_t wholeSize = 0; // kind 6, set only
    // Kind 14's percentages, trunc(value x 100 / 255), derived from the floats above.
    int32_t usmTonePercent[5] = {};
    int32_t usmRowPercent[2][8] = {};
};

// The private block of a Filter. 4584 bytes on the 32-bit original; here the handles are 152
// bytes and the descriptions 624, so the record is larger: this struct is the one statement of
// its size. It has room for a 10-member chain and its 9 intermediate descriptions.
struct FilterRecord {
    int32_t filterType;
    FilterParameters parameters;
    int32_t hasConvolution; // kinds 9 and 11: 1 when a Convolution was given
    kroobject convolution;
    kroobject curve;
    kroobject members[kFilterChainLimit];
    uint8_t prepared;
    int32_t polarity; // the subtractive flag of the last prepare
    FilterLineWindow window;
    ImageBufferDescriptor intermediate[kFilterChainLimit - 1];
    // The lines each intermediate buffer holds, and the largest input block, as prepared.
    int32_t intermediateLines[kFilterChainLimit - 1];
    int32_t chainInputLines;
    // The working state of the kinds that keep theirs outside the line window: a memory block
    // and its address while locked.
    void* kindBlock;
    void* kindState;
};
constexpr int32_t kFilterRecordSize = int32_t(sizeof(FilterRecord));
// What object files record as a filter's data size: the 32-bit layout's.
constexpr int32_t kFilterStoredDataSize = 4584;

inline FilterRecord* FilterRecordOf(kroobject* filter) {
    return static_cast<FilterRecord*>(filter->lockedData);
}

// The class's key table: creation, set and get, and the file records of every kind (the rows
// of a kind in the order its files carry them).
const KeyTable& FilterKeys();
// The parameters a kind keeps: those its files carry from `given`, every other at its default.
FilterParameters KindParameters(int32_t type, const FilterParameters& given);
// Which owned objects the kind's record holds with these parameters.
bool FilterKindTakesConvolution(int32_t type, const FilterParameters& parameters);
bool FilterKindRequiresConvolution(int32_t type, const FilterParameters& parameters);
bool FilterKindTakesCurve(int32_t type);
// Kind 14's derived percentages and kind-fixed values, after the fields are set.
void DeriveFilterParameters(int32_t type, FilterParameters* parameters);
// The create checks on the stored fields (kKroErrorBadArgument), shared by create and read.
void CheckFilterParameters(int32_t type, const FilterParameters& parameters,
                           LibraryContext* context);

void WriteFilterFile(kroobject* filter, ObjectIo* io);
void ReadFilterFile(kroobject* filter, ObjectIo* io);

void InitFilterClass(kroobject* filter);
// The handle's block as a zeroed record of the kind with its parameters, unprepared.
FilterRecord* AllocateFilterRecord(kroobject* filter, int32_t type, const FilterParameters& p,
                                   bool hasConvolution);
// Releases what a filter owns (its working state, then its objects) and clears their slots.
void ReleaseFilterContents(FilterRecord* record, LibraryContext* context);

} // namespace kro

#endif
