// The parameters of methods 1 and 2, read once from the method's block.
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/separation_rows.h"
#include "kro311/gamut/mappedtables/lightness_methods.h"
#include "kro311/transform/formulas/color_formulas.h"

namespace kro {

namespace {

// k, the mid-tone knee, among the lightness mapping's rows (q2, g2, S0, S1, T, p2, k, ...).
constexpr int32_t kMidToneKneeInMapping = 6;

// The nearest-point search: a knee of 1 and no range.
constexpr float kNearestPointKnee = 1.0f;
// Switches given as floats are on at or above this (the remapping), or when not 0.
constexpr float kRemapSwitchOn = 0.5f;
// The primaries table runs red, yellow, green, cyan, blue, magenta: the search along a hue
// follows the yellow, the highlights' hue rotation is referred to the green.
constexpr int32_t kYellowPrimary = 1;
constexpr int32_t kGreenPrimary = 2;

} // namespace

bool UsesSourceGamut(float knee, float range) {
    return knee < 0.99f && !(knee <= 0.01f && range <= 0.01f);
}

void RequirePrinterLightnessRange(SeparationParameterView parameters, LibraryContext* context) {
    const float black = parameters[separation_entry::kBlackPointL];
    const float white = parameters[separation_entry::kWhitePointL];
    // A span of 0 turns the rescaled L* into NaN or infinity; a tiny or reversed one leaves no
    // tones to map into.
    if (!std::isfinite(black) || !std::isfinite(white) || !(white - black >= kLeastLightnessSpan))
        RaiseError(kKroErrorBadArgument, context);
}

void RequireMidToneKnee(SeparationParameterView parameters, int32_t block,
                        LibraryContext* context) {
    const float knee =
        parameters[block + separation_entry::kBlockLightnessMapping + kMidToneKneeInMapping];
    if (!(knee >= 0.0f && knee <= 1.0f)) RaiseError(kKroErrorBadArgument, context);
}

LightnessMapping LightnessMappingOf(SeparationParameterView parameters, int32_t block) {
    const auto at = [&](int32_t k) {
        return parameters[block + separation_entry::kBlockLightnessMapping + k];
    };
    // The rows hold q2, g2, S0, S1, T, p2, k, q1, g1, p1; MapLightnessValue's order is S0, S1, T,
    // p1, p2, k, q1, g1, q2, g2.
    return {at(2), at(3), at(4), at(9), at(5), at(6), at(7), at(8), at(0), at(1)};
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
        pairs[size_t(k)] = {parameters[sourceEntry + k],
                            parameters[separation_entry::kPrimaryHues + k]};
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
    s.black = parameters[separation_entry::kBlackPointL];
    s.white = parameters[separation_entry::kWhitePointL];
    s.lowLuminance = float(LuminanceOfLightness(s.black));
    s.lightness = LightnessMappingOf(parameters, block);
    s.dark = {at(separation_entry::kBlockDarkLightness),
              at(separation_entry::kBlockDarkLightness + 1),
              at(separation_entry::kBlockDarkLightness + 2),
              at(separation_entry::kBlockDarkLightness + 3),
              at(separation_entry::kBlockDarkWindow),
              at(separation_entry::kBlockDarkWindow + 1),
              at(separation_entry::kBlockDarkWindow + 2)};
    HighlightHandling& h = s.highlight;
    h.chromaLow = at(separation_entry::kBlockHighlights);
    h.depthPercent = at(separation_entry::kBlockHighlights + 1);
    h.chromaHigh = at(separation_entry::kBlockHighlights + 2);
    h.power = at(separation_entry::kBlockHighlights + 3);
    h.hueWindow = at(separation_entry::kBlockHighlights + 4);
    h.rotateHues = at(separation_entry::kBlockHueRotation) != 0.0f;
    h.referenceHue = parameters[separation_entry::kPrimaryHues + kGreenPrimary];
    for (int32_t k = 0; k < kHueAnchors; ++k)
        h.rotationSource[k] = h.rotationDestination[k] =
            parameters[separation_entry::kPrimaryHues + k];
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
    s.alongHue = parameters[separation_entry::kPrimaryHues + kYellowPrimary];
    s.lightnessRange = at(separation_entry::kBlockLightnessRange);
    s.hueTolerance = at(separation_entry::kBlockHueTolerance);
    s.ink = InkRangeOf(parameters);
    s.inkCount = parameters.Code(separation_entry::kInkCount);
    return s;
}

void ReadMethod2Additions(SeparationParameterView parameters, LightnessMethodSettings* s) {
    const auto at = [&](int32_t k) { return parameters[separation_entry::kMethod2Block + k]; };
    s->compressChroma = at(separation_entry::kBlockChromaOn) != 0.0f;
    s->chromaFloor = s->black;
    s->chromaKnee = at(separation_entry::kBlockChromaKnee);
    s->chromaTarget = at(separation_entry::kBlockChromaKnee + 1);
    s->chromaBlend = at(separation_entry::kBlockChromaKnee + 2);
    for (int32_t k = 0; k < kHueAnchors; ++k) {
        s->hueFactors[k] = parameters[separation_entry::kPrimaryHues + k];
        s->hueFactors[kHueAnchors + k] = at(separation_entry::kBlockChromaFactors + k);
    }
    s->remapHues = at(separation_entry::kBlockRemapOn) >= kRemapSwitchOn;
    if (s->remapHues)
        s->remapCount = ReadSortedRemapList(
            parameters, separation_entry::kMethod2Block + separation_entry::kBlockHueOffsets,
            separation_entry::kMethod2Block + separation_entry::kBlockExtraPairCount,
            s->remapSource, s->remapDestination);
    s->knee = at(separation_entry::kBlockContourKnee);
    s->range = at(separation_entry::kBlockContourRange);
    s->reduceBlack = parameters.Code(separation_entry::kMethod2Block +
                                     separation_entry::kBlockLightBlackFade) != 0;
}

} // namespace kro
