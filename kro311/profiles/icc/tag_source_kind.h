// What a file handed over as a profile holds: the library's own object file, an ICC profile, or
// neither (an image, a measurement file). The profile reader alone calls anything without its
// magic a syntax error; the loaders tell the host "not an object file" for data of neither kind.
#ifndef KRO311_PROFILES_ICC_TAG_SOURCE_KIND_H
#define KRO311_PROFILES_ICC_TAG_SOURCE_KIND_H

#include <cstdint>

#include "kro311/core/storage/object_io.h"

struct LibraryContext;

namespace kro {

// Whether the stream begins with the header of a binary object file.
bool IsObjectFileStream(ObjectIo* io, LibraryContext* context);
// Whether the stream holds 'acsp' where an ICC profile's header keeps its magic; a stream too
// short for it holds none.
bool HasIccMagic(ObjectIo* io, LibraryContext* context);
// Whether the file at path is an object file or carries the profile magic; a file that cannot
// be opened raises as its opening does.
bool IsProfileOrObjectFile(const char* path, LibraryContext* context);
// The code a failed read of the file at path as a profile answers: kKroErrorNotObjectFile when
// the reader found no profile (its syntax error, or a file shorter than a header) in data that
// are no object file either; else the reader's own code.
int32_t ProfileReadCode(int32_t code, const char* path, LibraryContext* context);

} // namespace kro

#endif
