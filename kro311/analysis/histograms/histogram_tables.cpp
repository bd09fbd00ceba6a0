// The plain histogram Table: created for an image's layout, filled from its samples, and asked
// for clip levels.
#include "kro311/analysis/histograms/histogram_tables.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kro311/analysis/histograms/histogram2.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"

namespace kro {

namespace {

constexpr int32_t kTableMaxImageChannels = 4;

// Bounds the channel count and the depth before anything is sized from them. Only the first
// channel's depth is read, and it stands for all channels.
bool HistogramTableLayoutFits(const ImageBufferDescriptor& image) {
    return image.channelCount >= 1 && image.channelCount <= kTableMaxImageChannels &&
           image.channel[0].bits >= 1 && image.channel[0].bits <= kHistogramMaxBits;
}

template <class Sample>
void CountHistogramTableSamples(const ImageBufferDescriptor& image, uint32_t mask, int32_t entries,
                                std::vector<uint32_t>& counters) {
    for (int32_t k = 0; k < image.channelCount; ++k) {
        const ImageChannel& record = image.planar != 0 ? image.channel[k] : image.channel[0];
        int64_t offset = image.planar != 0 ? 0 : image.channelOffset[k];
        // A pixel stride of zero or less is read as samples lying next to each other.
        int64_t step = record.pixelStride > 0 ? record.pixelStride : int64_t(sizeof(Sample));
        int64_t line = record.lineStride;
        uint32_t* counts = counters.data() + size_t(k) * size_t(entries);
        for (int32_t y = 0; y < image.regionHeight; ++y) {
            const uint8_t* row = record.data + offset + int64_t(y) * line;
            for (int32_t x = 0; x < image.regionWidth; ++x) {
                Sample v;
                // Copied bytewise because a row may start at an address that is not aligned for a
                // 16-bit sample.
                std::memcpy(&v, row + int64_t(x) * step, sizeof v);
                // The mask keeps the index inside this channel's row of counters: with 1024
                // entries, a stored 4095 counts as 1023.
                ++counts[v & mask];
            }
        }
    }
}

} // namespace

// Makes a table with one stimulus array per image channel and one entry per possible sample value,
// 256 at 8 bits. It returns 0 on success; failures are raised, not returned.
int32_t CreateHistogramTable(kroobject* library, const ImageBufferDescriptor* image,
                             kroobject* table) {
    LibraryContext* context = library != nullptr ? library->context : nullptr;
    if (image == nullptr || table == nullptr) RaiseError(kKroErrorBadArgument, context);
    if (!HistogramTableLayoutFits(*image)) RaiseError(kKroErrorWrongClass, context);
    InitObject(library, table, 0);
    // The 15 equals the number of arguments after it: library, type, table and six key-value
    // pairs. Adding or removing a pair changes it by two.
    CreateObjectKeys(15, library, kTableTypeId, table, kTableStimulusDimensionKey,
                     image->channelCount, kTableResponseDimensionKey, 0, kTableArraylengthKey,
                     int32_t(1) << image->channel[0].bits, kKroKeyObjectVersion, "1.3",
                     kKroKeyCreator, "ZEV", kKroKeyGeneralName, "Histogram");
    // A creation that failed shows in the type id, so it is tested before the table's data is
    // touched.
    if (table->typeId != kTableTypeId) RaiseError(kKroErrorNoMemory, context);
    TableData* data = TableDataOf(table);
    // Accumulation adds to these arrays, so they have to start at zero.
    for (int32_t k = 0; k < data->stimulusDimension; ++k)
        std::fill_n(data->stimulusArrays[k], data->arraylength, 0.0f);
    return 0;
}

void AccumulateHistogramTable(const ImageBufferDescriptor* image, kroobject* table) {
    LibraryContext* context = table != nullptr ? table->context : nullptr;
    if (image == nullptr || table == nullptr || table->typeId != kTableTypeId ||
        table->lockedData == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    TableData* data = TableDataOf(table);
    // The counters are sized by the table; the image must have the table's channels and a
    // depth whose values the table holds.
    const int32_t entries = data->arraylength;
    // The image may have fewer channels than the table, whose further arrays then stay unchanged,
    // but the depth must match exactly: a table of 256 entries takes 8-bit images only.
    if (!HistogramTableLayoutFits(*image) || image->channelCount > data->stimulusDimension ||
        entries != (int32_t(1) << image->channel[0].bits) || data->stimulusArrays[0] == nullptr)
        RaiseError(kKroErrorWrongClass, context);
    // Interleaved channels all read through the first record, so only planar images need a data
    // pointer in each.
    for (int32_t k = 0; k < (image->planar != 0 ? image->channelCount : 1); ++k)
        if (image->channel[k].data == nullptr) RaiseError(kKroErrorBadArgument, context);
    // Counts are kept as integers and added to the floats once at the end. A float raised by 1 at
    // a time stops growing at 16777216, which a large even area could reach.
    std::vector<uint32_t> counters(size_t(image->channelCount) * size_t(entries), 0u);
    // The check above made `entries` a power of two, so entries - 1 has all the depth's bits set:
    // 255 for 256 entries.
    const auto mask = uint32_t(entries - 1);
    if (image->channel[0].bits <= 8)
        CountHistogramTableSamples<uint8_t>(*image, mask, entries, counters);
    else
        CountHistogramTableSamples<uint16_t>(*image, mask, entries, counters);
    // Adds to what is there, so calls for several images build up one common histogram.
    for (int32_t k = 0; k < image->channelCount; ++k)
        for (int32_t i = 0; i < entries; ++i)
            data->stimulusArrays[k][i] += float(counters[size_t(k) * size_t(entries) + size_t(i)]);
}

// Clips the same percentage at both ends. `low` and `high` each need one element per stimulus
// array, and as the table has one entry for each sample value, the levels found are sample values
// already and need no map.
void ComputeTableClipLevels(kroobject* table, float percent, int32_t* low, int32_t* high) {
    LibraryContext* context = table != nullptr ? table->context : nullptr;
    if (table == nullptr || table->typeId != kTableTypeId || table->lockedData == nullptr ||
        low == nullptr || high == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    TableData* data = TableDataOf(table);
    if (data->stimulusArrays[0] == nullptr) RaiseError(kKroErrorWrongClass, context);
    ClipLevelsOfArrays(data->stimulusArrays, data->stimulusDimension, data->arraylength, percent,
                       percent, low, high);
}

} // namespace kro
