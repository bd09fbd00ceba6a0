// FilterType 19, edge-directed noise reduction: the engine's hooks (prepare, release) and its
// own apply, and the sharpening kernel builder.
#ifndef KRO311_FILTERS_RESTORATION_NOISE_REDUCTION_H
#define KRO311_FILTERS_RESTORATION_NOISE_REDUCTION_H

#include <cstdint>

#include "kro311/filters/filter.h"

namespace kro {

// n taps of the kernel that blurs by p (0..100 percent; below 0 taken as 80) and sharpens by k,
// in units of 1/scale. Only n = 5 is built here.
void BuildSharpenKernel(double k, int32_t* out, int32_t scale, int32_t p, int32_t n);
// The full convolution of a and b: la + lb - 1 terms, at most n of them written.
void ConvolveSequences(const double* a, int32_t la, const double* b, int32_t lb, double* out,
                       int32_t n);

int32_t PrepareNoiseReductionFilter(FilterRecord* record, const ImageBufferDescriptor* image,
                                    LibraryContext* context);
int32_t ApplyNoiseReductionFilter(FilterRecord* record, ImageBufferDescriptor* input,
                                  ImageBufferDescriptor* output, LibraryContext* context);
void ReleaseNoiseReductionFilter(FilterRecord* record, LibraryContext* context);

} // namespace kro

#endif
