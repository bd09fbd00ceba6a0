// The windowed filter engine: a rolling window of input lines kept across applies, mirrored at
// the top and bottom edges, with rotating per-line row buffers; the kinds' per-line arithmetic
// is chosen once at prepare and kept as function pointers.
#ifndef KRO311_FILTERS_ENGINE_FILTER_ENGINE_H
#define KRO311_FILTERS_ENGINE_FILTER_ENGINE_H

#include "kro311/filters/filter_kinds.h"

namespace kro {

int32_t PrepareKernelFilter(FilterRecord* record, const ImageBufferDescriptor* image,
                            LibraryContext* context);
int32_t ApplyKernelFilter(FilterRecord* record, ImageBufferDescriptor* input,
                          ImageBufferDescriptor* output, LibraryContext* context);
void MapKernelFilterGeometry(FilterRecord* record, FilterBufferPair* pair, int32_t direction,
                             LibraryContext* context);
int32_t ReleaseKernelFilter(FilterRecord* record, LibraryContext* context);
int32_t LockKernelFilter(kroobject* filter, LibraryContext* context);
int32_t UnlockKernelFilter(kroobject* filter, LibraryContext* context);

// The per-line kernels' set-up for a kind: window size, buffers needed, steps. -1 when the
// kind has no arithmetic here (yet) or cannot use the image.
int32_t ChooseWindowKernels(FilterRecord* record, bool subtractive, LibraryContext* context);

// The Gaussian weight at offset (dx, dy); and at grid position (i, j) of an n-point kernel.
float GaussianWeight(float dx, float dy, float sigma);
float GaussianWeightAt(int32_t i, int32_t j, int32_t n, float sigma);

} // namespace kro

#endif
