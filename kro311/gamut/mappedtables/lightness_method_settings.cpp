// The parameters of methods 1 and 2, read once from the method's block.
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "kro311/core/runtime/error_frame.h"
#include "kro311/gamut/mappedtables/lightness_methods.h"
#include "kro311/transform/formulas/color_formulas.h"

namespace kro {

namespace {

// Shared entries.
constexpr int32_t kInkCountEntry = 1;
constexpr int32_t kBlackLightnessEntry = 310;
constexpr int32_t kWhiteLightnessEntry = 311;
constexpr int32_t kAnchorHueEntry = 350;
constexpr int32_t kAlongHueEntry = 351;
constexpr int32_t kReferenceHueEntry = 352;

// Offsets in a method's block.
namespace offset {
constexpr int32_t kHighlightPower = 10; // q2 .. the lightness mapping, see LightnessMapping
constexpr int32_t kMidToneKnee = 16;
constexpr int32_t kChromaKnee = 20;
constexpr int32_t kChromaOn = 30;
constexpr int32_t kChromaFactors = 31;
constexpr int32_t kRemapOn = 40;
constexpr int32_t kRemapSources = 41;
constexpr int32_t kExtraPairCount = 47;
constexpr int32_t kDarkLightness = 60;
constexpr int32_t kDarkWindow = 70;
constexpr int32_t kContourKnee = 80;
constexpr int32_t kContourRange = 81;
constexpr int32_t kLightnessRange = 82;
constexpr int32_t kHueTolerance = 83;
constexpr int32_t kHighlights = 85;
constexpr int32_t kHueRotation = 90;
constexpr int32_t kBlackReduction = 186;
} // namespace offset

// The nearest-point search: a knee of 1 and no range.
constexpr float kNearestPointKnee = 1.0f;
// Switches given as floats are on at or above this (the remapping), or when not 0.
constexpr float kRemapSwitchOn = 0.5f;
// The yellow of the primaries table (red, yellow, green, cyan, blue, magenta).
constexpr int32_t kYellowPrimary = 1;

} // namespace

bool UsesSourceGamut(float knee, float range) {
    return knee < 0.99f && !(knee <= 0.01f && range <= 0.01f);
}

void RequirePrinterLightnessRange(SeparationParameterView parameters, LibraryContext* context) {
    const float black = parameters[kBlackLightnessEntry];
    const float white = parameters[kWhiteLightnessEntry];
    // A span of 0 turns the rescaled L* into NaN or infinity; a tiny or reversed one leaves no
    // tones to map into.
    if (!std::isfinite(black) || !std::isfinite(white) || !(white - black >= kLeastLightnessSpan))
        RaiseError(kKroErrorBadArgument, context);
}

void RequireMidToneKnee(SeparationParameterView parameters, int32_t block,
                        LibraryContext* context) {
    const float knee = parameters[block + offset::kMidToneKnee];
    if (!(knee >= 0.0f && knee <= 1.0f)) RaiseError(kKroErrorBadArgument, context);
}

LightnessMapping LightnessMappingOf(SeparationParameterView parameters, int32_t block) {
    const auto at = [&](int32_t k) { return parameters[block + k]; };
    // MapLightnessValue's order: S0, S1, T, p1, p2, k, q1, g1, q2, g2.
    return {at(12), at(13), at(14),
            at(19), at(15), at(offset::kMidToneKnee),
            at(17), at(18), at(offset::kHighlightPower),
            at(11)};
}

void MapLightness(float* lightness, const LightnessMapping& m, float black, float white) {
    MapLightnessValue(lightness, black, white, m.s0, m.s1, m.knee, m.p1, m.p2, m.bend, m.q1, m.g1,
                      m.q2, m.g2);
}

int32_t ReadSortedRemapList(SeparationParameterView parameters, int32_t sourceEntry,
                            int32_t pairCountEntry, float* source, float* destination) {
    // The lists hold twelve anchors: more extra pairs than six are not read.
    const int32_t extra = std::clamp(parameters.Code(pairCountEntry), 0, kMostExtraHuePairs);
    std::array<std::pair<float, float>, kMostRemapHues> pairs{};
    for (int32_t k = 0; k < kHueAnchors; ++k)
        pairs[size_t(k)] = {parameters[sourceEntry + k], parameters[kAnchorHueEntry + k]};
    for (int32_t j = 0; j < extra; ++j)
        pairs[size_t(kHueAnchors + j)] = {parameters[pairCountEntry + 1 + 2 * j],
                                          parameters[pairCountEntry + 2 + 2 * j]};
    const int32_t count = kHueAnchors + extra;
    // Sorted by source hue, each destination moving with its source.
    std::stable_sort(pairs.begin(), pairs.begin() + count,
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    for (int32_t k = 0; k < count; ++k) {
        source[k] = pairs[size_t(k)].first;
        destination[k] = pairs[size_t(k)].second;
    }
    return count;
}

LightnessMethodSettings ReadLightnessMethodSettings(SeparationParameterView parameters,
                                                    int32_t block, kroobject* model) {
    const auto at = [&](int32_t k) { return parameters[block + k]; };
    LightnessMethodSettings s{};
    s.black = parameters[kBlackLightnessEntry];
    s.white = parameters[kWhiteLightnessEntry];
    s.lowLuminance = float(LuminanceOfLightness(s.black));
    s.lightness = LightnessMappingOf(parameters, block);
    s.dark = {at(offset::kDarkLightness),     at(offset::kDarkLightness + 1),
              at(offset::kDarkLightness + 2), at(offset::kDarkLightness + 3),
              at(offset::kDarkWindow),        at(offset::kDarkWindow + 1),
              at(offset::kDarkWindow + 2)};
    HighlightHandling& h = s.highlight;
    h.chromaLow = at(offset::kHighlights);
    h.depthPercent = at(offset::kHighlights + 1);
    h.chromaHigh = at(offset::kHighlights + 2);
    h.power = at(offset::kHighlights + 3);
    h.hueWindow = at(offset::kHighlights + 4);
    h.rotateHues = at(offset::kHueRotation) != 0.0f;
    h.referenceHue = parameters[kReferenceHueEntry];
    for (int32_t k = 0; k < kHueAnchors; ++k)
        h.rotationSource[k] = h.rotationDestination[k] = parameters[kAnchorHueEntry + k];
    if (h.rotateHues) {
        // Yellow is rotated onto the device's own yellow.
        float primaries[kPrimariesTableFloats] = {};
        EvaluateDevicePrimaries(primaries, model, parameters);
        double chroma = 0, hue = 0;
        LabToLch(primaries[3 * kYellowPrimary + 1], primaries[3 * kYellowPrimary + 2], &chroma,
                 &hue);
        h.rotationDestination[kYellowPrimary] = float(hue);
    }
    s.knee = kNearestPointKnee;
    s.range = 0.0f;
    s.alongHue = parameters[kAlongHueEntry];
    s.lightnessRange = at(offset::kLightnessRange);
    s.hueTolerance = at(offset::kHueTolerance);
    s.ink = InkRangeOf(parameters);
    s.inkCount = parameters.Code(kInkCountEntry);
    return s;
}

void ReadMethod2Additions(SeparationParameterView parameters, LightnessMethodSettings* s) {
    const auto at = [&](int32_t k) { return parameters[kMethod2Block + k]; };
    s->compressChroma = at(offset::kChromaOn) != 0.0f;
    s->chromaFloor = s->black;
    s->chromaKnee = at(offset::kChromaKnee);
    s->chromaTarget = at(offset::kChromaKnee + 1);
    s->chromaBlend = at(offset::kChromaKnee + 2);
    for (int32_t k = 0; k < kHueAnchors; ++k) {
        s->hueFactors[k] = parameters[kAnchorHueEntry + k];
        s->hueFactors[kHueAnchors + k] = at(offset::kChromaFactors + k);
    }
    s->remapHues = at(offset::kRemapOn) >= kRemapSwitchOn;
    if (s->remapHues)
        s->remapCount = ReadSortedRemapList(parameters, kMethod2Block + offset::kRemapSources,
                                            kMethod2Block + offset::kExtraPairCount, s->remapSource,
                                            s->remapDestination);
    s->knee = at(offset::kContourKnee);
    s->range = at(offset::kContourRange);
    s->reduceBlack = parameters.Code(kMethod2Block + offset::kBlackReduction) != 0;
}

} // namespace kro
