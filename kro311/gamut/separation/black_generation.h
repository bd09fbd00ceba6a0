// Black generation of the CMYK separations: the block of black settings a table uses, the black
// target (a ramp over lightness toward the chroma-dependent black of saturated colours), the
// black curve that replaces it when a block asks for one, and the fade of light black.
#ifndef KRO311_GAMUT_SEPARATION_BLACK_GENERATION_H
#define KRO311_GAMUT_SEPARATION_BLACK_GENERATION_H

#include <array>
#include <cstdint>

#include "kro311/core/runtime/parameter_values.h"
#include "kro311/gamut/separation/separation_table.h"
#include "kro311/kro311.h"

namespace kro {

// The black settings selectors: the three variant tables and the single grid table.
enum BlackSettingsSelector : int32_t {
    kBlackSettingsPcs2Signal0 = 0,
    kBlackSettingsPcs2Signal1 = 1,
    kBlackSettingsAlias1 = 2, // reads the block of selector 1
    kBlackSettingsPcs2Signal2 = 3,
    kBlackSettingsGrid = 4,
};

constexpr int32_t kBlackCurvePoints = 21;
constexpr int32_t kBlackCurveEntries = 101;
using BlackCurve = std::array<float, kBlackCurveEntries>;

// One block, read: P0, P1, P2 as fractions, P3 a percentage of the lightness range, P4 a chroma.
struct BlackSettings {
    float start;        // P0: black at the black point
    float end;          // P1: black from the knee up
    float colour;       // P2: black of saturated colours
    float knee;         // P3
    float chroma;       // P4
    bool curve;         // the block's curve flag (its code) is not 0
    bool fade;          // the light-black fade flag (its code) is not 0
    int32_t curveIndex; // i0: the curve's points are rows i0 + 1 .. i0 + 21
};
// kKroErrorBadArgument for a selector outside 0..4.
BlackSettings BlackSettingsOf(SeparationParameterView parameters, int32_t selector,
                              LibraryContext* context);

// The black fraction (0..1) for a target.
float BlackTarget(const BlackSettings& settings, float lightnessBlack, float lightnessWhite,
                  const float* lab);

// The black curve of a block (its points from row i0 + 1), raised where the neutral
// separation's colour inks would not fall with lightness: 101 entries in percent, entry n for
// the lightness Lb + n (Lw - Lb) / 100.
void BuildBlackCurve(ColorTagData* tag, kroobject* model, SeparationParameterView parameters,
                     int32_t curveIndex, float* curve);
// The curve's black fraction at a lightness.
float BlackFromCurve(const BlackCurve& curve, float lightnessBlack, float lightnessWhite,
                     float lightness);

// The light-black fade: 1 up to 40 % of the lightness range, falling to 0 at 60 %.
float LightBlackFade(float lightnessBlack, float lightnessWhite, float lightness);

// The device values of a CMYK target with black at `fraction`, by the solver the parameters
// select, mapped back to device values on a linearised model: the solver's result (0 nothing,
// 1 black only, 2 all four).
int32_t SolveCmykTarget(kroobject* model, const SeparationRange& range, float fraction,
                        const float* lab, float* out);

} // namespace kro

#endif
