// The per-colour mapping of method 0's sub-modes.
#include <algorithm>
#include <array>
#include <cmath>

#include "kro311/core/runtime/separation_rows.h"
#include "kro311/gamut/boundary/contour_geometry.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/mappedtables/clip_hue_hold.h"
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

// Near one of the press's own primaries the nearest clip's hue tolerance reaches to it: sRGB's
// red lies 5-15 degrees from the press's red, and held within the tolerance of its own hue it
// printed as an orange-red lighter and weaker than the press's red (TR002: C* 50 where the
// press's red holds 54), its magenta falling from 94 % to 71 % along the ramp from white as the
// ramp's hue turned past the press's red. Up to kPrimaryNear from a primary the search reaches
// the primary's hue (and the tolerance beyond it); the reach then fades, to none at
// kPrimaryFar, so that the clip moves steadily with hue.
constexpr float kPrimaryNear = 12.0f; // degrees
constexpr float kPrimaryFar = 24.0f;  // degrees
constexpr int32_t kPressPrimaries = 6;
// A held turn smaller than this (degrees) is not searched again for.
constexpr float kLeastHeldTurn = 0.25f;

// The signed turn from one hue to another, -180..180 degrees.
float TurnBetween(float from, float to) {
    float d = std::fmod(to - from, 360.0f);
    if (d > 180.0f) d -= 360.0f;
    if (d < -180.0f) d += 360.0f;
    return d;
}

std::array<float, kPressPrimaries> PressPrimaryHues(const Method0Run& run) {
    std::array<float, kPressPrimaries> hues{};
    for (int32_t k = 0; k < kPressPrimaries; ++k)
        hues[size_t(k)] = run.parameters[separation_entry::kPrimaryHues + k];
    return hues;
}

// How far the tolerance reaches towards the nearest press primary (degrees, signed towards it).
float ReachTowardsPrimary(const Method0Run& run, float hue) {
    float best = 0.0f, bestSize = kPrimaryFar;
    for (int32_t k = 0; k < kPressPrimaries; ++k) {
        const float primary = run.parameters[separation_entry::kPrimaryHues + k];
        if (!std::isfinite(primary)) continue;
        const float turn = TurnBetween(hue, primary);
        if (std::fabs(turn) < bestSize) best = turn, bestSize = std::fabs(turn);
    }
    const float size = bestSize <= kPrimaryNear
                           ? bestSize
                           : kPrimaryNear * (kPrimaryFar - bestSize) / (kPrimaryFar - kPrimaryNear);
    return best < 0.0f ? -size : size;
}

// The colour turned by the hold of its clip's hue (ClipAimTurn: a tint's towards the press's
// nearest primary, a light yellow's away from it), and the nearest point near that hue in place
// of `nearest` where the search finds one (else both as they were). Answers the turn taken.
float HoldClipHue(const Method0Run& run, float* aim, float* nearest, float* nearestExtras) {
    const float chroma = std::hypot(aim[1], aim[2]);
    const float beyond = chroma - std::hypot(nearest[1], nearest[2]);
    const float given = HueAngleDegrees(aim[1], aim[2]);
    const float turn = ClipAimTurn(given, beyond, aim[0] - nearest[0], PressPrimaryHues(run));
    if (!(std::fabs(turn) >= kLeastHeldTurn)) return 0.0f;
    const float hue = (given + turn) * kPiForDegrees / 180.0f;
    float held[3] = {aim[0], chroma * std::cos(hue), chroma * std::sin(hue)};
    float heldExtras[kMappingExtras] = {-1.0f, 0.0f, 0.0f, 0.0f};
    float found[3] = {held[0], held[1], held[2]};
    if (!SearchAllSlicesNearHue(run.boundary, found, run.hueTolerance, heldExtras, kNoDistance,
                                run.sliceReaches))
        return 0.0f;
    std::copy(held, held + 3, aim);
    std::copy(found, found + 3, nearest);
    std::copy(heldExtras, heldExtras + kMappingExtras, nearestExtras);
    return turn;
}

// The colorimetric clip users expect: the nearest printable colour (CIELAB distance) within the
// hue tolerance over every slice, so that a saturated colour whose own lightness holds a small
// slice takes the stronger colour a few L* away rather than a dull one with black in it; near a
// press primary, within the tolerance widened towards it. A colour no slice offers a point near
// its hue for takes its slice's contour.
void MapOntoNearestNearHue(const Method0Run& run, float* lab, float* extras) {
    float nearest[3] = {lab[0], lab[1], lab[2]};
    float nearestExtras[kMappingExtras] = {-1.0f, 0.0f, 0.0f, 0.0f};
    if (!SearchAllSlicesNearHue(run.boundary, nearest, run.hueTolerance, nearestExtras, kNoDistance,
                                run.sliceReaches)) {
        LookupGamutSurface(lab, extras, run.boundary);
        return;
    }
    // The colour the rest of the search starts from: the given one, its hue held back as a
    // tint's or kept as a light yellow's (ClipAimTurn).
    float aim[3] = {lab[0], lab[1], lab[2]};
    const float held = HoldClipHue(run, aim, nearest, nearestExtras);
    const float hue = HueAngleDegrees(aim[1], aim[2]);
    // An aim the keep turned away from the press's primary is not taken back towards it.
    float reach = ReachTowardsPrimary(run, hue);
    if (held * reach < 0.0f) reach = 0.0f;
    if (reach != 0.0f) {
        // The search is symmetric about the colour's hue: a point it finds on the far side,
        // beyond the tolerance, is not taken.
        float wide[3] = {aim[0], aim[1], aim[2]};
        float wideExtras[kMappingExtras] = {-1.0f, 0.0f, 0.0f, 0.0f};
        const float within =
            std::hypot(nearest[0] - aim[0], std::hypot(nearest[1] - aim[1], nearest[2] - aim[2]));
        const float tolerance = run.hueTolerance + std::fabs(reach);
        if (SearchAllSlicesNearHue(run.boundary, wide, tolerance, wideExtras, within,
                                   run.sliceReaches)) {
            const float turn = TurnBetween(hue, HueAngleDegrees(wide[1], wide[2]));
            const bool towards = turn * reach >= 0.0f || std::fabs(turn) <= run.hueTolerance;
            if (towards) {
                std::copy(wide, wide + 3, nearest);
                std::copy(wideExtras, wideExtras + kMappingExtras, nearestExtras);
            }
        }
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
