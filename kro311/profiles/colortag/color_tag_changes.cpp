// Which sets leave the embedded profile stale, and the marking itself.
#include "kro311/profiles/colortag/color_tag_changes.h"

#include <algorithm>
#include <iterator>

#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/icc/icc_profile.h"

namespace kro {

namespace {

// Keys whose set changes the tag's colours, whatever their values.
constexpr uint32_t kColourKeys[] = {
    kTagGammaKey,           kMonitorDriveLevelsKey, kMonitorPrimariesKey, kMonitorWhiteKey,
    kMonitorTemperatureKey, kMonitorLuminancesKey,  kCurveBankKeys[0],    kCurveBankKeys[1],
    kCurveBankKeys[2],      kCurveBankKeys[3],      kTagCodesKey,         kSeparationMaxTotalInkKey,
    kSeparationMaxKKey,
};

// The commands that rebuild or convert the transform sets. The class set-up (3) is not among
// them: the device set-up renews the profile itself when it builds anything, and an imported
// profile, which the import finishes with it, stays as it was read.
bool CommandChangesProfile(int32_t code) {
    switch (code) {
    case kColorTagRebuildWithCurrentSettings:
    case kColorTagConvertSetsToCubes:
    case kColorTagRebuildCubes:
    case kColorTagSetUpByClass:
        return true;
    default:
        return false;
    }
}

} // namespace

bool SetChangesProfile(uint32_t key, AttributeList values) {
    if (key == kKroKeyColorInfo || IsColorInfoKey(key)) return true;
    if (key == kColorTagCommandKey) return CommandChangesProfile(values.TakeInt());
    return std::find(std::begin(kColourKeys), std::end(kColourKeys), key) != std::end(kColourKeys);
}

void MarkProfileStaleBeforeSet(kroobject* tag, AttributeList list) {
    ColorTagData* d = ColorTagDataOf(tag);
    if (d == nullptr || d->profile.typeId != kIccProfileClassId) return;
    while (list.HasMore()) {
        const uint32_t key = list.TakeWord();
        if (SetChangesProfile(key, list)) {
            SetObjectAttributes(3, &d->profile, kColorTagCommandKey,
                                int32_t{kColorTagRebuildWithCurrentSettings});
            return;
        }
        // Past a key that changes nothing; the keys whose values are not read by their type
        // (the curves, the rebuilding commands) all change the profile and end the walk above.
        if (key == kColorTagCommandKey)
            list.TakeInt();
        else
            SkipKeyValue(key, &list);
    }
}

} // namespace kro
