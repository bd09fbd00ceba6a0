// The ICC profile of a ColorTag as the bytes an image file embeds.
#include "kro311/imagefile/embedded_profile.h"

#include <optional>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/imagefile/eps/eps_reader.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/icc/icc_build.h"
#include "kro311/profiles/icc/icc_import.h"
#include "kro311/profiles/icc/icc_writer.h"

namespace kro {

// Carries ICC profiles between ColorTags and image files in both directions. On the way out, a
// tag's profile is built if missing, serialized into a temporary block and copied into a vector
// the caller owns. On the way in, the profile state of an EPS or DCS reader is checked first, and
// its bytes become a ColorTag only when they were read intact.
std::vector<uint8_t> SerializeTagForEmbedding(kroobject* colorTag, LibraryContext* context) {
    if (colorTag == nullptr || colorTag->typeId != kColorTagClassId || colorTag->data == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kHandleNotTheClass);
    // The same bytes ConvertColorTagToIccBlock hands over: a tag without a built profile gets it
    // first, a built one is written as it is.
    if (BuildIccProfile(colorTag) == nullptr) RaiseError(kKroErrorNoDataBlock, context);
    kroobject block{};
    std::vector<uint8_t> bytes;
    // The cleanup runs only when the body raises; the normal path releases the block after the
    // call.
    RunWithCleanup(
        context,
        [&] {
            SerializeColorTagProfile(colorTag, colorTag, &block);
            const auto* data = static_cast<const uint8_t*>(block.lockedData);
            bytes.assign(data, data + block.dataSize);
        },
        [&] { ReleaseObject(&block, context); });
    ReleaseObject(&block, context);
    return bytes;
}

bool TagSpaceFitsImage(uint32_t tagSpace, uint32_t imageSpace) {
    // The exception is one-way: a kLab tag fits a kLabPercent image, but a kLabPercent tag does
    // not fit a kLab image.
    return tagSpace == imageSpace ||
           (tagSpace == color_space::kLab && imageSpace == color_space::kLabPercent);
}

bool IsEpsFamilyReader(const ImageFile* file) {
    std::optional<EpsStateKind> kind = EpsStateKindOf(file);
    // An empty kind equals neither value, so such a file gives false.
    return kind == EpsStateKind::EpsReader || kind == EpsStateKind::DcsReader;
}

bool EpsReaderHasProfile(const ImageFile* file, LibraryContext* context) {
    if (!IsEpsFamilyReader(file)) RaiseError(kKroErrorBadArgument, context);
    const EpsIccProfile& profile = IccProfileOfReader(file, context);
    // Damage raises, so false can only mean that no profile was found.
    if (profile.found == EpsIccProfile::Found::Damaged) RaiseError(kKroErrorReadPastEnd, context);
    return profile.found == EpsIccProfile::Found::Read;
}

bool ReadEpsReaderProfileTag(kroobject* library, const ImageFile* file, kroobject* tag,
                             LibraryContext* context) {
    if (tag == nullptr) RaiseError(kKroErrorBadArgument, context);
    // Wrong files and damaged comments raise in this call, before the tag is touched.
    if (!EpsReaderHasProfile(file, context)) return false;
    const EpsIccProfile& profile = IccProfileOfReader(file, context);
    DeserializeColorTagProfile(library, profile.bytes.data(), int64_t(profile.bytes.size()), tag);
    return true;
}

} // namespace kro
