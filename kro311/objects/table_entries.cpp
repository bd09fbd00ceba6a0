// Entries of the interface that make Table objects directly.
#include "kro311/core/runtime/attribute_list.h"
#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/table.h"
#include "kro311/objects/table_keys.h"

namespace kro::entry {

// Makes a Table of the given length and hands its channel pointers to the caller. The arguments
// are turned into an attribute list for CreateObject, and the pointers are then read from the
// finished block. A withStimulus of 0 gives no stimulus channels; otherwise there are as many as
// response channels.
int32_t CreateTable(kroobject* library, kroobject* table, int32_t length, int32_t channelCount,
                    uint8_t withStimulus, float** stimulusArrays, float** responseArrays) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        if (table == nullptr || channelCount < 0 || channelCount > kTableMaxChannels || length < 0)
            RaiseError(kKroErrorBadArgument, context);
        AttributeArguments keys;
        keys.Word(kTableArraylengthKey).Int(length);
        keys.Word(kTableResponseDimensionKey).Int(channelCount);
        keys.Word(kTableStimulusDimensionKey).Int(withStimulus != 0 ? channelCount : 0);
        AttributeList list = keys.List();
        CreateObject(library, kTableTypeId, table, &list);
        if (table->typeId != kTableTypeId) RaiseError(kKroErrorBadArgument, context);
        TableData* data = TableDataOf(table);
        // Runs over kTableMaxChannels whatever channelCount is, so a pointer array that is passed
        // needs room for that many, even for a table of one channel. Either array may be null.
        for (int c = 0; c < kTableMaxChannels; ++c) {
            if (stimulusArrays != nullptr) stimulusArrays[c] = data->stimulusArrays[c];
            if (responseArrays != nullptr) responseArrays[c] = data->responseArrays[c];
        }
    });
}

} // namespace kro::entry
