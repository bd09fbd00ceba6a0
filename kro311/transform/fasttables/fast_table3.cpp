// The three-input fast table (kind 3): a 33 x 33 x 33 grid of 8-bit nodes, run over image lines and
// single colours by tetrahedral interpolation in integer arithmetic.
#include "kro311/transform/fasttables/fast_table3.h"

#include <cstring>
#include <memory>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/objects/curves/inverse_curve.h"
#include "kro311/transform/fasttables/fast_table3_image.h"
#include "kro311/transform/fasttables/fast_table3_kernel.h"
#include "kro311/transform/fasttables/fast_table3_vectors.h"
#include "kro311/transform/fasttables/fast_table_errors.h"
#include "kro311/transform/fasttables/fast_table_levels.h"

namespace kro {

using namespace color_space;

namespace {

// Axis 0 varies fastest in the grid, so the node at (i, j, k) has index i + 33 j + 1089 k; these
// strides turn an interval number into its share of that index.
constexpr uint32_t kAxisStride[3] = {1, fast3::kStride1, fast3::kStride2};
// The axis-step block: the portable kernel's steps, then room for their vector form aligned as
// it wants.
constexpr size_t kAxisStepEntries = 3 * 256;
// The extra bytes let DeriveNodePointers move forward to an aligned address wherever the steps
// end; an alignment of 32 would need at most 31 of them.
constexpr size_t kVectorStepRoom =
    sizeof(FastTable3VectorSteps) + alignof(FastTable3VectorSteps) - 1;
constexpr size_t kAxisStepBlockBytes = kAxisStepEntries * sizeof(uint64_t) + kVectorStepRoom;

// Tells the two storage forms apart: 9-bit words with weight rows of 512 and no byte nodes, or
// bytes with rows of 256. It reads the source copy, so InitFastTable3 must have run.
bool IsHexaResponse(const FastTable& table) {
    return table.sourceCopy.responseColorSpace == kHexaChrome;
}

} // namespace

// Axes are taken in order and the first refusal ends the loop, so after false the later axes have
// not been visited.
bool ForceFastTable3Levels(const FastTableSource& source) {
    for (int axis = 0; axis < 3; ++axis)
        if (!ForceAxisLevels(source.indexArrays[axis], kGrid3Nodes, 0)) return false;
    return true;
}

// Raises instead of answering, so callers must sit inside MinusOneOnRaise, as the entry points
// below do.
void RequireFastTable3Levels(const FastTableSource& source, LibraryContext* context) {
    if (!ForceFastTable3Levels(source)) RaiseError(kKroErrorBadArgument, context);
}

namespace {

// Builds the three position tables and their step forms for the input encoding recorded in the
// table. Axes 1 and 2 of a Lab table read offset-encoded a and b (or the other way round) through
// tables permuted by 0x80.
void FillPositions(FastTable* table) {
    const FastTableSource& source = table->sourceCopy;
    // FastTable3InputEncoding answers either the stimulus space or another Lab encoding, so a
    // difference here means both sides are Lab and only the a and b encoding differs.
    const bool switched = table->inputColorSpace != source.stimulusColorSpace;
    for (int axis = 0; axis < 3; ++axis) {
        auto* positions = static_cast<uint16_t*>(table->positionTables[axis]);
        uint16_t plain[256];
        InvertCurveTo10Bit(std::span<const int32_t>(source.indexArrays[axis], kGrid3Nodes), plain);
        // Permuting the table once spares the kernels a step per pixel: when switched, byte 0x00
        // takes the position of 0x80 and 0x80 that of 0x00. Axis 0 is never permuted.
        for (uint32_t v = 0; v < 256; ++v)
            positions[v] = plain[axis > 0 && switched ? v ^ kLabSwitch8 : v];
        for (uint32_t v = 0; v < 256; ++v)
            table->axisSteps[axis][v] = fast3::AxisStep(positions[v], kAxisStride[axis]);
    }
    // Must follow the loop, since the vector form is derived from the finished axis steps;
    // refilling both together keeps the portable and vector kernels in agreement.
    FillFastTable3VectorSteps(table->axisSteps, table->vectorSteps);
}

// Weights run from 0 to 32 inclusive, hence 33 rows. The largest product, 32 x 511 = 16352 for a
// 9-bit response, fits the 16-bit entries.
void FillWeightRows(FastTable* table) {
    const uint32_t length = IsHexaResponse(*table) ? 512 : 256;
    for (uint32_t w = 0; w < kFastTableMaxRows; ++w) {
        for (uint32_t j = 0; j < length; ++j)
            table->weightRows[w][j] = static_cast<uint16_t>(w * j);
    }
}

// Planes lie arrayLength bytes apart in both storage forms, while a node takes one byte or two.
// The word is copied out with memcpy, so the plane need not be aligned for 16-bit reads.
uint32_t NodeValue(const FastTable& table, int plane, uint32_t node) {
    const uint8_t* planeStart =
        table.nodeData + static_cast<size_t>(plane) * table.sourceCopy.arrayLength;
    if (!IsHexaResponse(table)) return planeStart[node];
    uint16_t word;
    std::memcpy(&word, planeStart + 2 * static_cast<size_t>(node), sizeof word);
    return word;
}

// Gathers the four planes of a node side by side so that one load fetches them all. A fifth,
// gamut-warning plane is not packed. The 16-bit lanes leave headroom for weighted sums, which a
// 9-bit plane needs up to 32 x 511.
void FillPackedNodes(FastTable* table) {
    for (uint32_t node = 0; node < kGrid3NodeCount; ++node) {
        uint64_t packed = 0;
        for (int plane = 0; plane < 4; ++plane)
            packed |= uint64_t{NodeValue(*table, plane, node)} << (16 * plane);
        table->packedNodes[node] = packed;
        // Plane values 10, 20, 30 and 40 become 0x281E140A. Nine-bit values would run into the
        // neighbouring byte, which is why HexaChrome tables have no byte form.
        if (table->byteNodes != nullptr) {
            uint32_t bytes = 0;
            for (int plane = 0; plane < 4; ++plane)
                bytes |= NodeValue(*table, plane, node) << (8 * plane);
            table->byteNodes[node] = bytes;
        }
    }
}

// Takes the pointers afresh from the handles and leaves the contents alone, so it serves both a
// new build and a later lock.
void DeriveIndexPointers(FastTable* table, LibraryContext* context) {
    for (int k = 0; k < 2; ++k)
        table->indexTables[k] =
            static_cast<uint32_t*>(LockMemory(table->indexTableHandles[k], context));
}

// Cuts the four locked blocks into their parts without writing to them. The row length and offsets
// must match the sizes BuildNodeTables allocates, or the parts overlap or run past the end.
void DeriveNodePointers(FastTable* table, LibraryContext* context) {
    const size_t length = IsHexaResponse(*table) ? 512 : 256;
    table->weightTable = static_cast<uint16_t*>(LockMemory(table->weightTableHandle, context));
    for (size_t w = 0; w < kFastTableMaxRows; ++w)
        table->weightRows[w] = table->weightTable + w * length;
    auto* positions = static_cast<uint16_t*>(LockMemory(table->positionTableHandle, context));
    for (int axis = 0; axis < 3; ++axis)
        table->positionTables[axis] = positions + 256 * axis;
    table->positionTables[3] = nullptr;
    table->packedNodes = static_cast<uint64_t*>(LockMemory(table->packedNodeHandle, context));
    // The byte form follows the packed form in the same block.
    table->byteNodes = IsHexaResponse(*table)
                           ? nullptr
                           : reinterpret_cast<uint32_t*>(table->packedNodes + kGrid3NodeCount);
    auto* steps = static_cast<uint64_t*>(LockMemory(table->axisStepHandle, context));
    for (int axis = 0; axis < 3; ++axis)
        table->axisSteps[axis] = steps + 256 * axis;
    // std::align advances past the 768 portable steps to the first suitable address. The slack
    // counted in kVectorStepRoom guarantees that the structure still fits there.
    void* vectorPlace = steps + kAxisStepEntries;
    size_t room = kVectorStepRoom;
    table->vectorSteps = static_cast<FastTable3VectorSteps*>(std::align(
        alignof(FastTable3VectorSteps), sizeof(FastTable3VectorSteps), vectorPlace, room));
}

// Leaves nodeTablesBuilt to the callers, and leaves nodeData alone because those bytes belong to
// the source Table4d.
void FreeNodeTables(FastTable* table, LibraryContext* context) {
    FreeBlock(table->weightTableHandle, context);
    FreeBlock(table->positionTableHandle, context);
    FreeBlock(table->packedNodeHandle, context);
    FreeBlock(table->axisStepHandle, context);
}

// Answers the interleaved case only; ChooseFastTable3Kernel moves it to the planar one. Gray and
// other spaces come back unset so that the caller can decide by other means.
int32_t KernelForSpace(ColorSpaceCode space) {
    switch (space) {
    case kCMYK:
        return kKernel4Interleaved;
    case kRGB:
    case kLab:
    case kLabPercent:
        return kKernel3Interleaved;
    case kHexaChrome:
        return kKernelHexaInterleaved;
    default:
        return kKernelUnset;
    }
}

int32_t KernelForChannelCount(int32_t channels) {
    switch (channels) {
    case 3:
        return kKernel3Interleaved;
    case 4:
        return kKernel4Interleaved;
    case 6:
        return kKernelHexaInterleaved;
    default:
        return kKernelUnset;
    }
}

} // namespace

// Lab and LabPercent may stand in for each other; any other pairing falls back to the table's own
// space. A Lab table with a LabPercent image gives LabPercent, an RGB table with a Lab image gives
// RGB. A mismatch is not refused here.
ColorSpaceCode FastTable3InputEncoding(const FastTable& table, ColorSpaceCode inputSpace) {
    const ColorSpaceCode stimulus = table.sourceCopy.stimulusColorSpace;
    return IsLabEncoding(stimulus) && IsLabEncoding(inputSpace) ? inputSpace : stimulus;
}

ColorSpaceCode FastTable3OutputEncoding(const FastTable& table, ColorSpaceCode outputSpace) {
    const ColorSpaceCode response = table.sourceCopy.responseColorSpace;
    return IsLabEncoding(response) && IsLabEncoding(outputSpace) ? outputSpace : response;
}

// Checks shape and storage only. The values of the node levels are left to RequireFastTable3Levels
// when the node tables are built.
bool IsFastTable3Source(const FastTableSource& source) {
    if (source.stimulusDimension != 3) return false;
    if (source.responseDimension != 4 && source.responseDimension != 5) return false;
    for (int axis = 0; axis < 3; ++axis) {
        if (source.stimuliNumbers[axis] != kGrid3Nodes || source.indexArrays[axis] == nullptr)
            return false;
    }
    // The fourth axis is not an input of this kind, so its count may be 1 or repeat the grid size.
    if (source.stimuliNumbers[3] != 1 && source.stimuliNumbers[3] != kGrid3Nodes) return false;
    // The kernels read the planes as packed bytes, or as 9-bit words for a HexaChrome response.
    const bool hexa = source.responseColorSpace == kHexaChrome;
    const int32_t mode = hexa ? kStorageNineBitWords : kStorageBytes;
    // A plane needs 35937 bytes, or 71874 as words. A larger arrayLength is accepted because
    // NodeValue steps from plane to plane by arrayLength.
    const int64_t planeBytes = int64_t{kGrid3NodeCount} * (hexa ? 2 : 1);
    return source.storageMode == mode && source.arrayLength >= planeBytes &&
           source.nodeData != nullptr;
}

// Builds nothing: cleared flags make the first operation build what it needs. The copy keeps
// pointers to the source's nodes and levels, which must outlive the table. Block handles are not
// touched, and the builders hand them to FreeBlock first, so they must not hold garbage on entry.
int32_t InitFastTable3(FastTable* table, LibraryContext*, const FastTableSource& source) {
    table->indexTablesBuilt = 0;
    table->nodeTablesBuilt = 0;
    table->wideTablesBuiltBits = 0;
    SetFastTable3Kernel(table, kKernelUnset);
    table->sourceCopy = source;
    table->holdsSourceCopy = 1;
    return 0;
}

// Changes nothing in the table, so callers can refuse an output before building. The output's
// colour space decides first and its channel count last.
int32_t ChooseFastTable3Kernel(const FastTable& table, const ImageBufferDescriptor& output) {
    int32_t choice = KernelForSpace(output.colorSpace);
    if (choice == kKernelUnset) {
        // A single gray plane names no layout of its own, so it takes that of the table's
        // response: gray output of a CMYK table gets the four-channel case.
        choice = output.colorSpace == kGray || output.colorSpace == kBW
                     ? KernelForSpace(table.sourceCopy.responseColorSpace)
                     : KernelForChannelCount(output.channelCount);
    }
    if (choice == kKernelUnset) return kKernelUnset;
    // HexaChrome tables hold 9-bit words: only the HexaChrome kernels read them, and those
    // kernels read nothing else.
    if ((choice == kKernelHexaInterleaved) != IsHexaResponse(table)) return kKernelUnset;
    // Planar cases follow the enum's spacing: 0 becomes 2, 1 becomes 3, and 8 becomes 9.
    if (output.planar != 0) choice += choice == kKernelHexaInterleaved ? 1 : 2;
    return choice;
}

namespace {

// Index tables, dimensions and encodings; the kernel choice is made per call by the caller.
void BuildIndexTables(FastTable* table, LibraryContext* context,
                      const ImageBufferDescriptor& output) {
    // Cleared first and set again at the very end, so a raise in between leaves the tables marked
    // as not built.
    table->indexTablesBuilt = 0;
    const FastTableSource& source = table->sourceCopy;
    // The input encoding names the positions: it changes only with them.
    if (table->nodeTablesBuilt == 0) table->inputColorSpace = source.stimulusColorSpace;
    table->outputColorSpace = FastTable3OutputEncoding(*table, output.colorSpace);
    table->stimulusDimension = source.stimulusDimension;
    table->responseDimension = source.responseDimension;

    FreeBlock(table->indexTableHandles[0], context);
    FreeBlock(table->indexTableHandles[1], context);
    // Both allocations succeed before either handle is stored in the table, so a raise in the
    // second stores neither.
    OwnedBlock first(256 * sizeof(uint32_t), context);
    OwnedBlock second(256 * sizeof(uint32_t), context);
    table->indexTableHandles[0] = first.Release();
    table->indexTableHandles[1] = second.Release();
    DeriveIndexPointers(table, context);
    for (uint32_t v = 0; v < 256; ++v) {
        // For v = 100 the interval is 100 >> 3 = 12, giving 12 x 33 = 396 here and 12 x 1089 =
        // 13068 in the second table.
        table->indexTables[0][v] = (v >> 3) * fast3::kStride1;
        table->indexTables[1][v] = (v >> 3) * fast3::kStride2;
    }
    table->indexTablesBuilt = 1;
}

// Position, weight and packed node tables; -1 without a source copy.
int32_t BuildNodeTables(FastTable* table, LibraryContext* context,
                        const ImageBufferDescriptor* input) {
    table->nodeTablesBuilt = 0;
    if (table->holdsSourceCopy == 0) return -1;
    const FastTableSource& source = table->sourceCopy;
    // Comes before the old blocks are freed, so bad levels raise with those blocks still in place,
    // though already marked as not built.
    RequireFastTable3Levels(source, context);
    FreeNodeTables(table, context);
    const size_t rowLength = IsHexaResponse(*table) ? 512 : 256;
    OwnedBlock weights(kFastTableMaxRows * rowLength * sizeof(uint16_t), context);
    OwnedBlock positions(3 * 256 * sizeof(uint16_t), context);
    // One block for both node forms, 8 + 4 bytes for each of 35937 nodes; DeriveNodePointers
    // places the byte form after the packed one.
    OwnedBlock packedNodes(kGrid3NodeCount * (sizeof(uint64_t) + sizeof(uint32_t)), context);
    OwnedBlock axisSteps(kAxisStepBlockBytes, context);
    table->weightTableHandle = weights.Release();
    table->positionTableHandle = positions.Release();
    table->packedNodeHandle = packedNodes.Release();
    table->axisStepHandle = axisSteps.Release();
    // Borrowed from the source, and needed before FillPackedNodes, which reads every node through
    // it.
    table->nodeData = source.nodeData;
    DeriveNodePointers(table, context);
    // Must be settled before FillPositions, which compares it with the stimulus space to decide on
    // the permutation. Without an input image the table's own encoding is used.
    table->inputColorSpace = FastTable3InputEncoding(
        *table, input != nullptr ? input->colorSpace : source.stimulusColorSpace);
    FillPositions(table);
    FillWeightRows(table);
    FillPackedNodes(table);
    table->nodeTablesBuilt = 1;
    return 0;
}

// The cheaper path when only the Lab encoding changed: packed nodes do not depend on it and are
// kept. If no node tables exist yet, it does the full build instead.
int32_t RebuildPositions(FastTable* table, LibraryContext* context,
                         const ImageBufferDescriptor* input, const ImageBufferDescriptor* output) {
    if (table->nodeTablesBuilt == 0) return BuildNodeTables(table, context, input);
    if (output != nullptr)
        table->outputColorSpace = FastTable3OutputEncoding(*table, output->colorSpace);
    RequireFastTable3Levels(table->sourceCopy, context);
    if (input != nullptr) {
        const ColorSpaceCode wanted = FastTable3InputEncoding(*table, input->colorSpace);
        if (wanted != table->inputColorSpace) {
            table->inputColorSpace = wanted;
            FillPositions(table);
        }
    }
    FillWeightRows(table);
    return 0;
}

} // namespace

// Clearing the flag before the checks means that even a refused call makes the next
// EnsureFastTable3Tables rebuild the index tables. Node tables are left as they are.
int32_t PrepareFastTable3(FastTable* table, LibraryContext* context,
                          const ImageBufferDescriptor* input, const ImageBufferDescriptor* output) {
    table->indexTablesBuilt = 0;
    if (!InterleavedInputServed(input) || output == nullptr) return -1;
    const int32_t choice = ChooseFastTable3Kernel(*table, *output);
    if (choice == kKernelUnset) return -1;
    SetFastTable3Kernel(table, choice);
    return MinusOneOnRaise(context, [&] {
        BuildIndexTables(table, context, *output);
        return 0;
    });
}

// Rebuilds even when the node tables are already there; EnsureFastTable3Tables is the form that
// builds only what is lacking.
int32_t BuildFastTable3Tables(FastTable* table, LibraryContext* context,
                              const ImageBufferDescriptor* input, const ImageBufferDescriptor*) {
    return MinusOneOnRaise(context, [&] { return BuildNodeTables(table, context, input); });
}

int32_t RebuildFastTable3Positions(FastTable* table, LibraryContext* context,
                                   const ImageBufferDescriptor* input,
                                   const ImageBufferDescriptor* output) {
    return MinusOneOnRaise(context,
                           [&] { return RebuildPositions(table, context, input, output); });
}

// Reads both descriptors without a null test and may raise, so callers must pass real ones and
// wrap the call in MinusOneOnRaise.
int32_t EnsureFastTable3Tables(FastTable* table, LibraryContext* context,
                               const ImageBufferDescriptor* input,
                               const ImageBufferDescriptor* output) {
    if (table->indexTablesBuilt == 0) {
        BuildIndexTables(table, context, *output);
    } else {
        // The output encoding can change from image to image without any table changing, so it is
        // refreshed on each call.
        table->outputColorSpace = FastTable3OutputEncoding(*table, output->colorSpace);
    }
    if (table->nodeTablesBuilt == 0) return BuildNodeTables(table, context, input);
    if (FastTable3InputEncoding(*table, input->colorSpace) != table->inputColorSpace)
        return RebuildPositions(table, context, input, output);
    return 0;
}

// The built flags say which handles hold tables, so a table that is only partly built can be
// locked too.
void LockFastTable3(FastTable* table, LibraryContext* context) {
    if (table->indexTablesBuilt != 0) DeriveIndexPointers(table, context);
    if (table->nodeTablesBuilt != 0) DeriveNodePointers(table, context);
    LockFastTable3Wide(table, context);
}

void UnlockFastTable3(FastTable* table, LibraryContext* context) {
    if (table->indexTablesBuilt != 0) {
        for (int k = 0; k < 2; ++k)
            UnlockMemory(table->indexTableHandles[k], context);
    }
    if (table->nodeTablesBuilt != 0) {
        UnlockMemory(table->weightTableHandle, context);
        UnlockMemory(table->positionTableHandle, context);
        UnlockMemory(table->packedNodeHandle, context);
        UnlockMemory(table->axisStepHandle, context);
    }
    UnlockFastTable3Wide(table, context);
}

// Unlocking comes first because it reads the built flags that are cleared below. Afterwards
// BuildNodeTables answers -1 until InitFastTable3 records a source again.
void FreeFastTable3(FastTable* table, LibraryContext* context) {
    UnlockFastTable3(table, context);
    FreeBlock(table->indexTableHandles[0], context);
    FreeBlock(table->indexTableHandles[1], context);
    table->indexTables[0] = table->indexTables[1] = nullptr;
    FreeNodeTables(table, context);
    FreeFastTable3Wide(table, context);
    table->indexTablesBuilt = 0;
    table->nodeTablesBuilt = 0;
    table->wideTablesBuiltBits = 0;
    // The copy is a view: the source Table4d stays with its owner.
    table->holdsSourceCopy = 0;
}

// The refusals come before any change, so an image that is not served leaves the table and its
// kernel as they were. Only the first channel's depth is examined.
int32_t PrepareFastTable3Image8(FastTable* table, LibraryContext* context,
                                const ImageBufferDescriptor* input, ImageBufferDescriptor* output) {
    if (!InterleavedInputServed(input) || output == nullptr || input->channel[0].bits != 8)
        return -1;
    const int32_t choice = ChooseFastTable3Kernel(*table, *output);
    if (choice == kKernelUnset) return -1;
    return MinusOneOnRaise(context, [&] {
        // BuildNodeTables can answer -1 without raising when there is no source copy, so the
        // result is tested as well. The kernel is set only after success.
        if (EnsureFastTable3Tables(table, context, input, output) < 0) return -1;
        SetFastTable3Kernel(table, choice);
        return 0;
    });
}

int32_t ApplyFastTable3ToImage8(FastTable* table, LibraryContext* context,
                                const ImageBufferDescriptor* input, ImageBufferDescriptor* output) {
    const int32_t prepared = PrepareFastTable3Image8(table, context, input, output);
    return prepared != 0 ? prepared : RunFastTable3Kernel8(*table, *input, *output);
}

int32_t ConvertColorThroughFastTable3(FastTable* table, LibraryContext* context, uint8_t c0,
                                      uint8_t c1, uint8_t c2, uint8_t* const out[4]) {
    // A 9-bit value would lose its top bit in the byte outputs, so the refusal comes before any
    // table is built.
    if (IsHexaResponse(*table)) return -1;
    ImageBufferDescriptor input{};
    ImageBufferDescriptor output{};
    // These descriptors carry no pixels; they only tell EnsureFastTable3Tables to use the table's
    // own spaces. If the last image used the other Lab encoding, this switches the positions back.
    DescribeOnePixel(&input, table->sourceCopy.stimulusColorSpace, 3, nullptr);
    DescribeOnePixel(&output, table->sourceCopy.responseColorSpace, 4, nullptr);
    if (MinusOneOnRaise(
            context, [&] { return EnsureFastTable3Tables(table, context, &input, &output); }) < 0)
        return -1;
    LockFastTable3(table, context);
    // One blend yields all four planes, each as a weighted sum in its own lane.
    const uint64_t sum =
        fast3::Blend(table->packedNodes, fast3::Locate8(table->axisSteps, c0, c1, c2));
    const uint32_t abSwitch =
        table->outputColorSpace != table->sourceCopy.responseColorSpace ? kLabSwitch8 : 0;
    for (int plane = 0; plane < 4; ++plane) {
        // The four weights add up to 32, so shifting by 5 restores the byte range: four nodes of
        // 200 sum to 6400, and 6400 >> 5 is 200.
        uint32_t value = fast3::Lane(sum, plane) >> 5;
        if (plane == 1 || plane == 2) value ^= abSwitch;
        if (out[plane] != nullptr) *out[plane] = static_cast<uint8_t>(value);
    }
    UnlockFastTable3(table, context);
    return 0;
}

} // namespace kro
