// The per-colour steps the gamut-mapped tables are made of.
#include "kro311/gamut/mapping/mapping_primitives.h"

#include <algorithm>
#include <cmath>

#include "kro311/core/runtime/separation_rows.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/gamut/boundary/contour_geometry.h"
#include "kro311/gamut/boundary/contour_walk.h"
#include "kro311/gamut/mapping/hue_tables.h"
#include "kro311/transform/formulas/color_formulas.h"

namespace kro {

namespace {

// Chroma the compression maps onto its target: beyond any colour a device reaches.
constexpr double kCompressedChroma = 180.3;
// Luminance on the 0..255 scale; the linear branch of L* below L* 8.
constexpr double kLuminanceScale = 255.0;
constexpr double kLinearLightness = 903.3;
constexpr double kLinearLightnessLimit = 8.0;
// The same switch point as L* 8 seen from the luminance side, since 8 / 903.3 is about 0.008856.
// It applies to luminance on the 0..1 scale, so a 0..255 value is divided by kLuminanceScale
// first.
constexpr double kLinearLuminanceLimit = 0.008856;
constexpr double kCubeRoot = 0.3333333;
// A darkening window above this packs two percentages: 10000 + 100 high + low.
constexpr float kPackedWindow = 10000.0f;

// The slice window of the boundary searches: the slices within range percent of the chroma,
// never the first or the last (neutral) slice.
void SliceWindow(const kroobject* boundary, int32_t slice, float range, float chroma,
                 int32_t* lowest, int32_t* highest) {
    // The half-width is rounded to whole slices and capped at range, so a chroma above 100 cannot
    // widen it: range 10 gives 5 slices at chroma 50 and 10 slices, not 12, at chroma 120.
    auto k = int32_t(std::floor(0.5f + range * chroma / 100.0f));
    if (float(k) > range) k = int32_t(range);
    const int32_t lastInner = GamutBoundaryOf(boundary)->sliceCount - 2;
    *lowest = std::max(1, slice - k);
    *highest = std::min({kTopSearchSlice, lastInner, slice + k});
}

// With one or two slices in the boundary, every slice counts as an end slice.
bool IsEndSlice(const kroobject* boundary, int32_t slice) {
    return slice <= 0 || slice >= GamutBoundaryOf(boundary)->sliceCount - 1;
}

// Fixed primaries of selectors 5, 6, 7 and 9.
constexpr float kFixedPrimaries[4][kPrimariesTableFloats] = {
    {50.11f, 66.02f, 53.51f, 92.86f, -5.49f, 95.59f, 47.06f, -66.22f, 28.25f, 53.37f, -35.8f,
     -46.17f, 22.78f, 23.04f, -40.11f, 51.86f, 72.87f, -0.81f},
    {49.54f, 67.1f, 49.64f, 92.63f, -6.0f, 92.58f, 52.6f, -68.88f, 34.1f, 58.41f, -42.41f, -42.29f,
     23.66f, 22.58f, -41.86f, 51.5f, 74.27f, -2.48f},
    {58.0f, 41.0f, 19.0f, 94.0f, -5.0f, 52.0f, 50.0f, -36.0f, 13.0f, 67.0f, -24.0f, -30.0f, 41.0f,
     9.0f, -25.0f, 60.5f, 44.0f, -4.0f},
    {52.0f, 69.0f, 49.0f, 95.0f, -5.0f, 95.0f, 54.0f, -68.0f, 30.0f, 60.0f, -38.0f, -49.0f, 23.0f,
     28.0f, -45.0f, 53.0f, 76.0f, -2.0f},
};

// The device corners of red, yellow, green, cyan, blue and magenta.
constexpr float kCmykCorners[kPrimaryColors][4] = {{0, 1, 1, 0}, {0, 0, 1, 0}, {1, 0, 1, 0},
                                                   {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}};
// Same colour order as the CMYK corners, so both fill the table alike; the fourth value only keeps
// the row shape that PrimariesOfModel expects.
constexpr float kRgbCorners[kPrimaryColors][4] = {{1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0},
                                                  {0, 1, 1, 0}, {0, 0, 1, 0}, {1, 0, 1, 0}};

// Halves round upwards for negative values too: 0.125 gives 0.13, but -0.125 gives -0.12.
double RoundToHundredths(double v) {
    return std::floor(0.5 + 100.0 * v) / 100.0;
}

// Without a usable model the table keeps its previous contents.
void PrimariesOfModel(float* table, kroobject* model, const float (*corners)[4]) {
    if (model == nullptr || model->typeId == 0) return;
    for (int32_t i = 0; i < kPrimaryColors; ++i)
        EvaluateDeviceModel(model, corners[i], table + 3 * i);
}

} // namespace

void SrgbPrimaryColors(float* table, bool roundToHundredths) {
    for (int32_t i = 0; i < kPrimaryColors; ++i) {
        const float* corner = kRgbCorners[i];
        double xyz[3], lab[3];
        SrgbToXyz(255.0 * corner[0], 255.0 * corner[1], 255.0 * corner[2], 255, 255, 255, &xyz[0],
                  &xyz[1], &xyz[2]);
        XyzToLab(xyz[0], xyz[1], xyz[2], 255, 255, 255, &lab[0], &lab[1], &lab[2]);
        for (int32_t k = 0; k < 3; ++k)
            table[3 * i + k] = float(roundToHundredths ? RoundToHundredths(lab[k]) : lab[k]);
    }
}

// Two parabolas that meet at t = k with the same value 1 - k and the same slope 1, so the joint
// shows no kink. Knee 0.5 makes a zero and gives a straight line. With knee 0.25 the lower piece
// has a = -8 and b = 5, which lifts t = 0.125 to 0.5 and t = 0.25 to 0.75. x0 and x1 must differ.
void KneeCurve(float x0, float y0, float x1, float y1, float x, float* y, float knee) {
    const double t = (double(x) - x0) / (double(x1) - x0);
    const double k = knee;
    double a, b, c;
    if (t < k) {
        a = (2 * k - 1) / (k * k);
        b = 1 - 2 * a * k;
        c = 0;
    } else {
        a = (2 * k - 1) / ((1 - k) * (1 - k));
        b = 1 - 2 * a * k;
        c = 1 - a - b;
    }
    *y = float(((a * t + b) * t + c) * (double(y1) - y0) + y0);
}

void MapLightnessValue(float* value, float d0, float d1, float s0, float s1, float t, float p1,
                       float p2, float knee, float q1, float g1, float q2, float g2) {
    // Both inner branches give t * d1 / s1 at the knee, so the curve has no step there. With d0 =
    // 10, d1 = 90, s0 = 0, s1 = 100 and t = 50, a value of 25 becomes 27.5, 50 becomes 45 and 75
    // becomes 67.5. The later stages work on this result, so their order matters.
    double v = *value;
    if (v <= s0)
        v = d0;
    else if (v < t)
        v = d0 + (v - s0) * (double(t) * d1 / s1 - d0) / (double(t) - s0);
    else if (v < s1)
        v = v * d1 / s1;
    else
        v = d1;
    // These percentages are taken of the span d0..d1, whereas q1 and q2 below are taken of d1
    // alone: for 10..90, 25 percent means 30 here but 22.5 there.
    const double lo = d0 + p1 / 100.0 * (double(d1) - d0);
    const double hi = d0 + p2 / 100.0 * (double(d1) - d0);
    // The bend through (k, 1 - k) exists for knees strictly inside the unit interval; at 0 or 1
    // (or NaN) its quadratics divide by zero and turn back, so the mid-tones stay unbent.
    if (lo < v && v < hi && knee > 0.0f && knee < 1.0f) {
        float bent = 0;
        KneeCurve(0.0f, 0.0f, 1.0f, 1.0f, float((v - lo) / (hi - lo)), &bent, knee);
        v = lo + (hi - lo) * bent;
    }
    const double c1 = q1 / 100.0 * d1;
    // The power law keeps d0 and c1 in place and bends only what lies between; an exponent of 1
    // changes nothing.
    if (v < c1) v = d0 + (c1 - d0) * std::pow((v - d0) / (c1 - d0), double(g1));
    const double c2 = q2 / 100.0 * d1;
    // Distances are measured down from d1, so numerator and denominator are both negative and the
    // base is positive. With d1 = 90, c2 = 72 and g2 = 2, a value of 81 becomes 90 - 18 * 0.25 =
    // 85.5.
    if (v > c2) v = d1 + (c2 - d1) * std::pow((v - d1) / (c2 - d1), double(g2));
    *value = float(v);
}

void CompressChroma(double* lch, float a1, float x, float target, float a4,
                    const float* hueFactors) {
    double c = lch[1];
    if (c > x) {
        // The parabola equals c + a * (c - x)^2: it leaves the identity at x with slope 1 and
        // reaches target at 180.3. With x = 60.3 and target = 120.3, chroma 120.3 comes down to
        // 105.3. x must not equal 180.3.
        const double a =
            (target - kCompressedChroma) / ((kCompressedChroma - x) * (kCompressedChroma - x));
        const double b = 1 - 2 * a * x;
        const double e = x - a * x * x - b * x;
        const double q = (a * c + b) * c + e;
        if (lch[0] >= a4) {
            c = q;
        } else {
            // f runs from 0 at a4 to 1 at a1, so compression fades out smoothly as the colour
            // darkens; halfway between them three quarters of it remain.
            const double f = (a4 - lch[0]) / (double(a4) - a1);
            c = c + (q - c) * (1 - f * f);
        }
    }
    // The hue factor also scales chroma at or below x, which the compression left alone.
    lch[1] = c * InterpolateHueSectors(float(lch[2]), hueFactors);
}

void MapHueAngle(double* hue, const float* sourceAnchors, const float* destinationAnchors,
                 int32_t count) {
    const double h = *hue;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t j = (i + 1) % count;
        const double lo = sourceAnchors[i];
        // A sector whose end anchor is not above its start crosses 360, so its end is raised by a
        // full turn and the hue is tried again with 360 added. For source 330..20 and destination
        // 340..30, hue 10 is read as 370, maps to 380 and comes back as 20.
        const double hi = sourceAnchors[j] + (sourceAnchors[i] >= sourceAnchors[j] ? 360.0 : 0.0);
        double at;
        if (lo <= h && h <= hi)
            at = h;
        else if (lo <= h + 360.0 && h + 360.0 <= hi)
            at = h + 360.0;
        else
            continue;
        const double dlo = destinationAnchors[i];
        const double dhi =
            destinationAnchors[j] + (destinationAnchors[i] >= destinationAnchors[j] ? 360.0 : 0.0);
        // A sector of no width holds only its own hue, which maps onto the destination anchor.
        double mapped = hi > lo ? dlo + (dhi - dlo) / (hi - lo) * (at - lo) : dlo;
        if (mapped >= 360.0) mapped -= 360.0;
        *hue = mapped;
        // The first matching sector wins; going on would map a hue lying on a shared anchor a
        // second time.
        return;
    }
}

void FindBoundaryAlongHue(float* lab, float* extras, float blackLightness, float whiteLightness,
                          float knee, float range, float, float lightnessRange, float hueTolerance,
                          const kroobject* source, const kroobject* destination) {
    const int32_t slice = SliceOfLightness(destination, lab[0]);
    if (IsEndSlice(destination, slice)) {
        lab[1] = lab[2] = 0.0f;
        return;
    }
    const int32_t destinationContour = FindNeutralContour(destination, slice);
    if (destinationContour < 0) return;
    // Compression needs a knee below 0.99 and at least one of knee and range above 0.01; other
    // settings go to the nearest-point search, which alone uses the black and white lightness.
    if (knee < 0.99f && !(knee <= 0.01f && range <= 0.01f)) {
        // The slice number was found in the destination but also indexes the source, so the two
        // boundaries need corresponding slices.
        const int32_t sourceContour = FindNeutralContour(source, slice);
        if (sourceContour < 0) return;
        if (CompressChromaToContour(source, destination, sourceContour, destinationContour, lab,
                                    knee, range, 0, lightnessRange, hueTolerance, extras) != 0)
            extras[0] = -1.0f;
        return;
    }
    FindBoundaryPoint(destination, destinationContour, lab, blackLightness, whiteLightness,
                      lightnessRange, hueTolerance, extras);
}

int32_t FindBoundaryPoint(const kroobject* boundary, int32_t contour, float* lab,
                          float blackLightness, float whiteLightness, float lightnessRange,
                          float hueTolerance, float* extras) {
    // A nonzero answer returns before lab or extras are touched.
    const int32_t inside = LocatePointInContours(boundary, contour, lab + 1, 1, 0);
    if (inside != 0) return inside;
    const float chroma = std::hypot(lab[1], lab[2]);
    int32_t lowest = 0, highest = 0;
    SliceWindow(boundary, PointsOfContour(boundary, contour).slice, lightnessRange, chroma, &lowest,
                &highest);
    // Dark colours get a hue tolerance that shrinks to 0 at black.
    const float middle = (blackLightness + whiteLightness) / 2.0f;
    // The two branches agree at the middle. With black 10, white 90 and tolerance 20, a colour at
    // L* 30 gets 10.
    const float tolerance = lab[0] >= middle ? hueTolerance
                                             : hueTolerance * (lab[0] - blackLightness) /
                                                   ((whiteLightness - blackLightness) / 2.0f);
    return SearchSlicesNearHue(boundary, lab, lowest, highest, tolerance, extras) ? 1 : 0;
}

void LookupGamutSurface(float* lab, float* extras, const kroobject* boundary) {
    const int32_t slice = SliceOfLightness(boundary, lab[0]);
    if (IsEndSlice(boundary, slice)) {
        lab[1] = lab[2] = 0.0f;
        return;
    }
    const int32_t contour = FindNeutralContour(boundary, slice);
    if (contour < 0) return;
    // Only the colour's own slice is consulted, which is why L* can stay; FindBoundaryPoint also
    // searches neighbouring slices.
    if (LocatePointInContours(boundary, contour, lab + 1, 0, 0) == 0)
        ClipPointToContour(boundary, contour, lab + 1, extras);
}

double LuminanceOfLightness(double lightness) {
    return kLuminanceScale * (lightness < kLinearLightnessLimit
                                  ? lightness / kLinearLightness
                                  : std::pow((lightness + 16.0) / 116.0, 3.0));
}

void AdjustDarkLightness(float* lab, float minLightness, float maxLightness, float lowLuminance,
                         float highLuminance, float gamma, float luminanceLimit, float,
                         float window, float maxChromaExcess, float divisor,
                         const kroobject* boundary) {
    const double l = lab[0];
    const double luminance = LuminanceOfLightness(l);
    float boundaryChroma = 0.0f;
    // Without a crossing boundaryChroma stays 0: the lift below then applies in full, and in the
    // darkening part the whole chroma counts as excess.
    const bool found = BoundaryChromaAtHue(boundary, lab, &boundaryChroma) != 0;
    const double chroma = std::hypot(double(lab[1]), double(lab[2]));
    if (luminance < highLuminance && (!found || chroma < boundaryChroma)) {
        const double t =
            std::min(1.0, (luminance - lowLuminance) / (double(highLuminance) - lowLuminance));
        // A gamma below 1 lifts and one above 1 lowers. With luminances 0..20 and gamma 0.5,
        // luminance 5 becomes 10, which moves the target from about L* 15.3 to 23.4.
        const double y =
            (std::pow(t, double(gamma)) * (double(highLuminance) - lowLuminance) + lowLuminance) /
            kLuminanceScale;
        const double target = y < kLinearLuminanceLimit ? kLinearLightness * y
                                                        : 116.0 * std::pow(y, kCubeRoot) - 16.0;
        if (!found) {
            lab[0] = float(target);
        } else {
            // The correction is complete for neutrals, a quarter at half the boundary chroma and 0
            // at the boundary, so it ends without a step there.
            const double share = 1.0 - chroma / boundaryChroma;
            lab[0] = float(l + (target - l) * share * share);
        }
        return;
    }
    if (chroma < boundaryChroma || !(luminance < luminanceLimit)) return;
    double lo = 0.0, hi = window;
    if (window > kPackedWindow) {
        // A window of 12510 unpacks to high 25 and low 10. The low part must stay under 50,
        // because rounding assigns more to the next high: 2560 would read as 26 and -40.
        const double packed = window - kPackedWindow;
        const double high = std::floor(0.5 + packed / 100.0);
        hi = minLightness + high / 100.0 * (double(maxLightness) - minLightness);
        lo = minLightness + (packed - 100.0 * high) / 100.0 * (double(maxLightness) - minLightness);
    }
    const double excess = std::min(chroma - boundaryChroma, double(maxChromaExcess)) / divisor;
    double darkening = excess;
    // Darkening ramps from 0 at lo to the full excess at hi: with lo 10, hi 30 and excess 6, L* 20
    // loses 3.
    if (l < lo)
        darkening = 0.0;
    else if (l <= hi)
        darkening = hi > lo ? excess * (l - lo) / (hi - lo) : excess;
    const double darker = l - darkening;
    // A colour that would fall below the minimum goes only halfway towards it: from L* 14 with
    // minimum 10 and darkening 6 it lands on 12.
    lab[0] = float(darker < minLightness ? (minLightness + l) / 2.0 : darker);
}

void EvaluateDevicePrimaries(float* table, kroobject* model, SeparationParameterView parameters) {
    switch (parameters.Code(separation_entry::kAxisRangeMode)) {
    case 0:
    case 1:
    case 3:
        PrimariesOfModel(table, model, kCmykCorners);
        return;
    case 2:
        PrimariesOfModel(table, model, kRgbCorners);
        return;
    case 4:
        SrgbPrimaryColors(table, true);
        return;
    case 5:
    case 6:
    case 7:
    case 9: {
        const int32_t selector = parameters.Code(separation_entry::kAxisRangeMode);
        // Selector 8 takes the custom entries, so 9 follows 7 directly in the fixed rows.
        const int32_t row = selector == 9 ? 3 : selector - 5;
        std::copy_n(kFixedPrimaries[row], kPrimariesTableFloats, table);
        return;
    }
    case 8:
        for (int32_t k = 0; k < kPrimariesTableFloats; ++k)
            table[k] = parameters[separation_entry::kCustomPrimaries + k];
        return;
    default:
        return;
    }
}

} // namespace kro
