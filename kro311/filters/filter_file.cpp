// Filter in object files: FilterType, every parameter the kind stores under its key, then the
// owned objects nested (a chain's members as nested filters). Both readers gather all records
// first, then run the creation checks and make the record.
#include <cstring>
#include <vector>

#include "kro311/core/runtime/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_file_text.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/filters/convolution.h"
#include "kro311/filters/filter.h"
#include "kro311/objects/data_file.h"
#include "kro311/objects/tables/table.h"

namespace kro {

namespace {

uint8_t* FieldAt(FilterParameters& p, const FilterField& field) {
    return reinterpret_cast<uint8_t*>(&p) + field.offset;
}

bool IsArrayForm(FilterFieldForm form) {
    return form != FilterFieldForm::Int && form != FilterFieldForm::Float;
}

int32_t ArrayCountOf(const FilterField& field, const FilterParameters& p) {
    switch (field.form) {
    case FilterFieldForm::Short:
    case FilterFieldForm::Code:
        return 1;
    case FilterFieldForm::ListA:
    case FilterFieldForm::ListB:
        return p.quantListCount;
    default:
        return field.count;
    }
}

int32_t ArrayCapacityOf(const FilterField& field) {
    return field.form == FilterFieldForm::ListA || field.form == FilterFieldForm::ListB
               ? kFilterQuantListLimit
               : ArrayCountOf(field, FilterParameters{});
}

// The records of one filter, the arrays they point at kept beside them.
struct FilterRecords {
    std::vector<ConstArray> arrays;
    std::vector<RecordValue> values;
    size_t plainCount = 0; // values before the nested objects
};

void DescribeRecords(FilterRecord& record, FilterRecords* out) {
    const FilterKindFields fields = FieldsOfFilterKind(record.filterType);
    out->arrays.reserve(size_t(fields.count));
    out->values.push_back(RecordValue::Plain(kFilterTypeKey, &record.filterType));
    for (int32_t i = 0; i < fields.count; ++i) {
        const FilterField& field = *fields.fields[i];
        const uint8_t* at = FieldAt(record.parameters, field);
        if (!IsArrayForm(field.form)) {
            out->values.push_back(RecordValue::Plain(field.fileKey, at));
            continue;
        }
        out->arrays.push_back({ArrayCountOf(field, record.parameters), at});
        out->values.push_back(
            RecordValue::Arrays(field.fileKey, std::span(&out->arrays.back(), 1)));
    }
    out->plainCount = out->values.size();
    auto nest = [out](kroobject& object) {
        if (object.typeId != 0)
            out->values.push_back(
                RecordValue::Object(&object, static_cast<int32_t>(StoredDataClassSize(&object))));
    };
    nest(record.convolution);
    nest(record.curve);
    for (kroobject& member : record.members)
        nest(member);
}

// What a reader gathers before the record is made.
struct FilterReading {
    int32_t type = 0;
    FilterParameters p;
    std::vector<const FilterField*> fields; // one per file key, in room order
    std::vector<ArrayRoom> arrays;
    std::vector<RecordRoom> rooms;
    kroobject convolution{};
    kroobject curve{};
    kroobject members[kFilterChainLimit] = {};
    int32_t memberCount = 0;

    FilterReading() {
        fields.reserve(64);
        arrays.reserve(64);
        rooms.reserve(80);
        rooms.push_back(RecordRoom::Plain(kFilterTypeKey, &type, 1));
        fields.push_back(nullptr);
        for (int32_t kind = 1; kind <= kFilterKindCount; ++kind) {
            const FilterKindFields kindFields = FieldsOfFilterKind(kind);
            for (int32_t i = 0; i < kindFields.count; ++i)
                AddRoom(*kindFields.fields[i]);
        }
    }

    void AddRoom(const FilterField& field) {
        for (const RecordRoom& room : rooms)
            if (room.key == field.fileKey) return;
        fields.push_back(&field);
        if (!IsArrayForm(field.form)) {
            rooms.push_back(RecordRoom::Plain(field.fileKey, FieldAt(p, field), 1));
            return;
        }
        const int32_t capacity = ArrayCapacityOf(field);
        arrays.push_back({capacity, capacity, FieldAt(p, field)});
        rooms.push_back(RecordRoom::Arrays(field.fileKey, std::span(&arrays.back(), 1)));
    }

    RecordRoom* RoomOf(uint32_t key) {
        for (RecordRoom& room : rooms)
            if (room.key == key) return &room;
        return nullptr;
    }

    // A nested object of the class, or null when the filter has no room for another.
    kroobject* ObjectRoom(uint32_t typeId) {
        if (typeId == kConvolutionTypeId) return convolution.typeId == 0 ? &convolution : nullptr;
        if (typeId == kTableTypeId) return curve.typeId == 0 ? &curve : nullptr;
        if (typeId == kFilterTypeId && memberCount < kFilterChainLimit)
            return &members[memberCount++];
        return nullptr;
    }

    void Release(LibraryContext* context) {
        ReleaseObject(&convolution, context);
        ReleaseObject(&curve, context);
        for (kroobject& member : members)
            ReleaseObject(&member, context);
    }
};

void ReadBinaryRecords(FilterReading& read, ObjectIo* io, LibraryContext* context) {
    BinaryObjectReader reader(io, context);
    int64_t walked = 0;
    for (;;) {
        const uint16_t count = reader.ReadBlockCount(&walked);
        for (uint16_t i = 0; i < count; ++i) {
            const uint32_t key = reader.ReadKey();
            if (key == 0) return;
            if (IsTypeId(key)) {
                kroobject* object = read.ObjectRoom(key);
                if (object == nullptr) {
                    reader.SkipRecord();
                    continue;
                }
                RecordRoom room = RecordRoom::Object(key, object);
                reader.ReadRecord(key, room);
                continue;
            }
            RecordRoom* room = read.RoomOf(key);
            if (room == nullptr || room->found) {
                reader.SkipRecord();
                continue;
            }
            reader.ReadRecord(key, *room);
        }
        const uint32_t link = reader.ReadWord();
        if (link == 0) return;
        reader.FollowLink(link);
    }
}

void ReadTextRecords(FilterReading& read, ObjectIo* io, LibraryContext* context) {
    TextObjectReader reader(io->stream, context, LibraryKeywords());
    for (;;) {
        const uint32_t key = reader.ReadKey();
        if (key == kEndKey) return;
        if (IsTypeId(key)) {
            kroobject* object = read.ObjectRoom(key);
            if (object == nullptr) RaiseError(kKroErrorSyntax, context);
            if (key != kFilterTypeId) {
                ReadObjectWithClass(io->stream, key, object, context);
                continue;
            }
            // Members nest filters: bounded like the binary form's nesting.
            if (io->nesting >= kNestingLimit) RaiseError(kKroErrorSyntax, context);
            kroobject parent{};
            parent.context = context;
            InitObject(&parent, object, kFilterTypeId);
            ObjectIo nested{io->stream, nullptr, kFormText, 0, 0, 0, 0, 0, io->nesting + 1};
            object->read(object, &nested);
            continue;
        }
        RecordRoom* room = read.RoomOf(key);
        if (room == nullptr || room->found) RaiseError(kKroErrorSyntax, context);
        const size_t index = size_t(room - read.rooms.data());
        const FilterField* field = read.fields[index];
        if (field != nullptr &&
            (field->form == FilterFieldForm::ListA || field->form == FilterFieldForm::ListB)) {
            if (read.p.quantListCount < 0 || read.p.quantListCount > kFilterQuantListLimit)
                RaiseError(kKroErrorBadArgument, context);
            room->arrays[0].count = read.p.quantListCount;
        }
        reader.ReadValues(key, *room);
    }
}

// The creation checks on what was read, then the record.
void MakeFilterFromReading(kroobject* filter, FilterReading& read, LibraryContext* context) {
    auto refuse = [context] { RaiseError(kKroErrorBadArgument, context); };
    const int32_t type = read.type;
    if (!IsFilterKind(type)) refuse();
    for (size_t i = 1; i < read.rooms.size(); ++i) {
        const RecordRoom& room = read.rooms[i];
        const FilterField& field = *read.fields[i];
        if (!room.found || !IsArrayForm(field.form)) continue;
        if (room.arrays[0].count != ArrayCountOf(field, read.p)) refuse();
    }
    FilterParameters p;
    CopyFilterKindFields(type, read.p, &p);
    DeriveFilterParameters(type, &p);
    CheckFilterParameters(type, p, context);
    const bool hasConvolution = read.convolution.typeId != 0;
    if (hasConvolution && !FilterKindTakesConvolution(type, p)) refuse();
    if (!hasConvolution && FilterKindRequiresConvolution(type, p)) refuse();
    if ((read.curve.typeId != 0) != FilterKindTakesCurve(type)) refuse();
    if (read.memberCount != (type == 7 ? p.chainCount : 0)) refuse();

    FilterRecord* record = AllocateFilterRecord(filter, type, p, hasConvolution);
    record->convolution = read.convolution;
    record->curve = read.curve;
    for (int32_t i = 0; i < read.memberCount; ++i)
        record->members[i] = read.members[i];
    read.convolution = read.curve = kroobject{};
    for (kroobject& member : read.members)
        member = kroobject{};
}

} // namespace

void WriteFilterFile(kroobject* filter, ObjectIo* io) {
    FilterRecords records;
    DescribeRecords(*FilterRecordOf(filter), &records);
    if (IsBinaryForm(io)) {
        WriteObjectRecords(io, records.values, filter->context);
        return;
    }
    if (!IsTextForm(io)) return;
    WriteRecordsText(io, kFilterTypeId, std::span(records.values.data(), records.plainCount),
                     filter->context);
    for (size_t i = records.plainCount; i < records.values.size(); ++i)
        WriteObjectText(io->stream, const_cast<kroobject*>(
                                        static_cast<const kroobject*>(records.values[i].values)));
}

void ReadFilterFile(kroobject* filter, ObjectIo* io) {
    if (!IsBinaryForm(io) && !IsTextForm(io)) return;
    LibraryContext* context = filter->context;
    FilterReading read;
    RunWithCleanup(
        context,
        [&] {
            if (IsBinaryForm(io))
                ReadBinaryRecords(read, io, context);
            else
                ReadTextRecords(read, io, context);
            MakeFilterFromReading(filter, read, context);
        },
        [&] { read.Release(context); });
}

} // namespace kro
