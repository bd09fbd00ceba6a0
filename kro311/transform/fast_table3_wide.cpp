// The 9- to 16-bit path of the three-input table: 16-bit positions per axis, node values
// expanded to 16 bits, products by multiplication and no rounding term.
#include <cstring>
#include <vector>

#include "kro311/core/error_frame.h"
#include "kro311/core/memory.h"
#include "kro311/objects/inverse_curve.h"
#include "kro311/transform/fast_table3.h"
#include "kro311/transform/fast_table3_image.h"
#include "kro311/transform/fast_table3_kernel.h"

namespace kro {

namespace {

// The weight of a whole pixel: positions carry 11 fraction bits, and 1 << 11 is 2048. The masks of
// 2047, the shifts by 11 and the output shifts of 19 and 27 - outBits all rest on this value, so
// they can only change together.
constexpr uint32_t kWideFull = 2048;

// The handle is cleared through the reference, so releasing it again, or after a build that
// stopped halfway, finds null and does nothing.
void Release(void*& handle, LibraryContext* context) {
    if (handle != nullptr) FreeMemory(handle, context);
    handle = nullptr;
}

// Needs wideTablesBuiltBits set beforehand, because the spacing of the three axis tables in their
// shared block is computed from it: at 10 bits each has 1024 entries and axis 2 starts at entry
// 2048. The three locks taken here are the ones UnlockFastTable3Wide gives back.
void DeriveWidePointers(FastTable* table, LibraryContext* context) {
    const size_t entries = size_t{1} << table->wideTablesBuiltBits;
    auto* positions = static_cast<uint16_t*>(LockMemory(table->widePositionTableHandle, context));
    for (int axis = 0; axis < 3; ++axis)
        table->widePositionTables[axis] = positions + entries * axis;
    table->expansionTable =
        static_cast<uint16_t*>(LockMemory(table->expansionTableHandle, context));
    table->widePackedNodes =
        static_cast<uint64_t*>(LockMemory(table->widePackedNodeHandle, context));
}

void FreeWideBlocks(FastTable* table, LibraryContext* context) {
    Release(table->widePositionTableHandle, context);
    Release(table->expansionTableHandle, context);
    Release(table->widePackedNodeHandle, context);
}

uint32_t Load16(const uint8_t* at) {
    uint16_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

void Store16(uint8_t* at, uint32_t value) {
    const auto word = static_cast<uint16_t>(value);
    std::memcpy(at, &word, sizeof word);
}

// Planes 0, 1 and 2, 3 of the tetrahedron's nodes weighted in 32-bit lanes: sum of weight x
// node byte, at most 2048 x 255 per lane.
struct WideSum {
    uint64_t low;
    uint64_t high;
};

inline WideSum BlendWide(const uint64_t* nodes, const fast3::Tetrahedron& t) {
    // Each node takes two 64-bit words, hence the factor 2. One multiplication weights two planes
    // at once, and the lanes cannot carry into each other because 2048 x 255 = 522240 is far below
    // 2^32.
    const uint64_t* a = nodes + 2 * t.base;
    const uint64_t* b = nodes + 2 * (t.base + t.first);
    const uint64_t* c = nodes + 2 * (t.base + t.second);
    const uint64_t* d = nodes + 2 * (t.base + fast3::kFarCorner);
    return {t.weight[0] * a[0] + t.weight[1] * b[0] + t.weight[2] * c[0] + t.weight[3] * d[0],
            t.weight[0] * a[1] + t.weight[1] * b[1] + t.weight[2] * c[1] + t.weight[3] * d[1]};
}

// Plane k's sum of weight x 257 node.
inline uint32_t WidePlane(const WideSum& sum, int plane) {
    const uint64_t word = plane < 2 ? sum.low : sum.high;
    // The cast drops the neighbouring lane. Multiplying by 257 widens a byte to 16 bits (255
    // becomes 65535), and the largest product, 522240 x 257 = 134215680, still fits in 32 bits.
    return 257u * static_cast<uint32_t>(word >> (32 * (plane & 1)));
}

} // namespace

void LockFastTable3Wide(FastTable* table, LibraryContext* context) {
    // Zero built bits means there are no wide blocks to lock. The pointers are taken afresh from
    // each lock instead of being kept from the last one.
    if (table->wideTablesBuiltBits != 0) DeriveWidePointers(table, context);
}

void UnlockFastTable3Wide(FastTable* table, LibraryContext* context) {
    if (table->wideTablesBuiltBits == 0) return;
    UnlockMemory(table->widePositionTableHandle, context);
    UnlockMemory(table->expansionTableHandle, context);
    UnlockMemory(table->widePackedNodeHandle, context);
}

void FreeFastTable3Wide(FastTable* table, LibraryContext* context) {
    FreeWideBlocks(table, context);
    table->wideTablesBuiltBits = 0;
    for (auto*& positions : table->widePositionTables)
        positions = nullptr;
    table->expansionTable = nullptr;
    table->widePackedNodes = nullptr;
}

int32_t BuildFastTable3Wide(FastTable* table, LibraryContext* context,
                            const ImageBufferDescriptor* input, const ImageBufferDescriptor* output,
                            int32_t bits) {
    // Starting from the empty state keeps a rebuild for another depth from leaking the old blocks,
    // and leaves wideTablesBuiltBits at 0 on every refusal below.
    FreeFastTable3Wide(table, context);
    if (bits < 8 || bits > 16 || table->holdsSourceCopy == 0) return -1;
    const FastTableSource& source = table->sourceCopy;
    if (!ForceFastTable3Levels(source)) {
        SetContextErrorCode(context, kKroErrorBadArgument);
        return -1;
    }
    // At 10 bits this is 65535 >> 6 = 1023, which is also the last index of a position table.
    table->inputMask = 65535u >> (16 - bits);
    const size_t entries = size_t{1} << bits;
    const ColorSpaceCode encoding = FastTable3InputEncoding(
        *table, input != nullptr ? input->colorSpace : source.stimulusColorSpace);
    // Handles go straight into the table, so the failure branch after the frame can free whatever
    // had been allocated before a raise.
    const bool built = RunInFrame(context, [&] {
        table->widePositionTableHandle = AllocMemory(3 * entries * sizeof(uint16_t), context);
        table->expansionTableHandle = AllocMemory(256 * sizeof(uint16_t), context);
        table->widePackedNodeHandle =
            AllocMemory(2 * size_t{kGrid3NodeCount} * sizeof(uint64_t), context);
        // Has to come before DeriveWidePointers, which computes the entry count from it.
        table->wideTablesBuiltBits = bits;
        DeriveWidePointers(table, context);

        // One table per axis; a and b of a Lab table follow the input's encoding.
        std::vector<uint16_t> plain(entries);
        // Reordering the table entries applies the a and b switch once here, which spares the
        // pixel loop an XOR for each sample. Axis 0 is not switched.
        const uint32_t abSwitch =
            encoding != source.stimulusColorSpace ? LabSwitchForBits(bits) : 0;
        for (int axis = 0; axis < 3; ++axis) {
            InvertCurveToBits(std::span<const int32_t>(source.indexArrays[axis], kGrid3Nodes),
                              plain.data(), bits, 16);
            const uint32_t flip = axis > 0 ? abSwitch : 0;
            for (uint32_t v = 0; v < entries; ++v)
                table->widePositionTables[axis][v] = plain[v ^ flip];
        }
    });
    if (!built) {
        FreeFastTable3Wide(table, context);
        return -1;
    }
    for (uint32_t i = 0; i < 256; ++i)
        table->expansionTable[i] = static_cast<uint16_t>(257 * i);
    const int32_t outputBits = output != nullptr ? output->channel[0].bits : 16;
    // Without an output, or with a depth outside 8 to 16, the tables are set up for 16 bits.
    table->outputBits = outputBits >= 8 && outputBits <= 16 ? outputBits : 16;
    table->wideNodeData = source.nodeData;
    table->wideInputColorSpace = encoding;
    for (uint32_t node = 0; node < kGrid3NodeCount; ++node) {
        uint64_t lanes[2] = {0, 0};
        for (int plane = 0; plane < 4; ++plane) {
            // The source holds its planes one after another, arrayLength apart; packing brings one
            // node's values together. Plane 3, for example, lands in the upper half of the second
            // word, where WidePlane looks for it.
            const uint64_t value = source.nodeData[size_t(plane) * source.arrayLength + node];
            lanes[plane >> 1] |= value << (32 * (plane & 1));
        }
        table->widePackedNodes[2 * node] = lanes[0];
        table->widePackedNodes[2 * node + 1] = lanes[1];
    }
    return 0;
}

int32_t ApplyFastTable3ToImage16(FastTable* table, LibraryContext* context,
                                 const ImageBufferDescriptor* input,
                                 ImageBufferDescriptor* output) {
    if (!InterleavedInputServed(input) || output == nullptr) return -1;
    const int32_t choice = ChooseFastTable3Kernel(*table, *output);
    if (choice == kKernelUnset) return -1;
    if (EnsureFastTable3Tables(table, context, input, output) < 0) return -1;
    table->kernelChoice = choice;
    const int32_t height = input->regionHeight;
    if (height < 1) {
        output->regionHeight = 0;
        return 0;
    }
    output->regionHeight = height;
    // Planar and HexaChrome outputs are served at 8 bits only.
    if (choice != kKernel3Interleaved && choice != kKernel4Interleaved) return 0;
    const int32_t bits = input->channel[0].bits;
    // The tables hold for one input depth, one output depth and one input encoding; a change in
    // any of them rebuilds. Before the first build the stored depth is 0, which matches no depth
    // the builder accepts.
    if (table->wideTablesBuiltBits != bits || output->channel[0].bits != table->outputBits ||
        FastTable3InputEncoding(*table, input->colorSpace) != table->wideInputColorSpace) {
        if (BuildFastTable3Wide(table, context, input, output, bits) < 0) return -1;
    }
    if (output->channel[0].data == nullptr) return -1;

    const int channels = choice == kKernel3Interleaved ? 3 : 4;
    const int32_t outBits = table->outputBits;
    const uint32_t mask = table->inputMask;
    const uint16_t* const* positions = table->widePositionTables;
    const uint64_t* nodes = table->widePackedNodes;
    const int64_t in0 = input->channelOffset[0];
    const int64_t in1 = input->channelOffset[1];
    const int64_t in2 = input->channelOffset[2];
    int64_t outOffset[4];
    for (int k = 0; k < 4; ++k)
        outOffset[k] = output->channelOffset[k];
    // Only three-channel output can need its a and b switched, and only when the encoding asked
    // for differs from the one the nodes are stored in.
    const uint32_t abSwitch =
        channels == 3 && table->outputColorSpace != table->sourceCopy.responseColorSpace
            ? LabSwitchForBits(outBits)
            : 0;
    uint8_t* outBase = output->channel[0].data;
    const int64_t outPixel = output->channel[0].pixelStride;
    const int64_t outLine = output->channel[0].lineStride;
    WalkPixels(
        *input, WalkBackward(*input, *output), [&](const uint8_t* pixel, int64_t y, int64_t x) {
            // The mask keeps stray high bits from indexing past the table. A position splits into
            // cell and fraction: 5000 is cell 5000 >> 11 = 2 with fraction 904 of 2048.
            const uint32_t q0 = positions[0][Load16(pixel + in0) & mask];
            const uint32_t q1 = positions[1][Load16(pixel + in1) & mask];
            const uint32_t q2 = positions[2][Load16(pixel + in2) & mask];
            const uint32_t base =
                (q0 >> 11) + (q1 >> 11) * fast3::kStride1 + (q2 >> 11) * fast3::kStride2;
            const WideSum sum =
                BlendWide(nodes, fast3::Locate(base, q0 & 2047, q1 & 2047, q2 & 2047, kWideFull));
            // The address comes from y and x, not from a running pointer, so it is right in either
            // walking direction. All three samples are read before the first store, so output may
            // overwrite its own pixel.
            uint8_t* out = outBase + y * outLine + x * outPixel;
            for (int k = 0; k < channels; ++k) {
                const uint32_t flip = k == 1 || k == 2 ? abSwitch : 0;
                const uint32_t s = WidePlane(sum, k);
                // With node value 128 at all corners s is 2048 x 128 x 257 = 67371008: shifted by
                // 19 it gives 128, and for 10 bits, shifted by 17, 514. The shift truncates.
                if (outBits == 8) {
                    out[outOffset[k]] = static_cast<uint8_t>((s >> 19) ^ flip);
                } else {
                    Store16(out + outOffset[k], (s >> (27 - outBits)) ^ flip);
                }
            }
        });
    return 0;
}

} // namespace kro
