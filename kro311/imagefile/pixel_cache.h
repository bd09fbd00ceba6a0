// The pixel cache: an image file resampled once into a temporary file that then answers region
// and pixel queries through the handle's set and get slots.
#ifndef KRO311_IMAGEFILE_PIXEL_CACHE_H
#define KRO311_IMAGEFILE_PIXEL_CACHE_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// Resamples the image to 72 dpi into a temporary file and makes the caller's handle a cache on
// it (type kPixelCacheTypeId). With a file name the file is opened into the record's
// CallerStream; without one the record's CallerStream is read. The output descriptor is
// described by the resampling. A bottom-up cache fills region buffers from their last row up.
// 13 without a handle, record or output descriptor; a failure leaves the handle empty and no
// temporary file.
//
// Set list (descriptor address, x, y, w, h, shift): fills a buffer the cache owns with w x h
// pixels, every 2^shift-th pixel of every 2^shift-th row from (x, y) x 2^shift, and describes it
// in the descriptor (channel 0's Data, LineStride, Width, Height and the region). Get list
// (x, y, destination address): the bytes of one pixel. Numbers are taken as 16 bits; a query
// that leaves the image, a null address or a descriptor of another pixel size gives 13.
void ResampleImageFileToCache(kroobject* library, kroobject* cache, const char* fileName,
                              ImageFile* file, ImageBufferDescriptor* output, uint8_t bottomUp);

} // namespace kro

#endif
