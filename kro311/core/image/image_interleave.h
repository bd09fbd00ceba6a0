// Packing the planes of a planar image into one interleaved buffer, and back.
#ifndef KRO311_CORE_IMAGE_IMAGE_INTERLEAVE_H
#define KRO311_CORE_IMAGE_IMAGE_INTERLEAVE_H

#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

// Copies the planar record's region into the interleaved record's buffer: the interleaved
// record takes over the full and region sizes; each pixel receives one sample of every plane at
// its channel offset, (bits + 7) / 8 bytes per sample. Both records must have the same channel
// count and sample size (1-bit samples are not interleaved); otherwise kKroErrorBadArgument is
// raised.
void InterleavePlanes(ImageBufferDescriptor* interleaved, ImageBufferDescriptor* planar,
                      LibraryContext* context);
// The exact reverse: the planar record takes over the sizes and each plane receives its
// channel's samples. Interleaving and then de-interleaving gives back the planes unchanged.
void DeinterleavePlanes(ImageBufferDescriptor* interleaved, ImageBufferDescriptor* planar,
                        LibraryContext* context);

} // namespace kro

#endif
