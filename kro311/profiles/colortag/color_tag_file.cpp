// ColorTag in object files: the record is the list of its member objects, each written by its
// own class. Reading knows the members again by the InfoCode in their ColorInfo and by their
// class; the first member says what kind of device the tag describes.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <span>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/context/library_hooks.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/text/date_text.h"
#include "kro311/core/storage/color_info.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_file_text.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/data_file.h"
#include "kro311/objects/lists/object_list.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/objects/polynomials/polynom.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/colortag/color_tag_points.h"
#include "kro311/profiles/colortag/color_tag_seams.h"
#include "kro311/profiles/icc/icc_build.h"
#include "kro311/profiles/icc/icc_elements.h"
#include "kro311/profiles/icc/icc_import.h"
#include "kro311/profiles/icc/icc_profile.h"
#include "kro311/profiles/icc/icc_writer.h"
#include "kro311/profiles/icc/tag_source_kind.h"
#include "kro311/transform/transform.h"

namespace kro {

namespace {

constexpr char kCurrentObjectVersion[] = "2.0.1R";
constexpr char kOldObjectVersion[] = "1.3";

// Reading objects inside the private element of an ICC profile.
bool IsProfileElementKind(int32_t kind) {
    return kind == kKindProfiles || kind == kKindHandle;
}

// One member in the order the tag writes them; `flagged` members carry their storage mode.
struct WrittenMember {
    kroobject* member;
    bool flagged;
};

std::vector<WrittenMember> MembersInWriteOrder(ColorTagData* d, int32_t kind) {
    std::vector<WrittenMember> order;
    auto add = [&](kroobject& h, bool flagged) {
        if (h.typeId != 0) order.push_back({&h, flagged});
    };
    add(d->measurements[0], true);
    add(d->pcs2Signal.inputCurves, true);
    add(d->pcs2Signal.matrix, false);
    add(d->pcs2Signal.grid, true);
    add(d->pcs2Signal.outputCurves, true);
    add(d->signal2Pcs.inputCurves, true);
    add(d->signal2Pcs.matrix, false);
    // A model kept in memory only (the device model of a printer tag) is rebuilt from the
    // measurements; it would otherwise fail the whole save.
    if (d->forwardModel.write != nullptr) add(d->forwardModel, true);
    add(d->signal2Pcs.grid, true);
    add(d->signal2Pcs.outputCurves, true);
    add(d->pcs2Pcs.inputCurves, true);
    add(d->pcs2Pcs.matrix, false);
    add(d->pcs2Pcs.grid, true);
    add(d->pcs2Pcs.outputCurves, true);
    for (int i = 1; i < kColorTagMeasurementCount; ++i)
        add(d->measurements[i], false);
    add(d->inkPerHueCost, false);
    add(d->inkPerChromaCost, false);
    add(d->chromaticities, false);
    add(d->buildParameters, false);
    // Inside a profile's private element the profile is the container itself. A profile that
    // converts nothing (built from members that give no table) would refuse the file's reload:
    // the reload builds its own from the members, as this load did.
    const bool emptyProfile = d->profile.typeId == kIccProfileClassId &&
                              !IccProfileDescribesColours(IccProfileDataOf(&d->profile));
    if (!IsProfileElementKind(kind) && !emptyProfile) add(d->profile, false);
    add(d->inkList, false);
    add(d->parameterList, false);
    const int32_t inks = d->inkCount < kColorTagBankSize ? d->inkCount : kColorTagBankSize;
    for (auto& bank : d->curveBanks)
        for (int32_t i = 0; i < inks; ++i)
            add(bank[i], false);
    for (kroobject& h : d->preVariants)
        add(h, false);
    for (kroobject& h : d->postVariants)
        add(h, false);
    return order;
}

void WriteBinary(kroobject* tag, const std::vector<WrittenMember>& order, ObjectIo* io) {
    std::vector<RecordValue> records;
    records.reserve(2 * order.size());
    for (const WrittenMember& m : order) {
        if (m.flagged && m.member->flags != 0)
            records.push_back(RecordValue::Plain(kByteEntriesKey, &m.member->flags));
        records.push_back(
            RecordValue::Object(m.member, static_cast<int32_t>(StoredDataClassSize(m.member))));
    }
    if (records.size() > 0xffff) RaiseError(kKroErrorBadArgument, tag->context);
    WriteObjectRecords(io, records, tag->context);
}

// The text form: the class line, then each member as a whole text object, a flagged member
// behind its ByteEntries line, as the list reader takes them.
void WriteText(kroobject* tag, const std::vector<WrittenMember>& order, ObjectIo* io) {
    LibraryContext* context = tag->context;
    WriteRecordsText(io, kColorTagClassId, {}, context);
    TextObjectWriter writer(io->stream, context, LibraryKeywords());
    for (const WrittenMember& m : order) {
        // A profile has no text form: written, it was an empty object whose end closed the
        // tag's list, and the members after it (a colour book's white, a printer's inks and
        // variants) were lost on reload. The reload builds its profile from the members.
        if (m.member->typeId == kIccProfileClassId) continue;
        if (m.member->write == nullptr) RaiseError(kKroErrorNotSupported, context);
        if (m.flagged && m.member->flags != 0)
            writer.WriteKeyLine(RecordValue::Plain(kByteEntriesKey, &m.member->flags));
        WriteObjectText(io->stream, m.member);
        writer.WriteRaw("\n");
    }
}

void ColorTagWriteSlot(kroobject* tag, ObjectIo* io) {
    LibraryContext* context = tag->context;
    if (!IsBinaryForm(io) && !IsTextForm(io)) RaiseError(kKroErrorNotSupported, context);
    ColorTagData* d = ColorTagDataOf(tag);
    if (d == nullptr) RaiseError(kKroErrorNoDataBlock, context);
    if (d->tagInfo != nullptr) d->tagInfo->dateCode = ToDateCode(std::time(nullptr));
    KeepBuiltIccProfile(tag);
    std::vector<WrittenMember> order = MembersInWriteOrder(d, io->kind);
    {
        std::vector<kroobject*> written;
        for (const WrittenMember& m : order)
            written.push_back(m.member);
        // Each member is written from its own field, in a tag file and in the tag a profile
        // carries alike: a member the reader would place elsewhere refuses the save.
        RequireMembersReloadAsTag(d, d->deviceClass, written, written, context);
    }
    kroobject points{};
    RunWithCleanup(
        context,
        [&] {
            // An empty tag stays empty: the points alone describe nothing.
            if (!order.empty()) {
                MakeColorTagPointsMember(tag, &points);
                order.push_back({&points, false});
            }
            if (IsBinaryForm(io))
                WriteBinary(tag, order, io);
            else
                WriteText(tag, order, io);
        },
        [&] { ReleaseObject(&points, context); });
    ReleaseObject(&points, context);
}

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
ColorInfo MemberInfoOf(kroobject* member) {
    ColorInfo info{};
    if (member->typeId == 0 || member->data == nullptr) return info;
    LibraryContext* context = member->context;
    const bool answered = RunInFrame(context, [&] {
        // A VarList answers its header as a copy, a profile (which has none of its own) only its
        // InfoCode, the other classes with its address.
        if (member->typeId == kVarListClassId) {
            GetObjectAttributes(3, member, kKroKeyColorInfo, &info);
        } else if (member->typeId == kIccProfileClassId) {
            int32_t code = 0;
            GetObjectAttributes(3, member, kInfoCodeKey, &code);
            info.infoCode = uint32_t(code);
        } else if (const ColorInfo* held = InfoOfPart(member)) {
            info = *held;
        }
    });
    if (!answered) {
        // No memory is the read's failure, not a member without a header: an empty header
        // would refuse the save as another device (31), or misplace the member on a read.
        if (ContextErrorCode(context) == kKroErrorNoMemory) RaiseError(kKroErrorNoMemory, context);
        SetContextErrorCode(context, 0);
        info = ColorInfo{};
    }
    return info;
}

bool IsOldVersion(const ColorInfo& info) {
    return std::strcmp(info.objectVersion, kOldObjectVersion) == 0;
}

// The device a member's header names for the tag it comes first in, and how it is read.
struct NamedDevice {
    uint32_t deviceClass;
    ReadingKind kind;
    bool fromStimulus; // the stimulus half describes the device
};

// The device classes a tag can be (Device 0xc00001 to Link 0xc00181, by steps of 0x20); any
// other word in a header's class field names none.
bool IsDeviceClass(uint32_t code) {
    return code >= device_class::kDevice && code <= device_class::kLink &&
           (code - device_class::kDevice) % 0x20 == 0;
}

// A colour-space keyword: class 0xc in its top digit, kind 3 (`Signal`) in its last.
bool IsColorSpaceWord(uint32_t code) {
    return (code >> 20) == 0xc && (code & 0xf) == 3;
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

NamedDevice DeviceNamedBy(const ColorInfo& info) {
    const uint32_t stimulusClass = info.stimulusCodes[kColorInfoClassCode];
    uint32_t responseClass = info.responseCodes[kColorInfoClassCode];
    if (!IsDeviceClass(responseClass)) responseClass = 0;
    if (stimulusClass == device_class::kPrinter)
        return {device_class::kPrinter, ReadingKind::Printer, true};
    if (stimulusClass == device_class::kColorBook)
        return {device_class::kColorBook, ReadingKind::ColorBook, false};
    if (stimulusClass == device_class::kAbstract || stimulusClass == device_class::kLink)
        return {stimulusClass, ReadingKind::Transform, false};
    if (responseClass == device_class::kPrinter)
        return {device_class::kPrinter, ReadingKind::Printer, false};
    if (responseClass == device_class::kMonitor)
        return {device_class::kMonitor, ReadingKind::Monitor, false};
    if (responseClass == device_class::kSystem && stimulusClass == device_class::kSystem)
        return {device_class::kSystem, ReadingKind::System, false};
    return {responseClass, ReadingKind::Other, false};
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

void SetInfoCode(kroobject* member, uint32_t code) {
    SetObjectAttributes(3, member, kInfoCodeKey, code);
}

// The members of a read, taken out one by one; what is left is released with the list.
class ReadList {
  public:
    explicit ReadList(LibraryContext* context) : context_(context) {
        if (!InitObjectOfRegisteredClass(&list_, kObjectListClassId, context_))
            RaiseError(kKroErrorWrongClass, context_);
    }
    ~ReadList() { ReleaseObject(&list_, context_); }
    ReadList(const ReadList&) = delete;
    ReadList& operator=(const ReadList&) = delete;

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

void PlaceFurtherMember(ColorTagData* d, ReadList& members, int32_t i, ReadingKind kind);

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
                                    ReadingKind kind) {
    const bool old = IsOldVersion(info);
    switch (typeId) {
    case kMatrix3x3TypeId:
        return {&d->pcs2Signal.matrix, false, &d->pcs2Signal, true, 0};
    case kTableTypeId:
    case kNamedColorsClassId:
        return {&d->measurements[0]};
    case kTable4dTypeId:
        if (kind == ReadingKind::Printer) {
            if (old && info.stimulusCodes[kColorInfoClassCode] == device_class::kPrinter)
                return {&d->signal2Pcs.grid, false, &d->signal2Pcs, false, 3};
            if (old) return {&d->pcs2Signal.grid, false, &d->pcs2Signal, true, 2};
            return {&d->measurements[0]};
        }
        if (kind == ReadingKind::Transform) return {&d->pcs2Pcs.grid, false, &d->pcs2Pcs, false, 0};
        return {};
    case kCubeTypeId:
        // An imported abstract or link tag holds its lut as a Cube: the only member, and first.
        // Another tag's Cube (a colour-space tag's PCS2Signal lut) goes where its InfoCode says.
        if (kind == ReadingKind::Transform) return {&d->pcs2Pcs.grid, false, &d->pcs2Pcs, false, 0};
        return {nullptr, true};
    default:
        return {};
    }
}

// Places the first member by its class; false when the other members are not to be read.
bool PlaceFirstMember(ColorTagData* d, ReadList& members, ReadingKind kind) {
    kroobject* first = members.member(0);
    const ColorInfo info = MemberInfoOf(first);
    const bool old = IsOldVersion(info);
    const uint32_t typeId = first->typeId;
    const FirstMemberPlace place = PlaceOfFirstMember(d, typeId, info, kind);
    if (place.byInfoCode) {
        PlaceFurtherMember(d, members, 0, kind);
        return true;
    }
    if (place.field == nullptr) return true;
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

// The next empty handle of a row, or null once the row is full.
kroobject* NextFree(std::span<kroobject> row) {
    for (kroobject& h : row)
        if (h.typeId == 0) return &h;
    return nullptr;
}

// Where the reader puts a later member of a transform set (InfoCode 2, 3 or 4) by its class and
// header, and the set whose space its header gives; no field: the member is not kept.
struct SetPlace {
    kroobject* field = nullptr;
    TransformSet* set = nullptr;
    bool spaceFromStimulus = false;
    bool modifiers = false; // a printer's grid carries the measurements' modifier codes
    uint32_t space = 0;     // the set's space when no side of the member's header names it
};

// A printer's grids carry the codes of the other set (its device-to-PCS grid 3, its PCS-to-device
// grid 2), but the analytical method's two identity grids, device values to device values on
// both sides, carry their own set's code (2 in Signal2PCS, 3 in PCS2Signal), as Cubes do. Only
// they name the device's space on both sides; read the other way, each set's space came from
// the other's grid and the reload refused its save.
bool IsPrinterIdentityGrid(const ColorTagData* d, const ColorInfo& info, ReadingKind kind) {
    const uint32_t in = info.stimulusCodes[kColorInfoSpaceCode];
    return kind == ReadingKind::Printer && !IsOldVersion(info) && in != 0 && in == d->signalSpace &&
           info.responseCodes[kColorInfoSpaceCode] == in;
}

// Whether a curve member's space names the tag's device end. A grey display's gamma curves were
// once stamped RGB (the gamma set made them as a colour display's): RGB is no PCS, so in a grey
// tag it names the device end too, and the tag files written then reload as they were meant.
bool NamesDeviceEnd(const ColorTagData* d, uint32_t space) {
    return space == d->signalSpace ||
           (d->signalSpace == color_space::kGray && space == color_space::kRGB);
}

SetPlace Signal2PcsPlace(ColorTagData* d, uint32_t typeId, const ColorInfo& info,
                         ReadingKind kind) {
    switch (typeId) {
    case kCubeTypeId:
        return {&d->signal2Pcs.grid, &d->signal2Pcs, false};
    case kTableTypeId:
    case kNamedColorsClassId:
        return {NamesDeviceEnd(d, info.stimulusCodes[kColorInfoSpaceCode])
                    ? &d->signal2Pcs.inputCurves
                    : &d->signal2Pcs.outputCurves};
    case kPolynomTypeId:
        return {&d->forwardModel};
    case kTable4dTypeId:
        // A printer's identity grid keeps its own set's code. Its header names the device on
        // both sides; the set's colours are the device-to-Lab tables' CIELAB.
        if (IsPrinterIdentityGrid(d, info, kind))
            return {&d->signal2Pcs.grid, &d->signal2Pcs, false, false, color_space::kLab};
        if (kind == ReadingKind::Printer) return {&d->pcs2Signal.grid, &d->pcs2Signal, true, true};
        if (kind == ReadingKind::Monitor && IsOldVersion(info)) return {};
        return {&d->signal2Pcs.grid, &d->signal2Pcs, false};
    case kMatrix3x3TypeId:
        return {&d->signal2Pcs.matrix, &d->signal2Pcs, false};
    default:
        return {};
    }
}

SetPlace Pcs2SignalPlace(ColorTagData* d, uint32_t typeId, const ColorInfo& info,
                         ReadingKind kind) {
    switch (typeId) {
    case kTable4dTypeId:
        if (kind == ReadingKind::Printer && !IsPrinterIdentityGrid(d, info, kind))
            return {&d->signal2Pcs.grid, &d->signal2Pcs, false};
        return {&d->pcs2Signal.grid, &d->pcs2Signal, true};
    case kCubeTypeId:
        return {&d->pcs2Signal.grid, &d->pcs2Signal, true};
    case kTableTypeId:
    case kNamedColorsClassId:
        return {NamesDeviceEnd(d, info.responseCodes[kColorInfoSpaceCode])
                    ? &d->pcs2Signal.outputCurves
                    : &d->pcs2Signal.inputCurves};
    case kMatrix3x3TypeId:
        return {&d->pcs2Signal.matrix, &d->pcs2Signal, true};
    default:
        return {};
    }
}

SetPlace Pcs2PcsPlace(ColorTagData* d, uint32_t typeId) {
    switch (typeId) {
    case kTable4dTypeId:
    case kCubeTypeId:
        return {&d->pcs2Pcs.grid, &d->pcs2Pcs, true};
    case kTableTypeId:
        return {&d->pcs2Pcs.inputCurves};
    case kMatrix3x3TypeId:
        return {&d->pcs2Pcs.matrix};
    default:
        return {};
    }
}

// Every tag keeps its PCS2PCS members (code 4): the writer stores them for any device space,
// and a derived proofing set stored into a tag's file must come back with it.
SetPlace SetPlaceOf(ColorTagData* d, uint32_t code, uint32_t typeId, const ColorInfo& info,
                    ReadingKind kind) {
    if (code == 2) return Signal2PcsPlace(d, typeId, info, kind);
    if (code == 3) return Pcs2SignalPlace(d, typeId, info, kind);
    if (code == 4) return Pcs2PcsPlace(d, typeId);
    return {};
}

void PlaceSetMember(ColorTagData* d, ReadList& members, int32_t i, uint32_t code,
                    ReadingKind kind) {
    kroobject* m = members.member(i);
    const ColorInfo info = MemberInfoOf(m);
    const SetPlace place = SetPlaceOf(d, code, m->typeId, info, kind);
    if (place.field == nullptr) return;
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

// The members whose field follows from the InfoCode alone.
struct CodedField {
    uint32_t infoCode;
    kroobject ColorTagData::*field;
};
constexpr CodedField kCodedFields[] = {
    {5, &ColorTagData::inkPerHueCost},        {6, &ColorTagData::inkPerChromaCost},
    {7, &ColorTagData::buildParameters},      {8, &ColorTagData::profile},
    {0xb17121, &ColorTagData::inkList},       {0xb1d121, &ColorTagData::chromaticities},
    {0xb22121, &ColorTagData::parameterList},
};

// The variant tables by InfoCode, in the order of their row: Relative, ColoriMetric,
// PhotoGraphic, Saturation.
constexpr uint32_t kPreVariantCodes[kColorTagVariantCount] = {0x200a, 0x400a, 0x100a, 0x300a};
constexpr uint32_t kPostVariantCodes[kColorTagVariantCount] = {0x2009, 0x4009, 0x1009, 0x3009};

bool HasIccTag(kroobject* profile, uint32_t signature) {
    uint32_t size = 0;
    GetObjectAttributes(4, profile, kIccTagSizeKey, signature, &size);
    return size != 0;
}

// Finds the field of a member that its InfoCode names on its own; null for the others.
kroobject* CodedFieldOf(ColorTagData* d, uint32_t code) {
    for (const CodedField& f : kCodedFields)
        if (f.infoCode == code) return &(d->*f.field);
    for (int k = 0; k < kColorTagVariantCount; ++k) {
        if (code == kPreVariantCodes[k]) return &d->preVariants[k];
        if (code == kPostVariantCodes[k]) return &d->postVariants[k];
    }
    for (int k = 0; k < kColorTagBankCount; ++k)
        if (code == kCurveBankKeys[k]) return NextFree(d->curveBanks[k]); // null past 16 entries
    return nullptr;
}

void PlaceFurtherMember(ColorTagData* d, ReadList& members, int32_t i, ReadingKind kind) {
    const uint32_t code = MemberInfoOf(members.member(i)).infoCode;
    switch (code) {
    case 1:
        if (kroobject* free = NextFree(std::span(d->measurements).subspan(1)))
            members.Place(i, free);
        return;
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
    if (field == nullptr) return;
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

void ReadMemberList(ReadList& members, ObjectIo* io, LibraryContext* context) {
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

void PlaceMembers(kroobject* tag, ReadList& members) {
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

void ReadColorTagBody(kroobject* tag, ObjectIo* io, bool profile, int32_t depth);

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
        ReadList members(context);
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

void CopyCodes(uint32_t* to, const uint32_t* from) {
    std::memcpy(to, from, sizeof(uint32_t) * kColorInfoCodeCount);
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
        if (named.deviceClass != deviceClass) RaiseError(kKroErrorNotSupported, context);
        const uint32_t* codes = named.kind == ReadingKind::ColorBook || named.fromStimulus
                                    ? describing.stimulusCodes
                                    : describing.responseCodes;
        const uint32_t signalSpace = tag != nullptr ? tag->signalSpace : 0;
        if (signalSpace != 0 && codes[kColorInfoSpaceCode] != signalSpace)
            RaiseError(kKroErrorNotSupported, context);
    }
    // A later member of a transform set goes where its InfoCode, class and header put it: one
    // whose header names another set or the other end of its own (curves whose InfoCode a file
    // changed) would reload into another field, or be dropped beside the member there.
    if (tag != nullptr)
        for (size_t i = 1; i < order.size() && i < fields.size(); ++i) {
            const ColorInfo info = MemberInfoOf(order[i]);
            if (info.infoCode < 2 || info.infoCode > 4 || fields[i] == nullptr ||
                !IsSetField(tag, fields[i]))
                continue;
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
    if (!place.byInfoCode && place.field != firstField) RaiseError(kKroErrorNotSupported, context);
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

void InitColorTagFileSlots(kroobject* tag) {
    tag->read = ColorTagReadSlot;
    tag->write = ColorTagWriteSlot;
}

} // namespace kro
