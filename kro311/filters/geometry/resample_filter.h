// The resampling kind (FilterType 6): a window of source lines slides down the image block by
// block and one line routine per sample type (nearest, bilinear, bicubic, kernel, bilevel)
// writes each output row. The state lives in its own memory block; its tables in another.
#ifndef KRO311_FILTERS_GEOMETRY_RESAMPLE_FILTER_H
#define KRO311_FILTERS_GEOMETRY_RESAMPLE_FILTER_H

#include <cstddef>
#include <cstdint>

#include "kro311/filters/filter_kinds.h"
#include "kro311/filters/kind_state.h"

namespace kro {

constexpr int32_t kResampleChannelLimit = 7;

struct ResampleState;

// One output row from the window (N line addresses, the top first; the bicubic ring for
// sample type 3) standing on `sourceRow`.
using ResampleLine = void (*)(ResampleState& state, uint8_t* const* window, int32_t sourceRow,
                              int32_t outputRow, uint8_t* out);

// Blocks: 0 the line buffers, 1 the tables.
struct ResampleState {
    KindBlocks blocks;
    int32_t sampleType;
    int32_t windowLines; // N
    int32_t inputHeight;
    int32_t linesConsumed;
    int32_t linesPrimed;
    int32_t windowRow;
    int32_t rowsProduced; // the next output row to write
    int32_t outputHeight; // rows of the whole output, as the forward geometry gives them
    float effective[4];   // source x, source y, target x, target y
    float ratio;          // target y / source y
    // The prepared image.
    int32_t inputWidth;  // W
    int32_t outputWidth; // Wout
    int32_t channels;
    int32_t bits;
    int32_t sampleBytes;
    int32_t pixelStride;
    int32_t offsets[kResampleChannelLimit];
    int32_t lineExtent; // bytes of one source line's pixels
    int32_t outLineBytes;
    // The window's copies of the lines it keeps between blocks (type 3: ring rows).
    int32_t lineBufferSize;
    uint8_t* lineBuffers[kFilterWindowLimit];
    int32_t ringOrder[4];
    // The sample type's tables, carved out of one block.
    uint8_t* tables;
    size_t tableBytes;
    // Types 2 and 5: column steps (bytes from the previous column's left pixel), left weights
    // in 1/64, and the two half rows with the source row each holds.
    int32_t* steps;
    uint8_t* weights;
    uint8_t* halves[2];
    int32_t halfRows[2];
    int32_t halfTop;
    // Type 3: the four taps and the source column per output column; the padded row.
    int16_t* taps[4];
    int32_t* columns;
    int32_t* padded;
    int32_t maxSample;
    // Type 4: the kernel's size and its weights in 1/256.
    int32_t kernelSize;
    int32_t kernelWeights[256];
    // Type 5.
    int32_t threshold;
    int32_t polarityFlag; // 1 when the input is additive
    uint8_t masks[8];
    ResampleLine line;
};

int32_t PrepareResampleFilter(FilterRecord* record, const ImageBufferDescriptor* image,
                              LibraryContext* context);
int32_t ApplyResampleFilter(FilterRecord* record, ImageBufferDescriptor* input,
                            ImageBufferDescriptor* output, LibraryContext* context);
void MapResampleFilterGeometry(FilterRecord* record, FilterBufferPair* pair, int32_t direction,
                               LibraryContext* context);
int32_t LockResampleFilter(kroobject* filter, LibraryContext* context);
// Release and unlock are those of every kind with its own state block.
inline constexpr auto& ReleaseResampleFilter = ReleaseKindFilter;
inline constexpr auto& UnlockResampleFilter = UnlockKindFilter;

// The sample types' set-ups (types 2-5): the table sizes, then, once the block is placed,
// the tables and the line routine. Set-ups answer -1 for images they cannot serve.
size_t ResampleTableBytes(const ResampleState& state);
void PlaceResampleTables(ResampleState& state);
int32_t SetUpResampleTables(ResampleState& state, const FilterRecord& record);
// Sample type 4 at 16 bits: weight(e) = trunc(0.499 + 256 e / S), S the sum of the elements
// (1 when its magnitude is below 0.001), whatever the kernel's own normalise flag says; the
// centre takes what the rounding left of 256.
struct ConvolutionData;
void NormalisedKernelWeights(const ConvolutionData& kernel, int32_t* weights);
// Sample type 3: one source line resampled horizontally into a ring row.
void BicubicHorizontalPass(ResampleState& state, const uint8_t* line, uint8_t* row);
void NearestResampleLine(ResampleState& state, uint8_t* const* window, int32_t sourceRow,
                         int32_t outputRow, uint8_t* out);

// Bicubic taps (cubic convolution, parameter -1) in 1/128 for a fraction f in 1/65536.
int32_t CubicWeightInner(int32_t d);
int32_t CubicWeightOuter(int32_t d);
void CubicTaps(int32_t f, int32_t taps[4]);

} // namespace kro

#endif
