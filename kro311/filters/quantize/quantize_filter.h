// FilterType 8: per-pixel conversions that change what a sample is: threshold to one bit,
// channel mix, depth reduction and conversion, ordered dither and error diffusion, channel
// selection, colour-cube indices and back, and an adaptive threshold. Its working state is a
// struct in the record's kind block; tables, error rows and saved rows are further blocks.
#ifndef KRO311_FILTERS_QUANTIZE_QUANTIZE_FILTER_H
#define KRO311_FILTERS_QUANTIZE_QUANTIZE_FILTER_H

#include <cstdint>

#include "kro311/filters/filter_kinds.h"
#include "kro311/filters/kind_state.h"

namespace kro {

int32_t PrepareQuantizationFilter(FilterRecord* record, const ImageBufferDescriptor* image,
                                  LibraryContext* context);
int32_t ApplyQuantizationFilter(FilterRecord* record, ImageBufferDescriptor* input,
                                ImageBufferDescriptor* output, LibraryContext* context);
void MapQuantizationFilterGeometry(FilterRecord* record, FilterBufferPair* pair, int32_t direction,
                                   LibraryContext* context);
int32_t ReleaseQuantizationFilter(FilterRecord* record, LibraryContext* context);
int32_t LockQuantizationFilter(kroobject* filter, LibraryContext* context);
int32_t UnlockQuantizationFilter(kroobject* filter, LibraryContext* context);

// Inside the quantiser's files.
namespace quantize {

constexpr int32_t kTableBlock = 0;  // lookup tables (types 3, 6, 8), the palette (9)
constexpr int32_t kRowsBlock = 1;   // error rows (5, 8 subtype 5), saved bins (10)
constexpr int32_t kWeightBlock = 2; // the error-share table (5)
constexpr int32_t kSavedRows = 8;   // type 10's ring of bin rows

struct State {
    KindBlocks blocks;
    int32_t type;
    int32_t bits;     // the input's bits per sample as prepared (type 6: the table's)
    int32_t width;    // region width as prepared
    int32_t height;   // full height (type 10)
    int32_t rowsSeen; // input rows consumed since prepare
    int32_t rowsOut;  // type 10: output rows written
    int32_t subtractive;
    int32_t matrixWidth, matrixHeight;
    uint8_t matrix[256];
    int32_t cubeBits[3];
    int32_t tableEntries; // type 8: entries per channel table
};

// A sample row's start for channel c of line y.
inline uint8_t* ChannelLine(const ImageBufferDescriptor& d, int32_t c, int32_t y) {
    if (d.planar != 0) return d.channel[c].data + int64_t(y) * d.channel[c].lineStride;
    return d.channel[0].data + int64_t(y) * d.channel[0].lineStride + d.channelOffset[c];
}
inline int32_t ChannelStride(const ImageBufferDescriptor& d, int32_t c) {
    return d.planar != 0 ? d.channel[c].pixelStride : d.channel[0].pixelStride;
}

// Types 8, 9 and 10 (quantize_index.cpp).
int32_t PrepareCubeIndex(FilterRecord* record, State& state, const ImageBufferDescriptor& image,
                         LibraryContext* context);
void ApplyCubeIndex(FilterRecord* record, State& state, const ImageBufferDescriptor& input,
                    const ImageBufferDescriptor& output, LibraryContext* context);
int32_t PreparePalette(FilterRecord* record, State& state, const ImageBufferDescriptor& image,
                       LibraryContext* context);
void ApplyPalette(State& state, const ImageBufferDescriptor& input,
                  const ImageBufferDescriptor& output);
int32_t PrepareAdaptiveThreshold(FilterRecord* record, State& state,
                                 const ImageBufferDescriptor& image, LibraryContext* context);
// Answers the rows written, or -1 when the output cannot take the rows that must leave.
int32_t ApplyAdaptiveThreshold(FilterRecord* record, State& state,
                               const ImageBufferDescriptor& input,
                               const ImageBufferDescriptor& output);

} // namespace quantize

} // namespace kro

#endif
