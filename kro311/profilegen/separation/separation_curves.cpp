// The curve banks the separation reads (grey balance, ink curves) and the lightness searches
// of the printer tag's attributes.
#include <algorithm>
#include <array>
#include <cmath>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/profilegen/separation/curve_cubes.h"
#include "kro311/profilegen/separation/separation.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"

namespace kro {

namespace {

// Points of the neutral curves the separation builds: darkness 0, 5, ..., 100.
constexpr int32_t kNeutralCurvePoints = 21;
// Each halving cuts the remaining span in two, so eight leave 1/256 of it: ends 100 percent apart
// finish about 0.4 percent apart.
constexpr int kLightnessHalvings = 8;

using DeviceValues = std::array<float, kMaxSeparationInks + kColorTagResultFloats>;

// The tag's device values of the neutral of darkness x (L* = 100 - x) given in `space`.
DeviceValues NeutralDeviceValues(kroobject* tag, uint32_t space, float x) {
    // The conversion follows whatever black modifier the tag holds at the moment, so both callers
    // suspend the modifier before they sample neutrals.
    ColorTagData* d = ColorTagDataOf(tag);
    float in[kColorTagResultFloats] = {100.0f - x, 0.0f, 0.0f};
    DeviceValues dev{};
    EvaluateColorTag(tag, kSeparationToDevice, space, in, d->signalSpace, dev.data());
    return dev;
}

// Ink i of device values: the first four channels' positive parts; inks 5 and 6 are the
// magnitudes of the negative first and second channel.
float InkOf(const DeviceValues& dev, int32_t i) {
    // For i = 4 and 5 the remainder picks channels 0 and 1 again. A first channel of -30 thus
    // gives 0 for ink 0 and 30 for ink 4.
    if (i < 4) return dev[size_t(i)] > 0.0f ? dev[size_t(i)] : 0.0f;
    const float v = dev[size_t(i % 4)];
    return v < 0.0f ? -v : 0.0f;
}

// The space the neutrals are given in: the model's PCS for the measured models, else Lab.
uint32_t NeutralInputSpace(ColorTagData* d) {
    uint32_t model = 0, method = 0;
    if (d->parameterList.typeId != 0)
        GetObjectAttributes(5, &d->parameterList, kUseCode3Key, &model, kUseCode4Key, &method);
    const bool measured = model == kNeugebauerModel || model == kLinearModel;
    // Lab is also the fallback for a measured model whose method is unspecified or whose tag has
    // no PCS yet.
    if (!measured || method == kUnspecifiedMethod || d->pcsSpace == 0) return color_space::kLab;
    return d->pcsSpace;
}

std::array<float, kNeutralCurvePoints> NeutralCurveInputs() {
    std::array<float, kNeutralCurvePoints> x{};
    for (int32_t k = 0; k < kNeutralCurvePoints; ++k)
        x[size_t(k)] = 5.0f * float(k);
    return x;
}

// The four inks are copied into a wider buffer first, since callers pass only four floats.
float LightnessOf(kroobject* tag, const float* cmyk) {
    float in[kColorTagResultFloats] = {cmyk[0], cmyk[1], cmyk[2], cmyk[3]};
    float lab[kColorTagResultFloats] = {};
    EvaluateColorTag(tag, kSeparationToLab, color_space::kCMYK, in, color_space::kLab, lab);
    return lab[0];
}

// Halvings between two colours: `towards` moves to the middle while its lightness is at most the
// target, else `away` does; answers the last middle.
std::array<float, 4> HalveToLightness(kroobject* tag, std::array<float, 4> towards,
                                      std::array<float, 4> away, float target, int32_t inks) {
    // Starting from `towards` matters when `inks` is below 4: the channels the loop skips keep
    // that end's value. `towards` must be the darker end. With ends 100 and 0 the first middle is
    // 50; if that is too dark, 50 becomes the dark end and the next middle is 25.
    std::array<float, 4> mid = towards;
    for (int k = 0; k < kLightnessHalvings; ++k) {
        for (int32_t i = 0; i < inks; ++i)
            mid[size_t(i)] = (towards[size_t(i)] + away[size_t(i)]) / 2.0f;
        if (LightnessOf(tag, mid.data()) <= target)
            towards = mid;
        else
            away = mid;
    }
    return mid;
}

} // namespace

void BuildGreyBalanceCurves(kroobject* tag) {
    ColorTagData* d = ColorTagDataOf(tag);
    // The cap keeps the loops inside one curve bank.
    const int32_t inks = std::min(SeparationInkCount(d), kMaxSeparationInks);
    kroobject* bank = d->curveBanks[kGreyCurveBank];
    bool missing = false;
    for (int32_t i = 0; i < inks; ++i)
        missing = missing || !HoldsCurve(bank[i]);
    // A complete bank costs no conversions, so repeated loads of the settings are cheap.
    if (!missing) return;
    const uint32_t space = NeutralInputSpace(d);
    const std::array<float, kNeutralCurvePoints> x = NeutralCurveInputs();
    // One conversion yields all inks of a neutral, so the 21 samples are taken once and shared by
    // every curve below.
    std::array<DeviceValues, kNeutralCurvePoints> dev{};
    {
        // The neutrals of the tag itself, not separated again.
        ScopedBlackModifier unseparated(tag, black_modifier::kNone);
        for (int32_t k = 0; k < kNeutralCurvePoints; ++k)
            dev[size_t(k)] = NeutralDeviceValues(tag, space, x[size_t(k)]);
    }
    for (int32_t i = 0; i < inks; ++i) {
        // Curves already in the bank are kept; only the empty places are filled.
        if (HoldsCurve(bank[i])) continue;
        std::array<float, kNeutralCurvePoints> y{};
        for (int32_t k = 0; k < kNeutralCurvePoints; ++k)
            y[size_t(k)] = InkOf(dev[size_t(k)], i);
        MakeCurveCube(tag, &bank[i], kCurveBankKeys[kGreyCurveBank], kBezierCurveType,
                      kNeutralCurvePoints, x.data(), y.data());
    }
}

void FillSeparationInkCurves(kroobject* tag) {
    SetContextErrorCode(tag->context, 0);
    // Loading sets the tag's modifier to 0 and fills the grey curves; the scope's end restores the
    // modifier, also when something below raises.
    ScopedSeparationSettings settings(tag);
    SeparationSettings* s = settings.get();
    kroobject* bank = s->tagData->curveBanks[kInkCurveBank];
    // The code must come from the settings, because the tag's own copy reads 0 while they are
    // held.
    const bool separate = s->deviceSpace == color_space::kCMYK && s->modifier != 0;
    const std::array<float, kNeutralCurvePoints> x = NeutralCurveInputs();
    for (int32_t i = 0; i < s->inkCount; ++i) {
        // A missing curve starts as the identity, which supplies 21 positions to sample. An
        // existing curve keeps its own positions and only its outputs are replaced, so the
        // neutrals are converted anew for each ink.
        if (!HoldsCurve(bank[i]))
            MakeCurveCube(tag, &bank[i], kCurveBankKeys[kInkCurveBank], kBezierCurveType,
                          kNeutralCurvePoints, x.data(), x.data());
        CurvePoints points = ReadCurvePoints(&bank[i]);
        for (size_t k = 0; k < points.x.size(); ++k) {
            DeviceValues dev = NeutralDeviceValues(tag, s->pcsSpace, points.x[k]);
            if (separate) {
                double c[kMaxSeparationInks] = {};
                for (int32_t j = 0; j < s->inkCount; ++j)
                    c[j] = InkOf(dev, j);
                SeparateOneColor(c, c, s);
                for (int32_t j = 0; j < s->inkCount; ++j)
                    dev[size_t(j)] = float(c[j]);
            }
            points.y[k] = InkOf(dev, i);
        }
        StoreCurveOutputs(&bank[i], points.y);
    }
}

void BalanceGreyForLightness(kroobject* tag, float* cmyk) {
    const float l0 = LightnessOf(tag, cmyk);
    float lab[kColorTagResultFloats] = {l0, 0.0f, 0.0f};
    DeviceValues grey{};
    EvaluateColorTag(tag, kSeparationToDevice, color_space::kLab, lab, color_space::kCMYK,
                     grey.data());
    // Black is the same at both ends and only three inks are halved, so the grey mix of the first
    // three shrinks until, together with the unchanged black, it meets the original lightness.
    const std::array<float, 4> mid = HalveToLightness(tag, {grey[0], grey[1], grey[2], cmyk[3]},
                                                      {0.0f, 0.0f, 0.0f, cmyk[3]}, l0, 3);
    std::copy(mid.begin(), mid.begin() + 3, cmyk);
}

void BlendInkToLightness(kroobject* tag, float* cmyk, float amount) {
    // Written as two negated comparisons so that NaN leaves the colour alone, just as 0 does.
    if (!(amount > 0.0f) && !(amount < 0.0f)) return;
    const float l0 = LightnessOf(tag, cmyk);
    const std::array<float, 4> colour = {cmyk[0], cmyk[1], cmyk[2], cmyk[3]};
    std::array<float, 4> mid{};
    if (amount > 0.0f) {
        const float a = std::min(amount, 1.0f);
        // The target moves from the colour's lightness towards 100: lightness 40 with amount 0.5
        // aims at 70. The colour itself is the dark end, no ink the light one.
        mid = HalveToLightness(tag, colour, {0, 0, 0, 0}, (1.0f - a) * l0 + 100.0f * a, 4);
    } else {
        const float a = std::max(amount, -1.0f);
        // Here the target shrinks towards 0: lightness 40 with amount -0.25 aims at 30. The colour
        // is now the light end and full ink on all four channels the dark one.
        mid = HalveToLightness(tag, {100, 100, 100, 100}, colour, (a + 1.0f) * l0, 4);
    }
    std::copy(mid.begin(), mid.end(), cmyk);
}

} // namespace kro
