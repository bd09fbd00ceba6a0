// The mapping of a colour from a source gamut into a destination gamut: lightness by the cusps of
// both, chroma compressed above a knee, optionally the hue rotated between the gamuts' anchors.
#include <algorithm>
#include <cmath>

#include "kro311/gamut/mapping/hue_tables.h"
#include "kro311/gamut/mapping/mapping_primitives.h"
#include "kro311/transform/formulas/color_formulas.h"

namespace kro {

namespace {

// The source colour is first moved into its own gamut this far (slices, degrees).
constexpr float kSourceLightnessRange = 3.0f;
constexpr float kSourceHueTolerance = 5.0f;

// Rounds to the nearest whole degree and wraps into the table: 359.6 becomes 360 and then 0, and
// -0.6 becomes -1 and then 359.
int32_t DegreeIndex(double hue) {
    const auto d = int32_t(std::floor(hue + 0.5)) % kHueDegrees;
    return d < 0 ? d + kHueDegrees : d;
}

// The partial rotation of a colour whose chroma lies between g and 1 times the source cusp
// chroma; the full rotation beyond it.
double RotatedHue(double chroma, double hue, double cuspChroma, float start,
                  const HueRotation& rotation) {
    // The full rotation is found first; a chroma above the source cusp's takes it whole, and one
    // at or below the start fraction of the cusp chroma keeps its hue.
    double rotated = hue;
    MapHueAngle(&rotated, rotation.sourceAnchors, rotation.destinationAnchors,
                rotation.anchorCount);
    if (chroma > cuspChroma) return rotated;
    const double g = start;
    if (!(g * cuspChroma < chroma && chroma < cuspChroma)) return hue;
    double dh = rotated - hue;
    // Takes the shorter way round: from 350 to 10 degrees the difference is -340, which becomes
    // 20.
    if (dh > 180.0) dh -= 360.0;
    if (dh < -180.0) dh += 360.0;
    const double c2 = cuspChroma * cuspChroma;
    // The polynomial equals hue + dh * ((x - g) / (1 - g))^2, where x is the chroma over the cusp
    // chroma, so the rotation sets in smoothly at g. With g 0.5, x 0.75 and dh 20, the hue turns
    // by 5 degrees.
    const double k = dh / (c2 * (1 - g) * (1 - g));
    double h = hue + dh - k * c2 + 2 * g * k * c2 + (k * chroma - 2 * g * k * cuspChroma) * chroma;
    if (h < 0) h += 360.0;
    if (h > 360.0) h -= 360.0;
    return h;
}

// Lightness and chroma are taken from `source`, the hue from the a* and b* that `target` brings
// in. Both are written: `source` is moved within its own gamut, `target` receives the result.
void MapBetween(float* source, float* target, const GamutPair& gamuts, const HueRotation* rotation,
                const float* fractions, const float* exponents) {
    MapIntoGamutAroundSlice(gamuts.source, source, kSourceLightnessRange, kSourceHueTolerance);
    target[0] = source[0];
    float sourceMax = 0.0f;
    // Without a source boundary at this hue there is no chroma to scale by, so the colour ends
    // neutral at the source lightness.
    if (BoundaryChromaAtHue(gamuts.source, source, &sourceMax) == 0) {
        target[1] = target[2] = 0.0f;
        return;
    }
    double c = 0, h = 0;
    LabToLch(source[1], source[2], &c, &h);
    // The cap keeps sourceMax - c from going negative below, where a fractional power of it would
    // give NaN.
    c = std::min(c, double(sourceMax));
    const double sourceCusp = gamuts.sourceCuspLightness[DegreeIndex(h)];
    if (rotation != nullptr) {
        double cd = 0, hd = 0;
        LabToLch(target[1], target[2], &cd, &hd);
        hd =
            RotatedHue(cd, hd, rotation->sourceCuspChroma[DegreeIndex(h)], fractions[1], *rotation);
        double a = 0, b = 0;
        LchToLab(cd, hd, &a, &b);
        target[1] = float(a);
        target[2] = float(b);
    }
    double cd = 0, hd = 0;
    LabToLch(target[1], target[2], &cd, &hd);
    float destinationMax = 0.0f;
    if (BoundaryChromaAtHue(gamuts.destination, target, &destinationMax) == 0) {
        target[1] = target[2] = 0.0f;
        return;
    }
    const double destinationCusp = gamuts.destinationCuspLightness[DegreeIndex(hd)];
    // Lightness: the source cusp onto the destination's, power laws towards L0 and L1.
    const double l = source[0], l0 = gamuts.darkLightness, l1 = gamuts.lightLightness;
    // Cusp goes to cusp and each end to itself. With source cusp 60, destination cusp 50, l1 90
    // and exponent 1, an L* of 75 lies halfway up and becomes 40 * 0.5 + 50 = 70.
    const double mapped =
        l > sourceCusp ? (l1 - destinationCusp) * std::pow((l - sourceCusp) / (l1 - sourceCusp),
                                                           double(exponents[1])) +
                             destinationCusp
                       : destinationCusp -
                             (destinationCusp - l0) * std::pow((sourceCusp - l) / (sourceCusp - l0),
                                                               double(exponents[0]));
    const double dl = mapped - l;
    // Above the knee the chroma weight carries the lightness change and the compression.
    const double knee = double(fractions[0]) * destinationMax;
    const double span = double(sourceMax) - knee;
    // Compression applies only where the destination is no wider than the source and the colour
    // has reached the knee; otherwise lightness and chroma c pass on unchanged. The positive span
    // protects the divisions by it.
    const bool compressed = destinationMax <= sourceMax && knee <= c && span > 0;
    double lightness = l;
    if (compressed) {
        const double e2 = exponents[2];
        // For a positive exponent both forms run from the knee to sourceMax, so the share of dl
        // goes from 0 to 1. With knee 40, sourceMax 80, c 60 and exponent 2 the weight is 50, and
        // a quarter of dl is applied.
        const double weight = e2 <= 1 ? sourceMax - std::pow((sourceMax - c) / span, e2) * span
                                      : std::pow((c - knee) / span, e2) * span + knee;
        lightness = l + dl * (weight - knee) / span;
    }
    float colour[3] = {float(lightness), target[1], target[2]};
    const float startChroma = std::hypot(colour[1], colour[2]);
    // This move serves to find a hue the destination reaches at the new lightness. The chroma is
    // then scaled back to its starting length, and a colour that landed on the neutral axis stays
    // there, which also avoids dividing by 0.
    MapIntoGamutAroundSlice(gamuts.destination, colour, 0.0f, fractions[2]);
    const float movedChroma = std::hypot(colour[1], colour[2]);
    if (movedChroma > 0.0f) {
        colour[1] *= startChroma / movedChroma;
        colour[2] *= startChroma / movedChroma;
    } else {
        colour[1] = colour[2] = 0.0f;
    }
    double cm = 0, hm = 0;
    LabToLch(colour[1], colour[2], &cm, &hm);
    float mappedMax = 0.0f;
    BoundaryChromaAtHue(gamuts.destination, colour, &mappedMax);
    double chroma = c;
    // The boundary is measured again because lightness and hue have changed. The quadratic leaves
    // the knee in place and takes sourceMax to mappedMax: with knee 40, sourceMax 80, mappedMax 60
    // and c 60, the chroma becomes 60 - 20 * 0.25 = 55.
    if (mappedMax == 0.0f)
        chroma = 0.0;
    else if (compressed)
        chroma = c + (mappedMax - sourceMax) / (span * span) * (c - knee) * (c - knee);
    // A colour at or below the dark end becomes neutral at exactly l0, whatever chroma was
    // computed.
    if (lightness > l0) {
        double a = 0, b = 0;
        LchToLab(chroma, hm, &a, &b);
        target[0] = float(lightness);
        target[1] = float(a);
        target[2] = float(b);
    } else {
        target[0] = float(l0);
        target[1] = target[2] = 0.0f;
    }
}

} // namespace

// Callers that still need the source colour must keep a copy, since the mapping overwrites it.
void MapColorBetweenGamuts(float* source, float* target, const GamutPair& gamuts,
                           const HueRotation& rotation, const float* fractions,
                           const float* exponents) {
    MapBetween(source, target, gamuts, &rotation, fractions, exponents);
}

// With no rotation the target's incoming hue is used as it stands, and fractions[1], the rotation
// start, is not read.
void MapColorBetweenGamutsVariant(float* source, float* target, const GamutPair& gamuts,
                                  const float* fractions, const float* exponents) {
    MapBetween(source, target, gamuts, nullptr, fractions, exponents);
}

} // namespace kro
