// The fast table: the prepared form of a sampled colour link (a packed Table4d on a regular
// grid) that converts colours and image lines with integer arithmetic only. Kind 3 serves a
// 33 x 33 x 33 three-input grid, kinds 4 and 5 a 17^4 four-input grid (5: HexaChrome input).
// Working tables are built lazily by the first operation that needs them.
#ifndef KRO311_TRANSFORM_FASTTABLES_FAST_TABLE_H
#define KRO311_TRANSFORM_FASTTABLES_FAST_TABLE_H

#include <cstdint>

#include "kro311/core/image/color_space.h"
#include "kro311/kro311.h"
#include "kro311/objects/table4d/fast_table_source.h"
#include "kro311/transform/fasttables/fast_table4.h"

namespace kro {

constexpr int kFastTableMaxRows = 33;

struct FastTable;
struct FastTable3VectorSteps;
// The entry points of one kind (fast_table.cpp), chosen once when the table is created.
struct FastTableOperations;
// A kind-3 8-bit image kernel for one output layout: -1 when the output cannot take its samples.
using FastTable3Image8Kernel = int32_t (*)(const FastTable& table,
                                           const ImageBufferDescriptor& input,
                                           ImageBufferDescriptor& output);

struct FastTable {
    uint8_t kind; // 3, 4 or 5; 0 before creation
    uint8_t indexTablesBuilt;
    int32_t kernelChoice;                  // layout case of the last image call; -1 until one chose
    FastTable3Image8Kernel kernel8;        // the 8-bit kernel of kernelChoice, set with it
    const FastTableOperations* operations; // of the kind; null before creation
    ColorSpaceCode inputColorSpace;        // follows the input image between Lab and LabPercent
    ColorSpaceCode outputColorSpace;       // follows the output image between Lab and LabPercent
    int32_t stimulusDimension;
    int32_t responseDimension; // 5: the gamut-warning plane exists
    void* indexTableHandles[3];
    uint32_t* indexTables[3]; // kind 3: (v >> 3) x 33, (v >> 3) x 1089
    uint8_t holdsSourceCopy;
    FastTableSource sourceCopy;
    uint8_t nodeTablesBuilt;
    void* weightTableHandle;
    uint16_t* weightTable;
    uint8_t* nodeData;
    uint16_t* weightRows[kFastTableMaxRows]; // row w: w x j
    void* positionTableHandle;
    void* positionTables[4];     // kind 3: 256 u16 each, interval << 5 | fraction
    int32_t wideTablesBuiltBits; // input bits of the 16-bit tables, 0 when none
    uint8_t* wideNodeData;
    void* widePositionTableHandle;
    uint16_t* widePositionTables[3]; // per input axis: sample -> interval << 11 | fraction
    uint32_t inputMask;
    void* expansionTableHandle;
    uint16_t* expansionTable; // 257 i
    int32_t outputBits;
    void* sourceData;

    // Working forms of the tables above with the same values, laid out for the kernels.
    void* packedNodeHandle;
    uint64_t* packedNodes; // per node, planes 0..3 in 16-bit lanes
    uint32_t* byteNodes;   // per node, planes 0..3 in bytes 0..3; null for 9-bit responses
    void* axisStepHandle;
    uint64_t* axisSteps[3]; // per input byte: grid offset << 32 | fraction << 16 | axis offset
    // The same steps in the vector kernels' form, after them in their block: built with them
    // rather than for every band of rows an image call hands out.
    FastTable3VectorSteps* vectorSteps;
    ColorSpaceCode wideInputColorSpace;

    // Kinds 4 and 5 keep their tables in a record of their own.
    FastTable4 four;
};
constexpr int kFastTableSize = 680 + kFastTable4Size; // x86-64
static_assert(sizeof(FastTable) == kFastTableSize, "FastTable layout changed");

// 0, or -1 when the source has no shape served. A non-zero flag only records the source data.
int32_t CreateFastTable(const FastTableSource& source, int32_t flag, FastTable* table);
// 1 when a kind was freed, 0 for an unknown kind.
int32_t FreeFastTable(FastTable* table, LibraryContext* context);
void LockFastTable(FastTable* table, LibraryContext* context);
void UnlockFastTable(FastTable* table, LibraryContext* context);
// The channels an image through the table has on each side: those of its colour spaces (3 for
// RGB and Lab, 4 for CMYK, 6 for HexaChrome, 1 for Gray); the kernels read and write no others.
struct FastTableChannels {
    int32_t input;
    int32_t output;
};
FastTableChannels FastTableImageChannels(const FastTable& table);
// Bits of the input's first channel choose the path: 8 the 8-bit kernels, 9..16 the wide path;
// any other depth answers -1.
int32_t ApplyFastTableToImage(FastTable* table, LibraryContext* context,
                              ImageBufferDescriptor* input, ImageBufferDescriptor* output);
// Maps the target's 8-bit node planes in place through the table.
int32_t ApplyFastTableToTable4d(FastTable* table, LibraryContext* context, FastTableSource* target);
int32_t RenderFastTableGamutWarning(FastTable* table, LibraryContext* context,
                                    ImageBufferDescriptor* input, ImageBufferDescriptor* output,
                                    ImageBufferDescriptor* ramp, float threshold, float opacity,
                                    const uint8_t color[3], float low, float high, int32_t firstHue,
                                    int32_t secondHue);
int32_t ConvertColorThroughFastTable(FastTable* table, LibraryContext* context, const uint8_t in[4],
                                     uint8_t* out[4]);
int32_t GetGamutValueOfColor(FastTable* table, LibraryContext* context, const uint8_t in[3],
                             uint8_t* out);
// One pixel of `bits` significant bits per 16-bit word (8..16) through the table; the channel
// counts follow the table's colour spaces. Lab input words are taken offset-encoded.
int32_t TransformPixels16ThroughFastTable(FastTable* table, LibraryContext* context, int32_t bits,
                                          const uint16_t* in, uint16_t* out);

} // namespace kro

#endif
