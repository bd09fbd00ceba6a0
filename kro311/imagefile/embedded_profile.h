// The ICC profile of a ColorTag as the bytes an image file embeds (TIFF tag 34675, JPEG
// "ICC_PROFILE" markers, EPS profile comments).
#ifndef KRO311_IMAGEFILE_EMBEDDED_PROFILE_H
#define KRO311_IMAGEFILE_EMBEDDED_PROFILE_H

#include <cstdint>
#include <vector>

#include "kro311/kro311.h"

struct LibraryContext;

namespace kro {

// 13 for a handle that is not a ColorTag. The serialisation of a tag into a profile is the ICC
// writer's: until it is in, this raises kEmbeddedProfileWriterMissing.
std::vector<uint8_t> SerializeTagForEmbedding(kroobject* colorTag, LibraryContext* context);

constexpr int32_t kEmbeddedProfileWriterMissing = kKroErrorNotSupported;

} // namespace kro

#endif
