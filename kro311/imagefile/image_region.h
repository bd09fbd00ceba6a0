// Reading a rectangle of an image file into a caller's buffer of 8-bit interleaved pixels:
// resampled to the buffer's size through a resampling Filter, or subsampled by taking pixels
// at even steps. One byte per channel whatever the file's depth.
#ifndef KRO311_IMAGEFILE_IMAGE_REGION_H
#define KRO311_IMAGEFILE_IMAGE_REGION_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// Output channels of a file's colour space: 1, 3, 4, 6, or 0 for spaces without a table row.
int32_t RegionChannelsOf(uint32_t colorSpace);

// x1 = y1 = 0 stand for the file's last column and row and are written back. Mode 1 subsamples
// into the whole output buffer; any other mode resamples. Raises 13 for a rectangle outside
// the file or the buffer, an output of more channels than the file has, or no interleaved
// output buffer.
void ReadImageFileRegion(kroobject* library, const char* fileName, int32_t* x0, int32_t* y0,
                         int32_t* x1, int32_t* y1, ImageBufferDescriptor* output, int32_t mode);
// Subsamples the file rectangle into the output rectangle's pixel counts, placed from the
// first byte of the buffer; ox1 = oy1 = 0 stand for the output's last column and row.
void ReadImageFileRegionSubsampled(kroobject* library, const char* fileName, int32_t* x0,
                                   int32_t* y0, int32_t* x1, int32_t* y1,
                                   ImageBufferDescriptor* output, int32_t* ox0, int32_t* oy0,
                                   int32_t* ox1, int32_t* oy1);

} // namespace kro

#endif
