// Filling, correcting and blending hue tables, and the boundary questions they rest on.
#include "kro311/gamut/mapping/hue_tables.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/gamut/boundary/contour_geometry.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/mapping/mapping_primitives.h"
#include "kro311/transform/formulas/color_formulas.h"

namespace kro {

namespace {

// Samples per cube edge: the varying channel at k / 255.
constexpr int32_t kEdgeSamples = 256;
// A colour this close to the neutral axis has no hue.
constexpr float kNeutralAb = 0.05f;
// BlendHueTables: weights this close to 0, 1 or 2 take that table.
constexpr float kWeightSnap = 0.005f;
constexpr float kSameLightness = 0.1f;
// The lightness search steps in whole units.
constexpr float kLightnessStep = 1.0f;

// The walk finds the exact crossing of each whole degree between two neighbouring samples of an
// edge by halving the edge parameter until the hue lies this close to the degree; with cusp
// chroma changing by up to 5 per degree (near blue) that is far below any use of the table.
constexpr double kCrossingHue = 1e-6;
// Enough halvings of a 1/255 step to reach kCrossingHue wherever the hue moves smoothly; near
// the neutral corners, where it jumps, the walk stops here at a colour without chroma.
constexpr int32_t kCrossingHalvings = 40;
// A hue tolerance wider than the circle searches no more than the circle does.
constexpr float kFullCircleDegrees = 360.0f;
// CIELAB chromas of real colours stay far below this.
constexpr float kMostSearchedChroma = 1000.0f;

// A point of a cube edge: its parameter along the edge, its colour as L* C* h and the whole
// degree of its hue.
struct CuspSample {
    double parameter;
    double hue;
    float lightness;
    float chroma;
    int32_t degree;
};

// `colour(parameter, lab)` gives the L*a*b* of the edge's point at a parameter 0..1.
template <class Colour> CuspSample SampleEdge(const Colour& colour, double parameter) {
    double lab[3];
    colour(parameter, lab);
    double c = 0, h = 0;
    LabToLch(lab[1], lab[2], &c, &h);
    return {parameter, h, float(lab[0]), float(c), int32_t(std::floor(h)) % kHueDegrees};
}

// How far hue `h` lies past hue `from`, on the short way round (-180 .. 180).
double HuePast(double h, double from) {
    double past = std::fmod(h - from, 360.0);
    if (past > 180.0) past -= 360.0;
    if (past < -180.0) past += 360.0;
    return past;
}

// The point between two neighbouring samples whose hue lies `offset` degrees past `low`'s (0 <
// offset <= the hue from low to high): the edge parameter halved between them, the hue running
// monotonically over so short a step.
template <class Colour>
CuspSample CrossingBetween(const CuspSample& low, const CuspSample& high, double offset,
                           const Colour& colour) {
    double below = low.parameter, above = high.parameter;
    CuspSample at = high;
    for (int32_t halving = 0; halving < kCrossingHalvings; ++halving) {
        at = SampleEdge(colour, 0.5 * (below + above));
        const double past = HuePast(at.hue, low.hue);
        if (std::fabs(past - offset) <= kCrossingHue) break;
        (past < offset ? below : above) = at.parameter;
    }
    return at;
}

// One step of an edge into the table: every whole degree on the short arc between two
// consecutive samples, its lower end excluded, gets the colour of the edge at exactly that hue;
// an entry takes it only with more chroma. A step within one degree writes nothing.
template <class Colour>
void AddArc(const CuspSample& from, const CuspSample& to, const Colour& colour, float* lightness,
            float* chroma) {
    if (from.degree == to.degree) return;
    const int32_t rise = (to.degree - from.degree + kHueDegrees) % kHueDegrees;
    const bool forward = rise < kHueDegrees / 2;
    const CuspSample& low = forward ? from : to;
    const CuspSample& high = forward ? to : from;
    const int32_t width = forward ? rise : kHueDegrees - rise;
    for (int32_t step = 1; step <= width; ++step) {
        const int32_t d = (low.degree + step) % kHueDegrees;
        const CuspSample at =
            CrossingBetween(low, high, double(low.degree + step) - low.hue, colour);
        if (at.chroma > chroma[d]) {
            lightness[d] = at.lightness;
            chroma[d] = at.chroma;
        }
    }
}

// The 12 edges of the unit cube: the varying channel, then the first other channel at 0 and 1
// with the second inside it, each sampled at k / 255. `sample(unit, lab)` gives the colour of a
// point of the unit cube.
template <class Sample> void WalkCubeEdges(float* lightness, float* chroma, Sample&& sample) {
    std::fill_n(lightness, kHueDegrees, 0.0f);
    std::fill_n(chroma, kHueDegrees, 0.0f);
    for (int32_t varying = 0; varying < 3; ++varying) {
        const int32_t first = varying == 0 ? 1 : 0;
        const int32_t second = varying == 2 ? 1 : 2;
        for (int32_t f = 0; f < 2; ++f)
            for (int32_t s = 0; s < 2; ++s) {
                const auto colour = [&](double parameter, double* lab) {
                    double unit[3] = {};
                    unit[first] = f;
                    unit[second] = s;
                    unit[varying] = parameter;
                    sample(unit, lab);
                };
                CuspSample previous{};
                for (int32_t k = 0; k < kEdgeSamples; ++k) {
                    const CuspSample current =
                        SampleEdge(colour, double(k) / double(kEdgeSamples - 1));
                    if (k > 0) AddArc(previous, current, colour, lightness, chroma);
                    previous = current;
                }
            }
    }
}

// The a*, b* of a chroma on a whole-degree hue.
void PointOnHue(float chroma, int32_t degree, float* ab) {
    const float radians = float(degree) / 180.0f * kPi;
    ab[0] = chroma * std::cos(radians);
    ab[1] = chroma * std::sin(radians);
}

// The neutral contour of a lightness's slice, -1 for none.
int32_t NeutralContourAt(const kroobject* boundary, float lightness) {
    return FindNeutralContour(boundary, SliceOfLightness(boundary, lightness));
}

// The boundary chroma on a whole-degree hue at a lightness: the chroma clipped onto the neutral
// contour, or the chroma itself without one.
float ClippedChroma(const kroobject* boundary, float lightness, float chroma, int32_t degree) {
    const int32_t contour = NeutralContourAt(boundary, lightness);
    if (contour < 0) return chroma;
    float ab[2];
    PointOnHue(chroma, degree, ab);
    ClipPointToContour(boundary, contour, ab, nullptr);
    return std::hypot(ab[0], ab[1]);
}

bool InsideNeutralContour(const kroobject* boundary, float lightness, const float* ab) {
    const int32_t contour = NeutralContourAt(boundary, lightness);
    return contour >= 0 && LocatePointInContours(boundary, contour, ab, 1, 0) != 0;
}

} // namespace

void FillHueTableFromRgbCube(float* lightness, float* chroma) {
    WalkCubeEdges(lightness, chroma, [](const double* unit, double* lab) {
        double xyz[3];
        SrgbToXyz(255.0 * unit[0], 255.0 * unit[1], 255.0 * unit[2], 255, 255, 255, &xyz[0],
                  &xyz[1], &xyz[2]);
        XyzToLab(xyz[0], xyz[1], xyz[2], 255, 255, 255, &lab[0], &lab[1], &lab[2]);
    });
}

void FillHueTableFromDeviceModel(float* lightness, float* chroma, kroobject* model) {
    WalkCubeEdges(lightness, chroma, [model](const double* unit, double* lab) {
        const float device[4] = {float(unit[0]), float(unit[1]), float(unit[2]), 0.0f};
        float out[3] = {};
        EvaluateDeviceModel(model, device, out);
        for (int32_t k = 0; k < 3; ++k)
            lab[k] = out[k];
    });
}

void PushHueTableToBoundary(const float* inLightness, const float* inChroma, float* outLightness,
                            float* outChroma, const kroobject* boundary) {
    for (int32_t h = 0; h < kHueDegrees; ++h) {
        const float l = inLightness[h], c = inChroma[h];
        const int32_t contour = NeutralContourAt(boundary, l);
        float ab[2];
        PointOnHue(c, h, ab);
        float pushed = c;
        if (contour >= 0 && LocatePointInContours(boundary, contour, ab, 1, 0) != 0) {
            ClipPointToContour(boundary, contour, ab, nullptr);
            pushed = std::hypot(ab[0], ab[1]);
        }
        outLightness[h] = l;
        outChroma[h] = pushed;
    }
}

void FindHueTableLightnessInGamut(const float* sourceLightness, const float* sourceChroma,
                                  const float* destinationLightness, const float* destinationChroma,
                                  float* outLightness, float* outChroma, const kroobject* boundary,
                                  int32_t keepDestination) {
    for (int32_t h = 0; h < kHueDegrees; ++h) {
        if (!(sourceChroma[h] < destinationChroma[h]) || keepDestination == 1) {
            outLightness[h] = destinationLightness[h];
            outChroma[h] = destinationChroma[h];
            continue;
        }
        float ab[2];
        PointOnHue(sourceChroma[h], h, ab);
        const float start = std::floor(sourceLightness[h] + 0.5f);
        const float end = std::floor(destinationLightness[h] + 0.5f);
        const float step =
            sourceLightness[h] <= destinationLightness[h] ? kLightnessStep : -kLightnessStep;
        const auto steps = int32_t(std::fabs(end - start)) + 1;
        int32_t taken = 0;
        while (taken < steps && !InsideNeutralContour(boundary, start + float(taken) * step, ab))
            ++taken;
        outLightness[h] = start + float(taken) * step;
        outChroma[h] = sourceChroma[h];
    }
}

float InterpolateHueSectors(float hue, const float* anchors) {
    const float* hues = anchors;
    const float* values = anchors + kHueAnchors;
    for (int32_t i = 0; i < kHueAnchors; ++i) {
        const int32_t j = (i + 1) % kHueAnchors;
        float end = hues[j], at = hue;
        bool match;
        if (hues[i] > hues[j]) {
            end = hues[j] + 360.0f;
            match = hues[i] <= hue && hue <= end;
            if (!match && hues[i] <= hue + 360.0f && hue + 360.0f <= end) {
                match = true;
                at = hue + 360.0f;
            }
        } else {
            match = hues[i] <= hue && hue <= end;
        }
        if (!match) continue;
        if (!(end > hues[i])) return values[i]; // a sector of one hue
        return values[i] + (values[j] - values[i]) / (end - hues[i]) * (at - hues[i]);
    }
    // Anchors out of order leave gaps: the nearest anchor's value stands there.
    int32_t nearest = 0;
    float closest = std::numeric_limits<float>::infinity();
    for (int32_t i = 0; i < kHueAnchors; ++i) {
        float d = std::fmod(std::fabs(hue - hues[i]), 360.0f);
        d = std::min(d, 360.0f - d);
        if (d < closest) {
            closest = d;
            nearest = i;
        }
    }
    return values[nearest];
}

void BlendHueTables(const float* lightness0, const float* chroma0, const float* lightness1,
                    const float* chroma1, const float* lightness2, const float* chroma2,
                    float* outLightness, float* outChroma, const float* weightAnchors,
                    const kroobject* boundary) {
    for (int32_t h = 0; h < kHueDegrees; ++h) {
        const float w = InterpolateHueSectors(float(h), weightAnchors);
        auto take = [&](const float* l, const float* c) {
            outLightness[h] = l[h];
            outChroma[h] = c[h];
        };
        if (w < kWeightSnap) {
            take(lightness0, chroma0);
        } else if (w > 2.0f - kWeightSnap) {
            take(lightness2, chroma2);
        } else if (std::fabs(lightness1[h] - lightness0[h]) < kSameLightness && w > 1.0f) {
            take(lightness2, chroma2);
        } else if (1.0f - kWeightSnap < w && w < 1.0f + kWeightSnap) {
            take(lightness1, chroma1);
        } else {
            const float l = w < 1.0f ? lightness0[h] + (lightness1[h] - lightness0[h]) * w
                                     : lightness1[h] + (lightness2[h] - lightness1[h]) * (w - 1.0f);
            outLightness[h] = l;
            outChroma[h] = ClippedChroma(boundary, l, chroma1[h], h);
        }
    }
}

int32_t BoundaryChromaAtHue(const kroobject* boundary, const float* lab, float* chroma) {
    *chroma = 0.0f;
    if (std::fabs(lab[1]) <= kNeutralAb && std::fabs(lab[2]) <= kNeutralAb) return 0;
    const int32_t slice = SliceOfLightness(boundary, lab[0]);
    if (slice <= 0 || slice >= GamutBoundaryOf(boundary)->sliceCount - 1) return 0;
    const int32_t contour = FindNeutralContour(boundary, slice);
    if (contour < 0) return 0;
    double c = 0, h = 0;
    LabToLch(lab[1], lab[2], &c, &h);
    constexpr double kHueOffsets[5] = {-1.0, -0.5, 0.0, 0.5, 1.0};
    int32_t found = 0;
    for (double offset : kHueOffsets) {
        double a = 0, b = 0;
        LchToLab(c, h + offset, &a, &b);
        const float query[2] = {float(a), float(b)};
        float on[2];
        if (NearestContourPointOnHue(boundary, contour, query, on, nullptr) == 0) continue;
        found = 1;
        *chroma = std::max(*chroma, std::hypot(on[0], on[1]));
    }
    return found;
}

void MapIntoGamutAroundSlice(const kroobject* boundary, float* lab, float lightnessRange,
                             float hueTolerance) {
    // A colour or a window that is not finite has no slice, chroma or reach to search by.
    if (!std::isfinite(lab[0]) || !std::isfinite(lab[1]) || !std::isfinite(lab[2]) ||
        !std::isfinite(lightnessRange) || !std::isfinite(hueTolerance))
        RaiseError(kKroErrorBadArgument, boundary->context);
    const int32_t slice = SliceOfLightness(boundary, lab[0]);
    const int32_t slices = GamutBoundaryOf(boundary)->sliceCount;
    if (slice <= 0 || slice >= slices - 1) {
        lab[1] = lab[2] = 0.0f;
        return;
    }
    const int32_t contour = FindNeutralContour(boundary, slice);
    if (contour < 0 || LocatePointInContours(boundary, contour, lab + 1, 1, 0) != 0) return;
    float chroma = std::hypot(lab[1], lab[2]);
    // Past any colour's chroma the search's squared distances would overflow: the colour keeps
    // its hue at the largest chroma searched from.
    if (chroma > kMostSearchedChroma) {
        lab[1] *= kMostSearchedChroma / chroma;
        lab[2] *= kMostSearchedChroma / chroma;
        chroma = kMostSearchedChroma;
    }
    // The reach is at most the range; a huge chroma or range reaches every slice, no further.
    const float reach = std::min(lightnessRange * chroma / 100.0f, lightnessRange);
    const auto k = int32_t(std::clamp(reach, -float(slices), float(slices)));
    const int32_t lowest = std::max(1, slice - k);
    const int32_t highest = std::min({kTopSearchSlice, slices - 2, slice + k});
    const float degrees = std::clamp(hueTolerance, -kFullCircleDegrees, kFullCircleDegrees);
    SearchSlicesNearHue(boundary, lab, lowest, highest, float(int32_t(degrees)), nullptr);
}

} // namespace kro
