// The per-colour steps the gamut-mapped tables are made of: a lightness mapping with a knee, a
// mid-tone bend and two power laws; a chroma compression with a factor per hue; a piecewise
// linear hue remapping; three ways of moving an outside colour onto a boundary; a lightness
// correction of dark colours; and the table of a device's primaries. Nothing here allocates or
// raises (the device model's own evaluation may).
#ifndef KRO311_GAMUT_MAPPING_MAPPING_PRIMITIVES_H
#define KRO311_GAMUT_MAPPING_MAPPING_PRIMITIVES_H

#include <cstdint>

#include "kro311/core/runtime/parameter_values.h"
#include "kro311/kro311.h"

namespace kro {

// Six Lab colours: red, yellow, green, cyan, blue, magenta.
constexpr int32_t kPrimaryColors = 6;
constexpr int32_t kPrimariesTableFloats = 3 * kPrimaryColors;

// The quadratic bend of the unit interval through (k, 1 - k) with slope 1 there, scaled onto
// x0..x1 and y0..y1.
void KneeCurve(float x0, float y0, float x1, float y1, float x, float* y, float knee);

// Maps a source lightness into the destination range [d0, d1]: the range with a knee t, the
// mid-tone bend between p1 and p2 percent of the range, the shadow power law below q1 percent and
// the highlight power law above q2 percent of d1. A knee that is not strictly between 0 and 1
// leaves the mid-tones unbent.
void MapLightnessValue(float* value, float d0, float d1, float s0, float s1, float t, float p1,
                       float p2, float knee, float q1, float g1, float q2, float g2);

// Compresses chroma above x so that 180.3 becomes `target`, blended in below lightness a4 down to
// a1, then scales it by the hue factor of the table (six anchor hues, six factors). lch: L*, C,
// h in degrees.
void CompressChroma(double* lch, float a1, float x, float target, float a4,
                    const float* hueFactors);

// Moves a hue from the source anchors' sectors to the destination anchors' (n each, ascending
// around the circle). A hue in no sector is left as it is.
void MapHueAngle(double* hue, const float* sourceAnchors, const float* destinationAnchors,
                 int32_t count);

// The boundary searches stay below the slice the boundaries of the printer path end at, and off
// the last (neutral) slice of smaller boundaries.
constexpr int32_t kTopSearchSlice = 105;

// Four extra channels receive the device values of the boundary point a colour lands on; the
// callers preset the first to -1.
constexpr int32_t kMappingExtras = 4;

// Onto the destination boundary along the hue: chroma compressed from the source's range with
// knee f and range g, or the nearest boundary point within the hue tolerance dh over the slices
// within r percent of the chroma. In the first or last slice only a* and b* become 0; a slice
// without a neutral contour leaves the colour.
void FindBoundaryAlongHue(float* lab, float* extras, float blackLightness, float whiteLightness,
                          float knee, float range, float unused, float lightnessRange,
                          float hueTolerance, const kroobject* source,
                          const kroobject* destination);
// The nearest boundary point within the hue tolerance over the slices around the contour's,
// darker and lighter. Answers the inside test when the colour is inside or on the contour, 1 when
// it moved the colour, 0 when no point was found.
int32_t FindBoundaryPoint(const kroobject* boundary, int32_t contour, float* lab,
                          float blackLightness, float whiteLightness, float lightnessRange,
                          float hueTolerance, float* extras);
// Clips a* and b* onto the neutral contour of the colour's slice; L* is kept.
void LookupGamutSurface(float* lab, float* extras, const kroobject* boundary);

// 255 x the relative luminance of L* (the linear branch below L* 8): the scale the dark-lightness
// correction and its lower luminance work on.
double LuminanceOfLightness(double lightness);

// Lifts dark colours inside the boundary towards a luminance curve and darkens over-saturated
// ones (see the steps in the source).
void AdjustDarkLightness(float* lab, float minLightness, float maxLightness, float lowLuminance,
                         float highLuminance, float gamma, float luminanceLimit, float unused,
                         float window, float maxChromaExcess, float divisor,
                         const kroobject* boundary);

// The sRGB primaries and secondaries (white 255), each value rounded to hundredths when asked.
void SrgbPrimaryColors(float* table, bool roundToHundredths);

// The six primary and secondary colours of a device, by the selector in entry 271: the model at
// CMYK or RGB corners, sRGB, fixed tables or the custom entries. Another selector leaves the
// table as it was.
void EvaluateDevicePrimaries(float* table, kroobject* model, SeparationParameterView parameters);

} // namespace kro

#endif
