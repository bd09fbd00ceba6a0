// The records of the kinds' routines, chosen by the kind table's rows, and the four operations
// routed through them.
#include "kro311/filters/filter_kinds.h"

#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/filters/engine/filter_engine.h"
#include "kro311/filters/engine/window_kind_hooks.h"
#include "kro311/filters/filter_chain.h"
#include "kro311/filters/filter_kind_table.h"
#include "kro311/filters/geometry/geometric_filters.h"
#include "kro311/filters/geometry/resample_filter.h"
#include "kro311/filters/geometry/rotate_filter.h"
#include "kro311/filters/quantize/quantize_filter.h"
#include "kro311/filters/sharpen/usm_descreen.h"

namespace kro {

namespace {

// The initialisers are positional, in the field order prepare, apply, map, release, lock, unlock.
// Lock and unlock have the same pointer type, so swapping those two would still compile; keep the
// order in every record below.
constexpr FilterKindRoutines kEngineRoutines{PrepareKernelFilter,     ApplyKernelFilter,
                                             MapKernelFilterGeometry, ReleaseKernelFilter,
                                             LockKernelFilter,        UnlockKernelFilter};
// Colour-filter-array interpolation takes the engine's geometry, release and lock, and its own
// prepare and apply through its hooks.
constexpr FilterKindRoutines kEngineGeometryOnlyRoutines{
    PrepareHookedKindFilter, ApplyHookedKindFilter, MapKernelFilterGeometry,
    ReleaseKernelFilter,     LockKernelFilter,      UnlockKernelFilter};
// A chain is routed like a single kind: the operations below call these six routines and need no
// chain case of their own.
constexpr FilterKindRoutines kChainRoutines{PrepareFilterChain,     ApplyFilterChain,
                                            MapFilterChainGeometry, ReleaseFilterChain,
                                            LockFilterChain,        UnlockFilterChain};
constexpr FilterKindRoutines kUsmDescreenRoutines{
    PrepareUsmDescreenFilter, ApplyUsmDescreenFilter, MapUsmDescreenFilterGeometry,
    ReleaseUsmDescreenFilter, LockUsmDescreenFilter,  UnlockUsmDescreenFilter};
constexpr FilterKindRoutines kResampleRoutines{PrepareResampleFilter,     ApplyResampleFilter,
                                               MapResampleFilterGeometry, ReleaseResampleFilter,
                                               LockResampleFilter,        UnlockResampleFilter};
constexpr FilterKindRoutines kRotateRoutines{PrepareRotateFilter,     ApplyRotateFilter,
                                             MapRotateFilterGeometry, ReleaseRotateFilter,
                                             LockRotateFilter,        UnlockRotateFilter};
constexpr FilterKindRoutines kQuantizeRoutines{
    PrepareQuantizationFilter, ApplyQuantizationFilter, MapQuantizationFilterGeometry,
    ReleaseQuantizationFilter, LockQuantizationFilter,  UnlockQuantizationFilter};
// Interleave, orientation and crop each bring their own prepare, apply, map and release but share
// one lock and unlock pair, so a change to LockGeometricFilter or UnlockGeometricFilter reaches
// all three.
constexpr FilterKindRoutines kInterleaveRoutines{
    PrepareInterleaveFilter, ApplyInterleaveFilter, MapInterleaveFilterGeometry,
    ReleaseInterleaveFilter, LockGeometricFilter,   UnlockGeometricFilter};
constexpr FilterKindRoutines kOrientationRoutines{
    PrepareOrientationFilter, ApplyOrientationFilter, MapOrientationFilterGeometry,
    ReleaseOrientationFilter, LockGeometricFilter,    UnlockGeometricFilter};
constexpr FilterKindRoutines kCropRoutines{PrepareCropFilter,     ApplyCropFilter,
                                           MapCropFilterGeometry, ReleaseCropFilter,
                                           LockGeometricFilter,   UnlockGeometricFilter};

// The record of each kind's routines; the kind table's rows say which.
const FilterKindRoutines& RoutinesOf(FilterRoutines routines) {
    // With no default label, a compiler that checks enum switches can point out a new
    // FilterRoutines value that has no case here.
    switch (routines) {
    case FilterRoutines::kEngine:
        return kEngineRoutines;
    case FilterRoutines::kEngineHooked:
        return kEngineGeometryOnlyRoutines;
    case FilterRoutines::kResample:
        return kResampleRoutines;
    case FilterRoutines::kChain:
        return kChainRoutines;
    case FilterRoutines::kQuantize:
        return kQuantizeRoutines;
    case FilterRoutines::kRotate:
        return kRotateRoutines;
    case FilterRoutines::kUsmDescreen:
        return kUsmDescreenRoutines;
    case FilterRoutines::kInterleave:
        return kInterleaveRoutines;
    case FilterRoutines::kOrientation:
        return kOrientationRoutines;
    case FilterRoutines::kCrop:
        return kCropRoutines;
    }
    return kEngineRoutines; // not reached: every enumerator has its case
}

// Whether the kind runs samples of the image's depth.
bool TakesDepth(int32_t type, const ImageBufferDescriptor& image) {
    // Only channel 0 is looked at, and both ends of the range are included. Deblocking's row is 8
    // to 8, so a 16-bit image is refused; Resample's is 1 to 16, so a one-bit image passes.
    const FilterKindRow* kind = FilterKindRowOf(type);
    const int32_t bits = image.channel[0].bits;
    return kind != nullptr && bits >= kind->minBits && bits <= kind->maxBits;
}

} // namespace

// The pointer is to one of the constant records above, which last for the whole program, so
// callers may keep it and must not free it.
const FilterKindRoutines* FilterKindRoutinesOf(int32_t type) {
    const FilterKindRow* kind = FilterKindRowOf(type);
    return kind != nullptr ? &RoutinesOf(kind->routines) : nullptr;
}

// The old state is released before the new image is looked at, so a refused prepare does not bring
// the earlier one back. A null image, an unknown kind or a depth outside the row's range gives -1
// without calling the kind and without raising a code.
int32_t PrepareFilter(kroobject* filter, const ImageBufferDescriptor* image) {
    FilterRecord* record = FilterRecordOf(filter);
    LibraryContext* context = filter->context;
    // A second prepare would lose the first one's state.
    if (record->prepared != 0) ReleaseFilter(record, context);
    const FilterKindRoutines* routines = FilterKindRoutinesOf(record->filterType);
    int32_t result = -1;
    if (image != nullptr && routines != nullptr && routines->prepare != nullptr &&
        TakesDepth(record->filterType, *image))
        result = routines->prepare(record, image, context);
    // Set after the kind's prepare has returned, so during that call the record still holds the
    // earlier polarity. It is also set when the kind refused the image; any nonzero `subtractive`
    // becomes 1.
    if (image != nullptr) record->polarity = image->subtractive != 0 ? 1 : 0;
    return result;
}

void PrepareFilterOrRaise(kroobject* filter, const ImageBufferDescriptor* image,
                          LibraryContext* context) {
    // A code an earlier, recovered step left in the context is not this refusal's; a status
    // the work set before (a file it created) stays when the prepare succeeds.
    const int32_t before = ContextErrorCode(filter->context);
    SetContextErrorCode(filter->context, 0);
    if (PrepareFilter(filter, image) >= 0) {
        SetContextErrorCode(filter->context, before);
        return;
    }
    // The code is read from the filter's own context but raised through the caller's `context`,
    // which may be another one. A 16-bit image given to Deblocking, for example, is refused with
    // the code still 0, so kKroErrorLayoutUnsupported is raised.
    const int32_t code = ContextErrorCode(filter->context);
    RaiseError(code != 0 ? code : kKroErrorLayoutUnsupported, context);
}

int32_t ApplyFilter(kroobject* filter, ImageBufferDescriptor* input,
                    ImageBufferDescriptor* output) {
    FilterRecord* record = FilterRecordOf(filter);
    const FilterKindRoutines* routines = FilterKindRoutinesOf(record->filterType);
    // A type without a row answers 0 and leaves the output untouched, while the refusals further
    // down answer -1.
    if (routines == nullptr) return 0;
    // Quantize alone may be applied without an earlier prepare: its first block serves as the
    // image description. Later blocks find `prepared` set and skip this; a null input fails here,
    // as PrepareFilter answers -1 for it.
    if (record->filterType == kKroFilterQuantize && record->prepared == 0 &&
        PrepareFilter(filter, input) < 0)
        return -1;
    // Applying what was never prepared has no window to work on.
    if (record->prepared == 0 || routines->apply == nullptr || input == nullptr ||
        output == nullptr)
        return -1;
    return routines->apply(record, input, output, filter->context);
}

int32_t MapFilterGeometry(kroobject* filter, FilterBufferPair* pair, int32_t direction) {
    FilterRecord* record = FilterRecordOf(filter);
    LibraryContext* context = filter->context;
    const FilterKindRoutines* routines = FilterKindRoutinesOf(record->filterType);
    if (routines == nullptr || routines->map == nullptr) return 0;
    // The frame turns an error raised by the checks or by the kind's map into a false `done`, so
    // callers get -1 rather than a raise passing through them.
    const bool done = RunInFrame(context, [&] {
        // Cleared first so that a code found after a -1 belongs to this mapping and not to earlier
        // work.
        SetContextErrorCode(context, 0);
        if (pair == nullptr || pair->input == nullptr || pair->output == nullptr)
            RaiseError(kKroErrorBadArgument, context);
        routines->map(record, pair, direction, context);
    });
    return done ? 0 : -1;
}

int32_t ReleaseFilter(FilterRecord* record, LibraryContext* context) {
    // Makes a repeated release harmless: the kind's routine runs once for each prepare, and a
    // second call answers 1.
    if (record->prepared == 0) return 1;
    const FilterKindRoutines* routines = FilterKindRoutinesOf(record->filterType);
    if (routines != nullptr && routines->release != nullptr) routines->release(record, context);
    // Cleared only after the kind's release, which still sees the record as prepared. The
    // routine's own result is not passed on.
    record->prepared = 0;
    return 0;
}

int32_t ReleaseFilter(kroobject* filter) {
    return ReleaseFilter(FilterRecordOf(filter), filter->context);
}

// The lock routine's result is dropped, so a caller learns of a failure only if the routine raises
// it.
void LockFilterKind(kroobject* filter) {
    const FilterKindRoutines* routines = FilterKindRoutinesOf(FilterRecordOf(filter)->filterType);
    if (routines != nullptr && routines->lock != nullptr) routines->lock(filter, filter->context);
}

void UnlockFilterKind(kroobject* filter) {
    const FilterKindRoutines* routines = FilterKindRoutinesOf(FilterRecordOf(filter)->filterType);
    if (routines != nullptr && routines->unlock != nullptr)
        routines->unlock(filter, filter->context);
}

void DeriveDescription(const ImageBufferDescriptor& from, int32_t lines,
                       ImageBufferDescriptor* to) {
    // A plain byte copy: pointers in the record still refer to the same memory, and `from` and
    // `to` must be different records because memcpy does not allow overlap.
    std::memcpy(static_cast<void*>(to), &from, sizeof from);
    to->regionHeight = from.regionHeight + lines;
    // `lines` may be negative: a region of 10 rows changed by -12 becomes 0 rows, not -2.
    if (to->regionHeight < 0) to->regionHeight = 0;
}

} // namespace kro
