// The rules of where a tag file's member is placed, read from its class, its InfoCode and its
// header (ColorInfo); color_tag_member_places.h says what each answers.
#include <cstring>
#include <span>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info_keys.h"
#include "kro311/cubes/cube.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/objects/matrix/matrix3x3.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/objects/polynomials/polynom.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/tables/table.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_member_places.h"
#include "kro311/profiles/icc/icc_profile.h"
#include "kro311/transform/transform.h"

namespace kro {

namespace {

constexpr char kOldObjectVersion[] = "1.3";

// The device classes a tag can be (Device 0xc00001 to Link 0xc00181, by steps of 0x20); any
// other word in a header's class field names none.
bool IsDeviceClass(uint32_t code) {
    return code >= device_class::kDevice && code <= device_class::kLink &&
           (code - device_class::kDevice) % 0x20 == 0;
}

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

} // namespace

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

SetPlace SetPlaceOf(ColorTagData* d, uint32_t code, uint32_t typeId, const ColorInfo& info,
                    ReadingKind kind) {
    if (code == 2) return Signal2PcsPlace(d, typeId, info, kind);
    if (code == 3) return Pcs2SignalPlace(d, typeId, info, kind);
    if (code == 4) return Pcs2PcsPlace(d, typeId);
    return {};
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

bool CodeNamesField(ColorTagData* d, uint32_t code, uint32_t typeId, const kroobject* field) {
    const auto within = [&](std::span<kroobject> row) {
        return !row.empty() && field >= row.data() && field < row.data() + row.size();
    };
    if (code == 1) return within(std::span(d->measurements).subspan(1));
    for (const CodedField& f : kCodedFields)
        if (f.infoCode == code) return field == &(d->*f.field);
    for (int k = 0; k < kColorTagVariantCount; ++k) {
        if (code == kPreVariantCodes[k]) return field == &d->preVariants[k];
        if (code == kPostVariantCodes[k]) return field == &d->postVariants[k];
    }
    for (int k = 0; k < kColorTagBankCount; ++k)
        if (code == kCurveBankKeys[k]) return within(d->curveBanks[k]);
    return code == 0 && typeId == kVarListClassId && field == &d->parameterList;
}

kroobject* NextFree(std::span<kroobject> row) {
    for (kroobject& h : row)
        if (h.typeId == 0) return &h;
    return nullptr;
}

} // namespace kro
