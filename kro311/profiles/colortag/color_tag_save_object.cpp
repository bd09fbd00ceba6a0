// The temporary save object of a whole ColorTag: copies of the members in 22 slots and of the
// separation's members, a header that describes the tag, and a write slot that lays the members
// out as the tag's list.
#include "kro311/profiles/colortag/color_tag_save_object.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/color_info.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_file_text.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/objects/data_file.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_description.h"
#include "kro311/profiles/colortag/color_tag_points.h"
#include "kro311/profiles/icc/icc_profile.h"
#include "kro311/profiles/icc/icc_writer.h"

namespace kro {

namespace {

constexpr uint32_t kGcrModifier = 0xc01005;
constexpr uint32_t kSkeletonModifier = 0xc02005;
// A GCR variant that takes its amount from the third ink's black curve.
constexpr uint32_t kGcrThirdInkModifier = 0xc04005;

constexpr int kMonitorMatrixSlot = 11; // the PCS2Signal matrix
constexpr int kPrinterGridSlot = 12;   // the PCS2Signal grid

ColorTagSaveObject* SaveDataOf(kroobject* save) {
    return static_cast<ColorTagSaveObject*>(save->lockedData != nullptr ? save->lockedData
                                                                        : save->data);
}

// The separation's members of a tag or a save object, in the order the tag writes them: the
// ink names, the parameter list, each bank's curves of the tag's inks, the variants.
template <class Record, class F> void ForEachKeptMember(Record* r, int32_t inkCount, F&& f) {
    f(r->inkList);
    f(r->parameterList);
    const int32_t inks = std::clamp(inkCount, 0, kColorTagBankSize);
    for (auto& bank : r->curveBanks)
        for (int32_t i = 0; i < inks; ++i)
            f(bank[i]);
    for (kroobject& h : r->preVariants)
        f(h);
    for (kroobject& h : r->postVariants)
        f(h);
}

void FreeColorTagSaveObject(kroobject* save) {
    ColorTagSaveObject* s = SaveDataOf(save);
    if (s == nullptr) return;
    for (kroobject& h : s->slots)
        ReleaseObject(&h, save->context);
    ForEachKeptMember(s, kColorTagBankSize,
                      [&](kroobject& h) { ReleaseObject(&h, save->context); });
    ReleaseObject(&s->points, save->context);
    ReleaseObject(&s->profile, save->context);
    s->info = nullptr;
}

// The tag's handle behind each slot; the reserved slot has none.
void TagHandlesBySlot(ColorTagData* d, kroobject* (&by)[kSaveObjectSlotCount]) {
    for (int i = 0; i < kColorTagMeasurementCount; ++i)
        by[i] = &d->measurements[i];
    by[4] = &d->forwardModel;
    by[5] = nullptr;
    by[6] = &d->inkPerHueCost;
    by[7] = &d->inkPerChromaCost;
    by[8] = &d->chromaticities;
    by[9] = &d->buildParameters;
    TransformSet* sets[3] = {&d->pcs2Signal, &d->signal2Pcs, &d->pcs2Pcs};
    for (int k = 0; k < 3; ++k) {
        TransformSet* set = sets[k];
        by[10 + 4 * k] = &set->inputCurves;
        by[11 + 4 * k] = &set->matrix;
        by[12 + 4 * k] = &set->grid;
        by[13 + 4 * k] = &set->outputCurves;
    }
}

// The field of the tag each member the save object writes was copied from, in write order
// (the points, made for the file, come from none).
std::vector<kroobject*> FieldsOfWritten(ColorTagSaveObject* s, ColorTagData* tag) {
    std::vector<kroobject*> written;
    kroobject* by[kSaveObjectSlotCount];
    TagHandlesBySlot(tag, by);
    for (int slot : kSaveObjectWriteOrder)
        if (s->slots[slot].typeId != 0) written.push_back(by[slot]);
    std::vector<kroobject*> fields;
    ForEachKeptMember(tag, kColorTagBankSize, [&](kroobject& h) { fields.push_back(&h); });
    size_t next = 0;
    ForEachKeptMember(s, kColorTagBankSize, [&](kroobject& h) {
        if (h.typeId != 0) written.push_back(next < fields.size() ? fields[next] : nullptr);
        ++next;
    });
    if (s->points.typeId != 0) written.push_back(nullptr);
    return written;
}

// Every present slot in write order; each carries its storage mode when it has one.
void WriteColorTagSaveObject(kroobject* save, ObjectIo* io) {
    LibraryContext* context = save->context;
    if (!IsBinaryForm(io) && !IsTextForm(io)) RaiseError(kKroErrorNotSupported, context);
    ColorTagSaveObject* s = SaveDataOf(save);
    if (s == nullptr) RaiseError(kKroErrorNoDataBlock, context);
    std::vector<kroobject*> order;
    for (int slot : kSaveObjectWriteOrder)
        if (s->slots[slot].typeId != 0) order.push_back(&s->slots[slot]);
    ForEachKeptMember(s, kColorTagBankSize, [&](kroobject& h) {
        if (h.typeId != 0) order.push_back(&h);
    });
    if (s->points.typeId != 0) order.push_back(&s->points);
    ColorTagData* tag = s->owner != nullptr && s->owner->typeId == kColorTagClassId
                            ? ColorTagDataOf(s->owner)
                            : nullptr;
    const std::vector<kroobject*> fields =
        tag != nullptr ? FieldsOfWritten(s, tag) : std::vector<kroobject*>{};
    RequireMembersReloadAsTag(tag, s->deviceClass, order, fields, context);
    if (IsBinaryForm(io)) {
        // A profile has a binary form only.
        if (s->profile.typeId != 0) order.push_back(&s->profile);
        std::vector<RecordValue> records;
        records.reserve(2 * order.size());
        for (kroobject* m : order) {
            if (m->flags != 0) records.push_back(RecordValue::Plain(kByteEntriesKey, &m->flags));
            records.push_back(RecordValue::Object(m, static_cast<int32_t>(StoredDataClassSize(m))));
        }
        WriteObjectRecords(io, records, context);
        return;
    }
    WriteRecordsText(io, kColorTagClassId, {}, context);
    TextObjectWriter writer(io->stream, context, LibraryKeywords());
    for (kroobject* m : order) {
        if (m->write == nullptr) RaiseError(kKroErrorNotSupported, context);
        if (m->flags != 0) writer.WriteKeyLine(RecordValue::Plain(kByteEntriesKey, &m->flags));
        WriteObjectText(io->stream, m);
        writer.WriteRaw("\n");
    }
}

// The header a member holds in its data, or null (an empty handle, a class without one).
ColorInfo* HeldInfo(kroobject* member) {
    if (member->typeId == 0 || member->data == nullptr) return nullptr;
    // A measurement list answers its header as a copy; its own lies in its data.
    if (member->typeId == kVarListClassId) {
        VarListData* list = VarListDataOf(member);
        return list != nullptr ? &list->info : nullptr;
    }
    ColorInfo* info = nullptr;
    GetObjectAttributes(3, member, kKroKeyColorInfo, &info);
    return info;
}

// The text of the profile's description element, or an empty text.
std::string ProfileDescription(kroobject* profile) {
    if (profile->typeId != kIccProfileClassId || profile->data == nullptr) return {};
    uint32_t size = 0;
    GetObjectAttributes(4, profile, kIccTagSizeKey, kIccDescType, &size);
    if (size <= 8) return {};
    // The answer copies at most the element's size less its type header: the count, the text
    // and its NUL.
    std::vector<char> record(size_t(size) + 8, '\0');
    GetObjectAttributes(4, profile, kIccTagDataKey, kIccDescType, record.data());
    uint32_t count = 0;
    std::memcpy(&count, record.data(), 4);
    const size_t room = record.size() - 4;
    const size_t length = strnlen(record.data() + 4, std::min<size_t>(count, room));
    return std::string(record.data() + 4, std::min<size_t>(length, kColorInfoTextSize - 1));
}

// The comment the saved file's header carries: the description of the profile the tag was
// imported from, or the one its own profile is built with. That one is the tag's description
// whether the profile was built before this save or not, so a tag file (and every profile
// written from its reload) does not depend on whether a profile save came first.
std::string DescribingComment(ColorTagData* d) {
    kroobject* profile = &d->profile;
    uint32_t privateSize = 0;
    if (profile->typeId == kIccProfileClassId && profile->data != nullptr)
        GetObjectAttributes(4, profile, kIccTagSizeKey, kIccPrivateSignature, &privateSize);
    const bool imported = profile->typeId == kIccProfileClassId && privateSize == 0;
    if (imported || d->deviceClass == device_class::kColorBook) return ProfileDescription(profile);
    return DescribeColorTag(d);
}

// The GCR amount from the black curve of an ink at full input; the tag's own value when the
// curve is absent or gives no number.
uint32_t GcrAmountFromCurve(kroobject* curve, uint32_t own) {
    if (curve->typeId == 0 || curve->data == nullptr || curve->evaluateColor == nullptr) return own;
    float in = 100.0f;
    float out = std::numeric_limits<float>::quiet_NaN();
    EvaluateObjectColor(curve, 0, 1, reinterpret_cast<intptr_t>(&in), 1,
                        reinterpret_cast<intptr_t>(&out));
    if (!std::isfinite(out) || out < 0.0f || out >= 4294967296.0f) return own;
    return static_cast<uint32_t>(out);
}

// The tag's black modifier, whatever its code: one that is not 0 asks for the separation, which
// the reload must run as the tag does (the third ink's variant saved as GCR would take its black
// from the first ink's curve). GCR and its variant carry their amount, Skeleton its settings.
void SetModifierCodes(ColorTagData* d, ColorInfo* info) {
    const uint32_t* tag = d->tagInfo != nullptr ? d->tagInfo->modifierCodes : nullptr;
    const uint32_t m = tag != nullptr ? tag[0] : 0;
    info->modifierCodes[0] = m;
    if (m == kGcrModifier || m == kGcrThirdInkModifier) {
        if (tag[4] != 0) {
            info->modifierCodes[1] = tag[1];
        } else {
            const int ink = m == kGcrModifier ? 0 : 2;
            info->modifierCodes[1] =
                GcrAmountFromCurve(&d->curveBanks[kBlackCurveBank][ink], tag[1]);
        }
        info->modifierCodes[2] = tag[2];
        info->modifierCodes[3] = tag[3];
    } else if (m == kSkeletonModifier) {
        for (int i = 1; i < 4; ++i)
            info->modifierCodes[i] = tag[i];
    }
}

// The header the saved file describes itself with, chosen by device class.
void SetSaveObjectInfo(ColorTagSaveObject* s, ColorTagData* d) {
    switch (s->deviceClass) {
    case device_class::kMonitor:
        s->info = HeldInfo(&s->slots[kMonitorMatrixSlot]);
        if (s->info != nullptr)
            s->info->responseCodes[kColorInfoModeCode] =
                IlluminantCodeForTemperature(s->info->responseCodes[kColorInfoModeCode]);
        break;
    case device_class::kPhotoCD:
    case device_class::kColorBook:
    case device_class::kCamera:
    case device_class::kScanner:
    case device_class::kPrinter:
        s->info = HeldInfo(&s->slots[0]);
        break;
    default:
        s->info = nullptr;
        break;
    }
    ColorInfo* info = s->info;
    if (info == nullptr) return;
    if (d->tagInfo != nullptr) {
        CopyFieldText(info->stimulusName, sizeof info->stimulusName, d->tagInfo->stimulusName);
        CopyFieldText(info->responseName, sizeof info->responseName, d->tagInfo->responseName);
    }
    const std::string description = DescribingComment(d);
    if (!description.empty())
        CopyFieldText(info->comment, sizeof info->comment, description.c_str());
    SetModifierCodes(d, info);
    if (s->deviceClass != device_class::kPrinter) return;
    ColorInfo* grid = HeldInfo(&s->slots[kPrinterGridSlot]);
    if (grid == nullptr) return;
    if (d->tagInfo != nullptr) {
        grid->dateCode = d->tagInfo->dateCode;
        CopyFieldText(grid->stimulusName, sizeof grid->stimulusName, d->tagInfo->responseName);
        CopyFieldText(grid->responseName, sizeof grid->responseName, d->tagInfo->stimulusName);
    }
    std::memcpy(grid->modifierCodes, info->modifierCodes, sizeof grid->modifierCodes);
}

// Whether the tag holds an ICC profile that still describes it: one it was imported from, or
// one built and kept (a stale one is dropped before this is asked) that converts its colours;
// a reload would refuse any other. A ColorBook's profile is made afresh from its colours each
// time.
bool CarriesDescribingProfile(kroobject* tag) {
    RefreshColorTagProfile(tag);
    ColorTagData* d = ColorTagDataOf(tag);
    return d->deviceClass != device_class::kColorBook && d->profile.typeId == kIccProfileClassId &&
           IccProfileDescribesColours(IccProfileDataOf(&d->profile));
}

} // namespace

void MakeColorTagSaveObject(kroobject* tag, kroobject* save) {
    LibraryContext* context = tag->context;
    if (save == nullptr || tag->typeId != kColorTagClassId)
        RaiseError(kKroErrorBadArgument, context);
    ColorTagData* d = ColorTagDataOf(tag);
    if (d == nullptr) RaiseError(kKroErrorNoDataBlock, context);
    *save = kroobject{};
    // Written with its class's code, the object reads back as the tag it stands for.
    save->typeId = kColorTagClassId;
    save->context = context;
    save->dataSize = static_cast<int32_t>(sizeof(ColorTagSaveObject));
    save->destroy = FreeColorTagSaveObject;
    save->write = WriteColorTagSaveObject;
    RunWithCleanup(
        context,
        [&] {
            AllocObjectData(save, context);
            auto* s = static_cast<ColorTagSaveObject*>(save->lockedData);
            std::memset(static_cast<void*>(s), 0, sizeof *s);
            s->owner = d->owner;
            s->deviceClass = d->deviceClass;
            kroobject* from[kSaveObjectSlotCount];
            TagHandlesBySlot(d, from);
            bool any = false;
            for (int i = 0; i < kSaveObjectSlotCount; ++i) {
                if (from[i] == nullptr || from[i]->typeId == 0) continue;
                // A printer's device model lives in memory only: its tables, built from it, are
                // what the tag evaluates through, and the next build makes it again.
                if (from[i] == &d->forwardModel && from[i]->write == nullptr) continue;
                CopyObject(from[i], &s->slots[i]);
                any = true;
            }
            std::vector<kroobject*> kept;
            ForEachKeptMember(d, d->inkCount, [&](kroobject& h) { kept.push_back(&h); });
            size_t next = 0;
            ForEachKeptMember(s, d->inkCount, [&](kroobject& h) {
                kroobject* member = kept[next++];
                if (member->typeId == 0) return;
                CopyObject(member, &h);
                any = true;
            });
            // An empty tag stays empty: the points alone describe nothing.
            if (any) MakeColorTagPointsMember(tag, &s->points);
            if (CarriesDescribingProfile(tag)) CopyObject(&d->profile, &s->profile);
            SetSaveObjectInfo(s, d);
        },
        [&] { ReleaseObject(save, context); });
}

uint32_t IlluminantCodeForTemperature(uint32_t kelvin) {
    struct Illuminant {
        uint32_t kelvin;
        uint32_t code;
    };
    static constexpr Illuminant kIlluminants[] = {
        {4800, 0xc09004}, {5000, 0xc04004},  {5500, 0xc0a004},  {6000, 0xc0b004}, {6500, 0xc05004},
        {7000, 0xc0c004}, {7500, 0xc06004},  {8000, 0xc0d004},  {8500, 0xc0e004}, {9000, 0xc07004},
        {9300, 0xc11004}, {10000, 0xc0f004}, {12000, 0xc10004},
    };
    for (const Illuminant& row : kIlluminants)
        if (row.kelvin == kelvin) return row.code;
    return kelvin;
}

} // namespace kro
