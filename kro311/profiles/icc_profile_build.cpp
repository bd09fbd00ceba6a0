// The ColorTag's embedded profile kept built; until the builder lands, only profiles that were
// read stay (see icc_profile_build.h).
#include "kro311/profiles/icc_profile_build.h"

#include "kro311/core/runtime/object_handle.h"
#include "kro311/profiles/color_tag.h"
#include "kro311/profiles/icc_profile.h"

namespace kro {

bool IsIccProfileBuilt(kroobject* profile) {
    if (profile->typeId != kIccProfileClassId) return false;
    const IccProfileData* p = IccProfileDataOf(profile);
    return p != nullptr && p->header[kIccHeaderMagic] == kIccMagic;
}

void BuildIccProfile(kroobject* tag) {
    ColorTagData* d = ColorTagDataOf(tag);
    if (d == nullptr || d->profile.typeId != kIccProfileClassId || IsIccProfileBuilt(&d->profile))
        return;
    // A stale profile no longer describes the tag, and nothing can build it anew yet.
    ReleaseObject(&d->profile, tag->context);
}

} // namespace kro
