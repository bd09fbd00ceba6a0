// The source side of the hue-table mappings: the sRGB gamut, its slice levels carried through the
// source lightness mapping, and the four per-degree cusp arrays that map it into a printer's
// gamut (the sRGB cusps, and the printer's cusps blended between the sRGB cusps pushed onto the
// printer's boundary, the sRGB cusps at the lightness where they fit, and the printer's own).
#ifndef KRO311_GAMUT_MAPPEDTABLES_HUE_BOUNDARY_TABLES_H
#define KRO311_GAMUT_MAPPEDTABLES_HUE_BOUNDARY_TABLES_H

#include <array>
#include <cstdint>

#include "kro311/core/runtime/parameter_values.h"
#include "kro311/gamut/mapping/hue_tables.h"
#include "kro311/kro311.h"

namespace kro {

// What the hue-table preparation reads of a printer tag.
struct HueTableSources {
    kroobject* owner;       // context, and parent of the source gamut
    kroobject* model;       // the printer's DeviceModel
    const kroobject* gamut; // the printer's GamutBoundary
    SeparationParameterView parameters;
};

// T0, T1: the sRGB cusps (lightness through the source lightness mapping); T2, T3: the cusps
// the printer's gamut offers at each hue; the sRGB primaries' hues carried into the printer's
// anchor hues.
struct HueBoundaryTables {
    std::array<float, kHueDegrees> sourceLightness;
    std::array<float, kHueDegrees> sourceChroma;
    std::array<float, kHueDegrees> destinationLightness;
    std::array<float, kHueDegrees> destinationChroma;
    float primaryHues[kHueAnchors];
};

// The sRGB gamut at the levels (`count` ascending L*, room for six more) with the lightness of
// the six sRGB primaries and secondaries merged in, into the empty target. Answers the slice
// count.
int32_t BuildRgbGamutWithPrimaries(kroobject* library, int32_t count, float* levels,
                                   kroobject* target);

// The source gamut (107 slices) into the empty handle and the tables. A raise leaves the
// source gamut, as far as it was made, with the caller to release.
void FillHueBoundaryTables(const HueTableSources& sources, kroobject* sourceGamut,
                           HueBoundaryTables* tables);

} // namespace kro

#endif
