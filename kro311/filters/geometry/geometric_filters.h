// The kinds that move samples without computing new ones: cropping (21) as the lines stream
// through, orientation by quarter turns and mirrors (16) through a temporary file in tiles, and
// interleaving an image delivered plane after plane (15).
#ifndef KRO311_FILTERS_GEOMETRY_GEOMETRIC_FILTERS_H
#define KRO311_FILTERS_GEOMETRY_GEOMETRIC_FILTERS_H

#include <cstdint>

#include "kro311/filters/filter_kinds.h"

namespace kro {

int32_t PrepareCropFilter(FilterRecord* record, const ImageBufferDescriptor* image,
                          LibraryContext* context);
int32_t ApplyCropFilter(FilterRecord* record, ImageBufferDescriptor* input,
                        ImageBufferDescriptor* output, LibraryContext* context);
void MapCropFilterGeometry(FilterRecord* record, FilterBufferPair* pair, int32_t direction,
                           LibraryContext* context);
int32_t ReleaseCropFilter(FilterRecord* record, LibraryContext* context);

int32_t PrepareOrientationFilter(FilterRecord* record, const ImageBufferDescriptor* image,
                                 LibraryContext* context);
int32_t ApplyOrientationFilter(FilterRecord* record, ImageBufferDescriptor* input,
                               ImageBufferDescriptor* output, LibraryContext* context);
void MapOrientationFilterGeometry(FilterRecord* record, FilterBufferPair* pair, int32_t direction,
                                  LibraryContext* context);
int32_t ReleaseOrientationFilter(FilterRecord* record, LibraryContext* context);

int32_t PrepareInterleaveFilter(FilterRecord* record, const ImageBufferDescriptor* image,
                                LibraryContext* context);
int32_t ApplyInterleaveFilter(FilterRecord* record, ImageBufferDescriptor* input,
                              ImageBufferDescriptor* output, LibraryContext* context);
void MapInterleaveFilterGeometry(FilterRecord* record, FilterBufferPair* pair, int32_t direction,
                                 LibraryContext* context);
int32_t ReleaseInterleaveFilter(FilterRecord* record, LibraryContext* context);

// The lock hooks of all three: their state holds no addresses a move could change but its own.
int32_t LockGeometricFilter(kroobject* filter, LibraryContext* context);
int32_t UnlockGeometricFilter(kroobject* filter, LibraryContext* context);

} // namespace kro

#endif
