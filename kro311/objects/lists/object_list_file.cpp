// ObjectList in object files. Binary: one block of a ListSize record (not for a whole file)
// and one nested object record per member, each flagged member behind its ByteEntries record;
// a whole file read as a list makes every top-level object a member. Text: ListSize, then each
// member's whole text object.
#include <algorithm>
#include <limits>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_key.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_file_text.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/objects/data_file.h"
#include "kro311/objects/lists/object_list.h"

namespace kro {

namespace {

constexpr uint32_t kColorInfoClassKey = 0x200000;

// Members read before the block exists; released unless handed to the list.
struct ReadMembers {
    // Adding a member can move the vector's elements, so a reference from Next holds only until
    // the next call.
    std::vector<kroobject> members;
    LibraryContext* context;
    int32_t capacity = -1;

    explicit ReadMembers(LibraryContext* c) : context(c) {}
    ~ReadMembers() {
        for (kroobject& member : members)
            ReleaseObject(&member, context);
    }
    ReadMembers(const ReadMembers&) = delete;
    ReadMembers& operator=(const ReadMembers&) = delete;

    kroobject& Next() {
        // The list's count and capacity are 16-bit signed, so member 32768 is refused before it is
        // read.
        if (members.size() >= size_t(std::numeric_limits<int16_t>::max()))
            RaiseError(kKroErrorBadArgument, context);
        members.emplace_back();
        return members.back();
    }

    // The list holds at least every member read.
    void HandOver(kroobject* list, int32_t declared) {
        // A declared size of 3 with 5 members read gives a capacity of 5.
        const int32_t capacity = std::max<int32_t>(declared, int32_t(members.size()));
        AllocateObjectList(list, capacity, context);
        ObjectListData* d = ObjectListDataOf(list);
        for (kroobject& member : members) {
            d->members[d->count++] = member;
            // The list owns the data now; an emptied handle leaves nothing here for the destructor
            // to release.
            member = kroobject{};
        }
        members.clear();
    }
};

void WriteBinary(kroobject* list, ObjectIo* io, uint32_t typeCode) {
    ObjectListData* d = ObjectListDataOf(list);
    const int16_t capacity = d->capacity;
    std::vector<RecordValue> records;
    if (io->wholeFile == 0) records.push_back(RecordValue::Plain(kListSizeKey, &capacity));
    // Readers step over the code: it is not a class id.
    if (io->wholeFile != 0 && typeCode != 0)
        records.push_back(RecordValue::Plain(kTypeCodeKey, &typeCode));
    for (int32_t i = 0; i < d->count; ++i) {
        kroobject& member = d->members[i];
        // Empty slots are not written, so members at indexes 0 and 5 come back at 0 and 1.
        if (member.typeId == 0) continue;
        // Must come directly before its member, since ReadBinary applies the flags only to the
        // very next record.
        if (member.flags != 0)
            records.push_back(RecordValue::Plain(kByteEntriesKey, &member.flags));
        records.push_back(
            RecordValue::Object(&member, static_cast<int32_t>(StoredDataClassSize(&member))));
    }
    // A block's record count has 16 bits. A full list of 32767 flagged members takes two records
    // each plus one leading record, 65535 in all, which just fits.
    if (records.size() > 0xffff) RaiseError(kKroErrorBadArgument, list->context);
    WriteObjectRecords(io, records, list->context);
}

void ReadBinary(kroobject* list, ObjectIo* io) {
    LibraryContext* context = list->context;
    BinaryObjectReader reader(io, context);
    ReadMembers read(context);
    int32_t declared = -1;
    // A whole file: the top-level block, whose record count the opener has just read, is the
    // list's block. A file without objects gives an empty list.
    if (io->wholeFile != 0) {
        if (reader.Tell() <= kObjectFileHeaderSize) {
            read.HandOver(list, kListDefaultCapacity);
            return;
        }
        // Steps back over the 16-bit record count, so the loop below can read this block like any
        // other.
        reader.Seek(reader.Tell() - 2);
    }
    int64_t walked = 0;
    bool first = true;
    int32_t flags = 0;
    bool flagged = false;
    for (;;) {
        const uint16_t count = reader.ReadBlockCount(&walked);
        // Holds unless a ListSize record replaces it: 12 records give a capacity of 12, 3 records
        // give 10. Later blocks in the chain do not change it.
        if (first) declared = std::max<int32_t>(count, kListDefaultCapacity);
        for (uint16_t i = 0; i < count; ++i) {
            const uint32_t key = reader.ReadKey();
            if (key == 0) break;
            const bool firstRecord = first && i == 0;
            // Flags last for one record. ByteEntries followed by a member sets them on that
            // member; with another record in between, the member gets 0.
            const bool wasFlagged = flagged;
            flagged = false;
            // ListSize counts only as the very first record; anywhere else it leaves the declared
            // size alone.
            if (key == kListSizeKey && firstRecord) {
                int16_t capacity = 0;
                RecordRoom room = RecordRoom::Plain(key, &capacity, 1);
                reader.ReadRecord(key, room);
                if (capacity < 0) RaiseError(kKroErrorBadArgument, context);
                declared = capacity;
                continue;
            }
            if (key == kByteEntriesKey) {
                RecordRoom room = RecordRoom::Plain(key, &flags, 1);
                reader.ReadRecord(key, room);
                flagged = true;
                continue;
            }
            // The ColorInfo key is excluded by name, so that its record is skipped and does not
            // become a member.
            if (!IsTypeId(key) || key == kColorInfoClassKey) {
                reader.SkipRecord();
                continue;
            }
            kroobject& member = read.Next();
            // The class has to be set up before the record is read, so an object of an
            // unregistered class ends the read with an error instead of being passed over.
            if (!InitObjectOfRegisteredClass(&member, key, context))
                RaiseError(kKroErrorWrongClass, context);
            member.flags = wasFlagged ? flags : 0;
            RecordRoom room = RecordRoom::Object(key, &member);
            reader.ReadRecord(key, room);
        }
        first = false;
        // The word after the records leads to the next block of the same list, whose members are
        // appended; 0 ends the chain.
        const uint32_t link = reader.ReadWord();
        if (link == 0) break;
        reader.FollowLink(link);
    }
    // The list gets its new block only now, so an error while reading leaves its old one in place.
    read.HandOver(list, declared);
}

void WriteText(kroobject* list, ObjectIo* io) {
    ObjectListData* d = ObjectListDataOf(list);
    const int16_t capacity = d->capacity;
    const RecordValue size = RecordValue::Plain(kListSizeKey, &capacity);
    WriteRecordsText(io, kObjectListClassId, std::span(&size, 1), list->context);
    for (int32_t i = 0; i < d->count; ++i) {
        kroobject& member = d->members[i];
        if (member.typeId == 0) continue;
        // Members are written as whole text objects, so one without a write slot fails the call;
        // earlier members are already in the stream by then.
        if (member.write == nullptr) RaiseError(kKroErrorNotSupported, list->context);
        // The storage mode goes in front of a member, as in the binary form.
        if (member.flags != 0) {
            TextObjectWriter writer(io->stream, list->context, LibraryKeywords());
            writer.WriteKeyLine(RecordValue::Plain(kByteEntriesKey, &member.flags));
        }
        WriteObjectText(io->stream, &member);
        TextObjectWriter(io->stream, list->context, LibraryKeywords()).WriteRaw("\n");
    }
}

void ReadText(kroobject* list, ObjectIo* io) {
    LibraryContext* context = list->context;
    TextObjectReader reader(io->stream, context, LibraryKeywords());
    ReadMembers read(context);
    int32_t declared = 0;
    bool sized = false;
    // Kept until the next member takes it and then set back to 0, so one member's flags do not
    // pass to the next.
    int32_t flags = 0;
    for (;;) {
        const uint32_t key = reader.ReadKey();
        if (key == kEndKey) break;
        if (key == kByteEntriesKey) {
            RecordRoom room = RecordRoom::Plain(key, &flags, 1);
            reader.ReadValues(key, room);
            continue;
        }
        // Accepted once and only ahead of the first member; a later ListSize goes on to the class
        // test below.
        if (key == kListSizeKey && !sized && read.members.empty()) {
            int16_t capacity = 0;
            RecordRoom room = RecordRoom::Plain(key, &capacity, 1);
            reader.ReadValues(key, room);
            if (capacity < 0) RaiseError(kKroErrorBadArgument, context);
            declared = capacity;
            sized = true;
            continue;
        }
        if (!IsTypeId(key)) RaiseError(kKroErrorSyntax, context);
        kroobject& member = read.Next();
        member.flags = flags;
        flags = 0;
        // Nested lists are read here rather than by ReadObjectWithClass, so that the nesting depth
        // can be handed on.
        if (key != kObjectListClassId) {
            ReadObjectWithClass(io->stream, key, &member, context);
            continue;
        }
        // Lists nest lists: bounded like the binary form's nesting.
        if (io->nesting >= kNestingLimit) RaiseError(kKroErrorSyntax, context);
        if (!InitObjectOfRegisteredClass(&member, key, context))
            RaiseError(kKroErrorWrongClass, context);
        // The read slot of a list is ReadObjectListFile, which comes back to ReadText with the
        // depth raised by one; the limit above therefore ends the recursion.
        ObjectIo nested{io->stream, nullptr, kFormText, 0, 0, 0, 0, 0, io->nesting + 1};
        member.read(&member, &nested);
    }
    // Without a ListSize line the declared size is 0 and the capacity equals the number of members
    // read.
    read.HandOver(list, declared);
}

} // namespace

void WriteObjectListFile(kroobject* list, ObjectIo* io) {
    WriteObjectListFileCoded(list, io, 0);
}

void WriteObjectListFileCoded(kroobject* list, ObjectIo* io, uint32_t typeCode) {
    // The code goes into binary files only; the text form drops it. A null io or another form
    // writes nothing and raises no error.
    if (IsBinaryForm(io))
        WriteBinary(list, io, typeCode);
    else if (IsTextForm(io))
        WriteText(list, io);
}

void ReadObjectListFile(kroobject* list, ObjectIo* io) {
    if (IsBinaryForm(io))
        ReadBinary(list, io);
    else if (IsTextForm(io))
        ReadText(list, io);
}

} // namespace kro
