// The 9- to 16-bit path of the three-input table: 16-bit positions per axis, node values
// expanded to 16 bits, products by multiplication and no rounding term.
#include <cstring>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/objects/curves/inverse_curve.h"
#include "kro311/transform/fasttables/fast_table3.h"
#include "kro311/transform/fasttables/fast_table3_image.h"
#include "kro311/transform/fasttables/fast_table3_kernel.h"
#include "kro311/transform/fasttables/fast_table3_vectors.h"
#include "kro311/transform/fasttables/fast_table_errors.h"

namespace kro {

namespace {

using fast3::kWideFractionBits;
using fast3::kWideFractionMask;
using fast3::kWideFull;

// Needs both handles and wideTablesBuiltBits set, because the axis stride comes from the built
// depth. All three axes lie in one block: at 12 bits each has 4096 entries, so axis 2 starts at
// entry 8192. Both blocks stay locked on return.
void DeriveWidePointers(FastTable* table, LibraryContext* context) {
    const size_t entries = size_t{1} << table->wideTablesBuiltBits;
    auto* positions = static_cast<uint16_t*>(LockMemory(table->widePositionTableHandle, context));
    for (int axis = 0; axis < 3; ++axis)
        table->widePositionTables[axis] = positions + entries * axis;
    table->expansionTable =
        static_cast<uint16_t*>(LockMemory(table->expansionTableHandle, context));
}

void FreeWideBlocks(FastTable* table, LibraryContext* context) {
    FreeBlock(table->widePositionTableHandle, context);
    FreeBlock(table->expansionTableHandle, context);
}

// Copies through memcpy because a sample may stand at an odd address; the word is read in the
// machine's own byte order.
uint32_t Load16(const uint8_t* at) {
    uint16_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

void Store16(uint8_t* at, uint32_t value) {
    const auto word = static_cast<uint16_t>(value);
    std::memcpy(at, &word, sizeof word);
}

// Sum of weight x node byte per plane, at most 2048 x 255, from the byte nodes' 16-bit lanes:
// each weight splits into w / 64 and w % 64, whose sums over the four vertices stay below 2^16
// in every lane (the weights sum to 2048).
struct WideSum {
    // The high parts of the weights add up to at most 2048 / 64 = 32, so a lane reaches at most 32
    // x 255 = 8160.
    uint64_t high; // sum of (w / 64) x node
    // Four remainders of at most 63 give at most 252 x 255 = 64260, which still fits 16 bits, so
    // no lane carries into the next.
    uint64_t low;  // sum of (w % 64) x node
};

// Each product multiplies all four planes of a node at once. This relies on a lane holding no more
// than a byte value; wider node values would spill into the neighbouring plane.
inline WideSum BlendWide(const uint64_t* nodes, const fast3::Tetrahedron& t) {
    const uint64_t* at = nodes + t.base;
    const uint64_t n0 = at[0], n1 = at[t.first], n2 = at[t.second], n3 = at[fast3::kFarCorner];
    const auto high = [&](int k) { return uint64_t{t.weight[k] >> 6}; };
    const auto low = [&](int k) { return uint64_t{t.weight[k] & 63}; };
    return {high(0) * n0 + high(1) * n1 + high(2) * n2 + high(3) * n3,
            low(0) * n0 + low(1) * n1 + low(2) * n2 + low(3) * n3};
}

// A view of one table's data for one run. It owns nothing, so the table's blocks must stay locked
// until the run ends.
struct WideRun {
    const uint16_t* const* positions;
    const uint64_t* nodes;
    const uint32_t* byteNodes; // the vector forms' nodes, if any
    uint32_t mask;
    int32_t outputBits;
    uint32_t abSwitch; // for channels 1 and 2 of a Lab output in the other encoding
};

// The output samples of one pixel, channel k in bits 16 k (16-bit samples) or 8 k (bytes).
template <int Channels, bool Words>
uint64_t PackWide(const WideSum& sum, int shift, uint32_t abSwitch) {
    constexpr int kWidth = Words ? 16 : 8;
    uint64_t packed = 0;
    for (int k = 0; k < Channels; ++k) {
        const auto high = static_cast<uint32_t>((sum.high >> (16 * k)) & 0xffff);
        const auto low = static_cast<uint32_t>((sum.low >> (16 * k)) & 0xffff);
        // Rejoins the two parts into the weighted sum and scales bytes to 16 bits by 257. The
        // largest product, 257 x 2048 x 255 = 134215680, is just under 2^27, so 32 bits suffice.
        // The shift truncates: a node value of 128 at full weight gives 32896 for 16-bit output
        // and 128 for 8-bit output.
        uint64_t v = (257u * ((high << 6) + low)) >> shift;
        if (k == 1 || k == 2) v ^= abSwitch;
        packed |= v << (kWidth * k);
    }
    return packed;
}

// Converts the region pixel by pixel, with an optional vector head on each row. Channel count,
// direction and sample size are template parameters, so the inner loop does not test them at run
// time.
template <int Channels, bool Backward, bool Words>
void RunWide(const WideRun& run, const ImageBufferDescriptor& input,
             const ImageBufferDescriptor& output) {
    const uint16_t* const q0 = run.positions[0];
    const uint16_t* const q1 = run.positions[1];
    const uint16_t* const q2 = run.positions[2];
    const uint64_t* const nodes = run.nodes;
    const uint32_t mask = run.mask;
    // The scaled sum has 27 bits, so dropping 27 - outputBits leaves the output depth: 11 for 16
    // bits, 17 for 10 bits. Bytes drop 19, the same rule with a depth of 8.
    const int shift = Words ? 27 - run.outputBits : 19;
    const uint32_t abSwitch = run.abSwitch;
    constexpr int kSampleBytes = Words ? 2 : 1;
    const int64_t in0 = input.channelOffset[0], in1 = input.channelOffset[1],
                  in2 = input.channelOffset[2];
    int64_t offsets[Channels];
    bool inOrder = true;
    // Only channels that are consecutive and in order can be written as one packed word; other
    // orders take the store per channel below.
    for (int k = 0; k < Channels; ++k) {
        offsets[k] = output.channelOffset[k];
        inOrder = inOrder && offsets[k] == k * kSampleBytes;
    }
    const int64_t width = input.regionWidth, height = input.regionHeight;
    const int64_t inPixel = input.channel[0].pixelStride, inLine = input.channel[0].lineStride;
    const int64_t outPixel = output.channel[0].pixelStride, outLine = output.channel[0].lineStride;
    const uint8_t* const inBase = input.channel[0].data;
    uint8_t* const outBase = output.channel[0].data;
    // The last colour and its packed result carry over from pixel to pixel and row to row, so runs
    // of equal pixels skip the interpolation. A colour fills only 48 bits, so all ones cannot
    // match the first pixel.
    uint64_t lastColor = ~uint64_t{0}; // no 48-bit colour
    uint64_t lastPacked = 0;
    // Eight pixels at a time, forwards, where reading them before writing them gives what the
    // pixel-by-pixel walk gives (see the byte kernels).
    const FastTable3WideRow vectorRow = FastTable3Vectors().Selected().wideRow;
    // The vector form writes tightly packed pixels, hence the test on the output stride. In place,
    // the output pixel may not be wider than the input pixel and the lines must coincide, or a
    // group's write could reach input not yet read.
    const bool vector = !Backward && vectorRow != nullptr && inOrder &&
                        outPixel == Channels * kSampleBytes &&
                        (RegionsApart(input, output) ||
                         (inBase == outBase && outPixel <= inPixel && inLine == outLine));
    const int64_t inOffsets[3] = {in0, in1, in2};
    const uint16_t* const positions[3] = {q0, q1, q2};
    for (int64_t row = 0; row < height; ++row) {
        const int64_t y = Backward ? height - 1 - row : row;
        int64_t start = 0;
        // Answers how many leading pixels it converted, and the scalar loop goes on from there. It
        // stays within the first width - 1 pixels, so a row of 16 leaves at least 8 to the loop.
        if (vector)
            start = vectorRow(positions, run.byteNodes, mask, run.outputBits, abSwitch,
                              inBase + y * inLine, inPixel, inOffsets, outBase + y * outLine,
                              Channels, width);
        for (int64_t column = start; column < width; ++column) {
            // Descending order protects unread input when pixels widen in place. With 6-byte input
            // and 8-byte output, pixel 10 is written at bytes 80 to 87, while the unread pixels 0
            // to 9 end at byte 59.
            const int64_t x = Backward ? width - 1 - column : column;
            const uint8_t* pixel = inBase + y * inLine + x * inPixel;
            uint8_t* out = outBase + y * outLine + x * outPixel;
            // All three samples are read before the output is written, so a pixel may overwrite
            // itself. The mask keeps each index inside its table, whatever the bits above the
            // input depth hold.
            const uint32_t s0 = Load16(pixel + in0) & mask;
            const uint32_t s1 = Load16(pixel + in1) & mask;
            const uint32_t s2 = Load16(pixel + in2) & mask;
            const uint64_t color = uint64_t{s0} | uint64_t{s1} << 16 | uint64_t{s2} << 32;
            uint64_t packed = lastPacked;
            if (color != lastColor) {
                const uint32_t p0 = q0[s0], p1 = q1[s1], p2 = q2[s2];
                // The top five bits of a position choose the cell and the low eleven are the
                // fraction. Positions 5000, 2048 and 65535 give cells 2, 1 and 31, so base is 2 +
                // 33 + 31 x 1089 = 33794; the fractions 904, 0 and 2047 give the weights 1, 1143,
                // 904 and 0.
                const uint32_t base = (p0 >> kWideFractionBits) +
                                      (p1 >> kWideFractionBits) * fast3::kStride1 +
                                      (p2 >> kWideFractionBits) * fast3::kStride2;
                packed = PackWide<Channels, Words>(
                    BlendWide(nodes,
                              fast3::Locate(base, p0 & kWideFractionMask, p1 & kWideFractionMask,
                                            p2 & kWideFractionMask, kWideFull)),
                    shift, abSwitch);
                lastColor = color;
                lastPacked = packed;
            }
            if (inOrder) {
                // Copies the low bytes of the packed word, which puts channel 0 first only on a
                // little-endian machine.
                std::memcpy(out, &packed, size_t{Channels} * kSampleBytes);
                continue;
            }
            for (int k = 0; k < Channels; ++k) {
                if constexpr (Words) {
                    Store16(out + offsets[k], static_cast<uint32_t>(packed >> (16 * k)));
                } else {
                    out[offsets[k]] = static_cast<uint8_t>(packed >> (8 * k));
                }
            }
        }
    }
}

// Turns the run-time direction and output depth into template arguments. Every depth other than 8
// is stored in 16-bit words.
template <int Channels>
void RunWideFor(const WideRun& run, bool backward, const ImageBufferDescriptor& input,
                const ImageBufferDescriptor& output) {
    const bool words = run.outputBits != 8;
    if (backward) {
        words ? RunWide<Channels, true, true>(run, input, output)
              : RunWide<Channels, true, false>(run, input, output);
    } else {
        words ? RunWide<Channels, false, true>(run, input, output)
              : RunWide<Channels, false, false>(run, input, output);
    }
}

} // namespace

// A built depth of 0 means there are no wide tables, and then nothing is locked.
void LockFastTable3Wide(FastTable* table, LibraryContext* context) {
    if (table->wideTablesBuiltBits != 0) DeriveWidePointers(table, context);
}

// Leaves the derived pointers as they are; they must not be used again until LockFastTable3Wide
// has renewed them.
void UnlockFastTable3Wide(FastTable* table, LibraryContext* context) {
    if (table->wideTablesBuiltBits == 0) return;
    UnlockMemory(table->widePositionTableHandle, context);
    UnlockMemory(table->expansionTableHandle, context);
}

void FreeFastTable3Wide(FastTable* table, LibraryContext* context) {
    FreeWideBlocks(table, context);
    // Zero makes later lock and unlock calls skip the blocks, and since it equals no served depth,
    // it makes PrepareFastTable3Image16 build again.
    table->wideTablesBuiltBits = 0;
    for (auto*& positions : table->widePositionTables)
        positions = nullptr;
    table->expansionTable = nullptr;
}

namespace {

// The wide positions and expansion for `bits` input bits; -1 without a code for a depth or
// table not served, raises on failure.
int32_t BuildWide(FastTable* table, LibraryContext* context, const ImageBufferDescriptor* input,
                  const ImageBufferDescriptor* output, int32_t bits) {
    // The old tables go first, so a refused depth or a missing source also leaves the table
    // without wide tables.
    FreeFastTable3Wide(table, context);
    if (bits < 8 || bits > 16 || table->holdsSourceCopy == 0) return -1;
    const FastTableSource& source = table->sourceCopy;
    RequireFastTable3Levels(source, context);
    table->inputMask = 65535u >> (16 - bits);
    const size_t entries = size_t{1} << bits;
    const ColorSpaceCode encoding = FastTable3InputEncoding(
        *table, input != nullptr ? input->colorSpace : source.stimulusColorSpace);
    // One entry more: the vector kernel reads each entry with its successor.
    OwnedBlock positions((3 * entries + 1) * sizeof(uint16_t), context);
    OwnedBlock expansion(256 * sizeof(uint16_t), context);
    // One table per axis; a and b of a Lab table follow the input's encoding.
    std::vector<uint16_t> plain(entries);
    table->widePositionTableHandle = positions.Release();
    table->expansionTableHandle = expansion.Release();
    // Must precede DeriveWidePointers, which spaces the axes by this depth.
    table->wideTablesBuiltBits = bits;
    DeriveWidePointers(table, context);
    const uint32_t abSwitch = encoding != source.stimulusColorSpace ? LabSwitchForBits(bits) : 0;
    for (int axis = 0; axis < 3; ++axis) {
        InvertCurveToBits(std::span<const int32_t>(source.indexArrays[axis], kGrid3Nodes),
                          plain.data(), bits, 16);
        // Reordering the a and b tables here settles the input's encoding once, so the pixel loop
        // looks samples up without a switch. Axis 0 is the same in both encodings.
        const uint32_t flip = axis > 0 ? abSwitch : 0;
        for (uint32_t v = 0; v < entries; ++v)
            table->widePositionTables[axis][v] = plain[v ^ flip];
    }
    for (uint32_t i = 0; i < 256; ++i)
        table->expansionTable[i] = static_cast<uint16_t>(257 * i);
    const int32_t outputBits = output != nullptr ? output->channel[0].bits : 16;
    // A missing output, or a depth outside 8 to 16, is recorded as 16.
    table->outputBits = outputBits >= 8 && outputBits <= 16 ? outputBits : 16;
    table->wideNodeData = source.nodeData;
    table->wideInputColorSpace = encoding;
    return 0;
}

} // namespace

// Accepts a null input, which stands for the table's own stimulus encoding, and a null output.
// Refusals and raised errors both come back as -1.
int32_t BuildFastTable3Wide(FastTable* table, LibraryContext* context,
                            const ImageBufferDescriptor* input, const ImageBufferDescriptor* output,
                            int32_t bits) {
    return MinusOneOnRaise(context, [&] { return BuildWide(table, context, input, output, bits); });
}

int32_t PrepareFastTable3Image16(FastTable* table, LibraryContext* context,
                                 const ImageBufferDescriptor* input,
                                 ImageBufferDescriptor* output) {
    if (!InterleavedInputServed(input) || output == nullptr) return -1;
    // The layout is chosen before anything is built, so an output that no kernel serves is refused
    // with the table unchanged.
    const int32_t choice = ChooseFastTable3Kernel(*table, *output);
    if (choice == kKernelUnset) return -1;
    return MinusOneOnRaise(context, [&] {
        // Comes first because the run reads the node tables this call provides and the output
        // encoding it records.
        if (EnsureFastTable3Tables(table, context, input, output) < 0) return -1;
        SetFastTable3Kernel(table, choice);
        // Planar and HexaChrome outputs are served at 8 bits only.
        if (choice != kKernel3Interleaved && choice != kKernel4Interleaved) return 0;
        // An empty region builds nothing more.
        if (input->regionHeight < 1) return 0;
        const int32_t bits = input->channel[0].bits;
        // Input depth sets the table size and input encoding the order of a and b. Output depth
        // does not affect the tables, but BuildWide is what records it, so a change there rebuilds
        // as well.
        if (table->wideTablesBuiltBits != bits || output->channel[0].bits != table->outputBits ||
            FastTable3InputEncoding(*table, input->colorSpace) != table->wideInputColorSpace) {
            if (BuildWide(table, context, input, output, bits) < 0) return -1;
        }
        return 0;
    });
}

// Relies on a successful PrepareFastTable3Image16 for the same descriptors: layout, mask, depth
// and tables all come from the table, and none are checked against the images here.
int32_t RunFastTable3Image16(const FastTable& table, const ImageBufferDescriptor& input,
                             ImageBufferDescriptor& output) {
    const int32_t choice = table.kernelChoice;
    const int32_t height = input.regionHeight;
    if (height < 1) {
        output.regionHeight = 0;
        return 0;
    }
    output.regionHeight = height;
    if (choice != kKernel3Interleaved && choice != kKernel4Interleaved) return 0;
    if (output.channel[0].data == nullptr) return -1;

    // Only the three-channel layout can carry a Lab result, so four-channel output always gets a
    // switch of 0.
    const WideRun run{table.widePositionTables,
                      table.packedNodes,
                      table.byteNodes,
                      table.inputMask,
                      table.outputBits,
                      choice == kKernel3Interleaved &&
                              table.outputColorSpace != table.sourceCopy.responseColorSpace
                          ? LabSwitchForBits(table.outputBits)
                          : 0};
    // Apart, the walk order does not matter: forwards serves the vector kernels.
    const bool backward = WalkBackward(input, output) && !RegionsApart(input, output);
    if (choice == kKernel3Interleaved) {
        RunWideFor<3>(run, backward, input, output);
    } else {
        RunWideFor<4>(run, backward, input, output);
    }
    return 0;
}

int32_t ApplyFastTable3ToImage16(FastTable* table, LibraryContext* context,
                                 const ImageBufferDescriptor* input,
                                 ImageBufferDescriptor* output) {
    const int32_t prepared = PrepareFastTable3Image16(table, context, input, output);
    // The run dereferences both descriptors; preparation has already turned null ones away with
    // -1.
    return prepared != 0 ? prepared : RunFastTable3Image16(*table, *input, *output);
}

} // namespace kro
