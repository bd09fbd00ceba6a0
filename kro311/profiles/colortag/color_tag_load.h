// Loading a ColorTag by load kind: an ICC profile from a file or a stream object (falling back
// to the library's own object file when the data are no profile), or an object file by name or
// from a stream object.
#ifndef KRO311_PROFILES_COLORTAG_COLOR_TAG_LOAD_H
#define KRO311_PROFILES_COLORTAG_COLOR_TAG_LOAD_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// Load kinds: 3 an ICC profile file (a name in the profile folder, or a full path), 7 an ICC
// profile in a StreamObject, 6 an object file in a StreamObject, any other an object file by
// name in the tag folder. For kinds 6 and 7 `source` is the StreamObject handle.
constexpr int32_t kLoadIccFile = 3;
constexpr int32_t kLoadObjectStream = 6;
constexpr int32_t kLoadIccStream = 7;

// Empties the handle and loads the tag into it; on a failure the handle is left empty and the
// code raised again.
void LoadColorTagFrom(kroobject* parent, int32_t kind, const char* source, kroobject* tag);

} // namespace kro

#endif
