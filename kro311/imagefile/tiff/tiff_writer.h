// The TIFF driver's writing side: the engine that lays rows into strips and writes the
// directory, and the driver operations over it.
#ifndef KRO311_IMAGEFILE_TIFF_TIFF_WRITER_H
#define KRO311_IMAGEFILE_TIFF_TIFF_WRITER_H

#include <cstdint>

#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

struct TiffState;
struct TiffImageInfo;

// Engine operations; each answers a TiffStatus. BeginTiffWrite writes the header placeholder,
// sets the tags of the info's kind and fills in the info's row bytes; WriteTiffRow takes the
// next row (RowBytes bytes) and writes each strip as it fills; EndTiffWrite writes the
// directory and closes the stream whatever it answers.
int32_t BeginTiffWrite(TiffState* state, const char* fileName, TiffImageInfo* info);
int32_t WriteTiffRow(TiffState* state, const uint8_t* row);
int32_t EndTiffWrite(TiffState* state);

void OpenTiffForWriting(const char* fileName, ImageFile* file,
                        const ImageBufferDescriptor* descriptor, LibraryContext* context);
void WriteTiffLines(void* state, const ImageBufferDescriptor* lines, LibraryContext* context);
// Fails with 5 when the file is incomplete or its directory cannot be written; a file the
// writer created is then removed.
void CloseTiffAfterWriting(void* state, LibraryContext* context);

} // namespace kro

#endif
