// Filter chains (FilterType 7): 2 to 10 member filters run one after the other through the
// filter operations, with an intermediate description and line buffers between members.
#ifndef KRO311_FILTERS_FILTER_CHAIN_H
#define KRO311_FILTERS_FILTER_CHAIN_H

#include "kro311/filters/filter_kinds.h"

namespace kro {

int32_t PrepareFilterChain(FilterRecord* record, const ImageBufferDescriptor* image,
                           LibraryContext* context);
int32_t ApplyFilterChain(FilterRecord* record, ImageBufferDescriptor* input,
                         ImageBufferDescriptor* output, LibraryContext* context);
void MapFilterChainGeometry(FilterRecord* record, FilterBufferPair* pair, int32_t direction,
                            LibraryContext* context);
int32_t ReleaseFilterChain(FilterRecord* record, LibraryContext* context);
int32_t LockFilterChain(kroobject* filter, LibraryContext* context);
int32_t UnlockFilterChain(kroobject* filter, LibraryContext* context);

} // namespace kro

#endif
