// Entries of the interface that make, read and compose LUT sets.
#include <algorithm>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/entries.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/storage/color_info_block.h"
#include "kro311/objects/tables/table.h"
#include "kro311/transform/curves/curve_kinds.h"
#include "kro311/transform/luts/lut_set.h"

namespace kro::entry {

namespace {

// How many of a channel's nodes form a curve: up to the first node whose stimulus falls back.
int32_t AscendingLength(const float* stimulus, int32_t length) {
    for (int32_t i = 0; i + 1 < length; ++i)
        if (stimulus[i + 1] < stimulus[i] - 0.0001f) return i + 1;
    return length;
}

} // namespace

int32_t ConvertTableToLutSet(kroobject* library, kroobject* table, kroobject* lutSet) {
    return RunEntryOn(library, [&](LibraryContext* context) {
        if (table == nullptr || lutSet == nullptr || table->typeId != kTableTypeId ||
            table->lockedData == nullptr || TableIsPacked(table->flags))
            RaiseError(kKroErrorBadArgument, context, Refusal::kHandleNotTheClass);
        const TableData* data = TableDataOf(table);
        const int32_t channels = data->responseDimension;
        // Every curve needs its own stimulus nodes.
        if (channels < 1 || channels > kTableMaxChannels || data->stimulusDimension < channels)
            RaiseError(kKroErrorBadArgument, context);
        uint32_t kinds[kLutChannels] = {};
        int32_t counts[kLutChannels] = {};
        for (int32_t c = 0; c < channels; ++c) {
            kinds[c] = kCurveSpline;
            counts[c] = AscendingLength(data->stimulusArrays[c], data->arraylength);
        }
        const uint32_t space = channels == 1 ? color_space::kGray : color_space::kRGB;
        float** stimulus = nullptr;
        float** response = nullptr;
        const LutSetAddresses addresses{.stimulus = &stimulus, .response = &response};
        if (kro::CreateLutSet(library, lutSet, space, channels - 1, kinds, counts, addresses, "",
                              data->info.comment) != 0) {
            const int32_t code = ContextErrorCode(context);
            RaiseError(code != 0 ? code : kKroErrorNoMemory, context);
        }
        for (int32_t c = 0; c < channels; ++c) {
            std::copy_n(data->stimulusArrays[c], counts[c], stimulus[c]);
            std::copy_n(data->responseArrays[c], counts[c], response[c]);
        }
    });
}

int32_t CreateLutSet(kroobject* library, kroobject* lutSet, uint32_t colorSpace,
                     int32_t highestChannel, const uint32_t* kinds, const int32_t* nodeCounts,
                     int32_t** reservedWords, float*** stimulusArrays, float*** responseArrays,
                     uint8_t** changedFlags, const char* info, const char* comment) {
    const LutSetAddresses addresses{reservedWords, stimulusArrays, responseArrays, changedFlags};
    return RunService(library, [&] {
        return kro::CreateLutSet(library, lutSet, colorSpace, highestChannel, kinds, nodeCounts,
                                 addresses, info, comment);
    });
}

int32_t GetLutSetData(kroobject* transform, int32_t* firstLength, int32_t* highestChannel,
                      uint32_t* kinds, intptr_t* channelValues, int32_t** reservedWords,
                      float*** stimulusArrays, float*** responseArrays, uint8_t** changedFlags) {
    return RunEntryOn(transform, [&](LibraryContext* context) {
        TransformData* d = TransformDataOf(transform);
        if (d == nullptr || d->flavor != kFlavorLut)
            RaiseError(kKroErrorWrongClass, context, Refusal::kHandleNotTheClass);
        LutSet& lut = d->lut;
        int32_t first = 0;
        bool found = false;
        for (int32_t c = 0; c <= lut.highest && c < kLutChannels; ++c) {
            if (kinds != nullptr) kinds[c] = lut.kinds[c];
            intptr_t values[3] = {};
            kroobject& channel = lut.channels[c];
            if (lut.kinds[c] != kCurveIdentity && channel.typeId == kTableTypeId &&
                channel.lockedData != nullptr) {
                const TableData* data = TableDataOf(&channel);
                values[0] = data->arraylength;
                values[1] = reinterpret_cast<intptr_t>(data->stimulusArrays[0]);
                values[2] = reinterpret_cast<intptr_t>(data->responseArrays[0]);
                if (!found) first = data->arraylength;
                found = true;
            }
            if (channelValues != nullptr) std::copy_n(values, 3, channelValues + 3 * c);
        }
        if (firstLength != nullptr) *firstLength = first;
        if (highestChannel != nullptr) *highestChannel = lut.highest;
        if (reservedWords != nullptr) *reservedWords = lut.reserved;
        if (stimulusArrays != nullptr) *stimulusArrays = lut.stimulus;
        if (responseArrays != nullptr) *responseArrays = lut.response;
        if (changedFlags != nullptr) *changedFlags = lut.changed;
    });
}

int32_t ComposeLutSets(kroobject* library, kroobject* lutSetA, kroobject* lutSetB,
                       kroobject* result) {
    return RunService(library,
                      [&] { return kro::ComposeLutSets(library, lutSetA, lutSetB, result); });
}

} // namespace kro::entry
