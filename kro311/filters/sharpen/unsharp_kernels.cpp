// Per-line steps of the unsharp masks (kinds 3 and 11) at 8 and 9..16 bits, one channel or
// three interleaved: each channel by itself (component 3), or one component (a channel, or the
// weighted value (2 c0 + 5 c1 + c2) / 8) whose correction goes to all three channels.
#include "kro311/filters/sharpen/unsharp_kernels.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kro311/filters/convolution.h"
#include "kro311/filters/engine/window_row_kernels.h"
#include "kro311/filters/engine/window_samples.h"
#include "kro311/filters/filter.h"
#include "kro311/filters/filter_numbers.h"
#include "kro311/filters/sharpen/unsharp_tables.h"
#include "kro311/objects/tables/table.h"

namespace kro {

namespace {

// The blur rounds to nearest (a truncated blur lies half a level low, and the sharpening,
// pushing every sample away from it, lifts the image's mean by the gain's half level): the box
// mean with ties to even, the kernel's sums as the convolutions round them, half up, with this
// half of the kernels' unit of 1/256.
constexpr int32_t kBlurRounding = 128;

// The sharpening of one sample, or the correction of one component, through the tables.
template <class T> struct Sharpener {
    const uint8_t* table; // 8-bit: b x 256 + p
    const uint8_t* gain;  // deeper
    const uint16_t* amount;
    int32_t maximum;

    int32_t Delta(int32_t p, int32_t b) const {
        p = std::min(p, maximum);
        b = std::clamp(b, 0, maximum);
        if constexpr (sizeof(T) == 1) {
            return table[b * 256 + p] - p;
        } else {
            const int32_t d = p - b;
            // Rounded by magnitude: a shift of the negative corrections alone floors them, and
            // darkens noise by half a step.
            const int32_t v = (int32_t(gain[p]) * amount[std::abs(d)] + 8) >> 4;
            return d < 0 ? -v : v;
        }
    }
    int32_t Sharpen(int32_t p, int32_t b) const {
        return std::clamp(std::min(p, maximum) + Delta(p, b), 0, maximum);
    }
};

template <class T> Sharpener<T> SharpenerOf(const FilterLineWindow& w) {
    const auto* bytes = static_cast<const uint8_t*>(w.usmTable);
    const int32_t maximum = (1 << w.bits) - 1;
    if constexpr (sizeof(T) == 1) return {bytes, nullptr, nullptr, maximum};
    return {nullptr, bytes, reinterpret_cast<const uint16_t*>(bytes + (size_t(1) << w.bits)),
            maximum};
}

template <class T> inline int32_t ComponentOf(const uint8_t* pixel, int32_t component) {
    auto s = [&](int32_t c) { return SampleAt<T>(pixel, c * int64_t(sizeof(T))); };
    if (component == 4) return (2 * s(0) + 5 * s(1) + s(2)) >> 3;
    return s(component);
}

// Kind 3, one component of three channels: its row window sums, one per pixel.
template <class T>
void SumRowWindowComponent(FilterRecord& record, const uint8_t* line, int32_t* out) {
    const FilterLineWindow& w = record.window;
    const int32_t n = w.regionWidth, left = w.width / 2, right = (w.width - 1) / 2;
    auto s = [&](int32_t x) {
        return ComponentOf<T>(line + MirrorIndex(x, n) * int64_t(w.pixelStride), w.component);
    };
    int32_t sum = 0;
    for (int32_t t = -left; t <= right; ++t)
        sum += s(t);
    out[0] = sum;
    for (int32_t x = 1; x < n; ++x) {
        sum += s(x + right) - s(x - left - 1);
        out[x] = sum;
    }
}

// Kind 3's output: the newest row sums in, each sample sharpened against its window mean
// (on one 8-bit channel a 3 x 3 window takes the mean of the eight neighbours), the oldest
// row sums out.
template <class T, int C>
void SharpenBoxOutput(FilterRecord& record, uint8_t* const* slots, uint8_t* out) {
    FilterLineWindow& w = record.window;
    const Sharpener<T> sharpen = SharpenerOf<T>(w);
    const int32_t area = w.width * w.height;
    const bool neighbours = sizeof(T) == 1 && area == 9 && w.component == 3;
    const int32_t* newest = w.rows[w.height - 1];
    const int32_t* oldest = w.rows[0];
    int32_t* sums = w.sums;
    const uint8_t* centre = slots[w.height / 2];
    const int64_t ps = w.pixelStride, ops = w.outPixelStride;
    for (int32_t x = 0; x < w.regionWidth; ++x) {
        for (int c = 0; c < C; ++c) {
            const int32_t j = x * C + c;
            const int64_t at = c * int64_t(sizeof(T));
            sums[j] += newest[j];
            const int32_t p = SampleAt<T>(centre, x * ps + at);
            const auto b =
                int32_t(neighbours ? RoundedMean(sums[j] - p, 8) : RoundedMean(sums[j], area));
            PutSample<T>(out, x * ops + at, sharpen.Sharpen(p, b));
            sums[j] -= oldest[j];
        }
    }
}

// One correction from the component, added to the three channels.
template <class T>
void AddComponentCorrection(const FilterLineWindow& w, const Sharpener<T>& sharpen,
                            const uint8_t* centre, int32_t x, int32_t b, uint8_t* out) {
    const uint8_t* pixel = centre + x * int64_t(w.pixelStride);
    const int32_t delta = sharpen.Delta(ComponentOf<T>(pixel, w.component), b);
    for (int c = 0; c < 3; ++c) {
        const int64_t at = c * int64_t(sizeof(T));
        PutSample<T>(out, x * int64_t(w.outPixelStride) + at,
                     std::clamp(SampleAt<T>(pixel, at) + delta, 0, sharpen.maximum));
    }
}

template <class T>
void SharpenBoxComponentOutput(FilterRecord& record, uint8_t* const* slots, uint8_t* out) {
    FilterLineWindow& w = record.window;
    const Sharpener<T> sharpen = SharpenerOf<T>(w);
    const int32_t area = w.width * w.height;
    const int32_t* newest = w.rows[w.height - 1];
    const int32_t* oldest = w.rows[0];
    int32_t* sums = w.sums;
    for (int32_t x = 0; x < w.regionWidth; ++x) {
        sums[x] += newest[x];
        AddComponentCorrection<T>(w, sharpen, slots[w.height / 2], x,
                                  int32_t(RoundedMean(sums[x], area)), out);
        sums[x] -= oldest[x];
    }
}

// Kind 11, one component: the component line through the kernel, mirrored, clamped.
template <class T>
void ConvolveComponentRow(FilterRecord& record, const uint8_t* line, int32_t* out) {
    const FilterLineWindow& w = record.window;
    const int32_t n = w.regionWidth, taps = w.width, left = taps / 2;
    int32_t* component = w.sums; // the extracted component line
    for (int32_t x = 0; x < n; ++x)
        component[x] = ComponentOf<T>(line + x * int64_t(w.pixelStride), w.component);
    const int64_t maximum = (int64_t{1} << w.bits) - 1;
    for (int32_t x = 0; x < n; ++x) {
        int64_t sum = 0;
        for (int32_t t = 0; t < taps; ++t)
            sum += int64_t(w.factors[t]) * component[MirrorIndex(x - left + t, n)];
        out[x] = int32_t(std::clamp<int64_t>((sum + kBlurRounding) / 256, 0, maximum));
    }
}

// Kind 11, one channel or each channel: the column pass writes the blurred line into the
// output, which is then sharpened against the centre line.
template <class T, int C>
void SharpenBlurredRow(FilterRecord& record, uint8_t* const* slots, uint8_t* out) {
    ConvolveColumns<T, C>(record, slots, out);
    const FilterLineWindow& w = record.window;
    const Sharpener<T> sharpen = SharpenerOf<T>(w);
    const uint8_t* centre = slots[w.height / 2];
    const int64_t ps = w.pixelStride, ops = w.outPixelStride;
    for (int32_t x = 0; x < w.regionWidth; ++x)
        for (int c = 0; c < C; ++c) {
            const int64_t at = c * int64_t(sizeof(T));
            const int32_t b = SampleAt<T>(out, x * ops + at);
            PutSample<T>(out, x * ops + at, sharpen.Sharpen(SampleAt<T>(centre, x * ps + at), b));
        }
}

// Kind 11, one component: the column pass into the sum buffer, used as a line.
template <class T>
void SharpenBlurredComponentRow(FilterRecord& record, uint8_t* const* slots, uint8_t* out) {
    FilterLineWindow& w = record.window;
    const Sharpener<T> sharpen = SharpenerOf<T>(w);
    const int64_t maximum = sharpen.maximum;
    for (int32_t x = 0; x < w.regionWidth; ++x) {
        int64_t sum = 0;
        for (int32_t i = 0; i < w.height; ++i)
            sum += int64_t(w.factors[i]) * w.rows[i][x];
        const auto b = int32_t(std::clamp<int64_t>((sum + kBlurRounding) / 256, 0, maximum));
        AddComponentCorrection<T>(w, sharpen, slots[w.height / 2], x, b, out);
    }
}

struct Steps {
    FilterRowStep row;
    FilterOutputStep output;
};

template <class T> Steps BoxSteps(int32_t channels, int32_t component) {
    if (channels == 1) return {SumRowWindow<T, 1>, SharpenBoxOutput<T, 1>};
    if (component == 3) return {SumRowWindow<T, 3>, SharpenBoxOutput<T, 3>};
    return {SumRowWindowComponent<T>, SharpenBoxComponentOutput<T>};
}

template <class T> Steps KernelSteps(int32_t channels, int32_t component) {
    if (channels == 1) return {ConvolveRow<T, 1>, SharpenBlurredRow<T, 1>};
    if (component == 3) return {ConvolveRow<T, 3>, SharpenBlurredRow<T, 3>};
    return {ConvolveComponentRow<T>, SharpenBlurredComponentRow<T>};
}

// The 256 strengths of the curve Table's first stimulus array, in percent.
bool ReadCurve(const FilterRecord& record, float* curve) {
    const auto* table = static_cast<const TableData*>(record.curve.lockedData);
    if (table == nullptr || table->stimulusDimension < 1 || table->arraylength < 256) return false;
    if (table->stimulusArrays[0] != nullptr) {
        std::copy(table->stimulusArrays[0], table->stimulusArrays[0] + 256, curve);
        return true;
    }
    if (table->packedEntries == nullptr) return false;
    for (int32_t i = 0; i < 256; ++i)
        curve[i] = DecodeTableByte(table->packedEntries[i], table->stimulusMinima[0],
                                   table->stimulusMaxima[0]);
    return true;
}

} // namespace

int32_t ChooseUnsharpKernels(FilterRecord* record, bool subtractive) {
    FilterLineWindow& w = record->window;
    const FilterParameters& p = record->parameters;
    float curve[256];
    if (!ReadCurve(*record, curve)) return -1;
    w.component = w.channels == 1 ? 3 : p.usmComponent;
    if (w.component < 0 || w.component > 4) return -1;
    w.usmSubtractive = subtractive;
    w.usmBytes = w.bits > 8 ? 3 << w.bits : 65536;
    const bool wide = w.bits > 8;
    Steps steps{};
    if (record->filterType == kKroFilterUnsharpMask) {
        w.width = p.width;
        w.height = p.height;
        w.keepsSums = true;
        steps = wide ? BoxSteps<uint16_t>(w.channels, w.component)
                     : BoxSteps<uint8_t>(w.channels, w.component);
    } else {
        const auto* kernel = static_cast<const ConvolutionData*>(record->convolution.lockedData);
        if (kernel == nullptr || kernel->special == 1 || kernel->height != 1) return -1;
        w.width = w.height = int32_t(kernel->width);
        ConvolutionFactors(*kernel, w.factors);
        int64_t reach = 0;
        for (int32_t i = 0; i < w.width; ++i)
            reach += std::abs(int64_t{w.factors[i]});
        w.sumRounding = kBlurRounding;
        w.narrowSums = reach * ((int64_t{1} << w.bits) - 1) + kBlurRounding <= INT32_MAX;
        // The component line lives in the sum buffer.
        w.keepsSums = w.channels == 3 && w.component != 3;
        steps = wide ? KernelSteps<uint16_t>(w.channels, w.component)
                     : KernelSteps<uint8_t>(w.channels, w.component);
    }
    w.rowStep = steps.row;
    w.outputStep = steps.output;
    return 0;
}

void BuildUnsharpTable(FilterRecord* record) {
    FilterLineWindow& w = record->window;
    float curve[256];
    if (!ReadCurve(*record, curve)) std::fill(curve, curve + 256, 0.0f);
    const float t1 = record->parameters.usmThreshold[0], t2 = record->parameters.usmThreshold[1];
    auto* bytes = static_cast<uint8_t*>(w.usmTable);
    if (w.bits > 8)
        BuildSharpenTables16(curve, t1, t2, w.bits, w.usmSubtractive, bytes,
                             reinterpret_cast<uint16_t*>(bytes + (size_t(1) << w.bits)));
    else
        BuildSharpenTable8(curve, t1, t2, w.usmSubtractive, bytes);
}

} // namespace kro
