// The hooks through which kinds with arithmetic of their own plug into the windowed engine:
// vertical mean (13), colour-filter-array interpolation (17), deblocking (18), edge-directed
// noise reduction (19) and hue-guided smoothing (20).
#ifndef KRO311_FILTERS_ENGINE_WINDOW_KIND_HOOKS_H
#define KRO311_FILTERS_ENGINE_WINDOW_KIND_HOOKS_H

#include <cstdint>

#include "kro311/filters/filter.h"
#include "kro311/kro311.h"

namespace kro {

struct WindowKindHooks {
    // After the engine's own prepare (kind 17: instead of it): chooses the kind's steps and
    // makes its state; 0, or -1 when the kind cannot use the image (or a raise naming why).
    int32_t (*prepare)(FilterRecord* record, const ImageBufferDescriptor* image,
                       LibraryContext* context);
    // Kinds that take the whole apply (17, 19); null for those stepped by the engine.
    int32_t (*apply)(FilterRecord* record, ImageBufferDescriptor* input,
                     ImageBufferDescriptor* output, LibraryContext* context);
    void (*release)(FilterRecord* record, LibraryContext* context);
    void (*lock)(FilterRecord* record, LibraryContext* context);
    void (*unlock)(FilterRecord* record, LibraryContext* context);
};

// The hooks of FilterType `type`, or null for kinds that plug none.
const WindowKindHooks* WindowKindHooksOf(int32_t type);

// Kind 17's own prepare and apply, routed through its hooks.
int32_t PrepareHookedKindFilter(FilterRecord* record, const ImageBufferDescriptor* image,
                                LibraryContext* context);
int32_t ApplyHookedKindFilter(FilterRecord* record, ImageBufferDescriptor* input,
                              ImageBufferDescriptor* output, LibraryContext* context);

// The hooks of the kinds built here.
int32_t PrepareVerticalMeanFilter(FilterRecord* record, const ImageBufferDescriptor* image,
                                  LibraryContext* context);
void ReleaseVerticalMeanFilter(FilterRecord* record, LibraryContext* context);
void LockVerticalMeanFilter(FilterRecord* record, LibraryContext* context);
void UnlockVerticalMeanFilter(FilterRecord* record, LibraryContext* context);
int32_t PrepareDeblockingFilter(FilterRecord* record, const ImageBufferDescriptor* image,
                                LibraryContext* context);
int32_t PrepareHueSmoothingFilter(FilterRecord* record, const ImageBufferDescriptor* image,
                                  LibraryContext* context);
void ReleaseHueSmoothingFilter(FilterRecord* record, LibraryContext* context);

} // namespace kro

#endif
