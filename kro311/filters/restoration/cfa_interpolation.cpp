// FilterType 17: completes an image of which each pixel carries one measured channel in the
// pattern of a colour filter array. A first pass fills channel 1 where it is missing, by the
// local gradients; a final pass forms channels 0 and 2, as plain means or, refined, from colour
// differences to channel 1 in a (by default logarithmic) table domain. Seven working lines of
// 16-bit values; one output line per input line, four lines late.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kro311/filters/engine/window_samples.h"
#include "kro311/filters/filter_numbers.h"
#include "kro311/filters/kind_state.h"
#include "kro311/filters/restoration/cfa_interpolation.h"

namespace kro {

namespace {

constexpr int32_t kLines = 7;
constexpr int32_t kCfaLineBlock = 0;
constexpr int32_t kForwardBlock = 1;
constexpr int32_t kInverseBlock = 2;

struct CfaState {
    KindBlocks blocks;
    int32_t width, rows, progress, bits, phase;
    bool gradient, refined;
    int32_t lo, hi, step;
    uint16_t* line[kLines]; // W0 the oldest .. W6 the newest
};

// The pattern: which channel pixel x of image line y measures.
int32_t Measured(const CfaState& s, int32_t x, int32_t y) {
    const int32_t q = (x + y + s.phase) & 3;
    return q == 0 ? 0 : q == 2 ? 2 : 1;
}

struct Rows {
    const CfaState& s;
    int32_t w;
    // Channel c of pixel x of working line i, x mirrored at the line ends.
    int32_t operator()(int32_t i, int32_t x, int32_t c = 1) const {
        return s.line[i][MirrorIndex(x, w) * 3 + c];
    }
};

// Every mean written here rounds to nearest, ties to even (RoundedMean): a truncated one
// darkens by half a level, and with ties rounded up a mean of two would lighten by a quarter.
int32_t Mean(int64_t sum, int64_t count) {
    return int32_t(RoundedMean(sum, count));
}

int32_t FirstPassValue(const CfaState& s, const Rows& W, int32_t x, int32_t y) {
    const int32_t L = W(4, x - 1), R = W(4, x + 1), U = W(3, x), D = W(5, x);
    const int32_t dh = std::abs(R - L), dv = std::abs(U - D);
    if (!s.gradient) {
        if (dv > 2 * dh) return Mean(L + R, 2);
        if (dh > 2 * dv) return Mean(U + D, 2);
        return Mean(L + R + U + D, 4);
    }
    const int32_t e1 = std::abs(dh - dv);
    const int32_t e2 =
        std::abs((W(5, x - 2) + L - W(6, x - 1) + W(2, x + 1) - D + U - W(3, x + 2) - R) / 4);
    const int32_t e3 =
        std::abs((W(2, x - 1) - W(3, x - 2) - L - W(6, x + 1) + W(5, x + 2) + R - D + U) / 4);
    const int32_t e4 = std::abs(((L + R) >> 1) - (D + U) / 2);
    // Ties go to E1, then E3, then E2.
    int32_t best = 1, largest = e1;
    if (e3 > largest) best = 3, largest = e3;
    if (e2 > largest) best = 2, largest = e2;
    if (e4 > largest) best = 4;
    const int32_t mean4 = Mean(L + R + U + D, 4);
    auto weighted = [&](int32_t a, int32_t b, int32_t pa, int32_t pb) {
        if (a < s.step && b < s.step) return mean4;
        return Mean(int64_t(pa) * a + int64_t(pb) * b, 2 * int64_t(a + b));
    };
    switch (best) {
    case 1:
        return dh > dv ? Mean(D + U, 2) : Mean(L + R, 2);
    case 3:
        return weighted(std::abs(L - W(2, x - 1) - W(3, x - 2) + U),
                        std::abs(R - W(6, x + 1) - W(5, x + 2) + D), L + U, R + D);
    case 2:
        return weighted(std::abs(L - W(6, x - 1) - W(5, x - 2) + D),
                        std::abs(R - W(2, x + 1) + U - W(3, x + 2)), L + D, R + U);
    default: {
        const int32_t c = Measured(s, x, y);
        const int32_t k = 2 * W(4, x, c) - W(3, x + 1, c) - W(5, x - 1, c);
        const int32_t h = Mean(L + R, 2), v = Mean(D + U, 2);
        return (h >= v && k > 0) || (h < v && k <= 0) ? h : v;
    }
    }
}

// Channel 1 where line W4 (image line y) lacks it.
void FirstPass(CfaState& s, int32_t y) {
    const int32_t w = s.width;
    const Rows W{s, w};
    uint16_t* line = s.line[4];
    // Every pixel, the line ends mirrored, so that the final pass finds channel 1 wherever it
    // reads it.
    for (int32_t x = 0; x < w; ++x) {
        if (Measured(s, x, y) == 1) continue;
        line[x * 3 + 1] = uint16_t(std::clamp(FirstPassValue(s, W, x, y), 0, 65535));
    }
}

// The plain means of the missing channel c at pixel x of W2, each taken in one division: the
// far pairs at half weight (a quarter in the cross), the near samples whole.
int32_t PlainValue(const Rows& W, int32_t q, int32_t c, int32_t x) {
    auto cross = [&] {
        return Mean(W(2, x - 2, c) + W(4, x, c) + W(2, x + 2, c) + W(0, x, c) +
                        4 * (W(3, x + 1, c) + W(1, x - 1, c)),
                    12);
    };
    auto below = [&] {
        return Mean(W(4, x + 1, c) + W(3, x + 2, c) + 2 * (W(2, x - 1, c) + W(1, x, c)), 6);
    };
    auto above = [&] {
        return Mean(W(0, x - 1, c) + W(1, x - 2, c) + 2 * (W(2, x + 1, c) + W(3, x, c)), 6);
    };
    if (q == 0 || q == 2) return cross();
    if (q == 1) return c == 0 ? below() : above();
    return c == 0 ? above() : below();
}

struct MeasuredPosition {
    int32_t line, dx;
};

// The two nearest measured positions of channel c for the refined pass.
void Nearest(int32_t q, int32_t c, MeasuredPosition* first, MeasuredPosition* second) {
    if (q == 0 || q == 2) {
        *first = {1, -1};
        *second = {3, 1};
        return;
    }
    const bool right = (q == 1) == (c == 2); // W3[x] and W2[x + 1]
    if (right) {
        *first = {3, 0};
        *second = {2, 1};
    } else {
        *first = {2, -1};
        *second = {1, 0};
    }
}

int32_t RefinedValue(const CfaState& s, const Rows& W, int32_t q, int32_t c, int32_t x,
                     int32_t plain) {
    const auto* f = static_cast<const uint16_t*>(s.blocks.address[kForwardBlock]);
    const auto* g = static_cast<const uint16_t*>(s.blocks.address[kInverseBlock]);
    const int32_t mask = (1 << s.bits) - 1;
    MeasuredPosition a, b;
    Nearest(q, c, &a, &b);
    auto F = [&](int32_t v) { return int32_t(f[v & mask]); };
    const int32_t d = (F(W(a.line, x + a.dx, c)) - F(W(a.line, x + a.dx)) - F(W(b.line, x + b.dx)) +
                       F(W(b.line, x + b.dx, c))) /
                      2;
    const int32_t v = g[std::clamp(F(W(2, x)) + d, 0, 65535)];
    const int32_t e = std::abs(d);
    if (e < s.lo) return v;
    if (s.hi <= s.lo || e > s.hi) return plain;
    return Mean(int64_t(v) * (s.hi - e) + int64_t(e - s.lo) * plain, s.hi - s.lo);
}

void PutPixel(const ImageBufferDescriptor& layout, uint8_t* out, int32_t x, const int32_t* v,
              bool deep) {
    uint8_t* pixel = out + int64_t(x) * layout.channel[0].pixelStride;
    for (int32_t c = 0; c < 3; ++c) {
        uint8_t* at = pixel + layout.channelOffset[c];
        if (deep) {
            const auto s = uint16_t(v[c]);
            std::memcpy(at, &s, 2);
        } else {
            *at = uint8_t(v[c]);
        }
    }
}

// The measured channel in all three: the lines and pixels the passes cannot reach.
void PutMeasured(const CfaState& s, int32_t i, int32_t y, int32_t x,
                 const ImageBufferDescriptor& layout, uint8_t* out) {
    const int32_t m = s.line[i][x * 3 + Measured(s, x, y)];
    const int32_t v[3] = {m, m, m};
    PutPixel(layout, out, x, v, s.bits > 8);
}

void FillLine(const CfaState& s, int32_t i, int32_t y, const ImageBufferDescriptor& layout,
              uint8_t* out) {
    for (int32_t x = 0; x < s.width; ++x)
        PutMeasured(s, i, y, x, layout, out);
}

void FinalPass(const CfaState& s, int32_t y, const ImageBufferDescriptor& layout, uint8_t* out) {
    const int32_t w = s.width;
    const Rows W{s, w};
    for (int32_t x = 0; x < w; ++x) {
        if (x < 2 || x > w - 3) {
            PutMeasured(s, 2, y, x, layout, out);
            continue;
        }
        const int32_t q = (x + y + s.phase) & 3;
        const int32_t measured = Measured(s, x, y);
        int32_t v[3];
        v[1] = W(2, x);
        v[measured] = W(2, x, measured);
        for (const int32_t c : {0, 2}) {
            if (c == measured) continue;
            const int32_t plain = PlainValue(W, q, c, x);
            v[c] = s.refined ? RefinedValue(s, W, q, c, x, plain) : plain;
        }
        PutPixel(layout, out, x, v, s.bits > 8);
    }
}

void BuildTables(CfaState& s, bool logarithmic, LibraryContext* context) {
    const int64_t n = int64_t(1) << s.bits;
    auto* f = static_cast<uint16_t*>(
        AllocKindBlock(s.blocks, kForwardBlock, size_t(n) * sizeof(uint16_t), context));
    auto* g = static_cast<uint16_t*>(
        AllocKindBlock(s.blocks, kInverseBlock, 65536 * sizeof(uint16_t), context));
    const double ln = std::log(double(n));
    for (int64_t i = 0; i < n; ++i)
        f[i] = logarithmic ? uint16_t(std::trunc(std::log(double(i + 1)) * 65535.0 / ln + 0.5))
                           : uint16_t(i * 65535 / (n - 1));
    for (int64_t j = 0; j < 65536; ++j)
        g[j] = logarithmic
                   ? uint16_t(std::clamp(std::trunc(std::exp(double(j) * ln / 65535.0) - 0.5), 0.0,
                                         double(n - 1)))
                   : uint16_t((j * (n - 1) + 32767) / 65535); // to nearest: g(f(i)) = i
}

void PlaceLines(CfaState& s) {
    auto* base = static_cast<uint16_t*>(s.blocks.address[kCfaLineBlock]);
    for (int32_t i = 0; i < kLines; ++i)
        s.line[i] = base + int64_t(i) * s.width * 3;
}

} // namespace

int32_t PrepareCfaInterpolationFilter(FilterRecord* record, const ImageBufferDescriptor* image,
                                      LibraryContext* context) {
    // Three interleaved channels, of the kind's depths (PrepareFilter checks them).
    if (image == nullptr || image->planar != 0 || image->channelCount != 3) return -1;
    if (image->regionWidth < 1 || image->fullHeight < 1) return -1;
    const int32_t bits = image->channel[0].bits;
    const FilterParameters& p = record->parameters;
    return PrepareKindState<CfaState>(record, context, [&](CfaState& s) {
        s.width = image->regionWidth;
        s.rows = image->fullHeight;
        s.bits = bits;
        s.phase = p.cfaValues[0];
        s.gradient = (p.cfaValues[2] & 1) != 0;
        s.refined = p.cfaValues[2] > 1;
        s.lo = p.cfaFloats2[0] > 0 ? int32_t(p.cfaFloats2[0] * 256.0f) : 2048;
        s.hi = p.cfaFloats2[1] > 0 ? int32_t(p.cfaFloats2[1] * 256.0f) : 8192;
        s.step = int32_t(std::trunc(double((1 << bits) - 1) * 0.00784313725490196));
        const size_t bytes = size_t(kLines) * size_t(s.width) * 3 * sizeof(uint16_t);
        std::memset(AllocKindBlock(s.blocks, kCfaLineBlock, bytes, context), 0, bytes);
        PlaceLines(s);
        BuildTables(s, p.cfaValues[1] != 0, context);
    });
}

int32_t ApplyCfaInterpolationFilter(FilterRecord* record, ImageBufferDescriptor* input,
                                    ImageBufferDescriptor* output, LibraryContext*) {
    CfaState& s = *KindStateOf<CfaState>(record);
    const int32_t n = input->channel[0].data == nullptr ? 0 : std::max(input->regionHeight, 0);
    const int32_t capacity = output->channel[0].data == nullptr ? 0 : output->regionHeight;
    output->regionHeight = 0;
    if (s.progress >= s.rows) return 0;
    const int32_t lines = std::min(n, s.rows - s.progress);
    const int32_t due = std::max(0, s.progress + lines - 4) - std::max(0, s.progress - 4) +
                        (s.progress + lines == s.rows ? 4 : 0);
    if (capacity < due) return -1;
    if (lines > 0 && (input->channelCount != 3 || input->channel[0].bits != s.bits ||
                      input->regionWidth != s.width))
        return -1;
    const bool deep = s.bits > 8;
    const int32_t stride = input->channel[0].pixelStride;
    int32_t counted = 0;
    auto outLine = [&] {
        return output->channel[0].data + int64_t(counted) * output->channel[0].lineStride;
    };
    for (int32_t k = 0; k < lines; ++k) {
        uint16_t* oldest = s.line[0];
        std::memmove(s.line, s.line + 1, sizeof(s.line[0]) * (kLines - 1));
        s.line[kLines - 1] = oldest;
        const uint8_t* source = input->channel[0].data + int64_t(k) * input->channel[0].lineStride;
        for (int32_t x = 0; x < s.width; ++x)
            for (int32_t c = 0; c < 3; ++c) {
                const uint8_t* at = source + int64_t(x) * stride + input->channelOffset[c];
                uint16_t v = *at;
                if (deep) std::memcpy(&v, at, 2);
                oldest[x * 3 + c] = v;
            }
        if (s.progress >= 2) FirstPass(s, s.progress - 2);
        if (s.progress >= 4) {
            const int32_t y = s.progress - 4;
            if (s.progress > 5)
                FinalPass(s, y, *input, outLine());
            else
                FillLine(s, 2, y, *input, outLine());
            ++counted;
        }
        ++s.progress;
    }
    if (lines > 0 && s.progress == s.rows) {
        // The last four lines: in W3 .. W6 (fewer for images of fewer lines).
        for (int32_t y = std::max(0, s.rows - 4); y < s.rows; ++y) {
            FillLine(s, kLines - (s.rows - y), y, *input, outLine());
            ++counted;
        }
    }
    output->regionHeight = counted;
    return 0;
}

void ReleaseCfaInterpolationFilter(FilterRecord* record, LibraryContext* context) {
    FreeKindState(record, context);
}

} // namespace kro
