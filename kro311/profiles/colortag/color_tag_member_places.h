// Where a tag file's reader puts each member: the tag's device from the members' headers, the
// first member by its class, a transform set's members by InfoCode, class and header, the rest
// by InfoCode alone. The reader and the save's reload checks follow the same rules.
#ifndef KRO311_PROFILES_COLORTAG_COLOR_TAG_MEMBER_PLACES_H
#define KRO311_PROFILES_COLORTAG_COLOR_TAG_MEMBER_PLACES_H

#include <cstdint>
#include <span>

#include "kro311/core/storage/color_info.h"
#include "kro311/kro311.h"
#include "kro311/profiles/colortag/color_tag.h"

namespace kro {

// What the first member says of the tag.
enum class ReadingKind : int32_t {
    Printer = 0,
    Monitor = 1,
    ColorBook = 2,
    Transform = 3,
    System = 4,
    Other = 5,
};

// The header of a member; a member of a class without one describes nothing (all zero).
ColorInfo MemberInfoOf(kroobject* member);

// A header of the old object version ("1.3"), whose members name no device class.
bool IsOldVersion(const ColorInfo& info);

// The device a member's header names for the tag it comes first in, and how it is read.
struct NamedDevice {
    uint32_t deviceClass;
    ReadingKind kind;
    bool fromStimulus; // the stimulus half describes the device
};

NamedDevice DeviceNamedBy(const ColorInfo& info);

// The header that names the tag's device: the first member's, or when that names no class (a
// member a host made without codes, or one that lost them) the first later one that does. The
// tag then reads as the class its members name, and saves in a file that reads the same.
// Files of the old version name the class in no member's header.
template <class Info> ColorInfo DescribingInfo(const ColorInfo& first, int32_t count, Info info) {
    if (DeviceNamedBy(first).deviceClass != 0 || IsOldVersion(first)) return first;
    for (int32_t i = 1; i < count; ++i) {
        const ColorInfo later = info(i);
        if (DeviceNamedBy(later).deviceClass != 0) return later;
    }
    return first;
}

// Where the reader puts a tag's first member: by its class (and a grid's version) rather than
// its InfoCode. A Cube outside a transform tag is read as the later members are; the other
// classes are not kept (a null field).
struct FirstMemberPlace {
    kroobject* field = nullptr;
    bool byInfoCode = false;
    TransformSet* set = nullptr; // whose space the member's header names
    bool spaceFromStimulus = false;
    uint32_t infoCode = 0; // that an old grid is given
};

FirstMemberPlace PlaceOfFirstMember(ColorTagData* d, uint32_t typeId, const ColorInfo& info,
                                    ReadingKind kind);

// Where the reader puts a later member of a transform set (InfoCode 2, 3 or 4) by its class and
// header, and the set whose space its header gives; no field: the member is not kept.
struct SetPlace {
    kroobject* field = nullptr;
    TransformSet* set = nullptr;
    bool spaceFromStimulus = false;
    bool modifiers = false; // a printer's grid carries the measurements' modifier codes
    uint32_t space = 0;     // the set's space when no side of the member's header names it
};

// Every tag keeps its PCS2PCS members (code 4): the writer stores them for any device space,
// and a derived proofing set stored into a tag's file must come back with it.
SetPlace SetPlaceOf(ColorTagData* d, uint32_t code, uint32_t typeId, const ColorInfo& info,
                    ReadingKind kind);

// Finds the field of a member that its InfoCode names on its own; null for the others.
kroobject* CodedFieldOf(ColorTagData* d, uint32_t code);

// Whether a later member of the class and InfoCode reloads into the field it was written from,
// when that field is no transform set's (SetPlaceOf rules those): the field its code names
// (a row's entry for measurements and curve banks), or the parameter list for a list of no code.
bool CodeNamesField(ColorTagData* d, uint32_t code, uint32_t typeId, const kroobject* field);

// The next empty handle of a row, or null once the row is full.
kroobject* NextFree(std::span<kroobject> row);

} // namespace kro

#endif
