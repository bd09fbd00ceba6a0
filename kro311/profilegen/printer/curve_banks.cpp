// Completing a printer tag's curve banks.
#include "kro311/profilegen/printer/curve_banks.h"

#include <algorithm>

#include "kro311/profilegen/color_tag_services.h"
#include "kro311/profilegen/separation/curve_cubes.h"
#include "kro311/profilegen/separation/separation_settings.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"

namespace kro {

namespace {

constexpr float kCurveEnds[2] = {0.0f, float(kCurveRangeTop)};
constexpr float kZeroCurve[2] = {0.0f, 0.0f};

void MakeTwoPointCurve(kroobject* tag, kroobject* slot, ColorTagBank bank, const float* y) {
    MakeCurveCube(tag, slot, kCurveBankKeys[bank], kTwoPointCurveType, 2, kCurveEnds, y);
}

} // namespace

void EnsurePrinterCurveBanks(kroobject* tag) {
    ColorTagData* d = ColorTagDataOf(tag);
    kroobject* output = d->curveBanks[kOutputCurveBank];
    kroobject* black = d->curveBanks[kBlackCurveBank];
    if (!HoldsCurve(output[0])) {
        const int32_t inks = std::min(d->inkCount, kColorTagBankSize);
        for (int32_t i = 0; i < inks; ++i)
            MakeTwoPointCurve(tag, &output[i], kOutputCurveBank, kCurveEnds);
    }
    if (!HoldsCurve(black[0])) MakeTwoPointCurve(tag, &black[0], kBlackCurveBank, kZeroCurve);
    // The ink curves are the device values of the neutrals, found between the device's white
    // and black: a tag without both ways between the PCS and its device (its tables not built,
    // a file that holds one direction) has none to give.
    if (!HoldsCurve(d->curveBanks[kInkCurveBank][0]) && ColorTagEvaluates(d, kSeparationToDevice) &&
        ColorTagEvaluates(d, kSeparationToLab))
        BuildSeparationInkCurves(tag);
    if (!HoldsCurve(black[1])) CopyDefaultBlackCurve(tag, &black[1]);
}

} // namespace kro
