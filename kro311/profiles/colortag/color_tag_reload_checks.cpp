// The checks a save runs before it writes a tag's members: they must reload as the same tag,
// each into the field it was written from.
#include <cstdint>
#include <span>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_member_places.h"

namespace kro {

namespace {

// The transform set a field of the tag belongs to (the forward model counts as Signal2PCS's);
// null for any other handle.
const TransformSet* SetOfField(ColorTagData* d, const kroobject* member) {
    for (TransformSet* set : {&d->signal2Pcs, &d->pcs2Signal, &d->pcs2Pcs})
        for (const kroobject* field :
             {&set->inputCurves, &set->matrix, &set->grid, &set->outputCurves})
            if (member == field) return set;
    return member == &d->forwardModel ? &d->signal2Pcs : nullptr;
}

bool IsSetField(ColorTagData* d, const kroobject* member) {
    return SetOfField(d, member) != nullptr;
}

} // namespace

void RequireMembersReloadAsTag(ColorTagData* tag, uint32_t deviceClass,
                               std::span<kroobject* const> order,
                               std::span<kroobject* const> fields, LibraryContext* context) {
    if (order.empty()) return;
    const ColorInfo describing =
        DescribingInfo(MemberInfoOf(order.front()), int32_t(order.size()),
                       [&](int32_t i) { return MemberInfoOf(order[size_t(i)]); });
    const NamedDevice named = DeviceNamedBy(describing);
    // The reader refuses members that name no class: the file would not load.
    if (named.deviceClass == 0 && !IsOldVersion(describing))
        RaiseError(kKroErrorNotSupported, context, Refusal::kColorTagNoClass);
    if (deviceClass != 0 && named.deviceClass != 0) {
        if (named.deviceClass != deviceClass)
            RaiseError(kKroErrorNotSupported, context, Refusal::kColorTagMembersNameOtherClass);
        const uint32_t* codes = named.kind == ReadingKind::ColorBook || named.fromStimulus
                                    ? describing.stimulusCodes
                                    : describing.responseCodes;
        const uint32_t signalSpace = tag != nullptr ? tag->signalSpace : 0;
        if (signalSpace != 0 && codes[kColorInfoSpaceCode] != signalSpace)
            RaiseError(kKroErrorNotSupported, context, Refusal::kColorTagMembersNameOtherSpace);
    }
    // A later member of a transform set goes where its InfoCode, class and header put it: one
    // whose header names another set or the other end of its own (curves whose InfoCode a file
    // changed) would reload into another field, or be dropped beside the member there.
    // Any other later member goes where its InfoCode alone says: one whose code names no field,
    // or another (a parameter table that lost its code), would be left out of the reload or
    // put elsewhere.
    if (tag != nullptr)
        for (size_t i = 1; i < order.size() && i < fields.size(); ++i) {
            if (fields[i] == nullptr) continue; // the points, made for the file
            const ColorInfo info = MemberInfoOf(order[i]);
            if (!IsSetField(tag, fields[i])) {
                if (!CodeNamesField(tag, info.infoCode, order[i]->typeId, fields[i]))
                    RaiseError(kKroErrorNotSupported, context, Refusal::kColorTagMemberUnplaced);
                continue;
            }
            // A set's member of another code (none: curves a host made) reloads into no set.
            if (info.infoCode < 2 || info.infoCode > 4)
                RaiseError(kKroErrorNotSupported, context, Refusal::kColorTagMemberUnplaced);
            const kroobject* placed =
                SetPlaceOf(tag, info.infoCode, order[i]->typeId, info, named.kind).field;
            if (placed == nullptr || SetOfField(tag, placed) != SetOfField(tag, fields[i]))
                RaiseError(kKroErrorNotSupported, context, Refusal::kColorTagMemberMisplaced);
        }
    // The reader places the first member by its class: one written from another field (curves
    // of a PCS2Signal set that lost their response codes, read as input curves, come first and
    // would reload as the measurements) would reload elsewhere, or not at all.
    const kroobject* firstField = fields.empty() ? nullptr : fields.front();
    if (tag == nullptr || firstField == nullptr) return;
    const FirstMemberPlace place =
        PlaceOfFirstMember(tag, order.front()->typeId, MemberInfoOf(order.front()), named.kind);
    if (!place.byInfoCode && place.field != firstField)
        RaiseError(kKroErrorNotSupported, context, Refusal::kColorTagMemberMisplaced);
}

} // namespace kro
