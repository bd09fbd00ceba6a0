// The per-line arithmetic of the box (FilterType 2), 2-D convolution (1) and separable
// convolution (10) kinds, for 8-bit and 9..16-bit samples, one or three channels; chosen once
// at prepare. Every sum is an integer; the convolutions multiply by the kernel's factors,
// which equals looking up its product tables (entry v = v x q).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kro311/filters/convolution.h"
#include "kro311/filters/engine/filter_engine.h"
#include "kro311/filters/engine/window_row_kernels.h"
#include "kro311/filters/engine/window_samples.h"
#include "kro311/filters/engine/window_vectors.h"
#include "kro311/filters/restoration/adaptive_average.h"
#include "kro311/filters/sharpen/unsharp_kernels.h"

namespace kro {

namespace {

// Half of the convolutions' unit of 1/256: their sums round to nearest.
constexpr int32_t kRoundingHalf = 128;

inline int64_t Clamp(int64_t value, int64_t maximum) {
    return std::clamp<int64_t>(value, 0, maximum);
}

int64_t MaximumOf(const FilterLineWindow& w) {
    return (int64_t{1} << w.bits) - 1;
}

} // namespace

// Row window sums: out[x] = s[x - w/2 .. x + (w-1)/2], mirrored at both ends.
template <class T, int C>
void SumRowWindow(FilterRecord& record, const uint8_t* line, int32_t* out) {
    const FilterLineWindow& w = record.window;
    const int32_t n = w.regionWidth, left = w.width / 2, right = (w.width - 1) / 2;
    const int64_t ps = w.pixelStride;
    for (int c = 0; c < C; ++c) {
        const int64_t at = int64_t(c) * int64_t(sizeof(T));
        auto s = [&](int32_t x) { return SampleAt<T>(line, MirrorIndex(x, n) * ps + at); };
        int32_t sum = 0;
        for (int32_t t = -left; t <= right; ++t)
            sum += s(t);
        out[c] = sum;
        for (int32_t x = 1; x < n; ++x) {
            sum += s(x + right) - s(x - left - 1);
            out[x * C + c] = sum;
        }
    }
}

namespace {

// Box output: add the newest row sums, divide by the area rounding half up (a truncated mean
// darkens every image by half a level), drop the oldest.
template <class T, int C> void BoxOutput(FilterRecord& record, uint8_t* const*, uint8_t* out) {
    FilterLineWindow& w = record.window;
    const int32_t area = w.width * w.height;
    const int32_t* newest = w.rows[w.height - 1];
    const int32_t* oldest = w.rows[0];
    int32_t* sums = w.sums;
    const int64_t ps = w.outPixelStride;
    if (w.boxReciprocal != 0 && ps == C * int64_t(sizeof(T)) &&
        reinterpret_cast<uintptr_t>(out) % alignof(T) == 0) {
        // Packed, aligned samples: the division as its exact multiply, which the compiler
        // vectorises.
        T* o = reinterpret_cast<T*>(out);
        const uint64_t m = w.boxReciprocal;
        const int32_t shift = w.boxShift, n = w.regionWidth * C;
        for (int32_t j = 0; j < n; ++j) {
            const int32_t sum = sums[j] + newest[j];
            o[j] = static_cast<T>((uint64_t(uint32_t(sum + area / 2)) * m) >> shift);
            sums[j] = sum - oldest[j];
        }
        return;
    }
    for (int32_t x = 0; x < w.regionWidth; ++x) {
        for (int c = 0; c < C; ++c) {
            const int32_t j = x * C + c;
            sums[j] += newest[j];
            PutSample<T>(out, x * ps + c * int64_t(sizeof(T)), (sums[j] + area / 2) / area);
            sums[j] -= oldest[j];
        }
    }
}

// The fast forms: samples packed at the pixel stride, aligned, and every sum within 32 bits
// (`narrowSums`, known at prepare); they give the 64-bit forms' results.
constexpr int32_t kChunk = 512;

template <class T, int C> bool Packed(const FilterLineWindow& w, int64_t stride, const void* p) {
    return w.narrowSums && stride == C * int64_t(sizeof(T)) &&
           reinterpret_cast<uintptr_t>(p) % alignof(T) == 0;
}

template <class S> inline void Accumulate(int32_t* acc, const S* source, int32_t q, int32_t n) {
    for (int32_t k = 0; k < n; ++k)
        acc[k] += q * int32_t(source[k]);
}

// A sum below zero clamps to 0 whichever way its division goes, so adding the rounding before
// a truncating division rounds half up.
template <class T>
inline void StoreScaled(const int32_t* acc, T* out, int32_t n, int32_t maximum, int32_t rounding) {
    for (int32_t k = 0; k < n; ++k)
        out[k] = static_cast<T>(std::clamp((acc[k] + rounding) / 256, 0, maximum));
}

// The vector form over the leading part of [lo, hi); answers how many outputs it made (none
// when a factor of byte samples needs more than 16 bits or the terms are too many).
template <class S, class T, class Terms>
int32_t VectorSums(WindowSums vector, int32_t lo, int32_t hi, int32_t maximum, int32_t rounding,
                   Terms terms, T* out) {
    WindowTerm list[kWindowVectorTerms];
    int32_t count = 0;
    bool fits = true;
    terms([&](const S* source, int32_t q) {
        const bool wide = sizeof(S) == 1 && (q < INT16_MIN || q > INT16_MAX);
        if (count == kWindowVectorTerms || wide) {
            fits = false;
            return;
        }
        list[count++] = {source + lo, q};
    });
    return fits ? vector(list, count, rounding, maximum, hi - lo, out + lo) : 0;
}

// Sum over (source, factor) terms of factor x source[j], / 256, clamped, for j in [lo, hi);
// the vector form, if given, makes what it can first.
template <class S, class T, class Terms>
void ScaledSums(int32_t lo, int32_t hi, int32_t maximum, int32_t rounding, Terms terms, T* out,
                WindowSums vector = nullptr) {
    if (vector != nullptr && lo < hi)
        lo += VectorSums<S>(vector, lo, hi, maximum, rounding, terms, out);
    int32_t acc[kChunk];
    for (int32_t j0 = lo; j0 < hi; j0 += kChunk) {
        const int32_t n = std::min(kChunk, hi - j0);
        std::fill(acc, acc + n, 0);
        terms([&](const S* source, int32_t q) { Accumulate(acc, source + j0, q, n); });
        StoreScaled(acc, out + j0, n, maximum, rounding);
    }
}

template <class T, int C>
bool ConvolveWindowPacked(const FilterLineWindow& w, uint8_t* const* slots, uint8_t* out) {
    const int32_t n = w.regionWidth, kw = w.width, kh = w.height, half = kw / 2;
    if (!Packed<T, C>(w, w.pixelStride, slots[0]) || !Packed<T, C>(w, w.outPixelStride, out))
        return false;
    for (int32_t i = 1; i < kh; ++i)
        if (!Packed<T, C>(w, w.pixelStride, slots[i])) return false;
    const T* centre = reinterpret_cast<const T*>(slots[kh / 2]);
    T* o = reinterpret_cast<T*>(out);
    const int32_t lo = std::min(half, n) * C, hi = std::max(n - half, half) * C;
    std::copy(centre, centre + lo, o);
    std::copy(centre + hi, centre + n * C, o + hi);
    ScaledSums<T>(
        lo, hi, int32_t(MaximumOf(w)), w.sumRounding,
        [&](auto add) {
            for (int32_t i = 0; i < kh; ++i)
                for (int32_t t = 0; t < kw; ++t)
                    add(reinterpret_cast<const T*>(slots[i]) + (t - half) * C,
                        w.factors[i * kw + t]);
        },
        o, sizeof(T) == 1 ? WindowVectors().Selected().bytesToBytes : nullptr);
    return true;
}

// 2-D convolution: the kernel over the window lines, edge columns copied from the centre.
template <class T, int C>
void ConvolveWindow(FilterRecord& record, uint8_t* const* slots, uint8_t* out) {
    const FilterLineWindow& w = record.window;
    const int32_t n = w.regionWidth, kw = w.width, kh = w.height, half = kw / 2;
    const int64_t ps = w.pixelStride, ops = w.outPixelStride, maximum = MaximumOf(w);
    if (ConvolveWindowPacked<T, C>(w, slots, out)) return;
    const uint8_t* centre = slots[kh / 2];
    for (int32_t x = 0; x < n; ++x) {
        const bool edge = x < half || x >= n - half;
        for (int c = 0; c < C; ++c) {
            const int64_t at = c * int64_t(sizeof(T));
            if (edge) {
                PutSample<T>(out, x * ops + at, SampleAt<T>(centre, x * ps + at));
                continue;
            }
            int64_t sum = 0;
            for (int32_t i = 0; i < kh; ++i) {
                const uint8_t* line = slots[i] + (x - half) * ps + at;
                const int32_t* q = w.factors + i * kw;
                for (int32_t t = 0; t < kw; ++t)
                    sum += int64_t(q[t]) * SampleAt<T>(line, t * ps);
            }
            PutSample<T>(out, x * ops + at, Clamp((sum + w.sumRounding) / 256, maximum));
        }
    }
}

} // namespace

// Separable convolution, horizontal pass: the row through the kernel, mirrored, clamped.
template <class T, int C>
void ConvolveRow(FilterRecord& record, const uint8_t* line, int32_t* out) {
    const FilterLineWindow& w = record.window;
    const int32_t n = w.regionWidth, taps = w.width, left = taps / 2;
    const int64_t ps = w.pixelStride, maximum = MaximumOf(w);
    // The packed middle, where no tap is mirrored; the ends below.
    const int32_t first = left, last = n - taps + left;
    const bool packed = Packed<T, C>(w, ps, line) && first <= last;
    if (packed)
        ScaledSums<T>(
            first * C, (last + 1) * C, int32_t(maximum), w.sumRounding,
            [&](auto add) {
                for (int32_t t = 0; t < taps; ++t)
                    add(reinterpret_cast<const T*>(line) + (t - left) * C, w.factors[t]);
            },
            out, sizeof(T) == 1 ? WindowVectors().Selected().bytesToWords : nullptr);
    for (int32_t x = 0; x < n; ++x) {
        if (packed && x == first) x = last + 1;
        if (x >= n) break;
        const bool inside = x - left >= 0 && x - left + taps - 1 <= n - 1;
        for (int c = 0; c < C; ++c) {
            const int64_t at = c * int64_t(sizeof(T));
            int64_t sum = 0;
            if (inside) {
                const uint8_t* first = line + (x - left) * ps + at;
                for (int32_t t = 0; t < taps; ++t)
                    sum += int64_t(w.factors[t]) * SampleAt<T>(first, t * ps);
            } else {
                for (int32_t t = 0; t < taps; ++t)
                    sum += int64_t(w.factors[t]) *
                           SampleAt<T>(line, MirrorIndex(x - left + t, n) * ps + at);
            }
            out[x * C + c] = int32_t(Clamp((sum + w.sumRounding) / 256, maximum));
        }
    }
}

// Separable convolution, vertical pass over the row buffers, oldest first.
template <class T, int C>
void ConvolveColumns(FilterRecord& record, uint8_t* const*, uint8_t* out) {
    const FilterLineWindow& w = record.window;
    const int64_t ops = w.outPixelStride, maximum = MaximumOf(w);
    if (Packed<T, C>(w, ops, out)) {
        ScaledSums<int32_t>(
            0, w.regionWidth * C, int32_t(maximum), w.sumRounding,
            [&](auto add) {
                for (int32_t i = 0; i < w.height; ++i)
                    add(w.rows[i], w.factors[i]);
            },
            reinterpret_cast<T*>(out),
            sizeof(T) == 1 ? WindowVectors().Selected().wordsToBytes : nullptr);
        return;
    }
    for (int32_t x = 0; x < w.regionWidth; ++x) {
        for (int c = 0; c < C; ++c) {
            const int32_t j = x * C + c;
            int64_t sum = 0;
            for (int32_t i = 0; i < w.height; ++i)
                sum += int64_t(w.factors[i]) * w.rows[i][j];
            PutSample<T>(out, x * ops + c * int64_t(sizeof(T)),
                         Clamp((sum + w.sumRounding) / 256, maximum));
        }
    }
}

namespace {

// floor(x / area) = (x * m) >> k for every x < N (N: one more than the largest sum plus the
// rounding) when 2^k >= N * area and m = ceil(2^k / area): the error x * (m * area - 2^k) /
// (area * 2^k) stays below 1 / area, which no fraction x / area crosses. Kept where x * m fits
// 64 bits.
void BoxReciprocal(FilterLineWindow& w) {
    w.boxReciprocal = 0;
    w.boxShift = 0;
    const int64_t area = int64_t{w.width} * w.height;
    if (area <= 0) return;
    const int64_t bound = area * MaximumOf(w) + area / 2 + 1;
    if (bound > INT32_MAX) return;
    int32_t k = 0;
    while (k < 62 && (int64_t{1} << k) < bound * area)
        ++k;
    const uint64_t m = ((uint64_t{1} << k) + uint64_t(area) - 1) / uint64_t(area);
    if ((int64_t{1} << k) < bound * area || m > UINT64_MAX / uint64_t(bound)) return;
    w.boxReciprocal = m;
    w.boxShift = k;
}

struct WindowSteps {
    FilterRowStep row;
    FilterOutputStep output;
};

template <template <class, int> class Pick> WindowSteps Select(const FilterLineWindow& w) {
    const bool wide = w.bits > 8;
    if (w.channels == 3) return wide ? Pick<uint16_t, 3>::steps : Pick<uint8_t, 3>::steps;
    return wide ? Pick<uint16_t, 1>::steps : Pick<uint8_t, 1>::steps;
}

template <class T, int C> struct BoxSteps {
    static constexpr WindowSteps steps{SumRowWindow<T, C>, BoxOutput<T, C>};
};
template <class T, int C> struct ConvolutionSteps {
    static constexpr WindowSteps steps{nullptr, ConvolveWindow<T, C>};
};
template <class T, int C> struct SeparableSteps {
    static constexpr WindowSteps steps{ConvolveRow<T, C>, ConvolveColumns<T, C>};
};

} // namespace

int32_t ChooseWindowKernels(FilterRecord* record, bool subtractive, LibraryContext*) {
    FilterLineWindow& w = record->window;
    const FilterParameters& p = record->parameters;
    const auto* kernel = static_cast<const ConvolutionData*>(record->convolution.lockedData);
    WindowSteps steps{};
    switch (record->filterType) {
    case kKroFilterBox:
        w.width = p.width;
        w.height = p.height;
        w.keepsSums = true;
        BoxReciprocal(w);
        steps = Select<BoxSteps>(w);
        break;
    case kKroFilterConvolution:
    case kKroFilterSeparableConvolution: {
        if (kernel == nullptr || kernel->special == 1) return -1;
        const bool separable = record->filterType == kKroFilterSeparableConvolution;
        // The separable kind takes a one-row kernel and runs it square.
        if (separable && kernel->height != 1) return -1;
        w.width = int32_t(kernel->width);
        w.height = separable ? w.width : int32_t(kernel->height);
        ConvolutionFactors(*kernel, w.factors);
        int64_t reach = 0;
        for (int32_t i = 0; i < (separable ? w.width : w.width * w.height); ++i)
            reach += std::abs(int64_t{w.factors[i]});
        w.sumRounding = kRoundingHalf;
        w.narrowSums = reach * MaximumOf(w) + kRoundingHalf <= INT32_MAX;
        steps = separable ? Select<SeparableSteps>(w) : Select<ConvolutionSteps>(w);
        break;
    }
    case kKroFilterAdaptiveAverage:
        return ChooseAdaptiveAverageKernels(record, subtractive);
    case kKroFilterUnsharpMask:
    case kKroFilterUnsharpMaskBlur:
        return ChooseUnsharpKernels(record, subtractive);
    case kKroFilterVerticalMean: // only the height is used; the kind's prepare hook chooses its
                                 // steps
        w.width = 1;
        w.height = p.height;
        return 0;
    case kKroFilterDeblocking: // the window of the kind's row (DeriveFilterParameters)
    case kKroFilterNoiseReduction:
    case kKroFilterHueSmoothing:
        w.width = p.width;
        w.height = p.height;
        return 0;
    default:
        // The other windowed kinds' arithmetic is not in the library yet; kind 9 would
        // report lines without writing any.
        return -1;
    }
    w.rowStep = steps.row;
    w.outputStep = steps.output;
    return 0;
}

#define KRO_ROW_KERNELS(T, C)                                                                      \
    template void SumRowWindow<T, C>(FilterRecord&, const uint8_t*, int32_t*);                     \
    template void ConvolveRow<T, C>(FilterRecord&, const uint8_t*, int32_t*);                      \
    template void ConvolveColumns<T, C>(FilterRecord&, uint8_t* const*, uint8_t*);
KRO_ROW_KERNELS(uint8_t, 1)
KRO_ROW_KERNELS(uint8_t, 3)
KRO_ROW_KERNELS(uint16_t, 1)
KRO_ROW_KERNELS(uint16_t, 3)
#undef KRO_ROW_KERNELS

} // namespace kro
