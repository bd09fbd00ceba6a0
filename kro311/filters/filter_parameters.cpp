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
    case kKroFilterConvolution:
    case kKroFilterUnsharpMaskKernel:
    case kKroFilterSeparableConvolution:
    case kKroFilterUnsharpMaskBlur:
        return true;
    case kKroFilterResample:
        return parameters.sampleType == 4;
    case kKroFilterQuantize:
        return parameters.quantType == 4;
    default:
        return false;
    }
}

bool FilterKindRequiresConvolution(int32_t type, const FilterParameters& parameters) {
    // Kind 9's kernel is optional; kind 11 blurs with its kernel and cannot go without.
    return type != kKroFilterUnsharpMaskKernel && FilterKindTakesConvolution(type, parameters);
}

bool FilterKindTakesCurve(int32_t type) {
    return type == kKroFilterUnsharpMask || type == kKroFilterUnsharpMaskKernel ||
           type == kKroFilterUnsharpMaskBlur;
}

void DeriveFilterParameters(int32_t type, FilterParameters* p) {
    const FilterKindRow* kind = FilterKindRowOf(type);
    if (kind != nullptr && kind->window == FilterWindow::kFixed)
        p->width = p->height = kind->windowSize;
    if (type == kKroFilterQuantize && p->quantType == 10) {
        if (p->quantValue == 0) p->quantValue = 33;
        if (p->quantWindow == 0) p->quantWindow = 5;
    }
    if (type == kKroFilterChain && p->chainCount > kFilterChainLimit)
        p->chainCount = kFilterChainLimit;
    if (type == kKroFilterUsmDescreen) {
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
    const FilterKindRow* kind = FilterKindRowOf(type);
    if (kind == nullptr) refuse(Refusal::kFilterKindUnknown);
    // A window of at least one line; the engine refuses windows it cannot hold.
    if (kind->window == FilterWindow::kGiven && (p.width < 1 || p.height < 1))
        refuse(Refusal::kFilterWindowEmpty);
    switch (type) {
    case kKroFilterChain:
        if (p.chainCount < 2) refuse(Refusal::kFilterChainShort);
        break;
    case kKroFilterQuantize:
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
    case kKroFilterInterleave:
        if (p.planes < 1 || p.planes > 16) refuse(Refusal::kFilterPlanes);
        break;
    case kKroFilterCfaInterpolation:
        if (p.cfaValues[0] < 0 || p.cfaValues[0] > 3 || p.cfaValues[1] < 0 || p.cfaValues[1] > 1 ||
            p.cfaValues[2] < 0 || p.cfaValues[2] > 3)
            refuse(Refusal::kFilterCfaPattern);
        break;
    case kKroFilterCrop:
        if (p.crop[0] < -1) refuse(Refusal::kFilterCropOrigin);
        break;
    default:
        break;
    }
}

} // namespace kro
