// The 9- to 16-bit path of the four-input table: 12-bit fractions, node bytes expanded to
// 16 bits, 16-bit samples of the output's depth or bytes.
#include <cstring>
#include <span>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/objects/curves/inverse_curve.h"
#include "kro311/transform/fasttables/fast_table3_image.h"
#include "kro311/transform/fasttables/fast_table4.h"
#include "kro311/transform/fasttables/fast_table4_vectors.h"

namespace kro {

namespace {

using namespace color_space;

constexpr size_t kExpansionEntries = 256;

// Channel offsets and strides of 16-bit samples are whole words (rounded toward zero).
int64_t WholeWords(int64_t bytes) {
    return bytes / 2 * 2;
}

uint32_t ReadSample(const uint8_t* at) {
    uint16_t sample = 0;
    std::memcpy(&sample, at, sizeof sample);
    return sample;
}

struct WideLayout {
    std::array<int64_t, 4> inOffsets{};
    int64_t inStride = 0;
    std::array<int64_t, 4> outOffsets{};
    int64_t outStride = 0;
};

// Simplex4WideRgb (three planes) and Simplex4WideCmyk (four).
template <int Planes>
void Simplex4Wide(const FastTable4& table, const uint8_t* in, uint8_t* out,
                  const WideLayout& layout, int64_t count) {
    const uint16_t* q = table.widePositions;
    const uint32_t mask = table.inputMask;
    const uint32_t* nodes = table.byteNodes;
    const int32_t bits = table.outputBits;
    const uint32_t flip =
        (Planes == 3 && bits == 8 && table.outputColorSpace == kLabPercent) ? 0x80 : 0;
    for (int64_t i = 0; i < count; ++i) {
        uint32_t pos[4];
        for (int k = 0; k < 4; ++k)
            pos[k] = q[ReadSample(in + layout.inOffsets[k]) & mask];
        const uint32_t base = (pos[0] >> 12) + table.index[0][pos[1] >> 8] +
                              table.index[1][pos[2] >> 8] + table.index[2][pos[3] >> 8];
        // Fractions sorted with their strides, as in the 8-bit step.
        uint64_t key[4] = {
            (uint64_t{pos[0] & 4095} << 16) | 1, (uint64_t{pos[1] & 4095} << 16) | 17,
            (uint64_t{pos[2] & 4095} << 16) | 289, (uint64_t{pos[3] & 4095} << 16) | 4913};
        auto order = [&](int a, int b) {
            const uint64_t high = std::max(key[a], key[b]);
            key[b] = std::min(key[a], key[b]);
            key[a] = high;
        };
        order(0, 1);
        order(2, 3);
        order(0, 2);
        order(1, 3);
        order(1, 2);
        const uint32_t f[4] = {
            static_cast<uint32_t>(key[0] >> 16), static_cast<uint32_t>(key[1] >> 16),
            static_cast<uint32_t>(key[2] >> 16), static_cast<uint32_t>(key[3] >> 16)};
        uint32_t vertex[5];
        vertex[0] = base;
        vertex[1] = base + static_cast<uint32_t>(key[0] & 0xFFFF);
        vertex[2] = vertex[1] + static_cast<uint32_t>(key[1] & 0xFFFF);
        vertex[3] = vertex[2] + static_cast<uint32_t>(key[2] & 0xFFFF);
        vertex[4] = base + kFast4FarCorner;
        const uint64_t weight[5] = {4096 - f[0], f[0] - f[1], f[1] - f[2], f[2] - f[3], f[3]};
        // Planes 0 and 2, 1 and 3 in 32-bit fields: sums of weight x node byte reach 2^20.
        uint64_t even = 0, odd = 0;
        for (int v = 0; v < 5; ++v) {
            const uint32_t node = nodes[vertex[v]];
            even += weight[v] * ((node & 0xFF) | uint64_t{(node >> 16) & 0xFF} << 32);
            odd += weight[v] * (((node >> 8) & 0xFF) | uint64_t{node >> 24} << 32);
        }
        // weight x E[node] summed = 257 x (weight x node) summed.
        const uint32_t sums[4] = {
            static_cast<uint32_t>(even) * 257u, static_cast<uint32_t>(odd) * 257u,
            static_cast<uint32_t>(even >> 32) * 257u, static_cast<uint32_t>(odd >> 32) * 257u};
        for (int r = 0; r < Planes; ++r) {
            if (bits > 8) {
                const uint16_t sample = static_cast<uint16_t>(sums[r] >> (28 - bits));
                std::memcpy(out + layout.outOffsets[r], &sample, sizeof sample);
            } else {
                const uint32_t flipped = (r == 1 || r == 2) ? flip : 0;
                out[layout.outOffsets[r]] = static_cast<uint8_t>((sums[r] >> 20) ^ flipped);
            }
        }
        in += layout.inStride;
        out += layout.outStride;
    }
}

} // namespace

void BuildFastTable4Wide(FastTable4& table, LibraryContext* context, int32_t inputBits,
                         int32_t outputBits) {
    if (table.wideBits != 0) FreeFastTable4Wide(table, context);
    const size_t entries = size_t{1} << inputBits;
    // One entry to spare: the vector kernels read the entries in pairs.
    OwnedBlock positions((entries + 1) * sizeof(uint16_t), context);
    OwnedBlock expansion(kExpansionEntries * sizeof(uint16_t), context);
    auto* q = static_cast<uint16_t*>(LockMemory(positions.As<void>(), context));
    auto* e = static_cast<uint16_t*>(LockMemory(expansion.As<void>(), context));
    int32_t* levels = table.source.indexArrays[0];
    levels[kFast4Nodes - 1] = 255;
    FillBytes(q, 0, (entries + 1) * sizeof(uint16_t));
    // Levels from a file may describe more samples than the table holds.
    std::array<int32_t, kFast4Nodes> rescaled{};
    const int64_t top = (int64_t{1} << inputBits) - 1;
    for (int32_t k = 0; k < kFast4Nodes; ++k)
        rescaled[k] = static_cast<int32_t>(int64_t{levels[k]} * top / 255);
    if (static_cast<size_t>(InverseCurveEntryCount(rescaled)) > entries)
        RaiseError(kKroErrorLayoutUnsupported, context);
    InvertCurveToBits(std::span<const int32_t>(levels, kFast4Nodes), q, inputBits, 16);
    for (uint32_t i = 0; i < kExpansionEntries; ++i)
        e[i] = static_cast<uint16_t>(i * 65535 / 255);

    table.inputMask = 65535u >> (16 - inputBits);
    table.wideNodeData = table.source.nodeData;
    table.widePositionHandle = positions.Release();
    table.widePositions = q;
    table.expansionHandle = expansion.Release();
    table.expansion = e;
    table.outputBits = outputBits;
    table.wideBits = inputBits;
}

void LockFastTable4Wide(FastTable4& table, LibraryContext* context) {
    table.widePositions =
        static_cast<const uint16_t*>(LockMemory(table.widePositionHandle, context));
    table.expansion = static_cast<const uint16_t*>(LockMemory(table.expansionHandle, context));
}

void UnlockFastTable4Wide(FastTable4& table, LibraryContext* context) {
    UnlockMemory(table.widePositionHandle, context);
    UnlockMemory(table.expansionHandle, context);
}

void FreeFastTable4Wide(FastTable4& table, LibraryContext* context) {
    FreeRecordBlock(table.widePositionHandle, context);
    FreeRecordBlock(table.expansionHandle, context);
    table.widePositions = nullptr;
    table.expansion = nullptr;
    table.wideBits = 0;
}

int32_t PrepareFastTable4Image16(FastTable4& table, LibraryContext* context,
                                 const ImageBufferDescriptor& input,
                                 ImageBufferDescriptor& output) {
    // The wide kernels read four channels: six-channel HexaChrome input has no wide path.
    if (table.kind == 5) RaiseError(kKroErrorLayoutUnsupported, context);
    PrepareFastTable4(table, context, input, output);
    // The wide kernels write bytes or 16-bit words, nothing wider.
    const int32_t outputBits = output.channel[0].bits;
    if (outputBits < 8 || outputBits > 16) RaiseError(kKroErrorLayoutUnsupported, context);
    // The 8-bit tables carry the regrouped nodes the wide kernels read too.
    if (!table.nodeTablesBuilt && BuildFastTable4Tables(table, context, &input) < 0) return -1;
    const int32_t inputBits = input.channel[0].bits;
    if (table.wideBits != inputBits || table.outputBits != outputBits)
        BuildFastTable4Wide(table, context, inputBits, outputBits);
    // Other outputs have no wide kernel: nothing to convert, and the output's height stays.
    if (input.regionHeight >= 1 && table.kernelChoice != kSimplex4Rgb &&
        table.kernelChoice != kSimplex4Cmyk)
        return 1;
    return 0;
}

int32_t ApplyFastTable4ToImage16(FastTable4& table, LibraryContext* context,
                                 const ImageBufferDescriptor& input,
                                 ImageBufferDescriptor& output) {
    const int32_t prepared = PrepareFastTable4Image16(table, context, input, output);
    if (prepared != 0) return prepared < 0 ? prepared : 0;
    return RunFastTable4Image16(table, input, output);
}

int32_t RunFastTable4Image16(const FastTable4& table, const ImageBufferDescriptor& input,
                             ImageBufferDescriptor& output) {
    const int64_t h = input.regionHeight;
    if (h < 1) {
        output.regionHeight = 0;
        return 0;
    }
    output.regionHeight = input.regionHeight;
    const int64_t w = input.regionWidth;
    if (w < 1) return 0;

    WideLayout layout;
    const bool wordOutput = output.channel[0].bits > 8;
    for (int k = 0; k < 4; ++k) {
        layout.inOffsets[k] = WholeWords(input.channelOffset[k]);
        layout.outOffsets[k] =
            wordOutput ? WholeWords(output.channelOffset[k]) : output.channelOffset[k];
    }
    layout.inStride = WholeWords(input.channel[0].pixelStride);
    layout.outStride =
        wordOutput ? WholeWords(output.channel[0].pixelStride) : output.channel[0].pixelStride;
    const int64_t inLine = input.channel[0].lineStride;
    const int64_t outLine = output.channel[0].lineStride;
    const int planes = table.kernelChoice == kSimplex4Rgb ? 3 : 4;
    auto kernel = planes == 3 ? &Simplex4Wide<3> : &Simplex4Wide<4>;
    const bool wholeImage =
        inLine == w * input.channel[0].pixelStride && outLine == w * output.channel[0].pixelStride;

    // Filled from the end when the output grows per pixel or per line, so that it may share
    // the input's buffer.
    const bool pixelsBackwards = layout.outStride > layout.inStride;
    // Eight pixels at a time, forwards, into packed pixels, where reading them before writing
    // them gives what the pixel-by-pixel walk gives: apart, or in place with each output pixel
    // no wider than its input and the rows (or the whole image) walked as one.
    const FastTable4WideRow vectorRow = FastTable4Vectors().Selected().wideRow;
    const int64_t sampleBytes = wordOutput ? 2 : 1;
    bool vector =
        vectorRow != nullptr && !pixelsBackwards && layout.outStride == planes * sampleBytes;
    for (int r = 0; r < planes; ++r)
        vector = vector && layout.outOffsets[r] == r * sampleBytes;
    vector = vector &&
             (RegionsApart(input, output) || (input.channel[0].data == output.channel[0].data &&
                                              (wholeImage || inLine == outLine)));
    auto run = [&](const uint8_t* in, uint8_t* out, int64_t count) {
        if (vector) {
            const int64_t done =
                vectorRow(table, in, layout.inStride, layout.inOffsets.data(), out, planes, count);
            in += done * layout.inStride;
            out += done * layout.outStride;
            count -= done;
        }
        WideLayout step = layout;
        if (pixelsBackwards) {
            in += (count - 1) * layout.inStride;
            out += (count - 1) * layout.outStride;
            step.inStride = -layout.inStride;
            step.outStride = -layout.outStride;
        }
        kernel(table, in, out, step, count);
    };
    if (wholeImage) {
        run(input.channel[0].data, output.channel[0].data, w * h);
        return 0;
    }
    const bool rowsBackwards = outLine > inLine;
    for (int64_t i = 0; i < h; ++i) {
        const int64_t y = rowsBackwards ? h - 1 - i : i;
        run(input.channel[0].data + y * inLine, output.channel[0].data + y * outLine, w);
    }
    return 0;
}

} // namespace kro
