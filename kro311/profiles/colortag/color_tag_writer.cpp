// A ColorTag written to an object file: the record is the list of its member objects in a fixed
// order, each written by its own class, in the binary or the text form, the white and black
// points last.
#include <ctime>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/runtime/text/date_text.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_file_text.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/objects/data_file.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_points.h"
#include "kro311/profiles/icc/icc_build.h"
#include "kro311/profiles/icc/icc_elements.h"
#include "kro311/profiles/icc/icc_profile.h"
#include "kro311/profiles/icc/icc_writer.h"

namespace kro {

namespace {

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

} // namespace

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

} // namespace kro
