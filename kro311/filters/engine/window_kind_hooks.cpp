// The table of the kinds' engine hooks.
#include "kro311/filters/engine/window_kind_hooks.h"

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/filters/restoration/cfa_interpolation.h"
#include "kro311/filters/restoration/noise_reduction.h"

namespace kro {

namespace {

void Nothing(FilterRecord*, LibraryContext*) {}

// Fields go by position: prepare, apply, release, lock, unlock. The last three share one
// signature, so a swapped pair would still compile.
constexpr WindowKindHooks kVerticalMean{PrepareVerticalMeanFilter, nullptr,
                                        ReleaseVerticalMeanFilter, LockVerticalMeanFilter,
                                        UnlockVerticalMeanFilter};
constexpr WindowKindHooks kDeblocking{PrepareDeblockingFilter, nullptr, Nothing, Nothing, Nothing};
// ChooseWindowKernels has no case for this kind and would answer -1, so this prepare has to
// replace the engine's own.
constexpr WindowKindHooks kCfa{PrepareCfaInterpolationFilter, ApplyCfaInterpolationFilter,
                               ReleaseCfaInterpolationFilter, Nothing, Nothing};
constexpr WindowKindHooks kHueSmoothing{PrepareHueSmoothingFilter, nullptr,
                                        ReleaseHueSmoothingFilter, Nothing, Nothing};
constexpr WindowKindHooks kNoiseReduction{PrepareNoiseReductionFilter, ApplyNoiseReductionFilter,
                                          ReleaseNoiseReductionFilter, Nothing, Nothing};

} // namespace

// The row is a constant with static lifetime: callers may keep the pointer and must not free it.
const WindowKindHooks* WindowKindHooksOf(int32_t type) {
    switch (type) {
    case kKroFilterVerticalMean:
        return &kVerticalMean;
    case kKroFilterDeblocking:
        return &kDeblocking;
    case kKroFilterCfaInterpolation:
        return &kCfa;
    case kKroFilterHueSmoothing:
        return &kHueSmoothing;
    case kKroFilterNoiseReduction:
        return &kNoiseReduction;
    default:
        return nullptr;
    }
}

int32_t PrepareHookedKindFilter(FilterRecord* record, const ImageBufferDescriptor* image,
                                LibraryContext* context) {
    const WindowKindHooks* hooks = WindowKindHooksOf(record->filterType);
    if (hooks == nullptr || hooks->prepare == nullptr) return -1;
    return hooks->prepare(record, image, context);
}

int32_t ApplyHookedKindFilter(FilterRecord* record, ImageBufferDescriptor* input,
                              ImageBufferDescriptor* output, LibraryContext* context) {
    const WindowKindHooks* hooks = WindowKindHooksOf(record->filterType);
    // A row alone is not enough: vertical mean has one, but its apply is null, so it answers -1
    // here without touching either image.
    if (hooks == nullptr || hooks->apply == nullptr) return -1;
    return hooks->apply(record, input, output, context);
}

} // namespace kro
