// The ICC profile of a ColorTag as the bytes an image file embeds (TIFF tag 34675, JPEG
// "ICC_PROFILE" markers, EPS profile comments).
#ifndef KRO311_IMAGEFILE_EMBEDDED_PROFILE_H
#define KRO311_IMAGEFILE_EMBEDDED_PROFILE_H

#include <cstdint>
#include <vector>

#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

// The tag's ICC profile, built first if it has none (the bytes ConvertColorTagToIccBlock gives);
// 13 for a handle that is not a ColorTag.
std::vector<uint8_t> SerializeTagForEmbedding(kroobject* colorTag, LibraryContext* context);

} // namespace kro

#endif
