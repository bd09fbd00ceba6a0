// Hue tables: the cusp (lightness and chroma of the most chromatic colour) of a gamut per whole
// degree of hue, filled from the RGB cube or a three-channel device model, pushed out to a
// boundary, blended; the boundary chroma at a colour's hue, the move of an outside colour onto a
// boundary around its slice, and the mappings of a colour from one gamut into another.
#ifndef KRO311_GAMUT_MAPPING_HUE_TABLES_H
#define KRO311_GAMUT_MAPPING_HUE_TABLES_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

constexpr int32_t kHueDegrees = 360;

// Six anchor hues in degrees (ascending around the circle, at most one wrap past 360), then one
// value per anchor.
constexpr int32_t kHueAnchors = 6;

// The cusps of the RGB cube (Rec. 709 primaries, white 255) along its 12 edges: per whole degree,
// the most chromatic edge colour at exactly that hue.
void FillHueTableFromRgbCube(float* lightness, float* chroma);
// The same along the edges of a three-channel device model's unit cube. A device whose most
// chromatic colour at a hue lies inside a face gets the edges' cusp there.
void FillHueTableFromDeviceModel(float* lightness, float* chroma, kroobject* model);

// Each entry whose cusp lies inside the boundary's neutral contour of its slice moves out onto
// that contour; the others keep their chroma. Lightness is kept.
void PushHueTableToBoundary(const float* inLightness, const float* inChroma, float* outLightness,
                            float* outChroma, const kroobject* boundary);
// Per degree: the lightness, from the source's towards the destination's in whole steps, at
// which the source chroma first fits the boundary (the destination entry when it already holds
// at least the source chroma, or with `keepDestination` 1).
void FindHueTableLightnessInGamut(const float* sourceLightness, const float* sourceChroma,
                                  const float* destinationLightness, const float* destinationChroma,
                                  float* outLightness, float* outChroma, const kroobject* boundary,
                                  int32_t keepDestination);

// The anchor value at a hue, linear between the two anchors whose sector holds it. Anchors that
// leave the hue in no sector give the nearest anchor's value.
float InterpolateHueSectors(float hue, const float* anchors);

// Per degree, by the weight the anchors give: table 0 at 0, table 1 at 1, table 2 at 2, the
// lightness linear in between and the chroma the boundary's there.
void BlendHueTables(const float* lightness0, const float* chroma0, const float* lightness1,
                    const float* chroma1, const float* lightness2, const float* chroma2,
                    float* outLightness, float* outChroma, const float* weightAnchors,
                    const kroobject* boundary);

// The largest chroma at which the hue lines within a degree of the colour's hue cross the
// neutral contour of its slice: 1 with the chroma, 0 (chroma 0) for a neutral colour, the first
// or last slice, a slice without a neutral contour or no crossing.
int32_t BoundaryChromaAtHue(const kroobject* boundary, const float* lab, float* chroma);

// Moves a colour outside its slice's neutral contour onto the nearest boundary point of the
// slices within `lightnessRange` percent of its chroma, within `hueTolerance` degrees. In the
// first and last slice a* and b* become 0. A colour, range or tolerance that is not finite
// raises kKroErrorBadArgument; a huge chroma or range reaches every slice.
void MapIntoGamutAroundSlice(const kroobject* boundary, float* lab, float lightnessRange,
                             float hueTolerance);

// The hue rotation of MapColorBetweenGamuts: anchor hues of both gamuts and their count.
struct HueRotation {
    const float* sourceCuspChroma; // [360]
    const float* sourceAnchors;
    const float* destinationAnchors;
    int32_t anchorCount;
};

// The two gamuts of a mapping: cusp lightness per degree and boundaries.
struct GamutPair {
    const float* sourceCuspLightness;      // [360]
    const float* destinationCuspLightness; // [360]
    float darkLightness;                   // L0
    float lightLightness;                  // L1
    const kroobject* source;
    const kroobject* destination;
};

// Maps the source colour (moved into its gamut on the way) into the destination gamut; target
// gives the a*, b* to start from and receives the result. fractions: knee f, rotation start g
// (read with a rotation only), hue tolerance t; exponents: dark, light and chroma.
void MapColorBetweenGamuts(float* source, float* target, const GamutPair& gamuts,
                           const HueRotation& rotation, const float* fractions,
                           const float* exponents);
// The same without hue rotation.
void MapColorBetweenGamutsVariant(float* source, float* target, const GamutPair& gamuts,
                                  const float* fractions, const float* exponents);

} // namespace kro

#endif
