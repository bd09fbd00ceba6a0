// The four-input fast table (kinds 4 and 5).
#include "kro311/transform/fasttables/fast_table4.h"

#include <span>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/objects/curves/inverse_curve.h"
#include "kro311/transform/fasttables/fast_table_levels.h"

namespace kro {

namespace {

using namespace color_space;

// Builds and manages the lookup tables for a four-input interpolation over a grid of 17 nodes per
// axis. InitFastTable4 takes the source and sets the kind, a prepare function picks the kernel for
// an image pair and builds the index tables once, and BuildFastTable4Tables turns the axis levels
// and node planes into the blocks the kernels read. All state sits in the FastTable4: handles own
// the blocks, and the pointers beside them are derived from the locked handles. Lock, unlock and
// free act only on the groups whose built flag or wide bit count is set.
constexpr size_t kIndexTableEntries = 256;
constexpr size_t kPlainPositionEntries = 256;
constexpr size_t kKind4PositionBytes = 4 * kPlainPositionEntries;                 // 1024
constexpr size_t kKind5PositionBytes = 2 * kFast4HexaDifferenceEntries + 2 * 256; // 1534
// Powers of 17, the node distance along the second, third and fourth axis; the first axis moves by
// 1 and needs no index table.
constexpr std::array<int32_t, 3> kIndexStrides = {17, 289, 4913};
constexpr std::array<int32_t, 4> kIndexStrides4 = {1, 17, 289, 4913};

bool RespondsHexaChrome(const FastTable4& table) {
    return table.source.responseColorSpace == kHexaChrome;
}

// Entries per weight row: node values of a HexaChrome response run to 511.
size_t WeightRowEntries(const FastTable4& table) {
    // The entry count is also the distance between rows in the weight block, so filling and
    // address derivation must both take it from here.
    return RespondsHexaChrome(table) ? 512 : 256;
}

std::array<size_t, 4> PositionOffsets(const FastTable4& table) {
    // Kind 5 has two difference axes of 511 entries, for -255 to 255, then two of 256: 511 + 511 =
    // 1022, and 1022 + 256 = 1278. The fourth axis ends at the block's size, 1534.
    if (table.kind == 5) return {0, 511, 1022, 1278};
    return {0, 256, 512, 768};
}

bool KernelReadsWordPlanes(int32_t choice) {
    return choice == kSimplex4Hexa || choice == kSimplex4HexaPlanar ||
           choice == kSimplex4HexaHexa || choice == kSimplex4HexaHexaPlanar;
}

void CheckInputImage(const ImageBufferDescriptor& input, int32_t minimumChannels, int32_t code,
                     LibraryContext* context) {
    // The bit depth is read from the first channel alone and stands for the whole image.
    const int32_t bits = input.channel[0].bits;
    if (input.planar != 0 || input.channelCount < minimumChannels || bits < 8 || bits > 16)
        RaiseError(code, context);
}

// The planar variant of each choice follows it in the kernel numbering.
int32_t Planar(int32_t interleaved, const ImageBufferDescriptor& output) {
    if (output.planar == 0) return interleaved;
    // The numbering decides the step: below kSimplex4Hexa the planar form lies two above its
    // interleaved form, from there on one above. Reordering the kernel numbers without changing
    // this line would select a wrong kernel.
    return interleaved < kSimplex4Hexa ? interleaved + 2 : interleaved + 1;
}

size_t KernelTableBytes(const FastTable4& table) {
    const size_t nodeBytes = RespondsHexaChrome(table) ? sizeof(uint64_t) : sizeof(uint32_t);
    // One block holds the four step tables first and the packed nodes after them. FillKernelTables
    // and DeriveNodeTableAddresses assume the same layout, so all three must change together.
    return 4 * kFast4AxisStepEntries * sizeof(uint32_t) + size_t{kFast4PlaneEntries} * nodeBytes;
}

// The row and axis addresses inside the locked weight, position and kernel-table blocks.
void DeriveNodeTableAddresses(FastTable4& table, const void* weights, const void* positions,
                              void* kernelTables) {
    for (size_t w = 0; w < table.weightRows.size(); ++w)
        table.weightRows[w] = static_cast<const uint16_t*>(weights) + w * WeightRowEntries(table);
    const std::array<size_t, 4> offsets = PositionOffsets(table);
    for (size_t axis = 0; axis < 4; ++axis)
        table.positions[axis] = static_cast<const uint8_t*>(positions) + offsets[axis];
    auto* steps = static_cast<uint32_t*>(kernelTables);
    for (size_t axis = 0; axis < 4; ++axis)
        table.axisSteps[axis] = steps + axis * kFast4AxisStepEntries;
    // The step tables take 16 bytes per entry index over the four axes, a multiple of 8, so
    // eight-byte nodes behind them keep the alignment of the block.
    void* nodes = steps + 4 * kFast4AxisStepEntries;
    // Exactly one of the two node pointers is set, the other is null, matching the node width that
    // SetKernelChoice demands of the kernel.
    table.byteNodes = RespondsHexaChrome(table) ? nullptr : static_cast<const uint32_t*>(nodes);
    table.wordNodes = RespondsHexaChrome(table) ? static_cast<const uint64_t*>(nodes) : nullptr;
}

// Fills the kernel tables from the position tables and the node planes. A byte position stops
// one sixteenth short of the last node; the entry of each axis's top level (`topEntries`) takes
// the last cell at full weight instead, so that the top input reads the last node exactly.
void FillKernelTables(const FastTable4& table, const std::array<size_t, 4>& offsets,
                      size_t positionBytes, const uint8_t* positions,
                      const std::array<size_t, 4>& topEntries, void* kernelTables) {
    auto* steps = static_cast<uint32_t*>(kernelTables);
    for (size_t axis = 0; axis < 4; ++axis) {
        // An axis table ends where the next one starts, the last one at the end of the block. Step
        // entries past that end get position 0, so the shorter axes never read their neighbour's
        // positions.
        const size_t end = axis + 1 < offsets.size() ? offsets[axis + 1] : positionBytes;
        const auto stride = static_cast<uint32_t>(kIndexStrides4[axis]);
        uint32_t* out = steps + axis * kFast4AxisStepEntries;
        for (size_t v = 0; v < kFast4AxisStepEntries; ++v) {
            const uint32_t p = v < end - offsets[axis] ? positions[offsets[axis] + v] : 0;
            // The high four bits of a position are the cell, the low four the sixteenths within
            // it. On the third axis 0x37 gives cell 3, so node offset 3 * 289 = 867, with fraction
            // 7 in the low bits.
            out[v] = ((p >> 4) * stride) << kFast4StepFractionBits | (p & 15);
        }
        // Overwrites the entry just computed, so it must come after the loop. On the fourth axis
        // it stores cell 15, offset 73695, with weight 16 of 16, which lands on node 16. The
        // fraction field therefore has to hold 16 and not just 15.
        out[topEntries[axis]] =
            (uint32_t{kFast4Cells - 1} * stride) << kFast4StepFractionBits | kFast4Cells;
    }
    const uint8_t* planes = table.source.nodeData;
    const int64_t planeBytes = table.source.arrayLength; // planes follow each other
    void* nodes = steps + 4 * kFast4AxisStepEntries;
    if (RespondsHexaChrome(table)) {
        auto* out = static_cast<uint64_t*>(nodes);
        for (int32_t node = 0; node < kFast4PlaneEntries; ++node) {
            uint64_t packed = 0;
            for (int32_t plane = 0; plane < 4; ++plane) {
                uint16_t word = 0;
                // Copied bytewise because the planes are addressed as bytes and nothing here
                // promises that a word starts at an aligned address.
                CopyBytes(&word, planes + int64_t{plane} * planeBytes + 2 * int64_t{node},
                          sizeof word);
                // Keeps nine bits, values to 511, and gives each plane its own 16-bit lane with
                // plane 0 lowest, so one load fetches all four values of a node.
                packed |= uint64_t{word & 0x1FFu} << (16 * plane);
            }
            out[node] = packed;
        }
    } else {
        auto* out = static_cast<uint32_t*>(nodes);
        for (int32_t node = 0; node < kFast4PlaneEntries; ++node) {
            uint32_t packed = 0;
            for (int32_t plane = 0; plane < 4; ++plane)
                packed |= uint32_t{planes[int64_t{plane} * kFast4PlaneEntries + node]}
                          << (8 * plane);
            // Plane 0 ends up in the lowest byte and plane 3 in the highest: values 1, 2, 3, 4
            // pack to 0x04030201.
            out[node] = packed;
        }
    }
}

} // namespace

bool FastTable4Serves(const FastTableSource& source) {
    if (source.stimulusDimension != 4) return false;
    if (source.responseDimension != 4 && source.responseDimension != 5) return false;
    // The strides and table sizes are fixed for this node count, so a grid of another size cannot
    // be served.
    for (int32_t nodes : source.stimuliNumbers)
        if (nodes != kFast4Nodes) return false;
    // Later steps read the levels through these pointers without a null check of their own.
    for (const int32_t* levels : source.indexArrays)
        if (levels == nullptr) return false;
    const bool wordPlanes = source.responseColorSpace == kHexaChrome;
    if (source.storageMode != (wordPlanes ? kStorageNineBitWords : kStorageBytes)) return false;
    // A nine-bit value takes a two-byte word, so a plane of words needs twice as many bytes as it
    // has nodes; arrayLength is measured against one plane, not all four.
    const int64_t planeBytes = int64_t{kFast4PlaneEntries} * (wordPlanes ? 2 : 1);
    return source.nodeData != nullptr && source.arrayLength >= planeBytes;
}

int32_t InitFastTable4(FastTable4& table, LibraryContext*, const FastTableSource& source) {
    // A source that cannot be served leaves the table untouched and gives -1, where the later
    // steps raise errors through the context.
    if (!FastTable4Serves(source)) return -1;
    // Old handles are overwritten here without being freed, so a table that has been built must go
    // through FreeFastTable4 first.
    table = FastTable4{};
    table.kind = source.stimulusColorSpace == kHexaChrome ? 5 : 4;
    // The copy is shallow: levels and node planes stay in the caller's memory and must still be
    // there when BuildFastTable4Tables reads them.
    table.source = source;
    table.holdsSourceCopy = true;
    return 0;
}

void FollowOutputLabEncoding(FastTable4& table, const ImageBufferDescriptor& output) {
    // Only the two Lab encodings change places; a table with any other output space, or an output
    // that is not Lab, stays as it is.
    if (table.outputColorSpace == kLab && output.colorSpace == kLabPercent)
        table.outputColorSpace = kLabPercent;
    else if (table.outputColorSpace == kLabPercent && output.colorSpace == kLab)
        table.outputColorSpace = kLab;
}

void EnsureFastTable4Index(FastTable4& table, LibraryContext* context, uint32_t outputColorSpace) {
    // A repeated call changes nothing, not even the colour spaces, which is why later outputs go
    // through FollowOutputLabEncoding.
    if (table.indexTablesBuilt) return;
    table.inputColorSpace = table.source.stimulusColorSpace;
    table.outputColorSpace = table.source.responseColorSpace;
    if (table.outputColorSpace == kLab && outputColorSpace == kLabPercent)
        table.outputColorSpace = kLabPercent;
    table.stimulusDimension = table.source.stimulusDimension;
    table.responseDimension = table.source.responseDimension;

    OwnedBlock x17(kIndexTableEntries * sizeof(uint32_t), context);
    OwnedBlock x289(kIndexTableEntries * sizeof(uint32_t), context);
    OwnedBlock x4913(kIndexTableEntries * sizeof(uint32_t), context);
    std::array<OwnedBlock*, 3> blocks = {&x17, &x289, &x4913};
    for (size_t t = 0; t < blocks.size(); ++t) {
        auto* entries = static_cast<uint32_t*>(LockMemory(blocks[t]->As<void>(), context));
        // Each entry is the node offset of the cell the position falls in: 0x37 in the 289 table
        // gives 3 * 289 = 867. The fraction bits are dropped.
        for (uint32_t v = 0; v < kIndexTableEntries; ++v)
            entries[v] = (v >> 4) * static_cast<uint32_t>(kIndexStrides[t]);
    }
    // Ownership passes to the table only after all three blocks are allocated, locked and filled,
    // so the table never records a partial set.
    for (size_t t = 0; t < blocks.size(); ++t) {
        table.indexHandles[t] = blocks[t]->Release();
        table.index[t] = static_cast<const uint32_t*>(table.indexHandles[t]);
    }
    table.indexTablesBuilt = true;
}

namespace {

// Takes the interleaved choice for the output (its planar form for a planar output), or refuses
// with `code`; then the index tables as the first preparation builds them, or the Lab encoding
// of a later output.
void SetKernelChoice(FastTable4& table, LibraryContext* context,
                     const ImageBufferDescriptor& output, int32_t choice, int32_t code) {
    // The HexaChrome kernels read word planes, all others byte planes: a kernel that does not
    // match the node data would misread it.
    if (choice == kFast4None || KernelReadsWordPlanes(choice) != RespondsHexaChrome(table))
        RaiseError(code, context);
    // The match was checked on the interleaved choice; changing to the planar form afterwards
    // keeps the node width.
    table.kernelChoice = Planar(choice, output);
    table.kernel = FindSimplex4Kernel(table.kernelChoice);
    // The first preparation builds the index tables and sets the colour spaces from the source;
    // later ones only switch the Lab encoding and keep the tables.
    if (table.indexTablesBuilt)
        FollowOutputLabEncoding(table, output);
    else
        EnsureFastTable4Index(table, context, output.colorSpace);
}

} // namespace

void PrepareFastTable4(FastTable4& table, LibraryContext* context,
                       const ImageBufferDescriptor& input, const ImageBufferDescriptor& output) {
    CheckInputImage(input, 4, kKroErrorLayoutUnsupported, context);
    const uint32_t response = table.source.responseColorSpace;
    if (output.channelCount < 3 && output.colorSpace == response)
        RaiseError(kKroErrorLayoutUnsupported, context);
    uint32_t space = output.colorSpace;
    // A gray or kBW output of a table with another response is served by the kernel for that
    // response: with a CMYK response, space becomes kCMYK and the choice kSimplex4Cmyk.
    if (space != response && (space == kGray || space == kBW)) space = response;

    // Known colour spaces decide first and the channel count only for the rest. If neither fits,
    // the choice stays kFast4None and SetKernelChoice raises the error.
    int32_t choice = kFast4None;
    if (space == kRGB || IsLabEncoding(space))
        choice = kSimplex4Rgb;
    else if (space == kCMYK)
        choice = kSimplex4Cmyk;
    else if (space == kHexaChrome)
        choice = kSimplex4Hexa;
    else if (space == kGray)
        choice = kSimplex4Gray;
    else if (output.channelCount == 3)
        choice = kSimplex4Rgb;
    else if (output.channelCount == 4)
        choice = kSimplex4Cmyk;
    SetKernelChoice(table, context, output, choice, kKroErrorLayoutUnsupported);
}

void PrepareFastTable5(FastTable4& table, LibraryContext* context,
                       const ImageBufferDescriptor& input, const ImageBufferDescriptor& output) {
    // Six channels: the kernels read O and G as channels 4 and 5.
    CheckInputImage(input, 6, kKroErrorBadArgument, context);
    // Unlike PrepareFastTable4, this refuses fewer than three output channels whatever the colour
    // space, and does not replace a gray space by the response.
    if (output.channelCount < 3) RaiseError(kKroErrorBadArgument, context);
    const uint32_t space = output.colorSpace;
    int32_t choice = kFast4None;
    if (space == kCMYK)
        choice = kSimplex4HexaCmyk;
    else if (space == kRGB || IsLabEncoding(space))
        choice = kSimplex4HexaRgb;
    else if (space == kHexaChrome)
        choice = kSimplex4HexaHexa;
    else if (output.channelCount == 3)
        choice = kSimplex4HexaRgb;
    else if (output.channelCount == 4)
        choice = kSimplex4HexaCmyk;
    else if (output.channelCount == 6)
        choice = kSimplex4HexaHexa;
    SetKernelChoice(table, context, output, choice, kKroErrorBadArgument);
}

int32_t BuildFastTable4Tables(FastTable4& table, LibraryContext* context,
                              const ImageBufferDescriptor* input) {
    // Without a source taken by InitFastTable4 there is nothing to build from; this is the only
    // failure reported by return value, the others are raised.
    if (!table.holdsSourceCopy) return -1;
    FastTableSource& source = table.source;
    const size_t rowEntries = WeightRowEntries(table);
    const size_t positionBytes = table.kind == 5 ? kKind5PositionBytes : kKind4PositionBytes;

    // The signed difference axes of kind 5 start at -255, every other axis at 0.
    for (size_t axis = 0; axis < 4; ++axis)
        if (!ForceAxisLevels(source.indexArrays[axis], kFast4Nodes,
                             table.kind == 5 && axis < 2 ? -255 : 0))
            RaiseError(kKroErrorBadArgument, context);

    // Local owners hold the blocks until everything that can raise an error is done; the table
    // gets the handles only near the end.
    OwnedBlock weights(kFast4Nodes * rowEntries * sizeof(uint16_t), context);
    OwnedBlock positions(positionBytes, context);
    OwnedBlock kernelTables(KernelTableBytes(table), context);
    // These locks are still held on return, since the table keeps addresses into the blocks;
    // UnlockFastTable4 gives them back.
    auto* weightData = static_cast<uint16_t*>(LockMemory(weights.As<void>(), context));
    auto* positionData = static_cast<uint8_t*>(LockMemory(positions.As<void>(), context));
    void* kernelData = LockMemory(kernelTables.As<void>(), context);

    // Checked levels reach every entry; cleared all the same.
    FillBytes(positionData, 0, positionBytes);
    const std::array<size_t, 4> offsets = PositionOffsets(table);
    auto axisTable = [&](size_t axis) {
        const size_t end = axis + 1 < offsets.size() ? offsets[axis + 1] : positionBytes;
        return std::span<uint8_t>(positionData + offsets[axis], end - offsets[axis]);
    };
    auto levels = [&](size_t axis) {
        return std::span<const int32_t>(source.indexArrays[axis], kFast4Nodes);
    };
    // A null input means no offset encoding. The Lab condition also implies kind 4, so each axis
    // table here has exactly 256 entries.
    const bool offsetLab =
        source.stimulusColorSpace == kLab && input != nullptr && input->colorSpace == kLabPercent;
    std::array<size_t, 4> topEntries{};
    for (size_t axis = 0; axis < 4; ++axis) {
        // The highest input level is the last entry: 255 on a plain axis, 510 on a difference axis
        // of kind 5.
        topEntries[axis] = axisTable(axis).size() - 1;
        // Levels from a file may describe more samples than the axis table holds.
        if (static_cast<size_t>(InverseCurveEntryCount(levels(axis))) > axisTable(axis).size())
            RaiseError(kKroErrorLayoutUnsupported, context);
        if (offsetLab && (axis == 1 || axis == 2)) {
            // Offset-encoded a and b are read as signed: entry v takes the plain entry v ^ 0x80.
            std::array<uint8_t, kPlainPositionEntries> plain{};
            // Inverted into a separate buffer because the reordering reads entries far from the
            // one it writes; in place, values would be overwritten before use.
            InvertCurveTo8Bit(levels(axis), plain.data());
            std::span<uint8_t> out = axisTable(axis);
            for (size_t v = 0; v < kPlainPositionEntries; ++v)
                out[v] = plain[v ^ 0x80];
            // The top level moves with the reordering: plain entry 255 now sits at 255 ^ 0x80 =
            // 127, and entry 128 holds plain entry 0.
            topEntries[axis] = (kPlainPositionEntries - 1) ^ 0x80;
        } else {
            InvertCurveTo8Bit(levels(axis), axisTable(axis).data());
        }
    }
    // EnsureFastTable4Index would set this back to the source's space, so the preparation that
    // builds the index tables has to come before this step.
    if (offsetLab) table.inputColorSpace = kLabPercent;

    // Row w holds the products of weight w and each node value, so a kernel can look up instead of
    // multiply. The largest, 16 * 511 = 8176, fits 16 bits.
    for (size_t w = 0; w < kFast4Nodes; ++w)
        for (size_t j = 0; j < rowEntries; ++j)
            weightData[w * rowEntries + j] = static_cast<uint16_t>(w * j);

    // Needs the finished position tables and the final top entries, so it follows the axis loop.
    FillKernelTables(table, offsets, positionBytes, positionData, topEntries, kernelData);

    table.nodeData = source.nodeData;
    table.weightHandle = weights.Release();
    table.positionHandle = positions.Release();
    table.kernelTablesHandle = kernelTables.Release();
    DeriveNodeTableAddresses(table, weightData, positionData, kernelData);
    table.nodeTablesBuilt = true;
    return 0;
}

void LockFastTable4(FastTable4& table, LibraryContext* context) {
    // Pointers are derived anew from the handles on each lock, so no address from before an unlock
    // is relied on.
    if (table.indexTablesBuilt)
        for (size_t t = 0; t < table.index.size(); ++t)
            table.index[t] =
                static_cast<const uint32_t*>(LockMemory(table.indexHandles[t], context));
    if (table.nodeTablesBuilt)
        DeriveNodeTableAddresses(table, LockMemory(table.weightHandle, context),
                                 LockMemory(table.positionHandle, context),
                                 LockMemory(table.kernelTablesHandle, context));
    if (table.wideBits != 0) LockFastTable4Wide(table, context);
}

void UnlockFastTable4(FastTable4& table, LibraryContext* context) {
    // The pointers in the table are left as they were; LockFastTable4 has to run before they are
    // used again.
    if (table.indexTablesBuilt)
        for (void* handle : table.indexHandles)
            UnlockMemory(handle, context);
    if (table.nodeTablesBuilt) {
        UnlockMemory(table.weightHandle, context);
        UnlockMemory(table.positionHandle, context);
        UnlockMemory(table.kernelTablesHandle, context);
    }
    if (table.wideBits != 0) UnlockFastTable4Wide(table, context);
}

void FreeFastTable4(FastTable4& table, LibraryContext* context) {
    // Unlocking comes before freeing and relies on the built flags, which are cleared only at the
    // end.
    UnlockFastTable4(table, context);
    if (table.indexTablesBuilt)
        for (void*& handle : table.indexHandles)
            FreeRecordBlock(handle, context);
    if (table.nodeTablesBuilt) {
        FreeRecordBlock(table.weightHandle, context);
        FreeRecordBlock(table.positionHandle, context);
        FreeRecordBlock(table.kernelTablesHandle, context);
    }
    if (table.wideBits != 0) FreeFastTable4Wide(table, context);
    // Saved across the reset so that the emptied table still tells kind 4 from kind 5.
    const uint8_t kind = table.kind;
    // Nothing stays built, so a second free finds nothing to free.
    table = FastTable4{};
    table.kind = kind;
}

} // namespace kro
