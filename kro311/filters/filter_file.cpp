// Filter in object files: the records its key table describes for the kind (FilterType first,
// then every parameter the kind keeps), then the owned objects nested (a chain's members as
// nested filters). Reading gathers every record first, then runs the creation checks and makes
// the record.
#include <memory>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/attribute_records.h"
#include "kro311/core/storage/object_file_binary.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/filters/convolution.h"
#include "kro311/filters/filter.h"
#include "kro311/objects/data_file.h"
#include "kro311/objects/tables/table.h"

namespace kro {

namespace {

// What a reader gathers before the record is made: the file's fields laid out as a filter's
// record (parameters at their defaults until read) and the objects nested in it.
struct FilterReading {
    std::unique_ptr<FilterRecord> staged = std::make_unique<FilterRecord>();
    int32_t memberCount = 0;

    // A nested object of the class, or null when the filter has no room for another.
    kroobject* ObjectRoom(uint32_t typeId) {
        FilterRecord& r = *staged;
        if (typeId == kConvolutionTypeId)
            return r.convolution.typeId == 0 ? &r.convolution : nullptr;
        if (typeId == kTableTypeId) return r.curve.typeId == 0 ? &r.curve : nullptr;
        if (typeId == kFilterTypeId && memberCount < kFilterChainLimit)
            return &r.members[memberCount++];
        return nullptr;
    }

    void Release(LibraryContext* context) {
        ReleaseObject(&staged->convolution, context);
        ReleaseObject(&staged->curve, context);
        for (kroobject& member : staged->members)
            ReleaseObject(&member, context);
    }
};

// The creation checks on what was read, then the record.
void MakeFilterFromReading(kroobject* filter, FilterReading& read, LibraryContext* context) {
    auto refuse = [context](Refusal cause) { RaiseError(kKroErrorBadArgument, context, cause); };
    FilterRecord& staged = *read.staged;
    const int32_t type = staged.filterType;
    if (!IsFilterKind(type)) refuse(Refusal::kFilterKindUnknown);
    FilterParameters p = KindParameters(type, staged.parameters);
    DeriveFilterParameters(type, &p);
    CheckFilterParameters(type, p, context);
    const bool hasConvolution = staged.convolution.typeId != 0;
    if (hasConvolution && !FilterKindTakesConvolution(type, p))
        refuse(Refusal::kFilterConvolutionNotTaken);
    if (!hasConvolution && FilterKindRequiresConvolution(type, p))
        refuse(Refusal::kFilterConvolutionMissing);
    if ((staged.curve.typeId != 0) != FilterKindTakesCurve(type))
        refuse(staged.curve.typeId != 0 ? Refusal::kFilterCurveNotTaken
                                        : Refusal::kFilterCurveMissing);
    if (read.memberCount != (type == kKroFilterChain ? p.chainCount : 0))
        refuse(Refusal::kFilterChainShort);

    FilterRecord* record = AllocateFilterRecord(filter, type, p, hasConvolution);
    record->convolution = staged.convolution;
    record->curve = staged.curve;
    for (int32_t i = 0; i < read.memberCount; ++i)
        record->members[i] = staged.members[i];
    staged.convolution = staged.curve = kroobject{};
    for (kroobject& member : staged.members)
        member = kroobject{};
}

} // namespace

void WriteFilterFile(kroobject* filter, ObjectIo* io) {
    if (!IsBinaryForm(io) && !IsTextForm(io)) return;
    FilterRecord& record = *FilterRecordOf(filter);
    AttributeRecords records;
    DescribeAttributeRecords(FilterKeys(), &record, &records, filter->context);
    const size_t valueCount = records.values.size();
    auto nest = [&records](kroobject& object) {
        if (object.typeId != 0)
            records.values.push_back(
                RecordValue::Object(&object, static_cast<int32_t>(StoredDataClassSize(&object))));
    };
    nest(record.convolution);
    nest(record.curve);
    for (kroobject& member : record.members)
        nest(member);
    if (IsBinaryForm(io)) {
        WriteObjectRecords(io, records.values, filter->context);
        return;
    }
    WriteRecordsText(io, kFilterTypeId, std::span(records.values.data(), valueCount),
                     filter->context);
    for (size_t i = valueCount; i < records.values.size(); ++i)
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
            ReadAttributeRecords(FilterKeys(), read.staged.get(), io, context,
                                 [&read](uint32_t typeId) { return read.ObjectRoom(typeId); });
            MakeFilterFromReading(filter, read, context);
        },
        [&] { read.Release(context); });
}

} // namespace kro
