// Method 0's walk over the grid Table4d, shared by its sub-modes: the node loop with the black,
// paper-white and device-value handling, and the per-colour mapping of each sub-mode. The
// two-stage sub-mode brings set-up of its own and maps its nodes through the same walk.
#ifndef KRO311_GAMUT_MAPPEDTABLES_IN_PLACE_MAPPING_WALK_H
#define KRO311_GAMUT_MAPPEDTABLES_IN_PLACE_MAPPING_WALK_H

#include <cstdint>
#include <functional>
#include <span>

#include "kro311/core/runtime/parameter_values.h"
#include "kro311/gamut/boundary/contour_geometry.h"
#include "kro311/gamut/mappedtables/ink_range.h"
#include "kro311/gamut/mappedtables/lightness_methods.h"
#include "kro311/gamut/mappedtables/mapped_grid.h"
#include "kro311/kro311.h"

namespace kro {

// The sub-modes of entry 340.
enum Method0SubMode : int32_t {
    kOntoSliceContour = 0,
    kNearHueInSlice = 1,
    kMethod2Mapping = 2,
    kTwoStageMapping = 3,
    kDarkLightnessThenNearest = 4,
};

struct Method0Run {
    kroobject* owner;
    kroobject* model;
    const kroobject* boundary;
    MappedGrid grid;
    SeparationParameterView parameters;
    LibraryContext* context;
    int32_t subMode;
    int32_t inkCount;
    float black, white;
    TotalInkTest inks;
    float lightnessRange, hueTolerance; // entries 682, 683
    // Sub-mode 0 as chosen by entry 340 (not the last step of sub-mode 3) with NearestClip on:
    // the nearest printable colour near the hue over every slice, not the slice's contour.
    bool nearestClip;
    // Sub-modes 2 and 4: the method-2 mapping with the compression floor of entry 2, the six
    // remapping hues of entries 641..646 and the nearest-point search.
    LightnessMethodSettings method2;
    // The boundary's slice reaches, which speed the searches over every slice.
    std::span<const SliceReach> sliceReaches;
};

// What the mapping of one colour did: left it (inside the gamut) or moved it.
enum class ColorMapping { kLeft, kMoved };
// Maps the colour (L* on the destination scale), writing the boundary point's device values into
// the extras (preset to -1, 0, 0, 0).
using Method0ColorMapper = std::function<ColorMapping(float* lab, float* extras)>;

// The node loop: b* outermost, L* fastest, each axis over its own count; one progress step per
// b* plane (kKroErrorCancelled from the host's cancel).
void MapMethod0Nodes(const Method0Run& run, const Method0ColorMapper& mapper);

// Sub-modes 0, 1, 2 and 4 (any other leaves the colour after the inside test).
ColorMapping MapNodeBySubMode(const Method0Run& run, int32_t subMode, float* lab, float* extras);

// The colour onto the boundary near its hue in its own slice and the darker slices within
// `range` percent of its chroma; in the first and last slice a* and b* become 0.
void MapIntoGamutNearHueAtSlice(const kroobject* boundary, float* lab, float* extras, float range,
                                float hueTolerance);

// Sub-mode 3: the hue tables and the sRGB gamut of the two-stage mapping, built for the run and
// released on every way out, then every node mapped through MapMethod0Nodes.
void MapMethod0ByHueTables(const Method0Run& run);

} // namespace kro

#endif
