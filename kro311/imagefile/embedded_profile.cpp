#include "kro311/imagefile/embedded_profile.h"

#include "kro311/core/runtime/error_frame.h"
#include "kro311/profiles/color_tag.h"

namespace kro {

std::vector<uint8_t> SerializeTagForEmbedding(kroobject* colorTag, LibraryContext* context) {
    if (colorTag == nullptr || colorTag->typeId != kColorTagClassId || colorTag->data == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    // Seam: the ICC writer (ConvertColorTagToIccBlock) fills this in when it lands.
    RaiseError(kEmbeddedProfileWriterMissing, context);
}

} // namespace kro
