// Transforms in object files: the record is an object list of the transform's parts (the
// selective-colour object, the LUT set's channel tables, or the Table4d behind its storage
// mode). Flavours 33 and 37 store nothing.
#include <algorithm>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/objects/lists/object_list.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/transform/evaluator.h"
#include "kro311/transform/transform.h"

namespace kro {

namespace {

// An object list over handles the transform keeps owning: the list's slots are emptied before
// the list is released, on every path, so nothing is freed twice.
class BorrowedList {
  public:
    BorrowedList(kroobject* transform, int32_t capacity) : context_(transform->context) {
        if (!InitObjectOfRegisteredClass(&list_, kObjectListClassId, context_))
            RaiseError(kKroErrorWrongClass, context_);
        AllocateObjectList(&list_, capacity, context_);
    }
    ~BorrowedList() {
        if (ObjectListData* d = static_cast<ObjectListData*>(list_.data)) {
            for (int32_t i = 0; i < d->count; ++i)
                d->members[i] = kroobject{};
            d->count = 0;
        }
        ReleaseObject(&list_, context_);
    }
    BorrowedList(const BorrowedList&) = delete;
    BorrowedList& operator=(const BorrowedList&) = delete;

    void Add(const kroobject& member) {
        ObjectListData* d = ObjectListDataOf(&list_);
        d->members[d->count++] = member;
    }
    kroobject* list() { return &list_; }

  private:
    LibraryContext* context_;
    kroobject list_{};
};

// The working list of a read: released with the members still in it.
class OwnedList {
  public:
    explicit OwnedList(LibraryContext* context) : context_(context) {
        if (!InitObjectOfRegisteredClass(&list_, kObjectListClassId, context_))
            RaiseError(kKroErrorWrongClass, context_);
    }
    ~OwnedList() { ReleaseObject(&list_, context_); }
    OwnedList(const OwnedList&) = delete;
    OwnedList& operator=(const OwnedList&) = delete;
    kroobject* list() { return &list_; }

  private:
    LibraryContext* context_;
    kroobject list_{};
};

// The four-character code a saved transform carries, by its InfoCode; 0 for none.
uint32_t TypeCodeOf(TransformData& d) {
    const ColorInfo* info = MainColorInfo(d);
    switch (info != nullptr ? info->infoCode : 0) {
    case kFlavorSelectiveColor:
        return 0x41636363;
    case kFlavorLut:
        return 0x41637463;
    case kFlavorTable4d:
        return 0x41637434;
    default:
        return 0;
    }
}

void WriteMembers(BorrowedList& members, ObjectIo* io, uint32_t typeCode) {
    // The members are the record itself, not a nested list with a size of its own.
    const int32_t wholeFile = io->wholeFile;
    io->wholeFile = 1;
    struct Restore {
        ObjectIo* io;
        int32_t wholeFile;
        ~Restore() { io->wholeFile = wholeFile; }
    } restore{io, wholeFile};
    // Only a transform that is the whole file carries the code.
    WriteObjectListFileCoded(members.list(), io, wholeFile != 0 ? typeCode : 0);
}

} // namespace

void WriteTransformFile(kroobject* transform, ObjectIo* io) {
    TransformData* d = TransformDataOf(transform);
    if (d == nullptr) RaiseError(kKroErrorBadArgument, transform->context);
    // The text form would need the list's lines under the transform's own class line.
    if (io->form == kFormText || io->form == kFormClassText)
        RaiseError(kKroErrorNotSupported, transform->context);
    BorrowedList members(transform, kLutChannels);
    switch (d->flavor) {
    case kFlavorSelectiveColor:
        if (d->scc.object.typeId != 0) members.Add(d->scc.object);
        break;
    case kFlavorLut:
        for (int32_t ch = 0; ch <= d->lut.highest && ch < kLutChannels; ++ch) {
            kroobject& channel = d->lut.channels[ch];
            if (channel.typeId == 0) continue;
            // The reader knows a channel by its InfoCode and its channel code, which a table
            // placed by its position in the create array does not carry.
            if (ColorInfo* info = InfoOfPart(&channel)) {
                info->infoCode = kFlavorLut;
                info->generalCodes[0] = ch == 0 ? 5u : static_cast<uint32_t>(ch);
                info->generalCodes[1] = d->lut.kinds[ch];
                if (d->lut.ditherStrength != 0)
                    info->generalCodes[3] = static_cast<uint32_t>(d->lut.ditherStrength);
            }
            members.Add(channel);
        }
        break;
    case kFlavorTable4d:
        if (d->table4d.tablePresent != 0) {
            // Once an evaluator holds the table, the transform's own handle is stale.
            kroobject* table = d->table4d.evaluatorBuilt != 0
                                   ? SourceOfEvaluator(&d->table4d.evaluator)
                                   : &d->table4d.table;
            if (ColorInfo* info = InfoOfPart(table)) info->infoCode = kFlavorTable4d;
            members.Add(*table);
        }
        break;
    default:
        break;
    }
    WriteMembers(members, io, TypeCodeOf(*d));
}

namespace {

uint32_t InfoCodeOf(kroobject* member) {
    const ColorInfo* info = InfoOfPart(member);
    return info != nullptr ? info->infoCode : 0;
}

void ReadTable4d(kroobject* list, TransformData& d) {
    TakeObjectListMember(list, 0, &d.table4d.table);
    d.table4d.tablePresent = 1;
}

void ReadSelectiveColor(kroobject* transform, kroobject* list, TransformData& d) {
    ObjectListData* members = ObjectListDataOf(list);
    std::fill(std::begin(d.scc.changed), std::end(d.scc.changed), uint8_t{1});
    for (int32_t i = 0; i < members->count; ++i) {
        if (InfoCodeOf(&members->members[i]) != kFlavorSelectiveColor) continue;
        // A second object would replace the one the transform already owns.
        if (d.scc.object.typeId != 0) RaiseError(kKroErrorWrongClass, transform->context);
        TakeObjectListMember(list, i, &d.scc.object);
    }
}

void ReadLutSet(kroobject* transform, kroobject* list, TransformData& d) {
    LibraryContext* context = transform->context;
    ObjectListData* members = ObjectListDataOf(list);
    LutSet& lut = d.lut;
    lut.highest = -1;
    lut.slopeStrength = -1;
    for (int32_t i = 0; i < members->count; ++i) {
        kroobject& member = members->members[i];
        if (InfoCodeOf(&member) != kFlavorLut) continue;
        const ColorInfo* info = InfoOfPart(&member);
        const uint32_t code = info->generalCodes[0];
        if (code < 1 || code > 5) RaiseError(kKroErrorWrongClass, context);
        const int32_t channel = code == 5 ? 0 : static_cast<int32_t>(code);
        if (lut.channels[channel].typeId != 0) RaiseError(kKroErrorWrongClass, context);
        const uint32_t kind = info->generalCodes[1];
        const uint32_t strength = info->generalCodes[3];
        TakeObjectListMember(list, i, &lut.channels[channel]);
        lut.kinds[channel] = kind;
        if (strength != 0) lut.ditherStrength = static_cast<int32_t>(strength);
        lut.highest = std::max(lut.highest, channel);
    }
    RefreshLutSetAddresses(lut);
}

} // namespace

// The record is read as an object list; the transform takes the members it is made of and the
// rest go with the working list.
void ReadTransformFile(kroobject* transform, ObjectIo* io) {
    LibraryContext* context = transform->context;
    transform->dataSize = kTransformDataSize;
    AllocObjectData(transform, context);
    auto* d = new (transform->data) TransformData{};
    d->flavor = kFlavorUndefined;
    OwnedList work(context);
    ReadObjectListFile(work.list(), io);
    ObjectListData* members = ObjectListDataOf(work.list());
    if (members->count == 0) RaiseError(kKroErrorNotEvaluable, context);
    kroobject& first = members->members[0];
    const uint32_t code = InfoCodeOf(&first);
    TransformData parts{};
    struct Release {
        TransformData& parts;
        LibraryContext* context;
        ~Release() { ReleaseTransformParts(parts, context); }
    } release{parts, context};
    for (int32_t ch = 0; ch < kLutChannels; ++ch)
        parts.lut.kinds[ch] = 1;
    if (first.typeId == kTable4dTypeId || code == kFlavorTable4d) {
        parts = TransformData{};
        parts.flavor = kFlavorTable4d;
        ReadTable4d(work.list(), parts);
    } else if (code == kFlavorSelectiveColor) {
        parts = TransformData{};
        parts.flavor = kFlavorSelectiveColor;
        ReadSelectiveColor(transform, work.list(), parts);
    } else if (code == kFlavorLut) {
        parts.flavor = kFlavorLut;
        ReadLutSet(transform, work.list(), parts);
    } else {
        RaiseError(kKroErrorNotEvaluable, context);
    }
    *d = parts;
    parts = TransformData{};
    parts.flavor = kFlavorUndefined;
}

} // namespace kro
