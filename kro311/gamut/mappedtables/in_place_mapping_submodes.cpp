// The per-colour mapping of method 0's sub-modes.
#include <algorithm>
#include <cmath>

#include "kro311/gamut/boundary/contour_geometry.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/mappedtables/in_place_mapping_walk.h"
#include "kro311/gamut/mapping/mapping_primitives.h"

namespace kro {

void MapIntoGamutNearHueAtSlice(const kroobject* boundary, float* lab, float* extras, float range,
                                float hueTolerance) {
    const int32_t slice = SliceOfLightness(boundary, lab[0]);
    if (slice <= 0 || slice >= GamutBoundaryOf(boundary)->sliceCount - 1) {
        lab[1] = lab[2] = 0.0f;
        return;
    }
    const int32_t contour = FindNeutralContour(boundary, slice);
    if (contour < 0) return;
    MapIntoGamutNearHue(boundary, contour, lab, range, hueTolerance, extras);
}

namespace {

// Near its black and its paper the gamut narrows to a point: there a slice of a colour's own
// lightness holds little chroma, and its clip pulls a colour just outside toward the neutral,
// far from the printable colours just above or below it, which the table's cells then mix with
// the colours inside. In the darkest and lightest share of the printer's lightness range a
// colour takes the nearest printable colour near its hue instead, where that lies markedly
// nearer than its own slice's clip.
constexpr float kGamutEndShare = 0.15f; // of the black..white range, at each end
constexpr float kMarkedlyNearer = 1.5f; // the slice clip's move over the nearest point's distance

bool InGamutEnd(const Method0Run& run, float lightness) {
    const float share = kGamutEndShare * (run.white - run.black);
    return lightness < run.black + share || lightness > run.white - share;
}

// The colorimetric clip users expect: the nearest printable colour (CIELAB distance) within the
// hue tolerance over every slice, so that a saturated colour whose own lightness holds a small
// slice takes the stronger colour a few L* away rather than a dull one with black in it. A
// colour no slice offers a point near its hue for takes its slice's contour.
void MapOntoNearestNearHue(const Method0Run& run, float* lab, float* extras) {
    float nearest[3] = {lab[0], lab[1], lab[2]};
    float nearestExtras[kMappingExtras] = {-1.0f, 0.0f, 0.0f, 0.0f};
    if (!SearchAllSlicesNearHue(run.boundary, nearest, run.hueTolerance, nearestExtras, kNoDistance,
                                run.sliceReaches)) {
        LookupGamutSurface(lab, extras, run.boundary);
        return;
    }
    std::copy(nearest, nearest + 3, lab);
    std::copy(nearestExtras, nearestExtras + kMappingExtras, extras);
}

void MapOntoSliceOrNearest(const Method0Run& run, float* lab, float* extras) {
    const float given[3] = {lab[0], lab[1], lab[2]};
    LookupGamutSurface(lab, extras, run.boundary);
    if (!InGamutEnd(run, given[0])) return;
    const float moved = std::hypot(lab[1] - given[1], lab[2] - given[2]);
    float nearest[3] = {given[0], given[1], given[2]};
    float nearestExtras[kMappingExtras] = {-1.0f, 0.0f, 0.0f, 0.0f};
    if (!SearchAllSlicesNearHue(run.boundary, nearest, run.hueTolerance, nearestExtras,
                                moved / kMarkedlyNearer, run.sliceReaches))
        return;
    std::copy(nearest, nearest + 3, lab);
    std::copy(nearestExtras, nearestExtras + kMappingExtras, extras);
}

} // namespace

ColorMapping MapNodeBySubMode(const Method0Run& run, int32_t subMode, float* lab, float* extras) {
    // The inside test may set a* and b* to 0 in the end slices: that is a move.
    const float a = lab[1], b = lab[2];
    if (IsColorInGamut(run.boundary, lab) != 0)
        return lab[1] == a && lab[2] == b ? ColorMapping::kLeft : ColorMapping::kMoved;
    switch (subMode) {
    case kOntoSliceContour:
        (run.nearestClip ? MapOntoNearestNearHue : MapOntoSliceOrNearest)(run, lab, extras);
        break;
    case kNearHueInSlice:
        MapIntoGamutNearHueAtSlice(run.boundary, lab, extras, run.lightnessRange, run.hueTolerance);
        break;
    case kMethod2Mapping:
        // The method-2 lightness mapping reads L* on the 0..100 scale.
        lab[0] = 100.0f * (lab[0] - run.black) / (run.white - run.black);
        MapLightnessAndReshape(lab, run.method2);
        MoveOntoBoundary(lab, extras, run.method2, run.boundary);
        break;
    case kDarkLightnessThenNearest:
        MoveOntoBoundary(lab, extras, run.method2, run.boundary);
        break;
    default:
        return ColorMapping::kLeft;
    }
    return ColorMapping::kMoved;
}

} // namespace kro
