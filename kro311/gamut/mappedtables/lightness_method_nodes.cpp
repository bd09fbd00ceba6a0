// The node walk of methods 1 and 2.
#include <cmath>
#include <span>
#include <vector>

#include "kro311/core/runtime/progress.h"
#include "kro311/gamut/boundary/contour_geometry.h"
#include "kro311/gamut/mappedtables/lightness_methods.h"
#include "kro311/transform/formulas/color_formulas.h"

namespace kro {

namespace {

// Nodes darker than this are black, lighter than kTopLightness are on the paper's plane.
constexpr float kBottomLightness = 0.1f;
constexpr float kTopLightness = 99.9f;
// Boundary points whose first extra channel lies above this carry device values.
constexpr float kNoBoundaryInks = -0.5f;
// Black-ink reduction: the fourth ink is kept up to 40 % of the lightness range, fades out
// over the next 20 %.
constexpr float kBlackKeptShare = 0.4f;
constexpr float kBlackFadeShare = 0.2f;

// One node's colour as it is mapped, with the grid's a*, b* it started from.
struct NodeColor {
    float lab[3];
    float a0, b0;
    float Displacement() const { return std::hypot(lab[1] - a0, lab[2] - b0); }
};

void WriteColor(const MappedGrid& grid, int64_t node, const float* lab) {
    for (int32_t v = 0; v < 3; ++v)
        grid.At(v, node) = lab[v];
}

// Black or paper white: the neutral at that lightness, the node's chroma as its distance.
void WriteNeutral(const MappedGrid& grid, int64_t node, float lightness, const NodeColor& color) {
    const float neutral[3] = {lightness, 0.0f, 0.0f};
    WriteColor(grid, node, neutral);
    grid.At(kMappedDistance, node) = CappedDistance(std::hypot(color.a0, color.b0));
}

float BlackReductionFactor(float lightness, const LightnessMethodSettings& s) {
    const float range = s.white - s.black;
    if (lightness <= s.black + kBlackKeptShare * range) return 1.0f;
    const float fadeEnd = s.black + (kBlackKeptShare + kBlackFadeShare) * range;
    if (lightness <= fadeEnd) return (fadeEnd - lightness) / (kBlackFadeShare * range);
    return 0.0f;
}

// The top plane: the centre and low chromas become paper white (false: the node is done),
// the others get part of the highlight depth.
bool MapHighlight(NodeColor* color, bool centre, float depth, const LightnessMethodSettings& s) {
    const HighlightHandling& h = s.highlight;
    if (centre) return false;
    double chroma = 0, hue = 0;
    LabToLch(color->lab[1], color->lab[2], &chroma, &hue);
    if (chroma <= h.chromaLow) return false;
    if (chroma >= h.chromaHigh) {
        color->lab[0] = 100.0f - depth;
        return true;
    }
    if (h.rotateHues && std::fabs(hue - h.referenceHue) < h.hueWindow) {
        MapHueAngle(&hue, h.rotationSource, h.rotationDestination, kHueAnchors);
        double a = 0, b = 0;
        LchToLab(chroma, hue, &a, &b);
        color->lab[1] = float(a);
        color->lab[2] = float(b);
    }
    const float r = float((chroma - h.chromaLow) / (h.chromaHigh - h.chromaLow));
    const float share = h.power == 0.0f ? r : 1.0f - std::pow(1.0f - r, h.power);
    color->lab[0] = 100.0f - share * depth;
    return true;
}

// Lightness mapping, the inside test, then the boundary search; writes the node. A node of the
// top plane with the nearest-point rule skips the inside test, which answers neutral there: the
// gamut is one point at the paper.
void MapIntoGamut(NodeColor* color, const MappedGrid& grid, int64_t node,
                  const LightnessMethodSettings& s, const kroobject* boundary, bool topPlane,
                  std::span<const SliceReach> reaches) {
    float* lab = color->lab;
    MapLightnessAndReshape(lab, s);
    float extras[kMappingExtras] = {-1.0f, 0.0f, 0.0f, 0.0f};
    if (topPlane) {
        if (!SearchAllSlicesNearHue(boundary, lab, s.hueTolerance, extras, kNoDistance, reaches))
            MoveOntoBoundary(lab, extras, s, boundary);
    } else if (IsColorInGamut(boundary, lab) != 0) {
        WriteColor(grid, node, lab);
        return;
    } else {
        MoveOntoBoundary(lab, extras, s, boundary);
    }
    const bool found = extras[0] > kNoBoundaryInks;
    if (found && s.reduceBlack) extras[3] *= BlackReductionFactor(lab[0], s);
    // A table of another ink count takes no device values: it keeps the mapped colour.
    if (found && InkCountTakesDeviceValues(s.inkCount) && IsInkInRange(extras, s.ink) != 0) {
        float values[4] = {grid.At(0, node), grid.At(1, node), grid.At(2, node), grid.At(3, node)};
        EncodeDeviceValues(extras, s.inkCount, values);
        for (int32_t v = 0; v < 4; ++v)
            grid.At(v, node) = values[v];
        return;
    }
    WriteColor(grid, node, lab);
}

} // namespace

void MapLightnessAndReshape(float* lab, const LightnessMethodSettings& s) {
    MapLightness(&lab[0], s.lightness, s.black, s.white);
    if (!s.compressChroma && !s.remapHues) return;
    double lch[3] = {lab[0], 0, 0};
    LabToLch(lab[1], lab[2], &lch[1], &lch[2]);
    const double chroma = lch[1], hue = lch[2];
    if (s.compressChroma)
        CompressChroma(lch, s.chromaFloor, s.chromaKnee, s.chromaTarget, s.chromaBlend,
                       s.hueFactors);
    if (s.remapHues) MapHueAngle(&lch[2], s.remapSource, s.remapDestination, s.remapCount);
    // A colour neither compressed nor turned keeps its a*, b* as they are, not as their
    // round trip through chroma and hue gives them.
    if (lch[1] == chroma && lch[2] == hue) return;
    const double radians = lch[2] * double(kPiForDegrees) / 180.0;
    lab[1] = float(lch[1] * std::cos(radians));
    lab[2] = float(lch[1] * std::sin(radians));
}

void MoveOntoBoundary(float* lab, float* extras, const LightnessMethodSettings& s,
                      const kroobject* boundary) {
    const DarkLightness& d = s.dark;
    AdjustDarkLightness(lab, s.black, s.white, s.lowLuminance, d.highLuminance, d.gamma,
                        d.luminanceLimit, d.unused, d.window, d.maxChromaExcess, d.divisor,
                        boundary);
    FindBoundaryAlongHue(lab, extras, s.black, s.white, s.knee, s.range, s.alongHue,
                         s.lightnessRange, s.hueTolerance, s.sourceGamut, boundary);
}

void MapGridByLightnessMethod(const MappedGrid& grid, const std::optional<VariantAxes>& axes,
                              const LightnessMethodSettings& s, const kroobject* boundary,
                              LibraryContext* context) {
    const int32_t nL = grid.counts[0], na = grid.counts[1], nb = grid.counts[2];
    const float depth = (100.0f - grid.topLightness) * s.highlight.depthPercent / 100.0f;
    const std::vector<SliceReach> reaches =
        s.nearestTopPlane ? SliceReaches(boundary) : std::vector<SliceReach>{};
    ProgressPhase phase{};
    BeginProgress(&phase, nb, context);
    for (int32_t ib = 0; ib < nb; ++ib) {
        StepProgress(context);
        for (int32_t ia = 0; ia < na; ++ia) {
            for (int32_t iL = 0; iL < nL; ++iL) {
                const int64_t node = grid.NodeOf(iL, ia, ib);
                NodeColor color{};
                SourceColour(grid, axes, iL, ia, ib, color.lab);
                color.a0 = color.lab[1];
                color.b0 = color.lab[2];
                if (color.lab[0] < kBottomLightness) {
                    WriteNeutral(grid, node, s.black, color);
                    continue;
                }
                const bool top = color.lab[0] > kTopLightness;
                if (top) {
                    const bool centre = ia == na / 2 && ib == nb / 2;
                    if (centre || (!s.nearestTopPlane && !MapHighlight(&color, centre, depth, s))) {
                        WriteNeutral(grid, node, s.white, color);
                        continue;
                    }
                }
                MapIntoGamut(&color, grid, node, s, boundary, top && s.nearestTopPlane, reaches);
                // The mapped a*, b* are the node's or the boundary point's.
                grid.At(kMappedDistance, node) = CappedDistance(color.Displacement());
            }
        }
    }
    EndProgress(&phase, context);
}

} // namespace kro
