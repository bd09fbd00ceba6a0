// The 8-bit image path of a Cube: the plain loop, the portable three-input form and the choice
// between them and the vector form.
#include "kro311/cubes/cube_image.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kro311/core/image/image_bands.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/cubes/cube.h"

namespace kro {

namespace {

// Converts 8-bit images through a cube's grid. Both entry points pass the same check, look input
// bytes up in per-axis tables for a grid position and a fraction, and blend nodes along a walk
// from the cell's first corner, largest fraction first. The quick entry compacts those tables into
// a setup; where the grid or the layout does not suit it, it hands the call to the plain loop.
// Otherwise the rows run in bands, a vector row first if one can be used, then the portable row
// for the pixels it leaves.
struct ImageCall {
    CubeData* d;
    const ImageBufferDescriptor* src;
    const ImageBufferDescriptor* dst;
};

// The image loops know only a table lookup per input byte and the grid itself, so a cube with an
// input matrix, output curves or an output matrix is refused. Null descriptors count as an
// unsupported layout; destination channels beyond the grid's own are allowed and left unwritten.
ImageCall CheckImageCall(kroobject* cube, intptr_t sourceWord, intptr_t destinationWord) {
    CubeData* d = CubeDataOf(cube);
    LibraryContext* context = cube->context;
    const auto* src = reinterpret_cast<const ImageBufferDescriptor*>(sourceWord);
    const auto* dst = reinterpret_cast<const ImageBufferDescriptor*>(destinationWord);
    const CubeStage& grid = d->stages[kCubeGrid];
    if (d->dataType != kCubeUInt8 || grid.word == 0 || d->stages[kCubeInputMatrix].word != 0 ||
        d->stages[kCubeOutputCurves].word != 0 || d->stages[kCubeOutputMatrix].word != 0)
        RaiseError(kKroErrorBadArgument, context);
    CheckCubeGridReach(*d);
    if (src == nullptr || dst == nullptr || src->channelCount < grid.inputs ||
        dst->channelCount < grid.arrays.channels || src->channel[0].bits != 8 ||
        dst->channel[0].bits != 8)
        RaiseError(kKroErrorLayoutUnsupported, context);
    return {d, src, dst};
}

// Fills the three-input forms' tables; false when the grid is not one they serve.
bool PrepareThreeInputs(const CubeData& d, CubeImageSetup* s) {
    const CubeStage& grid = d.stages[kCubeGrid];
    const ArrayDescriptor& a = grid.arrays;
    if (grid.inputs != 3 || a.channels < 1 || a.channels > kCubeImageFastOutputs) return false;
    const int64_t stride = a.stride;
    // Offsets must fit the mask bits of a packed cell, and the 4 leaves room for reading a whole
    // word at the last node.
    const int64_t lastByte = (d.gridReach - 1) * stride;
    if (stride < 1 || lastByte + 4 > int64_t{kCubeImageOffsetMask}) return false;
    // The seed bit keeps the trailing-zero count defined, and at most 16, when every fraction is
    // 0.
    uint32_t fractionBits = 0x10000;
    for (int32_t k = 0; k < 3; ++k)
        for (int32_t i = 0; i < 256; ++i) {
            const int32_t f = d.imageFractions[int64_t{kImageTableLength} * k + i];
            const int32_t node = d.imageOffsets[int64_t{kImageTableLength} * k + i];
            if (f < 0 || f > 0xFFFF || node < 0 || node >= d.gridReach) return false;
            fractionBits |= uint32_t(f);
        }
    // The far corner of the highest cell stays within the nodes the strides reach.
    int64_t farthest = 0;
    for (int32_t k = 0; k < 3; ++k) {
        const int32_t* offsets = d.imageOffsets + int64_t{kImageTableLength} * k;
        farthest += *std::max_element(offsets, offsets + 256) + int64_t{d.strides[k]};
    }
    if (farthest >= d.gridReach) return false;
    const int32_t unit = __builtin_ctz(fractionBits); // every fraction is a multiple of 2^unit
    s->shift = 16 - unit;
    // The scaled fraction has only the eight bits from bit 24 up. If all fractions are multiples
    // of 0x100, unit and shift are 8 and 0x8000 is kept as 0x80; a finest step of 0x80 would need
    // nine bits and goes to the plain loop. Only zero bits are dropped, so the sums stay exact.
    if (s->shift > 8) return false;
    for (int32_t k = 0; k < 3; ++k) {
        s->steps[k] = uint32_t(int64_t{d.strides[k]} * stride);
        for (int32_t i = 0; i < 256; ++i) {
            const auto f = uint32_t(d.imageFractions[int64_t{kImageTableLength} * k + i]);
            const int64_t node = d.imageOffsets[int64_t{kImageTableLength} * k + i];
            // Offset and scaled fraction share a word: node 10 with stride 3 and scaled fraction
            // 0x80 becomes 0x8000001E.
            s->cells[k][i] = uint32_t(node * stride) | (f >> unit) << 24;
        }
    }
    s->outputs = a.channels;
    bool interleaved = true;
    for (int32_t c = 0; c < a.channels; ++c) {
        s->channels[c] = static_cast<const uint8_t*>(a.channelPointers[c]);
        // With the channels one byte apart, a single four-byte read at a node yields all of its
        // outputs.
        interleaved = interleaved && s->channels[c] == s->channels[0] + c;
    }
    const auto* block = reinterpret_cast<const uint8_t*>(&d);
    // Such a read can run past the last node's own bytes, so it is permitted only while it ends
    // inside the cube's block; otherwise the portable row does all the pixels.
    const int64_t end = s->channels[0] - block + lastByte + 4;
    s->wordReads = interleaved && s->channels[0] >= block && end <= d.blockSize;
    return true;
}

// Per pixel, the tetrahedron's four nodes (byte offsets) and weights. Sort keys hold the
// fraction above the axis step: the largest and smallest keys give the first and last axes
// of the walk, and equal fractions give equal sums whichever axis goes first (the weight
// between them is 0).
struct Tetrahedron {
    uint32_t node[4];
    // The four add up to 2^shift, so blending four equal nodes returns their value.
    uint32_t weight[4];
};

inline Tetrahedron Locate(const CubeImageSetup& s, uint8_t x0, uint8_t x1, uint8_t x2) {
    const uint32_t e0 = s.cells[0][x0], e1 = s.cells[1][x1], e2 = s.cells[2][x2];
    const uint32_t k0 = (e0 & ~kCubeImageOffsetMask) | s.steps[0];
    const uint32_t k1 = (e1 & ~kCubeImageOffsetMask) | s.steps[1];
    const uint32_t k2 = (e2 & ~kCubeImageOffsetMask) | s.steps[2];
    const uint32_t high = std::max({k0, k1, k2});
    const uint32_t low = std::min({k0, k1, k2});
    // The sum may wrap in 32 bits, but the subtractions wrap back and leave exactly the middle
    // key.
    const uint32_t middle = k0 + k1 + k2 - high - low;
    Tetrahedron t;
    t.node[0] =
        (e0 & kCubeImageOffsetMask) + (e1 & kCubeImageOffsetMask) + (e2 & kCubeImageOffsetMask);
    t.node[1] = t.node[0] + (high & kCubeImageOffsetMask);
    t.node[3] = t.node[0] + s.steps[0] + s.steps[1] + s.steps[2];
    // The opposite corner less the last axis's step is the corner after two steps, so the middle
    // step need not be unpacked.
    t.node[2] = t.node[3] - (low & kCubeImageOffsetMask);
    const uint32_t fHigh = high >> 24, fMiddle = middle >> 24, fLow = low >> 24;
    // At shift 8, fractions 128, 32 and 200 give the weights 56, 72, 96 and 32, which add up to
    // 256.
    t.weight[0] = (1u << s.shift) - fHigh;
    t.weight[1] = fHigh - fMiddle;
    t.weight[2] = fMiddle - fLow;
    t.weight[3] = fLow;
    return t;
}

// With 3 or 4 as the parameter the channel loop has a constant count; 0 takes the count from the
// setup. A pixel's input bytes are read before its outputs are written, so pixels of equal size
// can be converted in place.
template <int32_t Outputs>
void PortablePixels(const CubeImageSetup& s, const uint8_t* in, int64_t inPixel,
                    const int32_t* inOffsets, uint8_t* out, int64_t outPixel,
                    const int32_t* outOffsets, int64_t count) {
    const int32_t outputs = Outputs > 0 ? Outputs : s.outputs;
    for (int64_t x = 0; x < count; ++x) {
        const uint8_t* p = in + x * inPixel;
        const Tetrahedron t = Locate(s, p[inOffsets[0]], p[inOffsets[1]], p[inOffsets[2]]);
        uint8_t* q = out + x * outPixel;
        for (int32_t c = 0; c < outputs; ++c) {
            const uint8_t* nodes = s.channels[c];
            const uint32_t sum = t.weight[0] * nodes[t.node[0]] + t.weight[1] * nodes[t.node[1]] +
                                 t.weight[2] * nodes[t.node[2]] + t.weight[3] * nodes[t.node[3]];
            // The sum is at most 255 * 256, and the shift rounds down as the plain loop does.
            q[outOffsets[c]] = uint8_t(sum >> s.shift);
        }
    }
}

} // namespace

int64_t CubeImagePortableRow(const CubeImageSetup& s, const uint8_t* in, int64_t inPixel,
                             const int32_t* inOffsets, uint8_t* out, int64_t outPixel,
                             const int32_t* outOffsets, int64_t count) {
    if (s.outputs == 3)
        PortablePixels<3>(s, in, inPixel, inOffsets, out, outPixel, outOffsets, count);
    else if (s.outputs == 4)
        PortablePixels<4>(s, in, inPixel, inOffsets, out, outPixel, outOffsets, count);
    else
        PortablePixels<0>(s, in, inPixel, inOffsets, out, outPixel, outOffsets, count);
    return count;
}

namespace {

// Rows of the three-input form. Pixels widening in place: each line is copied aside first and
// the lines run from the last, so that no source byte is overwritten before it is read.
void RunThreeInputRows(const CubeImageSetup& setup, CubeImageRow vectorRow,
                       const ImageBufferDescriptor& src, const ImageBufferDescriptor& dst) {
    const int64_t width = src.regionWidth;
    const int64_t height = src.regionHeight;
    const int64_t sp = src.channel[0].pixelStride, dp = dst.channel[0].pixelStride;
    const int64_t sl = src.channel[0].lineStride, dl = dst.channel[0].lineStride;
    const bool aside = src.channel[0].data == dst.channel[0].data && dp > sp;
    std::vector<uint8_t> line;
    if (aside && width > 0) {
        int32_t reach = 0;
        for (int32_t k = 0; k < 3; ++k)
            reach = std::max(reach, src.channelOffset[k]);
        // The copy ends at the last byte read, not at the line stride: 100 pixels of 3 bytes with
        // offsets 0 to 2 need 99 * 3 + 2 + 1 = 300 bytes.
        line.resize(size_t((width - 1) * sp + reach + 1));
    }
    for (int64_t yy = 0; yy < height; ++yy) {
        const int64_t y = aside ? height - 1 - yy : yy;
        const uint8_t* in = src.channel[0].data + y * sl;
        uint8_t* out = dst.channel[0].data + y * dl;
        if (aside && width > 0) {
            std::memcpy(line.data(), in, line.size());
            in = line.data();
        }
        // The vector row reports how many pixels it finished: of 100, a row working in eights does
        // 96 and the portable row the last 4. Without a vector row the portable one starts at
        // pixel 0.
        const int64_t done = vectorRow != nullptr ? vectorRow(setup, in, sp, src.channelOffset, out,
                                                              dp, dst.channelOffset, width)
                                                  : 0;
        CubeImagePortableRow(setup, in + done * sp, sp, src.channelOffset, out + done * dp, dp,
                             dst.channelOffset, width - done);
    }
}

} // namespace

int32_t ApplyCubeToImagePlain(kroobject* cube, intptr_t, intptr_t sourceWord,
                              intptr_t destinationWord) {
    const auto [d, src, dst] = CheckImageCall(cube, sourceWord, destinationWord);
    const CubeStage& grid = d->stages[kCubeGrid];
    const int32_t inputs = grid.inputs;
    const int32_t outputs = grid.arrays.channels;
    const int64_t width = src->regionWidth;
    const int64_t height = src->regionHeight;
    const int64_t sp = src->channel[0].pixelStride, dp = dst->channel[0].pixelStride;
    const int64_t sl = src->channel[0].lineStride, dl = dst->channel[0].lineStride;
    // Widening pixels in place run backward so that no source byte is overwritten first.
    const bool backward = src->channel[0].data == dst->channel[0].data && dp > sp;
    int32_t order[kCubeMaxGridInputs];
    int32_t fractions[kCubeMaxGridInputs];
    for (int64_t yy = 0; yy < height; ++yy) {
        const int64_t y = backward ? height - 1 - yy : yy;
        const uint8_t* srow = src->channel[0].data + y * sl;
        uint8_t* drow = dst->channel[0].data + y * dl;
        for (int64_t xx = 0; xx < width; ++xx) {
            const int64_t x = backward ? width - 1 - xx : xx;
            const uint8_t* s = srow + x * sp;
            int64_t node = 0;
            for (int32_t k = 0; k < inputs; ++k) {
                const uint8_t byte = s[src->channelOffset[k]];
                node += d->imageOffsets[int64_t{kImageTableLength} * k + byte];
                fractions[k] = d->imageFractions[int64_t{kImageTableLength} * k + byte];
                int32_t j = k;
                // Insertion sort by falling fraction; the strict comparison leaves equal fractions
                // in axis order. Fractions 0x4000, 0xC000 and 0x8000 give the order 1, 2, 0.
                while (j > 0 && fractions[k] > fractions[order[j - 1]]) {
                    order[j] = order[j - 1];
                    --j;
                }
                order[j] = k;
            }
            uint8_t* out = drow + x * dp;
            for (int32_t c = 0; c < outputs; ++c) {
                const auto* t = static_cast<const uint8_t*>(grid.arrays.channelPointers[c]);
                const int64_t stride = grid.arrays.stride;
                int64_t m = node;
                // P gathers what is added and N what is subtracted, both scaled by 2^16. A step
                // from node value 100 to 200 with fraction 0x8000 leaves P - N = 150 * 65536, so
                // 150. Both are unsigned, so a wrap in either cancels in the difference.
                uint32_t P = uint32_t(t[m * stride]) << 16;
                uint32_t N = 0;
                for (int32_t j = 0; j < inputs; ++j) {
                    const uint32_t f = uint32_t(fractions[order[j]]);
                    // The fractions are sorted, so the remaining ones are 0 as well. Stopping here
                    // also avoids reading a next node that may lie beyond the grid's edge.
                    if (f == 0) break;
                    const int64_t next = m + d->strides[order[j]];
                    P += uint32_t(t[next * stride]) * f;
                    N += uint32_t(t[m * stride]) * f;
                    m = next;
                }
                out[dst->channelOffset[c]] = uint8_t((P - N) >> 16);
            }
        }
    }
    return 0;
}

int32_t ApplyCubeToImage(kroobject* cube, intptr_t mode, intptr_t sourceWord,
                         intptr_t destinationWord) {
    const auto [d, src, dst] = CheckImageCall(cube, sourceWord, destinationWord);
    CubeImageSetup setup;
    // Unusual layouts (pixels in reverse, samples before their pixel) take the plain loop.
    bool forward = src->channel[0].pixelStride > 0 && dst->channel[0].pixelStride > 0;
    for (int32_t k = 0; k < std::min(src->channelCount, 3); ++k)
        forward = forward && src->channelOffset[k] >= 0;
    for (int32_t c = 0; c < std::min(dst->channelCount, kImageMaxChannels); ++c)
        forward = forward && dst->channelOffset[c] >= 0;
    // The plain loop repeats the check for itself, and a setup left partly filled by a false
    // return is not used.
    if (!forward || !PrepareThreeInputs(*d, &setup))
        return ApplyCubeToImagePlain(cube, mode, sourceWord, destinationWord);
    // A vector row reads whole words at the nodes, so one is asked for only when the setup allows
    // such reads.
    const CubeImageRow vectorRow =
        setup.wordReads ? CubeImageVectors().Selected().threeInputs : nullptr;
    // The setup and the grid are only read from here on: a large image's rows run on every core,
    // each band with its own line aside.
    ImageBufferDescriptor destination = *dst; // the caller's record keeps its height
    ConvertInRowBands(*src, destination,
                      [&](const ImageBufferDescriptor& from, ImageBufferDescriptor& to) {
                          RunThreeInputRows(setup, vectorRow, from, to);
                      });
    return 0;
}

} // namespace kro
