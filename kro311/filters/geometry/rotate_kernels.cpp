// The rotation's row kernels, nearest neighbour and bilinear, written out per pixel code
// (1..8 byte channels, 9..16 sixteen-bit channels, 17 Lab with signed a and b): the source
// position steps by additions only, and the bilinear weights are 4-bit fractions whose four
// products sum to 256; the blend rounds half up (a floored one darkens every rotated image by
// half a level).
#include <cstring>

#include "kro311/filters/geometry/rotate_filter.h"

namespace kro {

namespace {

// Half of the blend's unit of 1/256.
constexpr int32_t kBlendHalf = 128;

// Expects a code from 1 to 17, as anything above 16 yields 3; run-time callers test with IsCode
// first. Being constexpr, it gives the kernels a copy size fixed at compile time.
constexpr int32_t CodeBytes(int32_t code) {
    return code <= 8 ? code : code <= 16 ? 2 * (code - 8) : 3;
}

template <int Code>
inline void Blend(const uint8_t* p00, const uint8_t* p01, const uint8_t* p10, const uint8_t* p11,
                  int32_t fx, int32_t fy, uint8_t* out) {
    // With fx = 4 and fy = 8 the weights are 96, 32, 96 and 32, which sum to 256, so four equal
    // pixels come out unchanged.
    const int32_t w00 = (16 - fy) * (16 - fx), w01 = (16 - fy) * fx;
    const int32_t w10 = fy * (16 - fx), w11 = fy * fx;
    if constexpr (Code >= 9 && Code <= 16) {
        for (int32_t b = 0; b < 2 * (Code - 8); b += 2) {
            // Assembles the value low byte first from single bytes, so neither alignment nor the
            // host's byte order matters. The largest sum, 65535 * 256 + 128, fits an int32.
            auto at = [b](const uint8_t* p) { return int32_t(p[b]) | int32_t(p[b + 1]) << 8; };
            const int32_t v =
                (w00 * at(p00) + w01 * at(p01) + w10 * at(p10) + w11 * at(p11) + kBlendHalf) >> 8;
            out[b] = uint8_t(v);
            out[b + 1] = uint8_t(v >> 8);
        }
    } else {
        for (int32_t b = 0; b < CodeBytes(Code); ++b) {
            // Lab's a and b are signed: blended as offset bytes.
            const int32_t flip = Code == kRotatePixelCodeLab && b > 0 ? 0x80 : 0;
            const int32_t v = (w00 * (p00[b] ^ flip) + w01 * (p01[b] ^ flip) +
                               w10 * (p10[b] ^ flip) + w11 * (p11[b] ^ flip) + kBlendHalf) >>
                              8;
            // Flipping the top bit back restores the sign. Half of -2 (0xFE) and half of 2 blend
            // as 126 and 130 to 128, which flips to 0; the raw bytes would have averaged to -128.
            out[b] = uint8_t(v ^ flip);
        }
    }
}

// Tests no bounds: ApplyRotateFilter has already narrowed u0..u1 to positions inside the image and
// inside this block's lines.
template <int Code>
void NearestRow(const RotateState& s, const RotateBlock& block, int64_t v, int64_t u0, int64_t u1,
                uint8_t* out) {
    // Locals: the byte stores may alias the state, which would be read anew each time.
    const RotateFrame f = s.frame;
    int64_t x = f.x0 + v * f.dxv + u0 * f.dxu, y = f.y0 + v * f.dyv + u0 * f.dyu;
    const int64_t ps = s.pixelStride, stride = block.lineStride;
    // Shifted back by the block's first line so that y can index with absolute source line
    // numbers.
    const uint8_t* lines = block.lines - block.first * stride;
    uint8_t* to = out + u0 * ps;
    for (int64_t u = u0; u <= u1; ++u, x += f.dxu, y += f.dyu, to += ps) {
        const uint8_t* from = lines + (y >> 14) * stride + (x >> 14) * ps;
        std::memcpy(to, from, CodeBytes(Code));
    }
}

// Positions may lie up to one pixel outside the image here; neighbours that do not exist are
// replaced by background, so image borders fade into it.
template <int Code>
void BilinearRow(const RotateState& s, const RotateBlock& block, int64_t v, int64_t u0, int64_t u1,
                 uint8_t* out) {
    const RotateFrame f = s.frame;
    int64_t x = f.x0 + v * f.dxv + u0 * f.dxu, y = f.y0 + v * f.dyv + u0 * f.dyu;
    const int64_t ps = s.pixelStride, width = s.sourceWidth;
    uint8_t background[16];
    std::memcpy(background, s.background, sizeof background);
    const int64_t first = block.first, last = block.last, stride = block.lineStride;
    const uint8_t *lines = block.lines, *saved = block.saved;
    auto lineOf = [&](int64_t iy) -> const uint8_t* {
        // The upper neighbour may be the last line of the previous block, which the state keeps in
        // saved; before the first block that line holds background.
        if (iy == first - 1) return saved;
        if (iy < first || iy > last) return nullptr; // below the image
        return lines + (iy - first) * stride;
    };
    uint8_t* to = out + u0 * ps;
    for (int64_t u = u0; u <= u1; ++u, x += f.dxu, y += f.dyu, to += ps) {
        const int64_t ix = x >> 14, iy = y >> 14;
        // The upper four of the 14 fraction bits. Position 20480 is 1.25: ix = 1, fx = 4. Position
        // -4096 is -0.25: the shift rounds down to ix = -1, and fx = 12.
        const int32_t fx = int32_t((x >> 10) & 15), fy = int32_t((y >> 10) & 15);
        const uint8_t* upper = lineOf(iy);
        const uint8_t* lower = lineOf(iy + 1);
        // ix may be -1 or the last column, where one of the two neighbours falls outside; the
        // column range chosen by the caller rules out anything further.
        const bool left = ix >= 0, right = ix + 1 < width;
        const uint8_t* p00 = upper != nullptr && left ? upper + ix * ps : background;
        const uint8_t* p01 = upper != nullptr && right ? upper + (ix + 1) * ps : background;
        const uint8_t* p10 = lower != nullptr && left ? lower + ix * ps : background;
        const uint8_t* p11 = lower != nullptr && right ? lower + (ix + 1) * ps : background;
        Blend<Code>(p00, p01, p10, p11, fx, fy, to);
    }
}

// The leading null takes index 0, so a pixel code indexes the tables directly. The codes must stay
// consecutive from 1 and agree with the range IsCode accepts.
template <int... Codes> struct KernelTable {
    static constexpr RotateRowKernel nearest[] = {nullptr, NearestRow<Codes>...};
    static constexpr RotateRowKernel bilinear[] = {nullptr, BilinearRow<Codes>...};
    static constexpr void (*blend[])(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                                     int32_t, int32_t, uint8_t*) = {nullptr, Blend<Codes>...};
};
using Kernels = KernelTable<1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17>;

bool IsCode(int32_t code) {
    return code >= 1 && code <= kRotatePixelCodeLab;
}

} // namespace

RotateRowKernel ChooseRotateKernel(int32_t rotateType, int32_t code) {
    if (!IsCode(code)) return nullptr;
    if (rotateType == 1) return Kernels::nearest[code];
    if (rotateType == 2) return Kernels::bilinear[code];
    return nullptr;
}

// An unknown code leaves out untouched. The fractions are masked to 0..15, so 16 counts as 0 and
// not as a whole pixel.
void BlendRotatePixel(const uint8_t* p00, const uint8_t* p01, const uint8_t* p10,
                      const uint8_t* p11, int32_t fx, int32_t fy, int32_t code, uint8_t* out) {
    if (IsCode(code)) Kernels::blend[code](p00, p01, p10, p11, fx & 15, fy & 15, out);
}

void FillRotatePixels(uint8_t** to, int64_t stride, const uint8_t* value, int64_t count,
                      int32_t code) {
    // An unknown code gives 0 bytes: nothing is written, yet the caller's pointer still moves on
    // by count strides.
    const int32_t bytes = IsCode(code) ? CodeBytes(code) : 0;
    for (int64_t i = 0; i < count; ++i, *to += stride)
        std::memcpy(*to, value, size_t(bytes));
}

void CopyRotatePixels(uint8_t** to, const uint8_t** from, int64_t stride, int64_t count,
                      int32_t code) {
    const int32_t bytes = IsCode(code) ? CodeBytes(code) : 0;
    // Both pointers advance by the same stride and are left behind the last pixel, so a caller can
    // carry on from there. Bytes between a pixel's channels and the next pixel are not copied.
    for (int64_t i = 0; i < count; ++i, *to += stride, *from += stride)
        std::memcpy(*to, *from, size_t(bytes));
}

} // namespace kro
