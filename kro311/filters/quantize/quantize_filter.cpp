// FilterType 8: the set-up, geometry and release of every type, and the row conversions of
// types 1 to 7.
#include "kro311/filters/quantize/quantize_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/filters/convolution.h"

namespace kro {

using quantize::ChannelLine;
using quantize::ChannelStride;
using quantize::State;
using namespace color_space;

namespace {

// Channel 0's depth stands for the whole image: the checks, the table masks and the choice of
// sample type take it from here and do not look at the other channels.
int32_t Bits(const ImageBufferDescriptor& d) {
    return d.channel[0].bits;
}

// Decides the sample size in memory: 9 to 16 bits are read as two-byte samples, 8 and below as
// single bytes.
bool Deep(int32_t bits) {
    return bits > 8;
}

// Copies the two bytes instead of casting the pointer, because a line start or a pixel stride need
// not be even.
uint16_t Read16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Packs one row of decisions, most significant bit first, from a fresh byte.
template <class Light> void PackRow(uint8_t* out, int32_t width, Light&& light) {
    // Whole bytes go first, so the inner loop needs no width test. Pixel x lands in byte x >> 3,
    // with the leftmost pixel in the top bit.
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        uint32_t byte = 0;
        for (int32_t b = 0; b < 8; ++b)
            byte = (byte << 1) | (light(x + b) ? 1u : 0u);
        out[x >> 3] = uint8_t(byte);
    }
    // The last, partly filled byte is padded with zero bits, and the width test comes before
    // `light` so that no sample past the row is read. With width 10, pixels 8 and 9 become bits 7
    // and 6 of the second byte and the six low bits are 0.
    if (x < width) {
        uint32_t byte = 0;
        for (int32_t b = 0; b < 8; ++b)
            byte = (byte << 1) | (x + b < width && light(x + b) ? 1u : 0u);
        out[x >> 3] = uint8_t(byte);
    }
}

// ---- type 1: threshold ----

void ApplyThreshold(const FilterParameters& p, const ImageBufferDescriptor& in,
                    const ImageBufferDescriptor& out, int32_t rows) {
    const int32_t bits = Bits(in);
    const uint32_t maximum = (1u << bits) - 1u;
    // The threshold is a fraction of full scale, cut down to an integer: 0.5 at 8 bits gives 127.5
    // and so 127. A negative setting becomes 0 before the cast to unsigned.
    uint32_t t = uint32_t(std::max(0.0, std::trunc(double(p.quantThreshold) * maximum)));
    // A fraction above 1 wraps into the byte range, so that 255 - t below cannot go under zero:
    // 1.5 gives 382, which becomes 126.
    if (!Deep(bits)) t &= 0xff;
    const bool subtractive = in.subtractive == 1;
    const int32_t stride = ChannelStride(in, 0);
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* s = ChannelLine(in, 0, y);
        uint8_t* o = out.channel[0].data + int64_t(y) * out.channel[0].lineStride;
        // A set bit means light. In an additive image a pixel is light within t of white, so t =
        // 127 lights samples from 128 up; a subtractive image counts from the other end and lights
        // those below 127. At t = 0 the additive test would still light 255, hence the separate
        // branch that lights nothing.
        if (!Deep(bits)) {
            if (subtractive)
                PackRow(o, in.regionWidth, [&](int32_t x) { return s[x * stride] < t; });
            else if (t == 0)
                PackRow(o, in.regionWidth, [](int32_t) { return false; });
            else
                PackRow(o, in.regionWidth, [&](int32_t x) { return s[x * stride] >= 255 - t; });
        } else {
            // The exclusive or with the maximum equals maximum - t as long as t lies within the
            // depth, so this is the deep form of 255 - t.
            const uint32_t level = subtractive ? t : (t ^ maximum);
            if (subtractive)
                PackRow(o, in.regionWidth,
                        [&](int32_t x) { return Read16(s + x * stride) < level; });
            else
                PackRow(o, in.regionWidth,
                        [&](int32_t x) { return Read16(s + x * stride) >= level; });
        }
    }
}

// ---- type 2: channel mix ----

struct MixWeights {
    // In channel order 0, 1, 2, in the 1/256 units that the shift by 8 in MixRows takes out again.
    uint32_t k[3];
};

// Weights in 1/256 that sum to 256, so that white stays white.
MixWeights WeightsOf(const FilterParameters& p) {
    double w0 = p.quantWeights[0], w1 = p.quantWeights[1];
    double sum = double(p.quantWeights[0]) + p.quantWeights[1] + p.quantWeights[2];
    // With weights that add up to nearly nothing the division would blow up, so a default mix is
    // used: 77 and 151, which leaves 28 for the third channel. The third input weight plays no
    // part from here on except through the sum.
    if (sum < 0.001) w0 = 77, w1 = 151, sum = 256;
    // The first two are rounded to nearest and the third takes what is left, so rounding cannot
    // darken or lighten white. Three equal weights give 85, 85 and 86. The clamp holds a weight at
    // 0 when rounding or a negative input would push it below.
    const auto k0 = int32_t(std::trunc(256.0 * w0 / sum + 0.5));
    const auto k1 = int32_t(std::trunc(256.0 * w1 / sum + 0.5));
    const int32_t k2 = 256 - k0 - k1;
    auto clamp = [](int32_t k) { return uint32_t(std::clamp(k, 0, 256)); };
    return {{clamp(k0), clamp(k1), clamp(k2)}};
}

// T is the sample type, one or two bytes, and applies to both sides: the mix changes the channel
// count but not the sample size.
template <class T>
void MixRows(const MixWeights& w, const ImageBufferDescriptor& in, const ImageBufferDescriptor& out,
             int32_t rows, uint32_t complement) {
    const int32_t s0 = ChannelStride(in, 0), s1 = ChannelStride(in, 1), s2 = ChannelStride(in, 2);
    // An output stride smaller than one sample, such as 0, is taken as tightly packed, so pixels
    // do not overwrite one another.
    const int32_t os = std::max(out.channel[0].pixelStride, int32_t(sizeof(T)));
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* c0 = ChannelLine(in, 0, y);
        const uint8_t* c1 = ChannelLine(in, 1, y);
        const uint8_t* c2 = ChannelLine(in, 2, y);
        uint8_t* o = out.channel[0].data + int64_t(y) * out.channel[0].lineStride;
        for (int32_t x = 0; x < in.regionWidth; ++x) {
            T a, b, c;
            std::memcpy(&a, c0 + x * s0, sizeof a);
            std::memcpy(&b, c1 + x * s1, sizeof b);
            std::memcpy(&c, c2 + x * s2, sizeof c);
            // The sum fits 32 bits even for two-byte samples, as 65535 x 256 is below 2^24. White
            // at 8 bits gives 255 x 256 >> 8 = 255. The complement is applied after the mix, once,
            // rather than to three inputs.
            const T gray = T(((w.k[0] * a + w.k[1] * b + w.k[2] * c) >> 8) ^ complement);
            std::memcpy(o + x * os, &gray, sizeof gray);
        }
    }
}

void ApplyMix(const FilterParameters& p, const ImageBufferDescriptor& in,
              const ImageBufferDescriptor& out, int32_t rows) {
    const MixWeights w = WeightsOf(p);
    // Inversion is needed when exactly one side is subtractive; two subtractive sides mix as they
    // are.
    const bool flip = (in.subtractive != 0) != (out.subtractive != 0);
    if (Deep(Bits(in)))
        MixRows<uint16_t>(w, in, out, rows, flip ? 0xffffu : 0u);
    else
        MixRows<uint8_t>(w, in, out, rows, flip ? 0xffu : 0u);
}

// ---- types 3 and 6: tables ----

void BuildDepthTable(State& state, double gamma) {
    auto* table = static_cast<uint8_t*>(state.blocks.address[quantize::kTableBlock]);
    // Type 3 looks samples up with the mask 0xffff whatever the depth, so the table has 65536
    // entries, and those past the depth's range must hold 0 rather than leftover memory.
    std::memset(table, 0, 65536);
    const int32_t n = 1 << state.bits;
    // Using i + 1 makes the top entry pow(1, ...) = 1 and so exactly 255. At 16 bits and gamma 1,
    // entry 32767 is 255 x 0.5 = 127.5, cut to 127, and entry 0 is 0.
    for (int32_t i = 0; i < n; ++i)
        table[i] = uint8_t(std::trunc(255.0 * std::pow(double(i + 1) / n, 1.0 / gamma)));
}

// Must agree with the entry type BuildLut writes and the apply reads: bytes for an output depth of
// 8, two-byte entries for the deeper ones. A 12-bit input with a 16-bit output needs 4096 x 2 =
// 8192 bytes.
size_t LutBytes(int32_t bits, int32_t depth) {
    return (size_t(1) << bits) * (depth == 8 ? 1 : 2);
}

void BuildLut(State& state, int32_t depth) {
    const int32_t b = state.bits, n = 1 << b;
    void* table = state.blocks.address[quantize::kTableBlock];
    for (int32_t i = 0; i < n; ++i) {
        // Narrowing drops low bits. Widening shifts up and fills the gap with the sample's own
        // high bits, so full scale maps to full scale: from 8 to 12 bits, 255 gives 4080 + 15 =
        // 4095. The shifts stay non-negative because Suits holds both depths to 8 to 16 and
        // refuses equal ones, so an output depth of 8 implies an input above 8.
        uint32_t v;
        if (depth == 8)
            v = uint32_t(i) >> (b - 8);
        else if (b <= depth)
            v = (uint32_t(i) << (depth - b)) + (uint32_t(i) >> (2 * b - depth));
        else
            v = uint32_t(i) >> (b - depth);
        if (depth == 8)
            static_cast<uint8_t*>(table)[i] = uint8_t(v);
        else
            static_cast<uint16_t*>(table)[i] = uint16_t(v);
    }
}

// Interleaved channels in order without gaps: each line is one run of width x channels samples.
template <class T> bool IsSampleRun(const ImageBufferDescriptor& d, int32_t channels) {
    constexpr int32_t kSize = int32_t(sizeof(T));
    // The line stride is not tested: lines may be padded or run upwards, since the run path
    // handles them one at a time.
    if (d.planar != 0 || d.channel[0].pixelStride != channels * kSize) return false;
    for (int32_t c = 0; c < channels; ++c)
        if (d.channelOffset[c] != c * kSize) return false;
    return true;
}

// One run of samples through the conversion.
template <class In, class Out, class Convert>
void ConvertRun(Convert convert, const uint8_t* s, uint8_t* o, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        In v;
        std::memcpy(&v, s + i * int64_t(sizeof(In)), sizeof v);
        const Out r = convert(v);
        std::memcpy(o + i * int64_t(sizeof(Out)), &r, sizeof r);
    }
}

// Every channel of every pixel through the conversion: line by line as one run where both sides
// are packed runs that do not overlap, otherwise channel by channel.
template <class In, class Out, class Convert>
void ConvertRows(Convert convert, const ImageBufferDescriptor& in, const ImageBufferDescriptor& out,
                 int32_t rows) {
    const int32_t channels = std::clamp(in.channelCount, 1, kImageMaxChannels);
    if (rows > 0 && IsSampleRun<In>(in, channels) && IsSampleRun<Out>(out, channels)) {
        // Counts samples, not pixels, in 64 bits.
        const int64_t count = int64_t(in.regionWidth) * channels;
        // The lines' whole extents on each side, whichever way the lines run.
        const auto extent = [rows, count](const ImageBufferDescriptor& d, int64_t size) {
            const uint8_t* first = ChannelLine(d, 0, 0);
            const uint8_t* last = ChannelLine(d, 0, rows - 1);
            // A half-open byte range. With a negative line stride the last line has the lowest
            // address, hence the minimum for the start and the maximum for the end.
            return std::pair{std::min(first, last), std::max(first, last) + count * size};
        };
        const auto [s0, s1] = extent(in, int64_t(sizeof(In)));
        const auto [o0, o1] = extent(out, int64_t(sizeof(Out)));
        // Ranges that merely touch count as separate. A shared byte, as in a conversion in place,
        // sends the work to the loop below.
        if (o1 <= s0 || s1 <= o0) {
            for (int32_t y = 0; y < rows; ++y)
                ConvertRun<In, Out>(convert, ChannelLine(in, 0, y), ChannelLine(out, 0, y), count);
            return;
        }
    }
    // Takes offset and stride per channel, so planar, padded or reordered layouts work here, and
    // the two sides may be laid out differently.
    for (int32_t c = 0; c < channels; ++c) {
        const int32_t is = ChannelStride(in, c), os = ChannelStride(out, c);
        for (int32_t y = 0; y < rows; ++y) {
            const uint8_t* s = ChannelLine(in, c, y);
            uint8_t* o = ChannelLine(out, c, y);
            for (int32_t x = 0; x < in.regionWidth; ++x) {
                In v;
                std::memcpy(&v, s + int64_t(x) * is, sizeof v);
                const Out r = convert(v);
                std::memcpy(o + int64_t(x) * os, &r, sizeof r);
            }
        }
    }
}

template <class In, class Out>
void TableRows(const Out* table, uint32_t mask, const ImageBufferDescriptor& in,
               const ImageBufferDescriptor& out, int32_t rows) {
    // The mask keeps the index inside the table even when a sample carries bits above its stated
    // depth: a 12-bit table has 4096 entries, and 0xffff would otherwise index far past its end.
    ConvertRows<In, Out>([table, mask](In v) { return table[v & mask]; }, in, out, rows);
}

// Type 3 at gamma 1 from 16 bits: the depth table's entry trunc(255 (v + 1) / 65536) in integers
// (the product is exact in double, and pow(x, 1) is x), which the compiler turns into vector code.
bool IsLinearDepth16(const FilterParameters& p, int32_t bits) {
    // Tests the exponent that BuildDepthTable would use, so the shortcut is taken exactly where
    // that table's power function is the identity.
    return bits == 16 && 1.0 / double(p.quantParameter) == 1.0;
}
void LinearDepth16Rows(const ImageBufferDescriptor& in, const ImageBufferDescriptor& out,
                       int32_t rows) {
    // The largest product is 65535 x 255 + 255 = 255 x 65536, which fits 32 bits and shifts down
    // to 255. For 32767 the result is 127, the same as the table's entry.
    ConvertRows<uint16_t, uint8_t>(
        [](uint16_t v) { return uint8_t((uint32_t(v) * 255u + 255u) >> 16); }, in, out, rows);
}

// ---- type 4: ordered dither ----

constexpr uint8_t RedBlueLevel(int32_t i) {
    // Spreads the four two-bit codes over the byte range: 0, 85, 170, 255.
    return uint8_t(85 * i);
}
constexpr uint8_t GreenLevel(int32_t i) {
    // The eight three-bit codes, cut to integers: 0, 36, 72, 109, 145, 182, 218, 255.
    return uint8_t(255 * i / 7);
}

void ApplyOrderedDither(State& state, const ImageBufferDescriptor& in,
                        const ImageBufferDescriptor& out, int32_t rows) {
    const int32_t w = state.matrixWidth, h = state.matrixHeight;
    const bool subtractive = in.subtractive == 1;
    for (int32_t y = 0; y < rows; ++y) {
        // The image's own row picks the matrix row, so a region dithers as the same lines of
        // the whole image do.
        const int64_t imageRow = int64_t(in.regionY) + y;
        // The second modulo makes the row non-negative for a region that starts above row 0: with
        // h = 4, image row -1 gives -1, then 3. Columns, unlike rows, are counted from the
        // region's left edge.
        const uint8_t* m = state.matrix + ((imageRow % h + h) % h) * w;
        uint8_t* o = out.channel[0].data + int64_t(y) * out.channel[0].lineStride;
        if (in.channelCount == 1) {
            const uint8_t* s = ChannelLine(in, 0, y);
            const int32_t stride = ChannelStride(in, 0);
            if (subtractive)
                PackRow(o, in.regionWidth, [&](int32_t x) { return s[x * stride] < m[x % w]; });
            else
                PackRow(o, in.regionWidth, [&](int32_t x) { return s[x * stride] >= m[x % w]; });
            continue;
        }
        const uint8_t* r = ChannelLine(in, 0, y);
        const uint8_t* g = ChannelLine(in, 1, y);
        const uint8_t* b = ChannelLine(in, 2, y);
        const int32_t rs = ChannelStride(in, 0), gs = ChannelStride(in, 1),
                      bs = ChannelStride(in, 2);
        const int32_t os = std::max(out.channel[0].pixelStride, 1);
        for (int32_t x = 0, column = 0; x < in.regionWidth; ++x) {
            // One matrix value serves the three channels of a pixel, and the running column
            // replaces a modulo per pixel.
            const int32_t t = m[column];
            if (++column == w) column = 0;
            const int32_t rv = r[x * rs], gv = g[x * gs], bv = b[x * bs];
            // The index holds red in bits 5 and 6, green in bits 2 to 4 and blue in bits 0 and 1,
            // so it runs from 0 to 127. It starts from the plain high bits and is then moved to a
            // neighbouring level where the error calls for it.
            int32_t index = (rv >> 6) << 5 | (gv >> 5) << 2 | (bv >> 6);
            const int32_t er = rv - RedBlueLevel(rv >> 6), eg = gv - GreenLevel(gv >> 5),
                          eb = bv - RedBlueLevel(bv >> 6);
            // Scales the 0 to 255 threshold to the distance between levels: up to 85 for red and
            // blue, up to 36 for green.
            const int32_t tr = t / 3, tg = t / 7;
            // Red 100 has code 1, level 85 and error 15; with t = 30 the limit is 10, so red goes
            // up to code 2. No step can leave its field: the top level is 255, so its error is not
            // positive, and the bottom level is 0, so its error is not negative.
            if (er > tr) index += 32;
            if (-er > tr) index -= 32;
            if (eg > tg) index += 4;
            if (-eg > tg) index -= 4;
            if (eb > tr) index += 1;
            if (-eb > tr) index -= 1;
            o[x * os] = uint8_t(index);
        }
    }
}

// ---- type 5: error diffusion ----

struct Share {
    int32_t dx, row, weight; // row 0 this, 1 next, 2 the one after; weight index into the table
};
// The share to x + 1 of this row is what the others leave of the error (weight index 4), so
// that truncated shares lose nothing and a flat field keeps its mean.
constexpr int32_t kRemainder = 4;
// In sixteenths: 3 below left, 5 below and 1 below right. The right neighbour's remainder comes to
// about 7.
constexpr Share kFloyd[] = {{1, 0, kRemainder}, {-1, 1, 1}, {0, 1, 2}, {1, 1, 0}};
constexpr int32_t kFloydWeights[4] = {1, 3, 5, 7};
// In forty-seconds: 4 two pixels ahead, then 2, 4, 8, 4, 2 on the next row and 1, 2, 4, 2, 1 on
// the one after. That makes 34, which leaves about 8 for the right neighbour.
constexpr Share kStucki[] = {{1, 0, kRemainder}, {2, 0, 2}, {-2, 1, 1}, {-1, 1, 2},
                             {0, 1, 3},          {1, 1, 2}, {2, 1, 1},  {-2, 2, 0},
                             {-1, 2, 1},         {0, 2, 2}, {1, 2, 1},  {2, 2, 0}};
constexpr int32_t kStuckiWeights[4] = {1, 2, 4, 8};

// A row has two spare entries at either end, because shares reach two pixels to the left and
// right; callers add 2 to get the entry of pixel 0. The pointer is worked out from the block's
// present address, so it must not be kept across an unlock.
int16_t* ErrorRow(State& state, int32_t i) {
    return static_cast<int16_t*>(state.blocks.address[quantize::kRowsBlock]) +
           int64_t(i) * (state.width + 4);
}

void PrepareDiffusion(const FilterParameters& p, State& state, LibraryContext* context) {
    AllocKindBlock(state.blocks, quantize::kRowsBlock,
                   3 * sizeof(int16_t) * size_t(state.width + 4), context);
    // The first line must start without inherited error.
    std::memset(state.blocks.address[quantize::kRowsBlock], 0,
                3 * sizeof(int16_t) * size_t(state.width + 4));
    // Five tables of 512 entries, one per weight index and the last for the remainder. An error e
    // from -256 to 255 is found at e + 256.
    auto* shares = static_cast<int16_t*>(
        AllocKindBlock(state.blocks, quantize::kWeightBlock, 5 * 512 * sizeof(int16_t), context));
    const bool floyd = p.quantSubtype == 0;
    for (int32_t k = 0; k < 4; ++k)
        for (int32_t e = -256; e < 256; ++e)
            shares[k * 512 + e + 256] =
                int16_t(floyd ? kFloydWeights[k] * e / 16 : kStuckiWeights[k] * e / 42);
    const Share* scheme = floyd ? kFloyd : kStucki;
    const int32_t count = floyd ? 4 : 12;
    // Subtracts the truncated shares from the error itself. For e = 10 in the first scheme the
    // shares are 1, 3 and 0, so the right neighbour gets 6, where 7 x 10 / 16 would give 4 and
    // lose 2.
    for (int32_t e = -256; e < 256; ++e) {
        int32_t rest = e;
        for (int32_t i = 0; i < count; ++i)
            if (scheme[i].weight != kRemainder) rest -= shares[scheme[i].weight * 512 + e + 256];
        shares[kRemainder * 512 + e + 256] = int16_t(rest);
    }
    // Type 5 has no matrix, so ApplyDiffusion reads this field back to pick the same scheme as the
    // share tables were built for.
    state.matrixWidth = floyd ? 0 : 1; // which scheme
}

void ApplyDiffusion(State& state, const ImageBufferDescriptor& in, const ImageBufferDescriptor& out,
                    int32_t rows) {
    const auto* shares = static_cast<const int16_t*>(state.blocks.address[quantize::kWeightBlock]);
    const bool floyd = state.matrixWidth == 0;
    const Share* scheme = floyd ? kFloyd : kStucki;
    const int32_t count = floyd ? 4 : 12;
    const bool subtractive = in.subtractive == 1;
    const int32_t stride = ChannelStride(in, 0);
    // The error rows were sized at prepare, so a wider block is diffused up to that width; the
    // pixels beyond keep the zero bits of the clearing below.
    const int32_t width = std::min(in.regionWidth, state.width);
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* s = ChannelLine(in, 0, y);
        uint8_t* o = out.channel[0].data + int64_t(y) * out.channel[0].lineStride;
        // The rows live in the state, so the error left by the last line of one apply flows into
        // the first line of the next. Blocks therefore have to come in order from the top.
        int16_t* row[3] = {ErrorRow(state, 0) + 2, ErrorRow(state, 1) + 2, ErrorRow(state, 2) + 2};
        // Light pixels are set by or-ing bits in, so old contents have to go first.
        std::memset(o, 0, size_t((in.regionWidth + 7) / 8));
        for (int32_t x = 0; x < width; ++x) {
            // Subtractive samples are turned round, so that the error is counted in light
            // whichever way the input runs.
            int32_t v = (subtractive ? 255 - s[x * stride] : s[x * stride]) + row[0][x];
            // A light pixel stands for 255 and a dark one for 0, and what differs is passed on: v
            // = 200 sets the bit and leaves -55, v = 100 leaves 100.
            if (v >= 128) {
                o[x >> 3] = uint8_t(o[x >> 3] | (0x80 >> (x & 7)));
                v -= 255;
            }
            // The sum of sample and inherited error can leave the tables' range, so it is held
            // there before the shift to a table index; -55 becomes 201.
            const int32_t e = std::clamp(v, -256, 255) + 256;
            // Shares go to pixels ahead on this row or to lower rows, so an entry is complete by
            // the time its pixel is read.
            for (int32_t i = 0; i < count; ++i) {
                const Share& share = scheme[i];
                row[share.row][x + share.dx] =
                    int16_t(row[share.row][x + share.dx] + shares[share.weight * 512 + e]);
            }
        }
        // The next row becomes current; the old current, cleared, the row after.
        int16_t* base = ErrorRow(state, 0);
        const size_t bytes = sizeof(int16_t) * size_t(state.width + 4);
        // Source and destination overlap by one row, which memmove allows and memcpy does not.
        std::memmove(base, ErrorRow(state, 1), 2 * bytes);
        std::memset(ErrorRow(state, 2), 0, bytes);
    }
}

// ---- type 7: channel selection ----

template <class T>
void SelectRows(const FilterParameters& p, const ImageBufferDescriptor& in,
                const ImageBufferDescriptor& out, int32_t rows, uint32_t maximum) {
    // Output channels past the list, and list entries past the output's channels, are left alone.
    const int32_t n = std::min(std::min(out.channelCount, p.quantListCount), kFilterQuantListLimit);
    const bool flip = (in.subtractive != 0) != (out.subtractive != 0);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t a = p.quantListA[i];
        // An entry's own inversion and a change between additive and subtractive cancel when both
        // apply. The maximum is that of the depth, so a 12-bit 0 turns into 4095 and not 65535.
        const uint32_t x = ((p.quantListB[i] != 0) != flip) ? maximum : 0u;
        const int32_t os = ChannelStride(out, i);
        const int32_t is = a >= 0 ? ChannelStride(in, a) : 0;
        // A negative entry names no channel but a constant, stored as its bitwise complement: -1
        // fills with 0 and -256 with 255, before the inversion.
        const T constant = T(uint32_t(~a) ^ x);
        for (int32_t y = 0; y < rows; ++y) {
            uint8_t* o = ChannelLine(out, i, y);
            const uint8_t* s = a >= 0 ? ChannelLine(in, a, y) : nullptr;
            for (int32_t k = 0; k < in.regionWidth; ++k) {
                T v = constant;
                if (s != nullptr) {
                    std::memcpy(&v, s + int64_t(k) * is, sizeof v);
                    v = T(v ^ x);
                }
                std::memcpy(o + int64_t(k) * os, &v, sizeof v);
            }
        }
    }
}

// ---- set-up ----

bool Suits(const FilterRecord& record, const ImageBufferDescriptor& d) {
    // Used at prepare and again on the blocks of an apply, so the row conversions can rely on
    // these depths and channel counts without testing them.
    const FilterParameters& p = record.parameters;
    const int32_t bits = Bits(d), channels = d.channelCount;
    if (d.regionWidth < 1 || channels < 1 || channels > kImageMaxChannels) return false;
    if (bits < 1 || bits > 16) return false;
    switch (p.quantType) {
    case 1:
    case 10:
        return channels == 1 && bits >= 8;
    case 2:
        return channels == 3 && bits >= 8;
    case 3:
        return Deep(bits);
    case 4:
        return bits == 8 && (channels == 1 || channels == 3);
    case 5:
        return bits == 8 && channels == 1;
    case 6:
        // quantByte is the output depth. Equal depths are refused, and the limits on both keep the
        // shifts in BuildLut valid.
        return bits >= 8 && p.quantByte >= 8 && p.quantByte <= 16 && p.quantByte != bits;
    case 7:
        // Only the upper end is tested, because negative entries are constants.
        for (int32_t i = 0; i < p.quantListCount; ++i)
            if (p.quantListA[i] >= channels) return false;
        return p.quantListCount >= 1;
    case 8:
        return channels == 3 && bits >= 8;
    case 9:
        return channels == 1 && Deep(bits);
    default:
        return false;
    }
}

void LoadMatrix(FilterRecord* record, State& state, LibraryContext* context) {
    // The record must be known to be a convolution before its data is read as one. A raise here
    // ends in the frame of PrepareKindState, which frees the state.
    if (record->convolution.typeId != kConvolutionTypeId) RaiseError(kKroErrorBadArgument, context);
    const ConvolutionData& kernel = *ConvolutionDataOf(&record->convolution);
    const int32_t elements = ConvolutionElements(kernel);
    if (kernel.width < 1 || kernel.height < 1 || elements > 256)
        RaiseError(kKroErrorBadArgument, context);
    state.matrixWidth = int32_t(kernel.width);
    state.matrixHeight = int32_t(kernel.height);
    // Weights from 0 to 1 become thresholds from 0 to 255, cut down and clipped: 0.5 gives 127,
    // 1.2 gives 255.
    for (int32_t i = 0; i < elements; ++i)
        state.matrix[i] =
            uint8_t(std::clamp(std::trunc(double(kernel.weights[i]) * 255.0), 0.0, 255.0));
}

int32_t FillState(FilterRecord* record, State& state, const ImageBufferDescriptor& d,
                  LibraryContext* context) {
    const FilterParameters& p = record->parameters;
    // Kept from the prepare image because later steps depend on them: the depth decides the table
    // size and the width the length of the error rows.
    state.type = p.quantType;
    state.bits = Bits(d);
    state.width = d.regionWidth;
    state.height = d.fullHeight;
    state.subtractive = d.subtractive;
    // Failure comes in two forms: an allocation or a bad matrix raises, while the set-up of types
    // 8 to 10 can also answer a negative number. The caller handles both. Types 1, 2 and 7 need no
    // blocks.
    switch (p.quantType) {
    case 3:
        AllocKindBlock(state.blocks, quantize::kTableBlock, 65536, context);
        BuildDepthTable(state, p.quantParameter);
        break;
    case 4:
        LoadMatrix(record, state, context);
        break;
    case 5:
        PrepareDiffusion(p, state, context);
        break;
    case 6:
        AllocKindBlock(state.blocks, quantize::kTableBlock, LutBytes(state.bits, p.quantByte),
                       context);
        BuildLut(state, p.quantByte);
        break;
    case 8:
        return quantize::PrepareCubeIndex(record, state, d, context);
    case 9:
        return quantize::PreparePalette(record, state, d, context);
    case 10:
        return quantize::PrepareAdaptiveThreshold(record, state, d, context);
    default:
        break;
    }
    return 0;
}

// Type 6 met a new input depth: a table of the new size.
void RebuildLut(FilterRecord* record, State& state, int32_t bits, LibraryContext* context) {
    FreeMemory(state.blocks.handle[quantize::kTableBlock], context);
    // Cleared before the new allocation, which may raise: a stale handle left here would be freed
    // a second time when the state is released.
    state.blocks.handle[quantize::kTableBlock] = nullptr;
    state.blocks.address[quantize::kTableBlock] = nullptr;
    // BuildLut takes the input depth from the state, so this must come before it.
    state.bits = bits;
    AllocKindBlock(state.blocks, quantize::kTableBlock,
                   LutBytes(bits, record->parameters.quantByte), context);
    BuildLut(state, record->parameters.quantByte);
}

} // namespace

int32_t PrepareQuantizationFilter(FilterRecord* record, const ImageBufferDescriptor* image,
                                  LibraryContext* context) {
    // An unsuitable image is turned away before anything is allocated, so there is nothing to
    // undo.
    if (image == nullptr || !Suits(*record, *image)) return -1;
    // The frame reports only whether a raise happened, so the answer of FillState is carried out
    // through this variable.
    int32_t answer = 0;
    const int32_t made = PrepareKindState<State>(
        record, context, [&](State& state) { answer = FillState(record, state, *image, context); });
    if (made < 0) return -1;
    // A negative answer without a raise counts as success for PrepareKindState, so the state is
    // still there and has to be freed here. The release does not touch the prepared flag, which is
    // why it is cleared separately.
    if (answer < 0) {
        ReleaseQuantizationFilter(record, context);
        record->prepared = 0;
        return -1;
    }
    return 0;
}

int32_t ApplyQuantizationFilter(FilterRecord* record, ImageBufferDescriptor* input,
                                ImageBufferDescriptor* output, LibraryContext* context) {
    State& state = *KindStateOf<State>(record);
    const FilterParameters& p = record->parameters;
    const int32_t rows = input->channel[0].data == nullptr ? 0 : std::max(input->regionHeight, 0);
    output->regionY = input->regionY;
    // Handled ahead of the empty-block return, so this routine is called for a block without rows
    // too. The height it answers is the number of rows it wrote, which is taken as it stands
    // rather than assumed equal to the input's.
    if (p.quantType == 10) {
        const int32_t written = quantize::ApplyAdaptiveThreshold(record, state, *input, *output);
        if (written < 0) return -1;
        output->regionHeight = written;
        return 0;
    }
    output->regionHeight = rows;
    if (rows == 0) return 0;
    // The block may differ in format from the image given at prepare, so it is checked again
    // before a conversion relies on it.
    if (!Suits(*record, *input) || output->channel[0].data == nullptr) return -1;
    const bool deep = Deep(Bits(*input));
    switch (p.quantType) {
    case 1:
        ApplyThreshold(p, *input, *output, rows);
        break;
    case 2:
        ApplyMix(p, *input, *output, rows);
        break;
    case 3: {
        const auto* table =
            static_cast<const uint8_t*>(state.blocks.address[quantize::kTableBlock]);
        if (IsLinearDepth16(p, Bits(*input)))
            LinearDepth16Rows(*input, *output, rows);
        else
            TableRows<uint16_t, uint8_t>(table, 0xffffu, *input, *output, rows);
        break;
    }
    case 4:
        ApplyOrderedDither(state, *input, *output, rows);
        break;
    case 5:
        ApplyDiffusion(state, *input, *output, rows);
        break;
    case 6: {
        // The frame turns a raise during the rebuild into -1 instead of letting it leave the
        // apply.
        if (Bits(*input) != state.bits) {
            const bool rebuilt =
                RunInFrame(context, [&] { RebuildLut(record, state, Bits(*input), context); });
            if (!rebuilt) return -1;
        }
        // Must be read after a possible rebuild, so that mask and table belong to the same depth.
        const uint32_t mask = (1u << state.bits) - 1u;
        const void* table = state.blocks.address[quantize::kTableBlock];
        const bool toByte = p.quantByte == 8;
        // Three combinations are enough: Suits refuses 8 to 8 bits, so a byte input implies a
        // two-byte output.
        if (deep && toByte)
            TableRows<uint16_t, uint8_t>(static_cast<const uint8_t*>(table), mask, *input, *output,
                                         rows);
        else if (deep)
            TableRows<uint16_t, uint16_t>(static_cast<const uint16_t*>(table), mask, *input,
                                          *output, rows);
        else
            TableRows<uint8_t, uint16_t>(static_cast<const uint16_t*>(table), mask, *input, *output,
                                         rows);
        break;
    }
    case 7:
        if (deep)
            SelectRows<uint16_t>(p, *input, *output, rows, (1u << Bits(*input)) - 1u);
        else
            SelectRows<uint8_t>(p, *input, *output, rows, 0xffu);
        break;
    case 8:
        quantize::ApplyCubeIndex(record, state, *input, *output, context);
        break;
    case 9:
        quantize::ApplyPalette(state, *input, *output);
        break;
    default:
        return -1;
    }
    // Counts the rows of successful calls for types 1 to 9; type 10 has returned before this
    // point, as have the empty and refused blocks.
    state.rowsSeen += rows;
    return 0;
}

namespace {

// Describes interleaved channels in order, with the step given in bytes per sample.
void SetOffsets(ImageBufferDescriptor* d, int32_t step) {
    for (int32_t c = 0; c < kImageMaxChannels; ++c)
        d->channelOffset[c] = c * step;
}

// The one-bit output of types 1, 4 (one channel), 5 and 10.
void DescribeBits(ImageBufferDescriptor* d) {
    d->channelCount = 1;
    d->colorSpace = kBW;
    d->channel[0].bits = 1;
    // A pixel is less than a byte, so no byte stride can describe it. Lines are rounded up to
    // whole bytes: a width of 10 needs 2.
    d->channel[0].pixelStride = 0;
    d->channel[0].lineStride = (d->fullWidth + 7) / 8;
}

void MapForward(const FilterParameters& p, const ImageBufferDescriptor& in,
                ImageBufferDescriptor* out) {
    *out = in;
    ImageChannel& c0 = out->channel[0];
    const int32_t inBits = in.channel[0].bits;
    switch (p.quantType) {
    case 1:
    case 5:
        DescribeBits(out);
        break;
    case 10:
        DescribeBits(out);
        out->planar = 0;
        out->subtractive = 0;
        break;
    case 4:
        if (in.channelCount == 1) {
            DescribeBits(out);
        } else {
            out->channelCount = 1;
            out->colorSpace = kGray;
            c0.bits = 8;
            c0.pixelStride = 1;
            c0.lineStride = out->fullWidth;
        }
        break;
    case 2:
        out->channelCount = 1;
        out->colorSpace = kGray;
        // Assumes the three channels lie side by side in a pixel: a stride of 3 becomes 1, and 6
        // for two-byte samples becomes 2.
        c0.pixelStride = in.channel[0].pixelStride / 3;
        c0.lineStride = c0.pixelStride * out->fullWidth;
        break;
    case 3:
        // Two bytes per sample become one, so strides and offsets halve together: 16-bit RGB with
        // stride 6 and offsets 0, 2, 4 becomes stride 3 and offsets 0, 1, 2.
        for (int32_t c = 0; c < kImageMaxChannels; ++c) {
            out->channel[c].bits = 8;
            out->channel[c].pixelStride /= 2;
            out->channel[c].lineStride /= 2;
            out->channelOffset[c] /= 2;
        }
        break;
    case 6: {
        const int32_t depth = p.quantByte;
        // The layout changes only where the sample size does. From 16 to 12 bits both sides use
        // two bytes, so just the depth is rewritten.
        const bool halve = depth == 8 && inBits > 8, twice = inBits <= 8 && depth > 8;
        for (int32_t c = 0; c < kImageMaxChannels; ++c) {
            ImageChannel& ch = out->channel[c];
            ch.bits = depth;
            if (halve) ch.pixelStride /= 2, ch.lineStride /= 2, out->channelOffset[c] /= 2;
            if (twice) ch.pixelStride *= 2, ch.lineStride *= 2, out->channelOffset[c] *= 2;
        }
        break;
    }
    case 7: {
        const int32_t n = p.quantListCount;
        const int32_t channels = std::max(in.channelCount, 1);
        out->channelCount = n;
        out->colorSpace = n <= 2 ? kGray : n == 3 ? kRGB : n == 4 ? kCMYK : kHexaChrome;
        // The bytes of one sample, times the new channel count: three byte channels with stride 3
        // and a list of four give stride 4.
        c0.pixelStride = in.channel[0].pixelStride / channels * n;
        c0.lineStride = c0.pixelStride * out->fullWidth;
        out->planar = n < 1 ? 1 : 0;
        out->subtractive = n >= 4 ? 1 : 0;
        // With no more channels than the input, the copied offsets still cover the output; with
        // more, the added channels need offsets of their own.
        if (in.channelCount < n) SetOffsets(out, inBits > 8 ? 2 : 1);
        break;
    }
    case 8: {
        // The three words are bit counts that add up to the index depth, for instance 5 + 6 + 5 =
        // 16. A sum of 8 or less is reported as 16, which keeps the depth in line with the
        // two-byte stride.
        const int32_t sum = p.quantWords[0] + p.quantWords[1] + p.quantWords[2];
        out->channelCount = 1;
        out->colorSpace = kGray;
        c0.bits = sum <= 8 ? 16 : sum;
        c0.pixelStride = 2;
        c0.lineStride = 2 * out->fullWidth;
        break;
    }
    case 9:
        out->channelCount = 3;
        out->colorSpace = kRGB;
        out->planar = 0;
        c0.bits = 8;
        c0.pixelStride = 3;
        c0.lineStride = 3 * out->fullWidth;
        SetOffsets(out, 1);
        break;
    default:
        break;
    }
}

void MapBackward(const FilterParameters& p, const ImageBufferDescriptor& out,
                 ImageBufferDescriptor* in) {
    *in = out;
    ImageChannel& c0 = in->channel[0];
    // Describes an input that the type accepts for the wanted output. Types not listed keep the
    // plain copy of the output's description.
    switch (p.quantType) {
    case 1:
    case 4:
    case 5:
    case 10:
        in->channelCount = 1;
        in->colorSpace = kGray;
        c0.bits = 8;
        c0.pixelStride = 1;
        c0.lineStride = in->fullWidth;
        break;
    case 2:
        in->channelCount = 3;
        c0.pixelStride = out.channel[0].pixelStride * 3;
        c0.lineStride = c0.pixelStride * in->fullWidth;
        break;
    case 3:
        // The reverse of the forward step for type 3: bytes become two-byte samples, so strides
        // and offsets double.
        for (int32_t c = 0; c < kImageMaxChannels; ++c) {
            in->channel[c].bits = 16;
            in->channel[c].pixelStride *= 2;
            in->channel[c].lineStride *= 2;
            in->channelOffset[c] *= 2;
        }
        break;
    default:
        break;
    }
}

} // namespace

void MapQuantizationFilterGeometry(FilterRecord* record, FilterBufferPair* pair, int32_t direction,
                                   LibraryContext*) {
    if (direction == kMapForward)
        MapForward(record->parameters, *pair->input, pair->output);
    else
        MapBackward(record->parameters, *pair->output, pair->input);
    // No type asks for extra rows or columns around the region, in either direction.
    pair->horizontalMargin = 0;
    pair->verticalMargin = 0;
}

int32_t ReleaseQuantizationFilter(FilterRecord* record, LibraryContext* context) {
    return ReleaseKindFilter(record, context);
}

int32_t LockQuantizationFilter(kroobject* filter, LibraryContext* context) {
    // Nothing is left for the callback to do: the re-lock renews the block addresses, and the
    // tables and error rows are reached through those at the time of use.
    return LockKindState<State>(filter, context, [](State&) {});
}

int32_t UnlockQuantizationFilter(kroobject* filter, LibraryContext* context) {
    return UnlockKindFilter(filter, context);
}

} // namespace kro
