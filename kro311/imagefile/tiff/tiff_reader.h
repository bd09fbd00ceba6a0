// The TIFF driver's reading operations.
#ifndef KRO311_IMAGEFILE_TIFF_TIFF_READER_H
#define KRO311_IMAGEFILE_TIFF_TIFF_READER_H

#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

struct TiffState;

void OpenTiffForReading(const char* fileName, ImageFile* file, ImageBufferDescriptor* descriptor,
                        LibraryContext* context);
void ReadTiffLines(void* state, ImageBufferDescriptor* lines, LibraryContext* context);
void CloseTiffAfterReading(void* state, LibraryContext* context);

// The TiffState of an open TIFF record; raises 13 for a record of another format or none.
TiffState* TiffStateOf(ImageFile* file, LibraryContext* context);

} // namespace kro

#endif
