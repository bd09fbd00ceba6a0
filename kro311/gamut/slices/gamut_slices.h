// Gamut boundaries of device models: lightness slices of the device cube's faces (and, for four
// channels, of the ink-limit surfaces) traced through the model's face Cubes and outlined in the
// raster, one slice per L* level; the per-facet boundaries of a four-channel model at one level.
// Profile generation and the separation code call these directly.
//
// Every entry checks the model first: kKroErrorBadArgument for a model of another kind or
// channel count than the entry serves, or without the face Cubes its slicer reads (the faces of
// three channels; the square faces, and the facets of the linear kind, of four channels).
#ifndef KRO311_GAMUT_SLICES_GAMUT_SLICES_H
#define KRO311_GAMUT_SLICES_GAMUT_SLICES_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// The ink limits of the linear kind: per channel, and on the channel sum.
struct InkLimits {
    const float* lower;
    const float* upper;
    float lowerTotal;
    float upperTotal;
};

// One slice at the level (L*) appended to the existing boundary `out`: a Neugebauer-kind model
// of three or four channels, or a linear-kind one under the limits.
void SliceGamutNeugebauer3(kroobject* parent, kroobject* model, float level, kroobject* out);
void SliceGamutNeugebauer4(kroobject* parent, kroobject* model, float level, kroobject* out);
void SliceGamutLinear3(kroobject* parent, kroobject* model, float level, const InkLimits& limits,
                       kroobject* out);
void SliceGamutLinear4(kroobject* parent, kroobject* model, float level, const InkLimits& limits,
                       kroobject* out);

// A new boundary into the empty handle `out` at the levels, each contour tagged with the index
// of its level; points of device values and a*, b* with keepDeviceValues, else a*, b*. The
// Neugebauer kind leaves the last level unsliced and slices a four-channel model's first level
// 0.05 higher; the linear kind slices every level. A raise (21 on cancel) leaves `out` created
// and partly filled, with the caller.
void BuildGamutSlicesNeugebauer3(kroobject* parent, kroobject* model, kroobject* out,
                                 int32_t levelCount, const float* levels, int32_t keepDeviceValues);
void BuildGamutSlicesNeugebauer4(kroobject* parent, kroobject* model, kroobject* out,
                                 int32_t levelCount, const float* levels, int32_t keepDeviceValues);
void BuildGamutSlicesLinear3(kroobject* parent, kroobject* model, kroobject* out,
                             int32_t levelCount, const float* levels, const InkLimits& limits,
                             int32_t keepDeviceValues);
void BuildGamutSlicesLinear4(kroobject* parent, kroobject* model, kroobject* out,
                             int32_t levelCount, const float* levels, const InkLimits& limits,
                             int32_t keepDeviceValues);

// The slicer of the model's kind and channel count.
void BuildGamutSlicesForModel(kroobject* library, kroobject* model, kroobject* target,
                              int32_t levelCount, const float* levels, const float* lowerLimits,
                              const float* upperLimits, float lowerTotal, float upperTotal,
                              int32_t keepDeviceValues);

// The six chromatic corners' lightnesses merged into the levels when insertCorners is set:
// `levels` holds levelCount ascending L* values and room for kCornerLevels more; each corner
// below the last level goes directly in front of the first level above it, and the slices are
// as many as the levels then are.
constexpr int32_t kCornerLevels = 6;
void BuildModelGamutBoundary(kroobject* library, kroobject* model, int32_t levelCount,
                             float* levels, const float* lowerLimits, const float* upperLimits,
                             float lowerTotal, float upperTotal, kroobject* target,
                             int32_t insertCorners, int32_t keepDeviceValues);
// The merge alone: the corners' L* into the levels (count ascending values, room for
// kCornerLevels more); answers the new count.
int32_t InsertCornerLevels(float* levels, int32_t count, const float* cornerLightness);

// The boundary of the three-dye medium at the levels into the empty handle `target`: the
// medium's model (BuildDyeModelTable) is built for the moment, sliced, and released on every way
// out. A raise after the slicing began leaves `target` created and partly filled, with the
// caller.
void BuildDyeModelGamutBoundary(kroobject* library, kroobject* target, int32_t levelCount,
                                const float* levels, float demotionTolerance);

// One slice of a Neugebauer-kind model into `boundary`, created (integer a*, b* points, no
// slices) when the handle is still empty.
void BuildSliceForModel(kroobject* library, kroobject* model, kroobject* boundary, float level);

// The eight facets of a four-channel Neugebauer-kind model at the level: out[k] (eight empty
// handles) receives facet k's boundary, one closed integer outline per facet cell the level
// surface passes through, its slice word the cell's index. A raise leaves the boundaries made so
// far with the caller.
constexpr int32_t kCmykFacets = 8;
void BuildCmykGamutBoundary(kroobject* parent, kroobject* model, float level, kroobject* out);

} // namespace kro

#endif
