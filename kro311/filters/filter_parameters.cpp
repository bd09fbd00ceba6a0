// What a filter kind makes of its parameters beyond their keys (which the class's key table
// lists): the objects it owns, its derived values and the checks its creation makes.
#include <algorithm>
#include <cmath>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/filters/filter.h"

namespace kro {

namespace {

// Kind 14's 0..255 floats as percentages; values outside the scale are taken at its ends.
int32_t Percent(float value) {
    if (std::isnan(value)) return 0;
    return int32_t(std::trunc(std::clamp(double(value), 0.0, 255.0) * 100.0 / 255.0));
}

} // namespace

bool FilterKindTakesConvolution(int32_t type, const FilterParameters& parameters) {
    switch (type) {
    case 1:
    case 9:
    case 10:
    case 11:
        return true;
    case 6:
        return parameters.sampleType == 4;
    case 8:
        return parameters.quantType == 4;
    default:
        return false;
    }
}

bool FilterKindRequiresConvolution(int32_t type, const FilterParameters& parameters) {
    // Kind 9's kernel is optional; kind 11 blurs with its kernel and cannot go without.
    return type != 9 && FilterKindTakesConvolution(type, parameters);
}

bool FilterKindTakesCurve(int32_t type) {
    return type == 3 || type == 9 || type == 11;
}

void DeriveFilterParameters(int32_t type, FilterParameters* p) {
    if (type == 19) p->width = p->height = 9;
    if (type == 20) p->width = p->height = 5;
    if (type == 8 && p->quantType == 10) {
        if (p->quantValue == 0) p->quantValue = 33;
        if (p->quantWindow == 0) p->quantWindow = 5;
    }
    if (type == 7 && p->chainCount > kFilterChainLimit) p->chainCount = kFilterChainLimit;
    if (type == 14) {
        for (int32_t i = 0; i < 5; ++i)
            p->usmTonePercent[i] = Percent(p->usmTones[i]);
        for (int32_t i = 0; i < 8; ++i) {
            p->usmRowPercent[0][i] = Percent(p->usmRowA[i]);
            p->usmRowPercent[1][i] = Percent(p->usmRowB[i]);
        }
    }
}

void CheckFilterParameters(int32_t type, const FilterParameters& p, LibraryContext* context) {
    auto refuse = [context](Refusal cause) { RaiseError(kKroErrorBadArgument, context, cause); };
    if (!IsFilterKind(type)) refuse(Refusal::kFilterKindUnknown);
    switch (type) {
    case 2:
    case 3:
    case 5:
    case 9:
    case 13:
        // A window of 1 .. 18 lines; the engine refuses windows it cannot hold.
        if (p.width < 1 || p.height < 1) refuse(Refusal::kFilterWindowEmpty);
        break;
    case 7:
        if (p.chainCount < 2) refuse(Refusal::kFilterChainShort);
        break;
    case 8:
        // Cube indices are 16-bit: at most 16 bits in all.
        if ((p.quantType == 8 || p.quantType == 9) &&
            (p.quantWords[0] < 1 || p.quantWords[1] < 1 || p.quantWords[2] < 1 ||
             p.quantWords[0] + p.quantWords[1] + p.quantWords[2] > 16))
            refuse(Refusal::kFilterQuantBits);
        if (p.quantType == 3 && !(p.quantParameter > 0.0f)) refuse(Refusal::kFilterQuantParameter);
        if (p.quantType == 10 &&
            (p.quantWindow < 3 || p.quantWindow > 11 || p.quantWindow % 2 == 0))
            refuse(Refusal::kFilterQuantWindow);
        if (p.quantListCount < 0 || p.quantListCount > kFilterQuantListLimit)
            refuse(Refusal::kFilterQuantLists);
        break;
    case 15:
        if (p.planes < 1 || p.planes > 16) refuse(Refusal::kFilterPlanes);
        break;
    case 17:
        if (p.cfaValues[0] < 0 || p.cfaValues[0] > 3 || p.cfaValues[1] < 0 || p.cfaValues[1] > 1 ||
            p.cfaValues[2] < 0 || p.cfaValues[2] > 3)
            refuse(Refusal::kFilterCfaPattern);
        break;
    case 21:
        if (p.crop[0] < -1) refuse(Refusal::kFilterCropOrigin);
        break;
    default:
        break;
    }
}

} // namespace kro
