// FilterType 17, colour-filter-array interpolation: its prepare and apply, which the windowed
// engine's hooks route to, and its release hook.
#ifndef KRO311_FILTERS_RESTORATION_CFA_INTERPOLATION_H
#define KRO311_FILTERS_RESTORATION_CFA_INTERPOLATION_H

#include <cstdint>

#include "kro311/filters/filter.h"

namespace kro {

int32_t PrepareCfaInterpolationFilter(FilterRecord* record, const ImageBufferDescriptor* image,
                                      LibraryContext* context);
int32_t ApplyCfaInterpolationFilter(FilterRecord* record, ImageBufferDescriptor* input,
                                    ImageBufferDescriptor* output, LibraryContext* context);
void ReleaseCfaInterpolationFilter(FilterRecord* record, LibraryContext* context);

} // namespace kro

#endif
