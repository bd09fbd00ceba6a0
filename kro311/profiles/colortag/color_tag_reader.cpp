// A ColorTag read from an object file: the member list read, each member placed in its field
// (color_tag_member_places.h), the model set up again from them, and the tags stored before tags
// carried their profile upgraded.
#include <algorithm>
#include <cstring>
#include <span>

#include "kro311/core/runtime/context/library_hooks.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/objects/data_file.h"
#include "kro311/objects/lists/object_list.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/colortag/color_tag_member_places.h"
#include "kro311/profiles/colortag/color_tag_points.h"
#include "kro311/profiles/icc/icc_build.h"
#include "kro311/profiles/icc/icc_import.h"
#include "kro311/profiles/icc/icc_profile.h"
#include "kro311/profiles/icc/icc_writer.h"
#include "kro311/profiles/icc/tag_source_kind.h"

namespace kro {

namespace {

constexpr char kCurrentObjectVersion[] = "2.0.1R";

void SetInfoCode(kroobject* member, uint32_t code) {
    SetObjectAttributes(3, member, kInfoCodeKey, code);
}

// The members of a read, taken out one by one; what is left is released with the list.
class TagMemberList {
  public:
    explicit TagMemberList(LibraryContext* context) : context_(context) {
        if (!InitObjectOfRegisteredClass(&list_, kObjectListClassId, context_))
            RaiseError(kKroErrorWrongClass, context_);
    }
    ~TagMemberList() { ReleaseObject(&list_, context_); }
    TagMemberList(const TagMemberList&) = delete;
    TagMemberList& operator=(const TagMemberList&) = delete;

    kroobject* list() { return &list_; }
    int32_t count() { return list_.data != nullptr ? ObjectListDataOf(&list_)->count : 0; }
    kroobject* member(int32_t i) { return &ObjectListDataOf(&list_)->members[i]; }
    // Moves member i into the field; a field filled twice keeps the later member.
    void Place(int32_t i, kroobject* field) {
        ReleaseObject(field, context_);
        TakeObjectListMember(&list_, i, field);
    }

  private:
    LibraryContext* context_;
    kroobject list_{};
};

void PlaceFurtherMember(ColorTagData* d, TagMemberList& members, int32_t i, ReadingKind kind);

// A member the reader has no field for (an InfoCode no field answers to, a class its set does not
// hold, a row of members already full) was once left out of the tag without a word: the tag
// loaded, and every save wrote it without that member. No save can keep what the tag does not
// hold, so the file is refused.
[[noreturn]] void RefuseUnplacedMember(const ColorTagData* d) {
    RaiseError(kKroErrorNotObjectFile, d->owner->context, Refusal::kColorTagMemberUnplaced);
}

// A colour-space keyword: class 0xc in its top digit, kind 3 (`Signal`) in its last, and a space
// the library knows the channels of. A word of that form that names no space (XYZ's with a
// changed digit) once loaded as a set's space; a set the set-up derived from that member kept the
// space it knows, its header the word, and the tag files reloaded with other colours.
bool IsColorSpaceWord(uint32_t code) {
    return (code >> 20) == 0xc && (code & 0xf) == 3 && ChannelCountOfSpace(code) > 0;
}

// The space a member's header names for the device or a set, as the reader takes it. A word a
// file changed into one that is no colour space refuses the load, wherever it is read: such a
// tag once loaded (a later member named the set's space again) and saved a file whose members,
// in the save's order, left the set with that word and converted nothing.
uint32_t SpaceNamedBy(const ColorTagData* d, uint32_t code) {
    if (code != 0 && !IsColorSpaceWord(code))
        RaiseError(kKroErrorNotObjectFile, d->owner->context, Refusal::kColorTagSpaceUnknown);
    return code;
}

ReadingKind DescribeTag(ColorTagData* d, const ColorInfo& info) {
    const NamedDevice named = DeviceNamedBy(info);
    const ReadingKind kind = named.kind;
    d->deviceClass = named.deviceClass;
    if (kind == ReadingKind::ColorBook) {
        d->signalSpace = SpaceNamedBy(d, info.stimulusCodes[kColorInfoSpaceCode]);
        d->signal2Pcs.space = SpaceNamedBy(d, info.responseCodes[kColorInfoSpaceCode]);
    } else {
        const uint32_t* codes = named.fromStimulus ? info.stimulusCodes : info.responseCodes;
        d->mode = codes[kColorInfoModeCode];
        d->signalSpace = SpaceNamedBy(d, codes[kColorInfoSpaceCode]);
    }
    d->renderStyle = info.generalCodes[kColorInfoSpaceCode] != 0
                         ? info.generalCodes[kColorInfoSpaceCode]
                         : kPhotoGraphicStyle;
    return kind;
}

// Places the first member by its class; false when the other members are not to be read.
bool PlaceFirstMember(ColorTagData* d, TagMemberList& members, ReadingKind kind) {
    kroobject* first = members.member(0);
    const ColorInfo info = MemberInfoOf(first);
    const bool old = IsOldVersion(info);
    const uint32_t typeId = first->typeId;
    const FirstMemberPlace place = PlaceOfFirstMember(d, typeId, info, kind);
    if (place.byInfoCode) {
        PlaceFurtherMember(d, members, 0, kind);
        return true;
    }
    if (place.field == nullptr) RefuseUnplacedMember(d);
    if (place.infoCode != 0) SetInfoCode(first, place.infoCode);
    if (place.set != nullptr)
        place.set->space =
            SpaceNamedBy(d, (place.spaceFromStimulus ? info.stimulusCodes
                                                     : info.responseCodes)[kColorInfoSpaceCode]);
    members.Place(0, place.field);
    // A first member of the old version that is no grid stands for the whole tag.
    if (!old || typeId == kTable4dTypeId) return true;
    if (typeId == kMatrix3x3TypeId) {
        ScaleMatrix3x3(place.field, 100.0f);
    } else {
        float maxima[3] = {255, 255, 255};
        SetObjectAttributes(4, place.field, kTableResponseMaximaKey, 3, maxima);
    }
    return false;
}

void PlaceSetMember(ColorTagData* d, TagMemberList& members, int32_t i, uint32_t code,
                    ReadingKind kind) {
    kroobject* m = members.member(i);
    const ColorInfo info = MemberInfoOf(m);
    const SetPlace place = SetPlaceOf(d, code, m->typeId, info, kind);
    if (place.field == nullptr) RefuseUnplacedMember(d);
    if (place.set != nullptr)
        place.set->space = place.space != 0
                               ? place.space
                               : SpaceNamedBy(d, (place.spaceFromStimulus
                                                      ? info.stimulusCodes
                                                      : info.responseCodes)[kColorInfoSpaceCode]);
    if (place.modifiers && info.modifierCodes[0] != 0 && d->measurements[0].typeId != 0)
        SetObjectAttributes(7, &d->measurements[0], kModifierCodesKey, info.modifierCodes[0],
                            info.modifierCodes[1], info.modifierCodes[2], info.modifierCodes[3],
                            info.modifierCodes[4]);
    members.Place(i, place.field);
}

bool HasIccTag(kroobject* profile, uint32_t signature) {
    uint32_t size = 0;
    GetObjectAttributes(4, profile, kIccTagSizeKey, signature, &size);
    return size != 0;
}

void PlaceFurtherMember(ColorTagData* d, TagMemberList& members, int32_t i, ReadingKind kind) {
    const uint32_t code = MemberInfoOf(members.member(i)).infoCode;
    switch (code) {
    case 1: {
        kroobject* free = NextFree(std::span(d->measurements).subspan(1));
        if (free == nullptr) RefuseUnplacedMember(d);
        members.Place(i, free);
        return;
    }
    case 2:
    case 3:
    case 4:
        PlaceSetMember(d, members, i, code, kind);
        return;
    default:
        break;
    }
    kroobject* field = CodedFieldOf(d, code);
    // A target list read from a layout file names no InfoCode of its own, and the tag writes it
    // as it holds it: the tag's only list member is its parameter list.
    if (field == nullptr && code == 0 && members.member(i)->typeId == kVarListClassId &&
        d->parameterList.typeId == 0)
        field = &d->parameterList;
    if (field == nullptr) {
        // The white and black point member is read apart, once the members are placed.
        float white[3], black[3];
        if (code == kTagPointsInfoCode && ReadColorTagPointsMember(members.member(i), white, black))
            return;
        RefuseUnplacedMember(d);
    }
    members.Place(i, field);
    // The profile read describes this tag: its private element, when it has one, is the tag
    // itself (an imported profile stored with its tag has none, and gains none).
    if (field == &d->profile && d->profile.typeId == kIccProfileClassId &&
        HasIccTag(&d->profile, kIccPrivateSignature))
        SetObjectAttributes(6, &d->profile, kIccTagDataKey, kIccPrivateSignature,
                            kIccPrivateSignature, 80, d->owner);
}

// A whole file in the class form: the tag saved as an object, or its members as the file's
// top-level objects. Leaves the reader at the block that lists the members.
void SeekWholeFileMembers(BinaryObjectReader& reader) {
    LibraryContext* context = reader.context();
    const uint32_t block = reader.ReadHeader(kBinaryFormWord);
    if (block == 0) RaiseError(kKroErrorBadArgument, context);
    reader.Seek(block);
    int64_t walked = 0;
    if (reader.ReadBlockCount(&walked) == 0) RaiseError(kKroErrorBadArgument, context);
    uint32_t key = reader.ReadKey();
    if (key == kByteEntriesKey) {
        reader.SkipRecord();
        key = reader.ReadKey();
    }
    if (key != kColorTagClassId) {
        reader.Seek(block);
        return;
    }
    reader.ReadWord(); // the recorded data size
    reader.Seek(reader.ReadWord());
}

void ReadMemberList(TagMemberList& members, ObjectIo* io, LibraryContext* context) {
    if (io->form != kFormClassBinary) {
        ReadObjectListFile(members.list(), io);
        return;
    }
    BinaryObjectReader reader(io, context);
    reader.Seek(0);
    SeekWholeFileMembers(reader);
    ObjectIo listIo = *io;
    listIo.form = kFormBinary;
    listIo.wholeFile = 0;
    ReadObjectListFile(members.list(), &listIo);
}

void PlaceMembers(kroobject* tag, TagMemberList& members) {
    ColorTagData* d = ColorTagDataOf(tag);
    d->owner = tag;
    // A tag without members describes nothing.
    if (members.count() == 0) RaiseError(kKroErrorBadArgument, tag->context);
    const ColorInfo first = MemberInfoOf(members.member(0));
    const ReadingKind reading =
        DescribeTag(d, DescribingInfo(first, members.count(),
                                      [&](int32_t i) { return MemberInfoOf(members.member(i)); }));
    // Members of which none names a device class describe no tag: no save of it could keep
    // what it is, and a profile written from it would mean nothing. Files of the old version
    // name the class in no header at all.
    if (d->deviceClass == 0 && !IsOldVersion(first))
        RaiseError(kKroErrorNotObjectFile, tag->context, Refusal::kColorTagNoClass);
    // A printer or display whose members name no device space converts no device values: its
    // saves took the space from whichever member came first and reloaded as another device.
    const bool device = reading == ReadingKind::Printer || reading == ReadingKind::Monitor;
    if (device && d->signalSpace == 0 && !IsOldVersion(first))
        RaiseError(kKroErrorNotObjectFile, tag->context, Refusal::kColorTagNoDeviceSpace);
    if (!PlaceFirstMember(d, members, reading)) return;
    for (int32_t i = 1; i < members.count(); ++i)
        if (members.member(i)->typeId != 0) PlaceFurtherMember(d, members, i, reading);
}

// Tags inside tags: the text form names a member's class afresh for each object, so the
// depth of tag reads is counted here and bounds the lists below them as well. A tag never
// places a tag member, so a few levels suffice.
thread_local int32_t t_tagReadDepth = 0;
constexpr int32_t kTagNestingLimit = 8;

class TagReadDepth {
  public:
    explicit TagReadDepth(LibraryContext* context) {
        if (t_tagReadDepth >= kTagNestingLimit) RaiseError(kKroErrorSyntax, context);
        ++t_tagReadDepth;
    }
    ~TagReadDepth() { --t_tagReadDepth; }
    TagReadDepth(const TagReadDepth&) = delete;
    TagReadDepth& operator=(const TagReadDepth&) = delete;
    int32_t depth() const { return t_tagReadDepth; }
};

// The set-up derives the points again from the members; the stored ones are what the tag held
// (a measured paper, a user's setting). A profile the set-up built from the derived points no
// longer describes the tag; one read with the tag was built from the stored ones. Files
// written before the points were stored keep the derived ones.
void RestoreStoredPoints(ColorTagData* d, const float* white, const float* black,
                         bool carriedProfile, LibraryContext* context) {
    const bool same =
        std::equal(white, white + 3, d->whitePoint) && std::equal(black, black + 3, d->blackPoint);
    std::copy(white, white + 3, d->whitePoint);
    std::copy(black, black + 3, d->blackPoint);
    if (!same && !carriedProfile) ReleaseObject(&d->profile, context);
}

void ReadColorTagBody(kroobject* tag, ObjectIo* io, bool profile, int32_t depth) {
    LibraryContext* context = tag->context;
    if (profile) {
        ImportIccProfileStream(tag, io);
        return;
    }
    ColorTagData* d = ColorTagDataOf(tag);
    float white[3], black[3];
    bool storedPoints = false;
    {
        TagMemberList members(context);
        ObjectIo listIo = *io;
        listIo.nesting = std::max(io->nesting, depth);
        ReadMemberList(members, &listIo, context);
        PlaceMembers(tag, members);
        for (int32_t i = 0; i < members.count() && !storedPoints; ++i)
            storedPoints = ReadColorTagPointsMember(members.member(i), white, black);
    }
    const bool carriedProfile = d->profile.typeId != 0;
    // A carried profile stands for the tag in every profile written from it: a damaged one (no
    // elements, or none the reader knows that converts colours) refuses the file.
    if (d->profile.typeId == kIccProfileClassId &&
        !IccProfileDescribesColours(IccProfileDataOf(&d->profile)))
        RaiseError(kKroErrorProfileReader, context);
    // A profile the tag was imported from (it carries no private element) is what a profile
    // save writes as it is: one the import refuses would be written with success and refused
    // on its reload, so the file is refused with the import's code.
    if (d->profile.typeId == kIccProfileClassId && !HasIccTag(&d->profile, kIccPrivateSignature))
        RequireImportableProfile(tag, &d->profile);
    // A tag stored before tags carried their profile. Inside a profile's private element the
    // profile being read becomes the tag's (the importer puts it there); any other read of
    // the kinds that profiles use (a tag loaded as a profile that is an object file) is an
    // ordinary one.
    const bool legacy = io->profileElement == 0 && d->profile.typeId == 0 &&
                        (d->pcs2Signal.space != 0 || d->signal2Pcs.space != 0);
    SetUpColorTagModel(tag);
    // A printer whose tables were never built (deferred, or its build stopped) comes back as it
    // was saved: the set-up would build them on every load, and only a rebuild is asked to.
    const bool pending = ColorTagTablesPending(d);
    if ((io->readCode == 0 || legacy) && !pending && context->hooks.buildDeviceSetup != nullptr) {
        context->hooks.buildDeviceSetup(tag);
        SetUpColorTagModel(tag);
    }
    if (storedPoints) RestoreStoredPoints(d, white, black, carriedProfile, context);
    // The profile the tag was imported from is what a profile save writes: it must convert
    // the colours the members do, or every profile written from the file means another tag.
    if (!pending && d->profile.typeId == kIccProfileClassId &&
        !HasIccTag(&d->profile, kIccPrivateSignature))
        RequireProfileAgreesWithTag(tag);
    if (d->tagInfo != nullptr)
        CopyFieldText(d->tagInfo->objectVersion, sizeof d->tagInfo->objectVersion,
                      kCurrentObjectVersion);
    if (legacy && !pending) UpgradeLegacyColorTag(tag);
}

void CopyCodes(uint32_t* to, const uint32_t* from) {
    std::memcpy(to, from, sizeof(uint32_t) * kColorInfoCodeCount);
}

} // namespace

void ColorTagReadSlot(kroobject* tag, ObjectIo* io) {
    LibraryContext* context = tag->context;
    const TagReadDepth depth(context);
    if (!IsBinaryForm(io) && !IsTextForm(io) && io->form != kFormClassBinary)
        RaiseError(kKroErrorNotSupported, context);
    // A file of the class form that is no object file is an ICC profile to import.
    const bool profile = io->form == kFormClassBinary && !IsObjectFileStream(io, context);
    tag->create(tag, nullptr);
    if (tag->data == nullptr) RaiseError(kKroErrorBadArgument, context);
    // A read that fails releases the members it made; the caller discards the record.
    RunWithCleanup(
        context, [&] { ReadColorTagBody(tag, io, profile, depth.depth()); },
        [&] {
            if (tag->destroy != nullptr && tag->data != nullptr) tag->destroy(tag);
        });
}

void RefreshColorTagProfile(kroobject* tag) {
    if (ColorTagDataOf(tag)->deviceClass != device_class::kColorBook) KeepBuiltIccProfile(tag);
}

void UpgradeLegacyColorTag(kroobject* tag) {
    LibraryContext* context = tag->context;
    RefreshColorTagProfile(tag);
    ColorTagData* d = ColorTagDataOf(tag);
    if (d->profile.typeId == 0 || d->deviceClass != device_class::kPrinter) return;
    ReleaseObject(&d->pcs2Signal.outputCurves, context);
    if (context->hooks.buildSeparationInkCurves == nullptr)
        RaiseError(kKroErrorNotSupported, context);
    context->hooks.buildSeparationInkCurves(tag);
    const ColorInfo* grid = MemberInfo(&d->pcs2Signal.grid);
    ColorInfo* primary = MemberInfo(&d->measurements[0]);
    if (grid == nullptr || primary == nullptr || std::strcmp(grid->objectVersion, "2.0") != 0)
        return;
    CopyFieldText(primary->objectVersion, sizeof primary->objectVersion, kCurrentObjectVersion);
    CopyFieldText(primary->generalName, sizeof primary->generalName, grid->generalName);
    CopyFieldText(primary->stimulusName, sizeof primary->stimulusName, grid->responseName);
    CopyFieldText(primary->responseName, sizeof primary->responseName, grid->stimulusName);
    CopyCodes(primary->generalCodes, grid->generalCodes);
    CopyCodes(primary->modifierCodes, grid->modifierCodes);
}

} // namespace kro
