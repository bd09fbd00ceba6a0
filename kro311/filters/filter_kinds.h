// The four filter operations (prepare on an image description, apply to a block of lines, map
// a geometry, release) and the lock hooks, routed by FilterType through one table of the
// kinds' routines. A kind not built yet has no routines: its prepare answers -1.
#ifndef KRO311_FILTERS_FILTER_KINDS_H
#define KRO311_FILTERS_FILTER_KINDS_H

#include <cstdint>

#include "kro311/filters/filter.h"
#include "kro311/kro311.h"

namespace kro {

// The caller's record of a geometry mapping (kro311.h).
using FilterBufferPair = ::FilterBufferPair;

constexpr int32_t kMapForward = 1;

struct FilterKindRoutines {
    // 0, or -1 when the kind cannot use the image.
    int32_t (*prepare)(FilterRecord* record, const ImageBufferDescriptor* image,
                       LibraryContext* context);
    int32_t (*apply)(FilterRecord* record, ImageBufferDescriptor* input,
                     ImageBufferDescriptor* output, LibraryContext* context);
    void (*map)(FilterRecord* record, FilterBufferPair* pair, int32_t direction,
                LibraryContext* context);
    int32_t (*release)(FilterRecord* record, LibraryContext* context);
    int32_t (*lock)(kroobject* filter, LibraryContext* context);
    int32_t (*unlock)(kroobject* filter, LibraryContext* context);
};

// The routines of FilterType `type`, or null for a value that names no kind.
const FilterKindRoutines* FilterKindRoutinesOf(int32_t type);

// The operations, on a locked filter handle.
int32_t PrepareFilter(kroobject* filter, const ImageBufferDescriptor* image);
// PrepareFilter for work that cannot go on without the filter: a refusal raises, through
// `context`, what the kind answered: the code it raised (out of memory stays 3), or
// kKroErrorLayoutUnsupported where it refused the image without raising. A refused image is not
// out of memory: a host that frees memory and tries again would get the same refusal.
void PrepareFilterOrRaise(kroobject* filter, const ImageBufferDescriptor* image,
                          LibraryContext* context);
int32_t ApplyFilter(kroobject* filter, ImageBufferDescriptor* input, ImageBufferDescriptor* output);
// 0, or -1 when an error was raised inside (its code stays in the context).
int32_t MapFilterGeometry(kroobject* filter, FilterBufferPair* pair, int32_t direction);
// 1 when the filter was not prepared, else 0.
int32_t ReleaseFilter(FilterRecord* record, LibraryContext* context);
int32_t ReleaseFilter(kroobject* filter);
// The class's first-lock and last-unlock work for the kind.
void LockFilterKind(kroobject* filter);
void UnlockFilterKind(kroobject* filter);

// A copy of the description with its region height changed by `lines`.
void DeriveDescription(const ImageBufferDescriptor& from, int32_t lines, ImageBufferDescriptor* to);

} // namespace kro

#endif
