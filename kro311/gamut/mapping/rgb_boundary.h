// The gamut boundary of the RGB colour space (Rec. 709 primaries, white 255): per L* level the
// cross-section of the linear RGB cube at that luminance, traced into integer contours.
#ifndef KRO311_GAMUT_MAPPING_RGB_BOUNDARY_H
#define KRO311_GAMUT_MAPPING_RGB_BOUNDARY_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// Creates the boundary in an empty target handle (two-value integer points, the slice levels
// given) and fills one slice per level; each contour's slice word is its level's index. A level
// at or beyond 0 or 100 gives no contour. A failure releases the target and raises again.
void BuildRgbGamutBoundary(kroobject* library, kroobject* target, int32_t sliceCount,
                           const float* levels);
// Appends the traced contours of the cross-section at one L* to the target.
void RgbSliceAtLevel(kroobject* library, float lightness, kroobject* target);

} // namespace kro

#endif
