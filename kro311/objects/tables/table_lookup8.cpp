// The apply-to-image slot of Table: per-channel 8-bit lookups through the response tables.
#include "kro311/objects/arrays/image8_pixels.h"
#include "kro311/objects/tables/table.h"

namespace kro {

int32_t ApplyTableLookup8(kroobject* table, const ImageBufferDescriptor* source,
                          ImageBufferDescriptor* destination) {
    if (source == nullptr || destination == nullptr) return -1;
    const int channels = source->channelCount;
    if (channels != 1 && channels != 3) return -1;
    Image8Channels in;
    Image8Channels out;
    if (!ViewImage8Pair(*source, *destination, channels, &in, &out)) return -1;
    TableData* data = TableDataOf(table);
    // The lookups index byte tables of 256 entries: only an 8-bit table with enough response
    // tables (three, or the second one for a single channel) can serve.
    const int32_t needed = channels == 3 ? 3 : 2;
    if (!TableIsPacked(table->flags) || data->packedEntries == nullptr || data->arraylength < 256 ||
        data->responseDimension < needed)
        return -1;
    const int32_t s = data->stimulusDimension;
    if (channels == 3) {
        const uint8_t* lookup[3] = {TableByteChannel(data, s), TableByteChannel(data, s + 1),
                                    TableByteChannel(data, s + 2)};
        ForEachPixel8(in, out, 3, source->regionWidth, source->regionHeight,
                      [&lookup](const uint8_t* samplesIn, uint8_t* samplesOut) {
                          for (int c = 0; c < 3; ++c)
                              samplesOut[c] = lookup[c][samplesIn[c]];
                      });
    } else {
        const uint8_t* lookup = TableByteChannel(data, s + 1);
        ForEachPixel8(in, out, 1, source->regionWidth, source->regionHeight,
                      [lookup](const uint8_t* samplesIn, uint8_t* samplesOut) {
                          samplesOut[0] = lookup[samplesIn[0]];
                      });
    }
    return 0;
}

} // namespace kro
