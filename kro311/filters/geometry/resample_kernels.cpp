// The interpolating sample types of the resampling kind: bilinear (2), bicubic (3), weighted
// kernel (4) and bilinear thresholded to one bit (5): their tables, row passes and line
// routines. Weights are integers precomputed per output column (1/64, 1/128) or per kernel
// element (1/256); products are computed, which gives the product tables' entries exactly.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kro311/core/runtime/memory.h"
#include "kro311/filters/convolution.h"
#include "kro311/filters/engine/window_samples.h"
#include "kro311/filters/filter_numbers.h"
#include "kro311/filters/geometry/resample_filter.h"

namespace kro {

namespace {

// b + s x ((w x |a - b| + 32) >> 6), s the sign of a - b: the blend of a (weight w in 1/64)
// and b to the nearest level, halves going toward a, so that neither direction wins (a plain
// shift, or halves always rounded up, moves the mean). Without a branch: m is -1 when a < b,
// and (x ^ m) - m negates x then.
inline int32_t Blend(int32_t a, int32_t b, int32_t w) {
    const int32_t d = a - b;
    const int32_t m = d >> 31;
    const int32_t r = (w * ((d ^ m) - m) + 32) >> 6;
    return b + ((r ^ m) - m);
}

// A cubic sum in 1/128 to the nearest level, negative sums 0, limited to the maximum sample.
inline int32_t RoundedCubic(int32_t v, int32_t maximum) {
    return std::clamp((v + 64) >> 7, 0, maximum);
}

// Channels packed at their sample size, in order (the usual interleaved layout): C of them
// per pixel, known when the kernels are chosen; 0 for any other layout.
int32_t PackedChannels(const ResampleState& s) {
    if (s.pixelStride != s.channels * s.sampleBytes) return 0;
    for (int32_t c = 0; c < s.channels; ++c)
        if (s.offsets[c] != c * s.sampleBytes) return 0;
    return s.channels == 1 || s.channels == 3 || s.channels == 4 ? s.channels : 0;
}

template <class T, int C>
void BilinearRowPacked(const ResampleState& s, const uint8_t* line, uint8_t* half) {
    constexpr int64_t kSize = sizeof(T);
    // Locals: the byte stores below may alias the state, which would be read anew each time.
    const int32_t* steps = s.steps;
    const uint8_t* weights = s.weights;
    const int32_t n = s.outputWidth;
    const uint8_t* p = line;
    for (int32_t k = 0; k < n; ++k) {
        p += steps[k];
        const int32_t w = weights[k];
        for (int c = 0; c < C; ++c)
            PutSample<T>(half, (int64_t{k} * C + c) * kSize,
                         Blend(SampleAt<T>(p, c * kSize), SampleAt<T>(p, (C + c) * kSize), w));
    }
}

// Bilinear row pass: one source line into a half row of Wout pixels at the input's layout.
template <class T> void BilinearRow(const ResampleState& s, const uint8_t* line, uint8_t* half) {
    const int64_t ps = s.pixelStride;
    const uint8_t* p = line;
    if (s.inputWidth == 1) { // no right neighbour: every column is the one pixel
        for (int32_t k = 0; k < s.outputWidth; ++k)
            for (int32_t c = 0; c < s.channels; ++c)
                PutSample<T>(half, k * ps + s.offsets[c], SampleAt<T>(line, s.offsets[c]));
        return;
    }
    switch (s.inputWidth > 1 ? PackedChannels(s) : 0) {
    case 1:
        return BilinearRowPacked<T, 1>(s, line, half);
    case 3:
        return BilinearRowPacked<T, 3>(s, line, half);
    case 4:
        return BilinearRowPacked<T, 4>(s, line, half);
    default:
        break;
    }
    for (int32_t k = 0; k < s.outputWidth; ++k) {
        p += s.steps[k];
        const int32_t w = s.weights[k];
        for (int32_t c = 0; c < s.channels; ++c) {
            const int32_t off = s.offsets[c];
            PutSample<T>(half, k * ps + off,
                         Blend(SampleAt<T>(p, off), SampleAt<T>(p, ps + off), w));
        }
    }
}

// The two half rows hold the source row (top) and the one below it (bottom); the top index
// says which block half is which, so moving the bottom up is a swap.
struct Halves {
    const uint8_t* top;
    const uint8_t* bottom;
};

template <class T> Halves FillHalves(ResampleState& s, uint8_t* const* window, int32_t sourceRow) {
    int32_t& top = s.halfTop;
    if (s.halfRows[top] != sourceRow) {
        if (s.halfRows[1 - top] == sourceRow) {
            top = 1 - top;
        } else {
            BilinearRow<T>(s, window[0], s.halves[top]);
            s.halfRows[top] = sourceRow;
        }
    }
    if (s.halfRows[1 - top] != sourceRow + 1) {
        BilinearRow<T>(s, window[1], s.halves[1 - top]);
        s.halfRows[1 - top] = sourceRow + 1;
    }
    return {s.halves[top], s.halves[1 - top]};
}

int32_t RowWeight(const ResampleState& s, int32_t sourceRow, int32_t outputRow) {
    const float t = float(outputRow) / s.ratio - float(sourceRow);
    const int32_t w = s.sampleBytes == 2 ? TruncInt(64.0f - t * 64.0f) : 64 - TruncInt(t * 64.0f);
    return std::clamp(w, 0, 64);
}

template <class T>
void BilinearLine(ResampleState& s, uint8_t* const* window, int32_t sourceRow, int32_t outputRow,
                  uint8_t* out) {
    const Halves h = FillHalves<T>(s, window, sourceRow);
    const int32_t w = RowWeight(s, sourceRow, outputRow);
    const uint8_t *a = h.top, *b = h.bottom;
    const int64_t ps = s.pixelStride;
    if (PackedChannels(s) != 0) { // sample after sample
        const int64_t n = int64_t{s.outputWidth} * s.channels;
        for (int64_t i = 0; i < n; ++i) {
            const int64_t at = i * int64_t(sizeof(T));
            PutSample<T>(out, at, Blend(SampleAt<T>(a, at), SampleAt<T>(b, at), w));
        }
        return;
    }
    for (int32_t k = 0; k < s.outputWidth; ++k)
        for (int32_t c = 0; c < s.channels; ++c) {
            const int64_t at = k * ps + s.offsets[c];
            PutSample<T>(out, at, Blend(SampleAt<T>(a, at), SampleAt<T>(b, at), w));
        }
}

template <class T>
void BilevelLine(ResampleState& s, uint8_t* const* window, int32_t sourceRow, int32_t outputRow,
                 uint8_t* out) {
    const Halves h = FillHalves<T>(s, window, sourceRow);
    const int32_t w = RowWeight(s, sourceRow, outputRow);
    const int32_t full = sizeof(T) == 1 ? 255 : 65535;
    int32_t threshold = s.threshold == full ? full + 1 : s.threshold;
    if (sizeof(T) == 1 && s.polarityFlag == 0) threshold ^= 255;
    const int64_t ps = s.pixelStride, off = s.offsets[0];
    uint8_t byte = 0;
    int32_t k = 0;
    for (; k < s.outputWidth; ++k) {
        const int32_t v =
            Blend(SampleAt<T>(h.top, k * ps + off), SampleAt<T>(h.bottom, k * ps + off), w);
        const bool set = s.polarityFlag == 1 ? v < threshold : v >= threshold;
        if (set) byte |= s.masks[k & 7];
        if ((k & 7) == 7) {
            out[k >> 3] = byte;
            byte = 0;
        }
    }
    if ((k & 7) != 0) out[k >> 3] = byte;
}

template <class T>
void BicubicLine(ResampleState& s, uint8_t* const* ring, int32_t sourceRow, int32_t outputRow,
                 uint8_t* out) {
    const float t = float(outputRow) / s.ratio - float(sourceRow);
    int32_t taps[4];
    CubicTaps(std::clamp(TruncInt(t * 65536.0f), 0, 65535), taps);
    const int32_t wo = s.outputWidth, maximum = s.maxSample;
    const int64_t ps = s.pixelStride;
    for (int32_t c = 0; c < s.channels; ++c) {
        const uint16_t* r[4];
        for (int32_t k = 0; k < 4; ++k)
            r[k] = reinterpret_cast<const uint16_t*>(ring[k]) + size_t(c) * size_t(wo);
        const int64_t off = s.offsets[c];
        for (int32_t x = 0; x < wo; ++x) {
            const int32_t v =
                taps[0] * r[0][x] + taps[1] * r[1][x] + taps[2] * r[2][x] + taps[3] * r[3][x];
            PutSample<T>(out, x * ps + off, RoundedCubic(v, maximum));
        }
    }
}

// The kernel's k x k window over the k lines, from column x0; columns past the line repeat
// its last pixel.
template <class T>
void KernelLine(ResampleState& s, uint8_t* const* window, int32_t, int32_t, uint8_t* out) {
    const int32_t k = s.kernelSize, wi = s.inputWidth, wo = s.outputWidth;
    const int64_t ps = s.pixelStride;
    const int32_t maximum = sizeof(T) == 1 ? 255 : 65535;
    for (int32_t x = 0; x < wo; ++x) {
        const int32_t x0 = wo > 1 ? std::max(0, int32_t(int64_t{x} * (wi - k - 1) / (wo - 1))) : 0;
        for (int32_t c = 0; c < s.channels; ++c) {
            const int64_t off = s.offsets[c];
            int64_t sum = 0;
            for (int32_t j = 0; j < k; ++j) {
                const uint8_t* line = window[j];
                const int32_t* q = s.kernelWeights + j * k;
                for (int32_t i = 0; i < k; ++i)
                    sum += int64_t{q[i]} * SampleAt<T>(line, std::min(x0 + i, wi - 1) * ps + off);
            }
            PutSample<T>(out, x * ps + off, std::clamp<int64_t>((sum + 128) >> 8, 0, maximum));
        }
    }
}

double CubicKernel(double x) {
    if (x <= 1.0) return x * x * x - 2.0 * x * x + 1.0;
    return -x * x * x + 5.0 * x * x - 8.0 * x + 4.0;
}

// The source column of output column k: k x source / target, as the engine maps rows (with
// the effective resolutions), kept on the line.
float SourceColumn(const ResampleState& s, int32_t k) {
    const float source = s.effective[0], target = s.effective[2];
    const float pos = target > 0.0f ? source * float(k) / target : 0.0f;
    return std::clamp(pos, 0.0f, float(std::max(s.inputWidth - 1, 0)));
}

void SetUpBilinear(ResampleState& s) {
    const int32_t w = s.inputWidth, wo = s.outputWidth;
    int32_t previous = 0;
    for (int32_t k = 0; k < wo; ++k) {
        const float pos = SourceColumn(s, k);
        // The pair (i, i + 1) around pos; at the last source column the pair ends there.
        const int32_t i = std::min(TruncInt(pos), std::max(w - 2, 0));
        s.steps[k] = (i - previous) * s.pixelStride;
        s.weights[k] = uint8_t(std::clamp(TruncInt((float(i + 1) - pos) * 64.0f), 0, 64));
        previous = i;
    }
}

void SetUpBicubic(ResampleState& s) {
    const int32_t w = s.inputWidth, wo = s.outputWidth;
    for (int32_t k = 0; k < wo; ++k) {
        const float pos = SourceColumn(s, k);
        const int32_t i = std::min(TruncInt(pos), w - 1);
        int32_t taps[4];
        CubicTaps(std::clamp(TruncInt((pos - float(i)) * 65536.0f), 0, 65535), taps);
        for (int32_t t = 0; t < 4; ++t)
            s.taps[t][k] = int16_t(taps[t]);
        s.columns[k] = i;
    }
    s.maxSample = s.bits <= 8 ? 255 : 65535 >> (16 - s.bits);
}

} // namespace

int32_t CubicWeightInner(int32_t d) {
    return TruncInt(CubicKernel(double(d) / 65536.0) * 128.0);
}

int32_t CubicWeightOuter(int32_t d) {
    const double x = double(d) / 65536.0;
    return TruncInt((-x * x * x + 5.0 * x * x - 8.0 * x + 4.0) * 128.0);
}

void CubicTaps(int32_t f, int32_t taps[4]) {
    taps[0] = CubicWeightOuter(65536 + f);
    taps[1] = CubicWeightInner(f);
    taps[2] = CubicWeightInner(65536 - f);
    taps[3] = 128 - taps[0] - taps[1] - taps[2];
}

void NormalisedKernelWeights(const ConvolutionData& kernel, int32_t* weights) {
    const int32_t n = ConvolutionElements(kernel);
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i)
        sum += double(kernel.weights[i]);
    if (sum > -0.001 && sum < 0.001) sum = 1.0; // no division by a vanishing sum
    int64_t total = 0;
    for (int32_t i = 0; i < n; ++i)
        total += weights[i] = TruncInt(0.499 + 256.0 * double(kernel.weights[i]) / sum);
    // The rounding remainder goes to the centre, as the kernel's own normalisation does: the
    // weights then sum to 256 and a flat area keeps its level.
    const int32_t centre = int32_t(kernel.height / 2 * kernel.width + kernel.width / 2);
    weights[centre] =
        int32_t(std::clamp<int64_t>(weights[centre] + 256 - total, INT32_MIN, INT32_MAX));
}

size_t ResampleTableBytes(const ResampleState& s) {
    const size_t wo = size_t(s.outputWidth);
    switch (s.sampleType) {
    case 2:
    case 5:
        return AlignBlockBytes(wo * 4) + AlignBlockBytes(wo) +
               2 * AlignBlockBytes(wo * size_t(s.pixelStride));
    case 3:
        return 4 * AlignBlockBytes(wo * 2) + AlignBlockBytes(wo * 4) +
               AlignBlockBytes((size_t(s.inputWidth) + 3) * 4);
    default:
        return 0;
    }
}

void PlaceResampleTables(ResampleState& s) {
    uint8_t* at = s.tables;
    const size_t wo = size_t(s.outputWidth);
    auto take = [&](size_t bytes) {
        uint8_t* here = at;
        at += AlignBlockBytes(bytes);
        return here;
    };
    if (s.sampleType == 2 || s.sampleType == 5) {
        s.steps = reinterpret_cast<int32_t*>(take(wo * 4));
        s.weights = take(wo);
        s.halves[0] = take(wo * size_t(s.pixelStride));
        s.halves[1] = take(wo * size_t(s.pixelStride));
    }
    if (s.sampleType == 3) {
        for (int32_t t = 0; t < 4; ++t)
            s.taps[t] = reinterpret_cast<int16_t*>(take(wo * 2));
        s.columns = reinterpret_cast<int32_t*>(take(wo * 4));
        s.padded = reinterpret_cast<int32_t*>(take((size_t(s.inputWidth) + 3) * 4));
    }
}

int32_t SetUpResampleTables(ResampleState& s, const FilterRecord&) {
    const bool wide = s.sampleBytes == 2;
    switch (s.sampleType) {
    case 1:
        s.line = NearestResampleLine;
        return 0;
    case 2:
        SetUpBilinear(s);
        s.line = wide ? BilinearLine<uint16_t> : BilinearLine<uint8_t>;
        return 0;
    case 3:
        SetUpBicubic(s);
        s.line = wide ? BicubicLine<uint16_t> : BicubicLine<uint8_t>;
        return 0;
    case 4:
        s.line = wide ? KernelLine<uint16_t> : KernelLine<uint8_t>;
        return 0;
    case 5:
        SetUpBilinear(s);
        s.line = wide ? BilevelLine<uint16_t> : BilevelLine<uint8_t>;
        return 0;
    default:
        return -1;
    }
}

void BicubicHorizontalPass(ResampleState& s, const uint8_t* line, uint8_t* row) {
    // Locals: the stores below may alias the state, which would be read anew each time.
    const int32_t w = s.inputWidth, wo = s.outputWidth, maximum = s.maxSample;
    const int32_t channels = s.channels;
    const bool wide = s.sampleBytes == 2;
    const int64_t ps = s.pixelStride;
    int32_t* r = s.padded;
    const int32_t* columns = s.columns;
    const int16_t *t0 = s.taps[0], *t1 = s.taps[1], *t2 = s.taps[2], *t3 = s.taps[3];
    auto* to = reinterpret_cast<uint16_t*>(row);
    for (int32_t c = 0; c < channels; ++c, to += wo) {
        const int64_t off = s.offsets[c];
        if (wide)
            for (int32_t j = 0; j < w; ++j)
                r[1 + j] = SampleAt<uint16_t>(line, j * ps + off);
        else
            for (int32_t j = 0; j < w; ++j)
                r[1 + j] = line[j * ps + off];
        r[0] = r[1];
        r[w + 1] = r[w + 2] = r[w];
        for (int32_t k = 0; k < wo; ++k) {
            const int32_t* p = r + columns[k];
            const int32_t v = t0[k] * p[0] + t1[k] * p[1] + t2[k] * p[2] + t3[k] * p[3];
            to[k] = uint16_t(RoundedCubic(v, maximum));
        }
    }
}

} // namespace kro
