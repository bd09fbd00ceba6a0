// Array descriptors viewing the float data of a Table or Table4d in place, and the default ranges a
// table takes from its colour spaces.
#include "kro311/objects/arrays/object_arrays.h"

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/keys/attribute_list.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/namedcolors/named_colors.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"

namespace kro {

namespace {

// The view borrows the object's memory: ranges and channel arrays are pointed at, not copied, so
// writing through the view changes the object. The descriptor also points into the pointer table
// of this same ObjectArrays, so a copy of the struct still refers to the table of the one it was
// copied from. channels must be at most 5, the length of that table.
void FillView(ObjectArrays* arrays, int32_t channels, int32_t samples, float* minima, float* maxima,
              float* const* channelArrays) {
    ArrayDescriptor& d = arrays->descriptor;
    d.channels = channels;
    d.samples = samples;
    d.stride = 1;
    d.sampleType = kArrayFloat;
    d.minima = minima;
    d.maxima = maxima;
    for (int32_t c = 0; c < channels; ++c)
        arrays->pointers[c] = channelArrays[c];
    d.channelPointers = arrays->pointers;
    // Both links are cleared so that a chain left from an earlier use of the same ObjectArrays is
    // not followed.
    d.next = nullptr;
    d.previous = nullptr;
}

// Both ranges travel in one attribute list, each as key, count and pointer. The count is 5
// whatever the object's channel count, so both arrays must have five elements.
void SetRanges(kroobject* object, uint32_t minimaKey, uint32_t maximaKey, float* minima,
               float* maxima) {
    AttributeArguments arguments;
    arguments.Word(minimaKey).Int(5).Pointer(minima).Word(maximaKey).Int(5).Pointer(maxima);
    AttributeList list = arguments.List();
    SetObjectAttributes(object, &list);
}

} // namespace

void GetTableArrays(kroobject* table, ObjectArrays* arrays, bool stimulus) {
    // The tests run left to right: the flags are read as a Table's only once the class matches and
    // data is locked.
    if (table->typeId != kTableTypeId || table->lockedData == nullptr ||
        TableIsPacked(table->flags))
        RaiseError(kKroErrorBadArgument, table->context);
    TableData* data = TableDataOf(table);
    if (stimulus)
        FillView(arrays, data->stimulusDimension, data->arraylength, data->stimulusMinima,
                 data->stimulusMaxima, data->stimulusArrays);
    else
        FillView(arrays, data->responseDimension, data->arraylength, data->responseMinima,
                 data->responseMaxima, data->responseArrays);
}

void GetTable4dArrays(kroobject* table, ObjectArrays* arrays) {
    // The flags must equal kTable4dFloat exactly; one further flag bit is enough to raise the
    // error.
    if (table->typeId != kTable4dTypeId || table->lockedData == nullptr ||
        table->flags != kTable4dFloat)
        RaiseError(kKroErrorBadArgument, table->context);
    Table4dData* data = Table4dDataOf(table);
    FillView(arrays, data->responseDimension, data->arrayLength, data->responseMinima,
             data->responseMaxima, data->dataArrays);
}

void GetNamedColorsArrays(kroobject* object, ObjectArrays* arrays) {
    if (object->typeId != kNamedColorsClassId || object->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, object->context);
    NamedColorsData* data = NamedColorsDataOf(object);
    // The object's descriptor is taken over whole, with its own stride, sample type and channel
    // pointer table; arrays->pointers is not filled here, unlike in FillView.
    arrays->descriptor = data->values;
    arrays->descriptor.next = nullptr;
    arrays->descriptor.previous = nullptr;
}

void SetDefaultRanges(kroobject* object) {
    const bool table = object->typeId == kTableTypeId;
    // An object without locked data is skipped without an error, where the getters above raise
    // one.
    if ((!table && object->typeId != kTable4dTypeId && object->typeId != kNamedColorsClassId) ||
        object->lockedData == nullptr)
        return;
    // The three classes begin their data with the ColorInfo header.
    const ColorInfo& info = *static_cast<const ColorInfo*>(object->lockedData);
    const ColorSpaceCode response = info.responseCodes[kColorInfoSpaceCode];
    const ColorSpaceCode stimulus = info.stimulusCodes[kColorInfoSpaceCode];
    float minima[5];
    float maxima[5];
    // The two arrays serve both sides in turn, and responseRow records whether they now hold
    // response ranges.
    const bool responseRow = GetDefaultRanges(response, RangeSide::Response, minima, maxima);
    if (responseRow) {
        if (table)
            SetRanges(object, kTableResponseMinimaKey, kTableResponseMaximaKey, minima, maxima);
        else
            SetRanges(object, kTable4dResponseMinimaKey, kTable4dResponseMaximaKey, minima, maxima);
    }
    if (!table) return;
    // For these two stimulus spaces the arrays must still hold the response ranges, so no second
    // lookup may run before the set. If the response space had no default row, the stimulus ranges
    // stay unchanged too. Any other stimulus space overwrites the arrays, which is why the
    // response ranges are set first.
    const bool borrowsResponse =
        stimulus == color_space::kSRGB || stimulus == color_space::kLabPercent;
    if (borrowsResponse ? responseRow
                        : GetDefaultRanges(stimulus, RangeSide::TableStimulus, minima, maxima))
        SetRanges(object, kTableStimulusMinimaKey, kTableStimulusMaximaKey, minima, maxima);
}

} // namespace kro
