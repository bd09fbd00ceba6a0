// FilterType 14: unsharp masking, or descreening then sharpening, in one pass over the rows
// at 13 bits, with a ring kernel, a texture-gated gain and optional tone weighting.
#ifndef KRO311_FILTERS_SHARPEN_USM_DESCREEN_H
#define KRO311_FILTERS_SHARPEN_USM_DESCREEN_H

#include "kro311/filters/filter_kinds.h"

namespace kro {

int32_t PrepareUsmDescreenFilter(FilterRecord* record, const ImageBufferDescriptor* image,
                                 LibraryContext* context);
int32_t ApplyUsmDescreenFilter(FilterRecord* record, ImageBufferDescriptor* input,
                               ImageBufferDescriptor* output, LibraryContext* context);
void MapUsmDescreenFilterGeometry(FilterRecord* record, FilterBufferPair* pair, int32_t direction,
                                  LibraryContext* context);
int32_t ReleaseUsmDescreenFilter(FilterRecord* record, LibraryContext* context);
int32_t LockUsmDescreenFilter(kroobject* filter, LibraryContext* context);
int32_t UnlockUsmDescreenFilter(kroobject* filter, LibraryContext* context);

// 13-bit internal samples from B-bit ones and back; 0 and full scale survive at every depth.
int32_t UnpackUsmSample(int32_t value, int32_t bits);
int32_t PackUsmSample(int32_t value, int32_t bits);

} // namespace kro

#endif
