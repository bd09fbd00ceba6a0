// The Histogram2 class: its key table, the create, destroy and get slots, and registration.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "kro311/analysis/histograms/histogram2.h"
#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/keys/attribute_table.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"

namespace kro {

namespace {

// Receives the creation keys through the offsets in kHistogram2Rows. A key that is not given
// leaves its default, so the defaults must be values HistogramSettingsOf can resolve or the create
// slot refuses.
struct Histogram2Creation {
    int32_t bins = -1;
    int32_t mapping = kHistogramLinear;
    int32_t greyChannel = 0;
    void* curve = nullptr;
    void* image = nullptr;
};

Histogram2Record& HistogramRecordOfCall(const KeyCall& call) {
    return *static_cast<Histogram2Record*>(call.record);
}

bool HistogramTableHook(KeyCall& call) {
    Histogram2Record& record = HistogramRecordOfCall(call);
    // The answer points at the handle inside the record, not at a copy. The histogram keeps
    // ownership, and the pointer is good only as long as the record.
    AnswerValue<kroobject*>(call.list, record.tablePresent != 0 ? &record.countTable : nullptr);
    return true;
}

bool HistogramArrayCountHook(KeyCall& call) {
    AnswerValue<int32_t>(call.list, HistogramArrayCount(HistogramRecordOfCall(call)));
    return true;
}

// An index below 1 leaves the caller's pointer as it was.
bool HistogramArrayHook(KeyCall& call) {
    const int32_t index = call.list->TakeInt();
    if (index < 1) {
        // The pointer argument is still taken, so that the next key is read from its proper place
        // in the list.
        call.list->TakePointer();
        return true;
    }
    // An index above the array count is answered with null, unlike one below 1.
    AnswerValue<float*>(call.list, HistogramCountArray(HistogramRecordOfCall(call), index));
    return true;
}

// clang-format off
constexpr KeyRow kHistogram2Rows[] = {
    {.key = kHistogramBinsKey, .value = KeyValue::Int, .places = kOnCreate,
     .made = offsetof(Histogram2Creation, bins)},
    {.key = kHistogramMappingKey, .value = KeyValue::Int, .places = kOnCreate,
     .made = offsetof(Histogram2Creation, mapping)},
    {.key = kHistogramGreyChannelKey, .value = KeyValue::Int, .places = kOnCreate,
     .made = offsetof(Histogram2Creation, greyChannel)},
    {.key = kHistogramCurveKey, .value = KeyValue::Pointer, .places = kOnCreate,
     .made = offsetof(Histogram2Creation, curve)},
    {.key = kHistogramImageKey, .value = KeyValue::Pointer, .places = kOnCreate,
     .made = offsetof(Histogram2Creation, image)},
    {.key = kHistogramTableKey, .value = KeyValue::Pointer, .places = kOnGet, .hook = HistogramTableHook},
    {.key = kHistogramArrayCountKey, .value = KeyValue::Int, .places = kOnGet,
     .hook = HistogramArrayCountHook},
    {.key = kHistogramArrayKey, .value = KeyValue::Pointer, .places = kOnGet, .hook = HistogramArrayHook},
};
// clang-format on

constexpr KeyTable kHistogram2Keys{.rows = kHistogram2Rows,
                                   .unknownOnCreate = UnknownKeys::Refuse,
                                   .unknownOnSet = UnknownKeys::Refuse};

// The settings the creation keys and the image decide, checked in the order the class refuses
// them.
BinMapSettings HistogramSettingsOf(const Histogram2Creation& creation,
                                   const ImageBufferDescriptor& image, LibraryContext* context) {
    BinMapSettings settings{};
    // The first channel's depth stands for the whole image and sets the size of the map.
    settings.bits = image.channel[0].bits;
    settings.bins = creation.bins;
    settings.mapping = creation.mapping;
    if (settings.mapping < 0 || settings.mapping > kHistogramCurve)
        RaiseError(kKroErrorBadArgument, context, Refusal::kHistogramMappingUnknown);
    if (settings.mapping == kHistogramCurve && creation.curve == nullptr)
        RaiseError(kKroErrorBadArgument, context, Refusal::kHistogramNoCurve);
    // One-bit images get their own error code, so this test must come before the general depth
    // check.
    if (settings.bits == 1) RaiseError(kKroErrorLayoutUnsupported, context);
    if (image.channelCount < 1 || image.channelCount > kHistogramMaxChannels || settings.bits < 1 ||
        settings.bits > kHistogramMaxBits)
        RaiseError(kKroErrorWrongClass, context);
    // The depth is known to be 1 to 16 here, so the shift cannot overflow.
    const int32_t n = 1 << settings.bits;
    if (settings.bins == -1) settings.bins = n;
    // The unsigned comparison also catches negative counts. An unusable count is not refused but
    // replaced: 300 bins for an 8-bit image become 256 with linear mapping, and the density and
    // curve checks below are then skipped.
    if (uint32_t(settings.bins) > uint32_t(n) || settings.bins < 2) {
        settings.bins = n;
        settings.mapping = kHistogramLinear;
    }
    settings.subtractive =
        image.colorSpace == color_space::kCMYK || image.colorSpace == color_space::kHexaChrome;
    if (settings.mapping == kHistogramDensity) {
        // Used as it stands when no density record is given. The first member is the kind, 3,
        // which fixes gamma at 1 even if a record carries another value.
        HistogramDensityParameters density{3, 0.0f, 4.0f, 1.0f, 1.0f};
        if (creation.curve != nullptr) {
            std::memcpy(&density, creation.curve, sizeof density);
            if (density.kind == 3)
                density.gamma = 1.0f;
            else if (density.kind != 4)
                RaiseError(kKroErrorBadArgument, context, Refusal::kHistogramDensityKind);
        }
        // Bins outside the counters otherwise; !(a > b) also refuses NaN.
        if (!(density.gain > 0.0f) || !(density.gamma > 0.0f))
            RaiseError(kKroErrorBadArgument, context, Refusal::kHistogramDensityNotPositive);
        if (!(density.dmax > density.dmin))
            RaiseError(kKroErrorBadArgument, context, Refusal::kHistogramDensityRange);
        settings.density = density;
    }
    if (settings.mapping == kHistogramCurve) {
        settings.curve = static_cast<const float*>(creation.curve);
        // Checked only now because the length read is the resolved bin count; the caller's array
        // must hold that many floats. The negated test refuses NaN as well. The settings keep the
        // caller's pointer, not a copy.
        for (int32_t i = 0; i < settings.bins; ++i)
            if (!(settings.curve[i] >= 0.0f && settings.curve[i] <= 255.0f))
                RaiseError(kKroErrorBadArgument, context, Refusal::kHistogramCurveOutOfRange);
    }
    return settings;
}

// The count Table: stimulus arrays first, the grey channel last (stimulus 4 for RGB, response 1
// for CMYK).
TableShape CountTableShape(int32_t channels, bool grey) {
    // Without grey, the channels beyond the fourth become response arrays: 6 channels give 4
    // stimulus and 2 response.
    if (grey) return channels == 3 ? TableShape{4, 0, 0} : TableShape{channels, 1, 0};
    return {std::min(channels, 4), channels >= 5 ? channels - 4 : 0, 0};
}

void CreateCountTable(kroobject* histogram, const TableShape& shape, int32_t bins,
                      kroobject* table) {
    CreateObjectKeys(15, histogram, kTableTypeId, table, kTableStimulusDimensionKey,
                     shape.stimulusDimension, kTableResponseDimensionKey, shape.responseDimension,
                     kTableArraylengthKey, bins, kKroKeyObjectVersion, "2.0", kKroKeyCreator, "ZEV",
                     kKroKeyGeneralName, "Histogram2");
    // Success is read from the handle: a table that does not carry the Table type counts as a
    // failed allocation.
    if (table->typeId != kTableTypeId) RaiseError(kKroErrorNoMemory, histogram->context);
}

// Settles every setting before allocating, then builds the map, the count Table and the record in
// that order. The record is filled only once all three exist, so a refusal never leaves it half
// written.
int32_t Histogram2CreateSlot(kroobject* histogram, AttributeList* list) {
    LibraryContext* context = histogram->context;
    SetContextErrorCode(context, 0);
    Histogram2Creation creation;
    CreateWithKeys(kHistogram2Keys, histogram, &creation, list);
    if (creation.image == nullptr) RaiseError(kKroErrorBadArgument, context);
    const auto& image = *static_cast<const ImageBufferDescriptor*>(creation.image);
    const BinMapSettings settings = HistogramSettingsOf(creation, image, context);
    // The grey mix reads three or four channels; a space with fewer has no grey channel.
    const bool grey = creation.greyChannel != 0 &&
                      ((image.colorSpace == color_space::kRGB && image.channelCount == 3) ||
                       (image.colorSpace == color_space::kCMYK && image.channelCount == 4));

    const int32_t n = 1 << settings.bits;
    // The block owns the map until Release hands it to the record, so an error in between does not
    // leave it without an owner.
    OwnedBlock map(size_t(n) * sizeof(uint32_t), context);
    FillBinMap(settings, map.As<uint32_t>());
    // Starts zeroed because the cleanup may see it before the Table has been created.
    kroobject table{};
    RunWithCleanup(
        context,
        [&] {
            CreateCountTable(histogram, CountTableShape(image.channelCount, grey), settings.bins,
                             &table);
            // The size has to be set before AllocObjectData, which is given only the handle and
            // the context.
            histogram->dataSize = int32_t(sizeof(Histogram2Record));
            AllocObjectData(histogram, context);
        },
        [&] { ReleaseObject(&table, context); });

    auto* record = static_cast<Histogram2Record*>(histogram->lockedData);
    std::memset(static_cast<void*>(record), 0, sizeof *record);
    record->bins = settings.bins;
    record->mapping = settings.mapping;
    record->greyChannel = grey ? 1 : 0;
    // From here on the record owns the map, and the destroy slot frees it.
    record->binMap = static_cast<uint32_t*>(map.Release());
    record->binMapLength = n;
    record->bits = settings.bits;
    record->colorSpace = image.colorSpace;
    record->imageChannels = image.channelCount;
    // The handle moves into the record by plain copy; the local one must not be released
    // afterwards, since both refer to the same Table.
    record->countTable = table;
    record->tablePresent = 1;
    // Relies on tablePresent and countTable being set above: without them the array count would be
    // 0 and no counts would be cleared.
    for (int32_t k = 1; k <= HistogramArrayCount(*record); ++k)
        std::fill_n(HistogramCountArray(*record, k), record->bins, 0.0f);
    return 0;
}

void Histogram2DestroySlot(kroobject* histogram) {
    // The data block may be present without being locked, so the unlocked pointer serves as
    // fallback. With neither, there is nothing to release.
    auto* record = static_cast<Histogram2Record*>(
        histogram->lockedData != nullptr ? histogram->lockedData : histogram->data);
    if (record == nullptr) return;
    if (record->tablePresent != 0) {
        ReleaseObject(&record->countTable, histogram->context);
        // Cleared so that a second pass over the same record does not release the Table again.
        record->tablePresent = 0;
    }
    FreeBlock(reinterpret_cast<void*&>(record->binMap), histogram->context);
}

// Serves as both prepare and unprepare, as the record needs no work at either point.
void Histogram2PrepareSlot(kroobject*) {}

void InitHistogram2Class(kroobject* histogram) {
    histogram->create = Histogram2CreateSlot;
    histogram->destroy = Histogram2DestroySlot;
    histogram->prepare = Histogram2PrepareSlot;
    histogram->unprepare = Histogram2PrepareSlot;
    histogram->get = GetWithKeysSlot<kHistogram2Keys>;
}

} // namespace

Histogram2Record& RequireHistogram2(kroobject* histogram, LibraryContext* context) {
    // The null test must come first, as the others read the handle. Errors are raised in the
    // caller's context, which may differ from the histogram's own.
    if (histogram == nullptr || histogram->typeId != kHistogram2TypeId ||
        histogram->lockedData == nullptr || histogram->context != context)
        RaiseError(kKroErrorBadArgument, context, Refusal::kHandleNotTheClass);
    return *static_cast<Histogram2Record*>(histogram->lockedData);
}

int32_t HistogramArrayCount(const Histogram2Record& record) {
    // Returning 0 here also makes HistogramCountArray answer null for every index, so no caller
    // reaches a Table that does not exist.
    if (record.tablePresent == 0) return 0;
    const auto* table = static_cast<const TableData*>(record.countTable.lockedData);
    return table->stimulusDimension + table->responseDimension;
}

float* HistogramCountArray(Histogram2Record& record, int32_t index) {
    if (index < 1 || index > HistogramArrayCount(record)) return nullptr;
    TableData* table = TableDataOf(&record.countTable);
    // Indices start at 1 and run on from stimulus to response arrays. With a grey channel, RGB
    // finds it at index 4 as the last stimulus array, and CMYK at index 5 as the first response
    // array.
    if (index <= table->stimulusDimension) return table->stimulusArrays[index - 1];
    return table->responseArrays[index - 1 - table->stimulusDimension];
}

// The map is a block of its own and the Table a handle: a byte copy would share both.
void RegisterHistogram2Class(kroobject* library) {
    RegisterObjectClass(library, kHistogram2TypeId, InitHistogram2Class);
}

} // namespace kro
