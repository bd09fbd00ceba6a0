// The EPS (format 3) and DCS (format 4) writer: the driver operations one set of functions
// serves for both codes, and the writer's options.
#ifndef KRO311_IMAGEFILE_EPS_EPS_WRITER_H
#define KRO311_IMAGEFILE_EPS_EPS_WRITER_H

#include <cstdint>

#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

// Refuses with 17 a colour space the format cannot hold (EPS: BW, Gray, RGB, CMYK and both Lab
// encodings; DCS: CMYK and HexaChrome), depths other than 1 (one channel only), 8 and 16, and
// an empty image (13).
void OpenEpsForWriting(const char* fileName, ImageFile* file,
                       const ImageBufferDescriptor* descriptor, LibraryContext* context);
// Appends the region's rows; the region's y does not place them.
void WriteEpsLines(void* state, const ImageBufferDescriptor* lines, LibraryContext* context);
// Fails with 5, removing the main file and its plates, when fewer rows than the image's height
// were written.
void CloseEpsAfterWriting(void* state, LibraryContext* context);

// Options 1..8 take the value as a number, 9 an Evaluator handle's address, 10 a ColorTag
// handle's address (a copy is held). Other numbers do nothing. 13 for a record that is not an
// EPS or DCS file open for writing.
void SetEpsWriterOption(LibraryContext* context, ImageFile* file, int32_t option, intptr_t value);
// Options 1..8 answer an int32_t, 9 an intptr_t; 10 copies the held tag into the kroobject at
// `out` and leaves it unchanged without one.
void GetEpsWriterOption(LibraryContext* context, ImageFile* file, int32_t option, void* out);

} // namespace kro

#endif
