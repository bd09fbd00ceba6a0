// The per-colour mapping of method 0's sub-modes.
#include "kro311/gamut/boundary/contour_geometry.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/mappedtables/method0_nodes.h"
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

ColorMapping MapNodeBySubMode(const Method0Run& run, int32_t subMode, float* lab, float* extras) {
    // The inside test may set a* and b* to 0 in the end slices: that is a move.
    const float a = lab[1], b = lab[2];
    if (IsColorInGamut(run.boundary, lab) != 0)
        return lab[1] == a && lab[2] == b ? ColorMapping::kLeft : ColorMapping::kMoved;
    switch (subMode) {
    case kOntoSliceContour:
        LookupGamutSurface(lab, extras, run.boundary);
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
