// Transform: a colour correction built once and run over images and Table4d nodes, in one of
// several flavours (selective colour, a set of tone curves, a Table4d, parameter adjustment).
// The transform owns the parts it was created with.
#ifndef KRO311_TRANSFORM_TRANSFORM_H
#define KRO311_TRANSFORM_TRANSFORM_H

#include <cstddef>
#include <cstdint>

#include "kro311/core/runtime/library_keys.h"
#include "kro311/kro311.h"

namespace kro {

constexpr uint32_t kTransformTypeId = class_id::kTransform;
constexpr uint32_t kTransformFlavorKey = 0x1201141;
constexpr uint32_t kTransformPassedKey = 0x1202041; // takes no value
constexpr uint32_t kAdjustSaturationKey = 0x12050f1;
constexpr uint32_t kLutDitherStrengthKey = 0x12060a1;
constexpr uint32_t kAdjustGammaKey = 0x12070e1;
constexpr uint32_t kAdjustContrastKey = 0x12080e1;
constexpr uint32_t kAdjustCurvePointsKey = 0x1209141;
constexpr uint32_t kAdjustUserValueKey = 0x120a0a1;
constexpr uint32_t kAdjustCurveCountKey = 0x120b0a1;

enum TransformFlavor : int32_t {
    kFlavorUndefined = 33,
    kFlavorSelectiveColor = 34,
    kFlavorLut = 35,
    kFlavorTable4d = 36,
    kFlavorAdjustment = 37,
};

constexpr int32_t kLutChannels = 5; // the master curve and four colour channels
constexpr int32_t kSccNodes = 10;
constexpr int32_t kAdjustCurveMax = 256;

struct SelectiveColorWork;

// Flavour 34: the selective-colour object (a Table) and the machinery built from it.
struct SelectiveColorPart {
    kroobject object;
    int32_t nodeCount;
    int32_t channelCount;
    uint8_t changed[kSccNodes]; // a node whose weight tables need building
    uint32_t evaluatorBuilt;
    uint32_t tableValid;
    kroobject evaluator;
    SelectiveColorWork* work; // node records and weight tables, made on first preparation
};

// The rendered tables, amplitude tables and dither noise of a LUT set, built on first use.
struct LutRendering;

// Flavour 35: up to five one-channel Tables, channel 0 the master curve.
struct LutSet {
    int32_t highest; // highest channel index, -1 for none
    uint32_t kinds[kLutChannels];
    kroobject channels[kLutChannels];
    kroobject splines[kLutChannels]; // spline derivatives of kind-3 channels
    uint32_t rendered;
    int32_t renderedInputBits;
    int32_t renderedOutputBits;
    LutRendering* rendering; // owned; null until the first rendering
    // The node arrays of each channel's Table, answered to whoever fills the curves.
    float* stimulus[kLutChannels];
    float* response[kLutChannels];
    uint8_t changed[kLutChannels]; // a channel whose tables need rendering again
    int32_t reserved[kLutChannels];
    uint8_t luminance;
    int32_t slopeStrength; // the strength the amplitude tables were made for, -1 for none
    int32_t ditherStrength;
};

// Flavour 36: a Table4d, held by the transform until an evaluator takes it over.
struct Table4dPart {
    uint32_t tablePresent;
    kroobject table;
    uint32_t evaluatorBuilt;
    kroobject evaluator;
};

// Flavour 37: lightness, contrast and saturation parameters.
struct AdjustmentPart {
    float saturation;
    float gamma;
    float contrast;
    float points[kAdjustCurveMax];
    int32_t pointCount; // 0, or 2 .. 256
    uint32_t userValue;
    uint32_t building;
    kroobject table;
    uint32_t evaluatorBuilt;
    uint32_t tableValid;
    kroobject evaluator;
    // Count and points given in one set call replace the curve only together.
    int32_t pendingCount;
    const float* pendingPoints;
};

// The private data block, zero-filled at create; only the flavour's member is used. 3120
// bytes in the 32-bit original with 80-byte handles; the 152-byte handles make it this size.
// Transforms are stored as their member objects, so no file records this size.
struct TransformData {
    int32_t flavor;
    union {
        SelectiveColorPart scc;
        LutSet lut;
        Table4dPart table4d;
        AdjustmentPart adjust;
    };
};
constexpr int32_t kTransformDataSize = 1696; // x86-64
static_assert(sizeof(TransformData) == kTransformDataSize, "Transform data layout changed");

void RegisterTransformClass(kroobject* library);

// The transform's data, or null for a handle of another class or without data.
TransformData* TransformDataOf(kroobject* transform);

// The header the transform's ColorInfo keys go to: that of its selective-colour object, of its
// first filled channel whose kind is not 1, of its Table4d (through the evaluator once built)
// or of the adjustment table while it exists; null otherwise.
ColorInfo* MainColorInfo(TransformData& data);

// The ColorInfo header of a part (answered by its class), or null for an empty handle.
ColorInfo* InfoOfPart(kroobject* part);

// The transform write and read slots (object files hold the transform as its member objects).
void WriteTransformFile(kroobject* transform, ObjectIo* io);
void ReadTransformFile(kroobject* transform, ObjectIo* io);

// Points the LUT set's node-array addresses at its channel tables' arrays (null for channels
// without a table).
void RefreshLutSetAddresses(LutSet& lut);
// Frees the rendered tables, amplitude tables and noise of a LUT set.
void FreeLutRendering(LutSet& lut);

// Frees what the transform owns, leaving its data zeroed as flavour 33.
void ReleaseTransformParts(TransformData& data, LibraryContext* context);

} // namespace kro

#endif
