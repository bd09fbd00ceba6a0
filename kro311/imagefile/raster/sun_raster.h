// The Sun raster driver: uncompressed files of 1, 8, 24 and 32 bits per pixel read (the whole
// image must lie in the file), and of 1, 8 and 32 bits written from grey, BW and RGB images as
// light values (a set bit is black), rows padded to 16 bits. One close serves both directions.
#ifndef KRO311_IMAGEFILE_RASTER_SUN_RASTER_H
#define KRO311_IMAGEFILE_RASTER_SUN_RASTER_H

#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

constexpr uint32_t kSunRasterMagic = 0x59A66A95;

void OpenSunRasterForReading(const char* fileName, ImageFile* file,
                             ImageBufferDescriptor* descriptor, LibraryContext* context);
void OpenSunRasterForWriting(const char* fileName, ImageFile* file,
                             const ImageBufferDescriptor* descriptor, LibraryContext* context);
void ReadSunRasterLines(void* state, ImageBufferDescriptor* lines, LibraryContext* context);
void WriteSunRasterLines(void* state, const ImageBufferDescriptor* lines, LibraryContext* context);
// Frees the state. A file written short of its last row, or after a failed write, is removed
// when the driver created it, and the close fails with 5.
void CloseSunRaster(void* state, LibraryContext* context);

} // namespace kro

#endif
