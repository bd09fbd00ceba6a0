// Entries of the interface that make Table objects directly or load them from a file.
#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/core/storage/object_file.h"
#include "kro311/core/storage/object_io.h"
#include "kro311/core/storage/object_load_save.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"

namespace kro::entry {

namespace {

// The table's array addresses, null beyond its dimensions.
void AnswerArrays(kroobject* table, float** stimulusArrays, float** responseArrays) {
    // The addresses point into the table's own block, so they go stale when that block is replaced
    // or its layout changes. A packed table answers null for every channel.
    TableData* data = TableDataOf(table);
    for (int c = 0; c < kTableMaxChannels; ++c) {
        // Either output may be null when the caller does not want that side; otherwise it needs
        // room for kTableMaxChannels addresses.
        if (stimulusArrays != nullptr) stimulusArrays[c] = data->stimulusArrays[c];
        if (responseArrays != nullptr) responseArrays[c] = data->responseArrays[c];
    }
}

} // namespace

// The arguments are turned into an attribute list and the object is made by CreateObject. The
// array addresses are then read from the finished block, ready for the caller to fill.
int32_t CreateTable(kroobject* library, kroobject* table, int32_t length, int32_t channelCount,
                    uint8_t withStimulus, float** stimulusArrays, float** responseArrays) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        if (table == nullptr || channelCount < 0 || channelCount > kTableMaxChannels || length < 0)
            RaiseError(kKroErrorBadArgument, context, Refusal::kNoOutHandle);
        AttributeArguments keys;
        keys.Word(kTableArraylengthKey).Int(length);
        keys.Word(kTableResponseDimensionKey).Int(channelCount);
        // Stimulus channels are all or nothing: a channelCount of 3 gives 3 + 3 channels with
        // stimulus and 0 + 3 without.
        keys.Word(kTableStimulusDimensionKey).Int(withStimulus != 0 ? channelCount : 0);
        AttributeList list = keys.List();
        CreateObject(library, kTableTypeId, table, &list);
        // The handle must really hold a Table before its block is read as TableData.
        if (table->typeId != kTableTypeId) RaiseError(kKroErrorBadArgument, context);
        AnswerArrays(table, stimulusArrays, responseArrays);
    });
}

int32_t LoadTableArrays(kroobject* library, kroobject* table, const char* fileName, int32_t* length,
                        int32_t* channelCount, uint8_t* withStimulus, float** stimulusArrays,
                        float** responseArrays) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        if (table == nullptr || fileName == nullptr)
            RaiseError(kKroErrorBadArgument, context, Refusal::kNoOutHandle);
        // The handle names the class, so a file holding another object is refused.
        kroobject loaded{};
        // Loading goes into a local handle, and the caller's handle is written only after
        // LoadObjectInto has returned.
        InitObject(library, &loaded, kTableTypeId);
        AttributeArguments keys;
        keys.Word(kFileNameKey).Text(fileName);
        keys.Word(kFileFormKey).Int(kFormBinary);
        AttributeList list = keys.List();
        LoadObjectInto(library, &loaded, &list);
        *table = loaded;
        const TableData* data = TableDataOf(table);
        if (data == nullptr) RaiseError(kKroErrorNoDataBlock, context);
        // Each of the three values is optional.
        if (length != nullptr) *length = data->arraylength;
        // The response side supplies the count, matching CreateTable, where channelCount is the
        // response dimension.
        if (channelCount != nullptr) *channelCount = data->responseDimension;
        if (withStimulus != nullptr) *withStimulus = data->stimulusDimension != 0 ? 1 : 0;
        // For a file with packed entries the length and counts above are still set, but the
        // addresses are all null.
        AnswerArrays(table, stimulusArrays, responseArrays);
    });
}

} // namespace kro::entry
