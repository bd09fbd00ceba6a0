// Loading and releasing the separation settings, and the tag conversions they serve.
#include "kro311/profilegen/separation/separation_settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/separation_rows.h"
#include "kro311/objects/tables/table.h"
#include "kro311/profilegen/separation/curve_cubes.h"
#include "kro311/profilegen/separation/separation.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/transform/correction_grid.h"
#include "kro311/transform/pointops/parameter_point_functions.h"

namespace kro {

namespace {

// The settings read the separation mode (2 = RGB, device values 0..255) and the black and
// white point inks as fractions, eight rows each.
constexpr int32_t kRgbSeparationMode = 2;
constexpr int32_t kPointInkEntries = 8;

// A lightness range narrower than this (L*) has no mapping onto 0..100.
constexpr float kEmptyLightnessRange = 0.01f;
// Halvings of the search for the grey that fills the ink budget.
constexpr int kBudgetHalvings = 9;

// Linear interpolation in a table over 0..100 in steps of 1.
double TableAt(const std::array<float, kGreyTableLength>& t, double x) {
    if (!(x > 0.0)) return t[0];
    if (x >= double(kGreyTableLength - 1)) return t[kGreyTableLength - 1];
    const int32_t i = int32_t(x);
    const double f = x - double(i);
    return double(t[size_t(i)]) * (1.0 - f) + double(t[size_t(i) + 1]) * f;
}

// The darkness at which the table reaches the value: the first rising segment that holds it,
// interpolated; values beyond the table's ends give its end positions.
double TableInverse(const std::array<float, kGreyTableLength>& t, double v) {
    const bool rising = t[kGreyTableLength - 1] >= t[0];
    const double first = t[0];
    const double last = t[kGreyTableLength - 1];
    if (rising ? v <= first : v >= first) return 0.0;
    if (rising ? v >= last : v <= last) return double(kGreyTableLength - 1);
    for (int32_t i = 0; i + 1 < kGreyTableLength; ++i) {
        const double a = t[size_t(i)];
        const double b = t[size_t(i) + 1];
        const bool inside = rising ? (v >= a && v <= b) : (v <= a && v >= b);
        if (!inside) continue;
        return a == b ? double(i) : double(i) + (v - a) / (b - a);
    }
    return double(kGreyTableLength - 1);
}

// The white and black point inks of the parameter table, when the tag has one.
struct PointInks {
    float white[kMaxSeparationInks]{};
    float black[kMaxSeparationInks]{};
};

bool PointInksFromParameters(ColorTagData* d, int32_t inks, PointInks* points) {
    kroobject* table = &d->buildParameters;
    if (table->typeId != kTableTypeId) return false;
    ScopedObjectLock lock(table);
    const TableData* t = TableDataOf(table);
    if (t == nullptr || t->responseDimension < 1 || t->responseArrays[0] == nullptr ||
        t->arraylength < separation_entry::kWhitePointInks + kPointInkEntries)
        return false;
    const float* p = t->responseArrays[0];
    const float scale =
        int32_t(p[separation_entry::kSeparationMode]) == kRgbSeparationMode ? 255.0f : 100.0f;
    for (int32_t i = 0; i < std::min(inks, kPointInkEntries); ++i) {
        points->white[i] = scale * p[separation_entry::kWhitePointInks + i];
        points->black[i] = scale * p[separation_entry::kBlackPointInks + i];
    }
    return true;
}

void LoadWhiteAndBlack(SeparationSettings* s, double* blackInks) {
    PointInks points;
    if (!PointInksFromParameters(s->tagData, s->inkCount, &points)) {
        // Spaces of six inks write only four: the rest stay 0.
        GetWhiteOfColorSpace(s->deviceSpace, points.white);
        GetBlackOfColorSpace(s->deviceSpace, points.black);
        if (s->deviceSpace == color_space::kHexaChrome) {
            // The space's values are signed channels; the settings keep inks.
            float channels[4];
            std::copy(points.white, points.white + 4, channels);
            OpenHexaChromeChannels(channels, points.white);
            std::copy(points.black, points.black + 4, channels);
            OpenHexaChromeChannels(channels, points.black);
        }
    }
    float lab[kColorTagResultFloats];
    SeparationDeviceToLab(*s, points.white, lab);
    s->whiteL = lab[0];
    SeparationDeviceToLab(*s, points.black, lab);
    s->blackL = lab[0];
    for (int32_t i = 0; i < s->inkCount; ++i)
        blackInks[i] = points.black[i];
}

void LoadGreyTables(SeparationSettings* s) {
    BuildGreyBalanceCurves(s->tag);
    s->grey.inks = s->inkCount;
    for (int32_t i = 0; i < s->inkCount; ++i)
        for (int32_t k = 0; k < kGreyTableLength; ++k)
            s->grey.amounts[size_t(i)][size_t(k)] = EvaluateCurve(&s->greyCurveBank[i], float(k));
}

// The figures of black generation: the limiting ink and what the ink budget takes from it.
void LoadBudget(SeparationSettings* s, const double* blackInks) {
    double m[kMaxSeparationInks];
    s->grey.Inverse(blackInks, m);
    double least = 200.0;
    for (int32_t i = 0; i < 3; ++i)
        if (m[i] < least) {
            least = m[i];
            s->limitingInk = i;
        }
    double g[kMaxSeparationInks];
    s->grey.Forward(m[s->limitingInk], g);
    s->limitingInkAtBlack = float(g[s->limitingInk]);
    s->cmyBudget = s->totalInkLimit - s->maxBlack;
    double lo = 0.0, hi = 100.0, mid = 0.0;
    for (int k = 0; k < kBudgetHalvings; ++k) {
        mid = (lo + hi) / 2.0;
        s->grey.Forward(mid, g);
        if (g[0] + g[1] + g[2] >= s->cmyBudget)
            hi = mid;
        else
            lo = mid;
    }
    // A black point without the limiting ink leaves nothing to reduce.
    s->budgetReduction =
        s->limitingInkAtBlack > 0.0f
            ? float(100.0 * (1.0 - g[s->limitingInk] / double(s->limitingInkAtBlack)))
            : 0.0f;
    if (s->budgetReduction > s->blackCurveMax) s->blackCurveMax = s->budgetReduction;
    s->blackRatio = s->blackCurveMax > 0.0f ? s->budgetReduction / s->blackCurveMax : 0.0f;
}

} // namespace

void GreyBalanceTables::Forward(double darkness, double* out) const {
    for (int32_t i = 0; i < inks; ++i)
        out[i] = TableAt(amounts[size_t(i)], darkness);
}

void GreyBalanceTables::Inverse(const double* in, double* darkness) const {
    for (int32_t i = 0; i < inks; ++i)
        darkness[i] = TableInverse(amounts[size_t(i)], in[i]);
}

int32_t SeparationInkCount(const ColorTagData* d) {
    return d->inkCount > 0 ? d->inkCount : GetChannelCountOfColorSpace(d->signalSpace);
}

bool TagAsksForSeparation(kroobject* tag) {
    const ColorTagData* d = ColorTagDataOf(tag);
    return d != nullptr && d->tagInfo != nullptr && d->tagInfo->modifierCodes[kModifierCode] != 0;
}

void LoadSeparationSettings(kroobject* tag, SeparationSettings* s) {
    LibraryContext* context = tag->context;
    ColorTagData* d = ColorTagDataOf(tag);
    if (d == nullptr) RaiseError(kKroErrorBadArgument, context);
    // A tag without a describing ColorInfo has no black generation and no limits.
    static constexpr uint32_t kNoCodes[kColorInfoCodeCount] = {};
    const uint32_t* codes = d->tagInfo != nullptr ? d->tagInfo->modifierCodes : kNoCodes;
    s->tag = tag;
    s->tagData = d;
    s->modifier = codes[kModifierCode];
    s->blackGeneration = s->modifier == black_modifier::kGcr ||
                         s->modifier == black_modifier::kSkeleton ||
                         s->modifier == black_modifier::kThirdCurve;
    s->coverage = s->modifier == black_modifier::kCoverage;
    s->maxBlack =
        codes[kModifierMaxBlack] != 0 ? float(codes[kModifierMaxBlack]) : kFullBlackPercent;
    s->totalInkLimit = codes[kModifierMaxTotalInk] != 0 ? float(codes[kModifierMaxTotalInk])
                                                        : kFullTotalInkPercent;
    // A tag whose inks are not named yet separates the channels of its space.
    s->inkCount = SeparationInkCount(d);
    if (s->inkCount < 1 || s->inkCount > kMaxSeparationInks)
        RaiseError(kKroErrorBadArgument, context);
    // Black generation works on the fourth ink.
    if (s->blackGeneration && s->inkCount < 4) RaiseError(kKroErrorBadArgument, context);
    s->deviceSpace = d->signalSpace;
    s->pcsSpace = color_space::kLab;
    s->blackCurveBank = d->curveBanks[kBlackCurveBank];
    s->outputCurveBank = d->curveBanks[kOutputCurveBank];
    s->greyCurveBank = d->curveBanks[kGreyCurveBank];
    if (s->modifier == black_modifier::kGcr || s->modifier == black_modifier::kSkeleton)
        s->blackCurveMax = EvaluateCurve(&s->blackCurveBank[0], 100.0f);
    else if (s->modifier == black_modifier::kThirdCurve)
        s->blackCurveMax = EvaluateCurve(&s->blackCurveBank[2], 100.0f);
    if (d->tagInfo != nullptr) {
        d->tagInfo->modifierCodes[kModifierCode] = 0;
        s->suspended = true;
    }
    LoadGreyTables(s);
    double blackInks[kMaxSeparationInks] = {};
    LoadWhiteAndBlack(s, blackInks);
    if (!s->blackGeneration) {
        s->limitingInkAtBlack = 100.0f;
        return;
    }
    LoadBudget(s, blackInks);
}

void ReleaseSeparationSettings(SeparationSettings* s) {
    if (!s->suspended) return;
    // The record is found again through the handle: a conversion may have moved nothing, but
    // the describing ColorInfo is the one the settings suspended.
    if (s->tagData != nullptr && s->tagData->tagInfo != nullptr)
        s->tagData->tagInfo->modifierCodes[kModifierCode] = s->modifier;
    s->suspended = false;
}

ScopedBlackModifier::ScopedBlackModifier(kroobject* tag, uint32_t code) {
    ColorTagData* d = ColorTagDataOf(tag);
    if (d == nullptr || d->tagInfo == nullptr) return;
    info_ = d->tagInfo;
    saved_ = info_->modifierCodes[kModifierCode];
    info_->modifierCodes[kModifierCode] = code;
}

ScopedBlackModifier::~ScopedBlackModifier() {
    if (info_ != nullptr) info_->modifierCodes[kModifierCode] = saved_;
}

void OpenHexaChromeChannels(const float* ch, float* inks) {
    const float c0 = ch[0], c1 = ch[1], c2 = ch[2], c3 = ch[3];
    inks[0] = c0 > 0.0f ? c0 : 0.0f;
    inks[1] = c1 > 0.0f ? c1 : 0.0f;
    inks[2] = c2;
    inks[3] = c3;
    inks[4] = c0 < 0.0f ? -c0 : 0.0f;
    inks[5] = c1 < 0.0f ? -c1 : 0.0f;
}

void FoldHexaChromeInks(const float* inks, float* ch) {
    const float i0 = inks[0], i1 = inks[1], i2 = inks[2], i3 = inks[3], i4 = inks[4], i5 = inks[5];
    ch[0] = i0 > 0.0f ? i0 : -i4;
    ch[1] = i1 > 0.0f ? i1 : -i5;
    ch[2] = i2;
    ch[3] = i3;
}

void SeparationDeviceToLab(const SeparationSettings& s, const float* inks, float* lab) {
    float in[kMaxSeparationInks + kColorTagResultFloats] = {};
    if (s.deviceSpace == color_space::kHexaChrome && s.inkCount >= 6)
        FoldHexaChromeInks(inks, in);
    else
        std::copy(inks, inks + s.inkCount, in);
    float out[kMaxSeparationInks + kColorTagResultFloats] = {};
    EvaluateColorTag(s.tag, kSeparationToLab, s.deviceSpace, in, s.pcsSpace, out);
    std::copy(out, out + 3, lab);
}

void SeparationLabToDevice(const SeparationSettings& s, const float* lab, float* inks) {
    float in[kMaxSeparationInks + kColorTagResultFloats] = {};
    std::copy(lab, lab + 3, in);
    float out[kMaxSeparationInks + kColorTagResultFloats] = {};
    EvaluateColorTag(s.tag, kSeparationToDevice, s.pcsSpace, in, s.deviceSpace, out);
    if (s.deviceSpace == color_space::kHexaChrome && s.inkCount >= 6)
        OpenHexaChromeChannels(out, inks);
    else
        std::copy(out, out + s.inkCount, inks);
}

void MapSeparationLightness(const SeparationSettings& s, float* lab) {
    if (!(s.whiteL - s.blackL >= kEmptyLightnessRange)) return;
    float unused = 0.0f;
    PointMapLightnessRange(lab[0], lab[1], lab[2], 0.0f, &lab[0], &lab[1], &lab[2], &unused,
                           s.blackL, s.whiteL);
}

} // namespace kro
