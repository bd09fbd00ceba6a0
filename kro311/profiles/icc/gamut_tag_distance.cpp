// The signed distances of the gamt tag: the printed range of each grid plane's radial lines by
// hue, found through the tag's own round trip, and each colour's chroma against it.
#include "kro311/profiles/icc/gamut_tag_distance.h"

#include <algorithm>
#include <cmath>

#include "kro311/core/image/color_space.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/icc/icc_numbers.h"
#include "kro311/profiles/icc/icc_profile.h"
#include "kro311/transform/formulas/color_formulas.h"

namespace kro {

namespace {

// A colour prints when it comes back (Lab -> device -> Lab, relative colorimetric) within this
// (CIELAB units): the tables' own error inside the gamut stays below it, and beyond the surface
// the distance grows with the chroma.
constexpr double kPrintsWithin = 3.0;
// The printed range of a line is searched in coarse steps of C*, then, where the round trip's
// distance at either end of a step lies within kNearBound, in fine steps between: along a line
// that runs beside the surface the distance stays just under the bound for several C* and may
// pass it and come back, so that a reader stepping along the line finds its last colour coming
// back between the coarse steps. The edge after the last colour found is then halved this many
// times.
constexpr double kCoarseStep = 4.0;
constexpr double kFineStep = 1.0;
constexpr double kNearBound = kPrintsWithin + 2.0;
constexpr int32_t kRangeHalvings = 5;
constexpr double kHighestChroma = 150.0;
// Past this distance the line has left the printed colours for good: the round trip's distance
// grows with the chroma beyond the surface, about one unit a C*.
constexpr double kFarBeyond = kPrintsWithin + 20.0;
// Hues of the range table per turn (every 2.5 degrees); the range between them is interpolated.
// The yellow cusp turns the range by several C* a degree near the paper. Every second hue is
// searched only where its neighbours' ranges part by more than kHueRefine (C*); elsewhere it
// takes their mean, as the interpolation between them would.
constexpr int32_t kRangeHues = 144;
constexpr double kHueRefine = 2.0;
constexpr double kPlanesPerLightness = 1000.0;
// The darkest printed neutral is searched in these steps of L*.
constexpr double kLightnessStep = 0.5;

constexpr uint32_t kRelativeToDevice = 0x2003;
constexpr uint32_t kRelativeToPcs = 0x2002;

using icc_tables::S;

} // namespace

PrintedRangeDistances::PrintedRangeDistances(kroobject* tag, uint32_t deviceSpace,
                                             uint32_t pcsSpace, kroobject* profile)
    : tag_(tag), deviceSpace_(deviceSpace) {
    IccProfileData* p = IccProfileDataOf(profile);
    const IccTagData* toDevice = FindIccTagData(p, S("B2A1"));
    const IccTagData* toPcs = FindIccTagData(p, S("A2B1"));
    const int32_t inks = ChannelCountOfSpace(deviceSpace);
    if (pcsSpace == color_space::kLab && toDevice != nullptr && toPcs != nullptr) {
        toDevice_ = std::make_unique<Lut16Reading>(*toDevice, true, false);
        toPcs_ = std::make_unique<Lut16Reading>(*toPcs, false, true);
        const bool fits = toDevice_->Valid() && toPcs_->Valid() && toDevice_->Inputs() == 3 &&
                          toDevice_->Outputs() == inks && toPcs_->Inputs() == inks &&
                          toPcs_->Outputs() == 3;
        if (!fits) {
            toDevice_.reset();
            toPcs_.reset();
        }
    }
    FindDarkest();
}

PrintedRangeDistances::~PrintedRangeDistances() = default;

void PrintedRangeDistances::FindDarkest() {
    for (double l = 0.0; l <= 100.0; l += kLightnessStep)
        if (Prints(l, 0.0, 0.0)) {
            darkest_ = l;
            break;
        }
}

double PrintedRangeDistances::SignedDistance(const float* lab) {
    double chroma = 0, hue = 0;
    LabToLch(lab[1], lab[2], &chroma, &hue);
    if (darkest_ < 0.0) return kGamutDistanceRange;
    // Below the darkest printed neutral a colour lies beyond by its lightness, and by its chroma
    // past that neutral's line.
    if (lab[0] < darkest_) return darkest_ - lab[0] + std::max(0.0, chroma - Range(darkest_, hue));
    return chroma - Range(lab[0], hue);
}

// The colour the tag prints for one asked (relative colorimetric: Lab -> device -> Lab).
void PrintedRangeDistances::Print(double l, double chroma, double hue, float* printed) {
    const double h = hue * M_PI / 180.0;
    float lab[kColorTagResultFloats] = {float(l), float(chroma * std::cos(h)),
                                        float(chroma * std::sin(h))};
    float device[kColorTagResultFloats] = {};
    if (toDevice_ != nullptr) {
        toDevice_->Evaluate(lab, device);
        toPcs_->Evaluate(device, printed);
        return;
    }
    EvaluateColorTag(tag_, kRelativeToDevice, color_space::kLab, lab, deviceSpace_, device);
    EvaluateColorTag(tag_, kRelativeToPcs, deviceSpace_, device, color_space::kLab, printed);
}

// How far the colour the tag prints for one asked lies from it (CIELAB units); infinite when
// the tables give no finite colour.
double PrintedRangeDistances::TripDistance(double l, double chroma, double hue) {
    const double h = hue * M_PI / 180.0;
    const double asked[3] = {l, chroma * std::cos(h), chroma * std::sin(h)};
    float printed[kColorTagResultFloats] = {};
    Print(l, chroma, hue, printed);
    double sum = 0;
    for (int32_t c = 0; c < 3; ++c)
        sum += (printed[c] - asked[c]) * (printed[c] - asked[c]);
    return std::isfinite(sum) ? std::sqrt(sum) : HUGE_VAL;
}

bool PrintedRangeDistances::Prints(double l, double chroma, double hue) {
    return TripDistance(l, chroma, hue) <= kPrintsWithin;
}

// The range of the line of one L* and hue: the chroma past which its colours no longer come
// back, beyond the last colour that does (in the dark the tables' own error may pass the bound
// at a step inside). Every line of the plane starts at its neutral: `neutralTrip` is that
// colour's round-trip distance, the same for every hue.
double PrintedRangeDistances::LineRange(double l, double hue, double neutralTrip) {
    double before = neutralTrip;
    if (!(before <= kPrintsWithin)) return 0.0;
    // The last chroma found coming back, and the first one asked after it that does not (the
    // chromas are taken rising).
    double inside = 0.0, outside = HUGE_VAL;
    const auto take = [&](double c, double distance) {
        if (distance <= kPrintsWithin) {
            inside = c;
            outside = HUGE_VAL;
        } else if (!std::isfinite(outside)) {
            outside = c;
        }
    };
    for (double c = kCoarseStep; c <= kHighestChroma; c += kCoarseStep) {
        const double distance = TripDistance(l, c, hue);
        if (distance > kPrintsWithin && std::min(before, distance) <= kNearBound)
            for (double f = c - kCoarseStep + kFineStep; f < c; f += kFineStep)
                take(f, TripDistance(l, f, hue));
        take(c, distance);
        if (distance > kFarBeyond) break;
        before = distance;
    }
    if (!std::isfinite(outside)) return inside;
    for (int32_t i = 0; i < kRangeHalvings; ++i) {
        const double middle = 0.5 * (inside + outside);
        (Prints(l, middle, hue) ? inside : outside) = middle;
    }
    return inside;
}

double PrintedRangeDistances::Range(double l, double hue) {
    // One plane per thousandth of L*: a colour decoded from the lut's input tables finds the
    // plane its node was written from.
    const double plane = std::round(l * kPlanesPerLightness) / kPlanesPerLightness;
    std::vector<double>& byHue = ranges_[plane];
    if (byHue.empty()) {
        byHue.resize(kRangeHues);
        const double neutral = TripDistance(plane, 0.0, 0.0);
        for (int32_t h = 0; h < kRangeHues; h += 2)
            byHue[size_t(h)] = LineRange(plane, 360.0 * h / kRangeHues, neutral);
        for (int32_t h = 1; h < kRangeHues; h += 2) {
            const double left = byHue[size_t(h - 1)], right = byHue[size_t((h + 1) % kRangeHues)];
            byHue[size_t(h)] = std::fabs(right - left) > kHueRefine
                                   ? LineRange(plane, 360.0 * h / kRangeHues, neutral)
                                   : 0.5 * (left + right);
        }
    }
    const double at = hue / 360.0 * kRangeHues;
    const double below = std::floor(at);
    const auto first = int32_t(below) % kRangeHues;
    const int32_t second = (first + 1) % kRangeHues;
    return byHue[size_t(first)] + (at - below) * (byHue[size_t(second)] - byHue[size_t(first)]);
}

double GamutGridValue(double distance) {
    return std::clamp(0.5 + 0.5 * distance / kGamutDistanceRange, 0.0, 1.0);
}

double GamutReading(double distance) {
    return std::clamp((distance - kGamutThreshold) / kGamutFullScale, 0.0, 1.0);
}

double GamutOutputValue(int32_t x) {
    const double grid = double(x) / double(kGamutOutputEntries - 1);
    return GamutReading((2.0 * grid - 1.0) * kGamutDistanceRange);
}

} // namespace kro
