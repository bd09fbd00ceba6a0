// The unsharp-mask and descreen filter's prepare, block apply, row engine and line
// processing. Rows are held at 13 bits, planar, in a ring of K + 1 rows; per-level column
// sums give the box sums of the concentric squares around each pixel, from which the ring
// kernel forms the sharpened value.
#include "kro311/filters/sharpen/usm_descreen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kro311/core/image/color_space.h"
#include "kro311/core/image/image_buffer.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/memory.h"
#include "kro311/filters/engine/window_samples.h"
#include "kro311/filters/sharpen/usm_coefficients.h"

namespace kro {

namespace {

enum class Range { Left, Middle, Right };

struct Usm {
    UsmState& s;
    uint8_t* base;

    explicit Usm(FilterRecord* record)
        : s(*static_cast<UsmState*>(record->kindState)),
          base(static_cast<uint8_t*>(record->kindState)) {}

    int32_t K() const { return s.settings.width; }
    int32_t H() const { return s.settings.half; }
    int32_t Slot(int32_t j) const { return (s.cur + j) % (K() + 1); }
    uint16_t* Ring(int32_t slot) {
        return reinterpret_cast<uint16_t*>(base + s.ringOffset + size_t(slot) * s.ringRowBytes);
    }
    uint16_t* Plane(int32_t slot, int32_t plane) { return Ring(slot) + size_t(plane) * s.width; }
    uint16_t* Luma(int32_t slot) {
        return reinterpret_cast<uint16_t*>(base + s.lumaOffset) + size_t(slot) * s.width;
    }
    int32_t* Level(int32_t k, int32_t plane) {
        return reinterpret_cast<int32_t*>(base + s.levelsOffset) +
               (size_t(k) * s.channels + size_t(plane)) * s.width;
    }
    int64_t* Prefix(int32_t k) {
        return reinterpret_cast<int64_t*>(base + s.prefixOffset) +
               size_t(k) * size_t(s.width + 2 * H() + 1);
    }
    int32_t* Increments() { return reinterpret_cast<int32_t*>(base + s.incrementOffset); }
    uint16_t* Out() { return reinterpret_cast<uint16_t*>(base + s.outOffset); }
    int8_t* Residual(int32_t slot) {
        return reinterpret_cast<int8_t*>(base + s.residualOffset) +
               size_t(slot) * size_t(s.channels) * size_t(s.width);
    }

    // The processed samples of a ring slot: the luminance, or one plane.
    uint16_t* Source(int32_t slot, int32_t plane) {
        return s.luminanceMode ? Luma(slot) : Plane(slot, plane);
    }
};

// The planes the increments are computed on.
int32_t SelectedPlanes(const UsmState& s, int32_t* planes) {
    if (s.channels <= 2) {
        planes[0] = 0;
        return 1;
    }
    if (s.settings.mode == 5) {
        for (int32_t c = 0; c < s.channels; ++c)
            planes[c] = c;
        return s.channels;
    }
    planes[0] = s.luminanceMode ? 0 : s.settings.mode - 1;
    return 1;
}

void ComputeLuminance(UsmState& s, const uint16_t* row, uint16_t* luma) {
    const size_t W = size_t(s.width);
    if (s.channels == 3) {
        for (size_t x = 0; x < W; ++x)
            luma[x] =
                uint16_t(std::min<int32_t>(s.luminance[0][row[x]] + s.luminance[1][row[W + x]] +
                                               s.luminance[2][row[2 * W + x]],
                                           kUsmSampleMax));
        return;
    }
    const bool plainMean = s.channels == 4 && s.weights[0] == 100 && s.weights[1] == 100 &&
                           s.weights[2] == 100 && s.weights[3] == 100;
    int64_t total = 0;
    for (int32_t c = 0; c < s.channels; ++c)
        total += std::max(s.weights[c], 0);
    if (total == 0) total = 1;
    for (size_t x = 0; x < W; ++x) {
        int64_t sum = 0;
        for (int32_t c = 0; c < s.channels; ++c)
            sum += plainMean ? row[size_t(c) * W + x]
                             : int64_t(row[size_t(c) * W + x]) * std::max(s.weights[c], 0);
        luma[x] = uint16_t(std::min<int64_t>(plainMean ? sum / 4 : sum / total, kUsmSampleMax));
    }
}

void Unpack(Usm& u, const ImageBufferDescriptor& block, const uint8_t* line, int32_t slot) {
    UsmState& s = u.s;
    uint16_t* row = u.Ring(slot);
    const int64_t ps = block.channel[0].pixelStride;
    const int32_t bytes = SampleBytes(s.bits);
    if (s.bits == 8) { // UnpackUsmSample's shift, in one loop
        for (int32_t c = 0; c < s.channels; ++c)
            for (int32_t x = 0; x < s.width; ++x)
                row[size_t(c) * s.width + x] = uint16_t(line[x * ps + c] << 5);
    } else {
        int8_t* residual = u.Residual(slot);
        for (int32_t c = 0; c < s.channels; ++c)
            for (int32_t x = 0; x < s.width; ++x) {
                const int64_t at = x * ps + int64_t(c) * bytes;
                const int32_t v = bytes == 1 ? line[at] : SampleAt<uint16_t>(line, at);
                const size_t i = size_t(c) * s.width + x;
                row[i] = uint16_t(UnpackUsmSample(v, s.bits));
                if (s.bits > kUsmSampleBits)
                    residual[i] = int8_t(v - PackUsmSample(row[i], s.bits));
            }
    }
    if (s.luminanceMode) ComputeLuminance(s, row, u.Luma(slot));
}

void Pack(Usm& u, const ImageBufferDescriptor& block, uint8_t* line) {
    UsmState& s = u.s;
    const uint16_t* row = u.Out();
    const int64_t ps = block.channel[0].pixelStride;
    const int32_t bytes = SampleBytes(s.bits);
    if (s.bits == 8) { // PackUsmSample's rounding, on samples already within 0..8191
        for (int32_t c = 0; c < s.channels; ++c)
            for (int32_t x = 0; x < s.width; ++x)
                line[x * ps + c] = uint8_t(std::min((row[size_t(c) * s.width + x] + 16) >> 5, 255));
        return;
    }
    // The centre row's slot, as LineProcessing took it.
    const int8_t* residual = u.Residual(u.Slot(u.H() + 1));
    const int32_t maximum = (1 << s.bits) - 1;
    for (int32_t c = 0; c < s.channels; ++c)
        for (int32_t x = 0; x < s.width; ++x) {
            const size_t i = size_t(c) * s.width + x;
            int32_t v = PackUsmSample(row[i], s.bits);
            if (s.bits > kUsmSampleBits) v = std::clamp(v + residual[i], 0, maximum);
            const int64_t at = x * ps + int64_t(c) * bytes;
            if (bytes == 1)
                line[at] = uint8_t(v);
            else
                PutSample<uint16_t>(line, at, v);
        }
}

void CopySlot(Usm& u, int32_t from, int32_t to) {
    std::memcpy(u.Ring(to), u.Ring(from), u.s.ringRowBytes);
    std::memcpy(u.Residual(to), u.Residual(from), size_t(u.s.channels) * size_t(u.s.width));
    if (u.s.luminanceMode)
        std::memcpy(u.Luma(to), u.Luma(from), sizeof(uint16_t) * size_t(u.s.width));
}

// The pre-shift of each ring's sum in the general ring kernel, ring h (the outermost) first:
// ceil(log2(2h)), dropping by one after each ring whose count (from 2h down) reaches half the
// shift's power.
void RingShifts(int32_t h, int32_t* shifts) {
    int32_t shift = 0;
    while ((1 << shift) < 2 * h)
        ++shift;
    int32_t counter = 2 * h;
    for (int32_t r = h; r >= 2; --r) {
        --counter;
        shifts[r] = shift;
        if (shift > 0 && counter <= (1 << (shift - 1))) --shift;
    }
}

// A ring's sum scaled down by 2^shift to the nearest (the sums are never negative): a floored
// ring mean lies half a unit low, and the sharpening lifts the centre by its weight's share.
inline int64_t RoundedShift(int64_t sum, int32_t shift) {
    return shift > 0 ? (sum + (int64_t{1} << (shift - 1))) >> shift : sum;
}

// The general ring kernel: integer ring weights (scale 1024) over the ring sums, each ring's
// sum pre-shifted so that the products stay small.
int32_t GeneralRing(const UsmState& s, const int32_t* shifts, const int64_t* B, int32_t c) {
    const int32_t h = s.settings.half;
    const int16_t* Q = s.ringQ;
    int64_t sum = int64_t(Q[h]) * c + 2 * int64_t(Q[h - 1]) * RoundedShift(B[1] - c, 1);
    for (int32_t r = h; r >= 2; --r)
        sum += RoundedShift(B[r] - B[r - 1], shifts[r]) * (int64_t{Q[h - r]} << shifts[r]);
    return int32_t((sum + 512) >> 10); // rounded: a flat area keeps its value
}

// The fast ring kernel of widths 5, 7 and 9 through the product tables (scale 256).
int32_t FastRing(const UsmState& s, const int64_t* B, int32_t c) {
    const int32_t h = s.settings.half;
    auto at = [](int64_t i) { return std::clamp<int64_t>(i, 0, 8191); };
    // Entries reach +-2e9 at high strengths: widened before the first sum.
    int64_t sum = int64_t{s.products[0][c]} + s.products[1][at(RoundedShift(B[1] - c, 3))] +
                  s.products[2][at(RoundedShift(B[2] - B[1], 4))];
    if (h >= 3) sum += s.products[3][at(RoundedShift(B[3] - B[2], 5))];
    if (h >= 4) sum += s.products[4][at(RoundedShift(B[4] - B[3], 5))];
    return int32_t((sum + 128) >> 8);
}

// An increment scaled by a Q15 factor, to the nearest step: the plain shift would take half a
// step off every increment, which at 16 bits shows as a darker mean.
inline int32_t ScaleQ15(int32_t factor, int32_t d) {
    return (factor * d + (1 << 14)) >> 15;
}

// The increments of one selected plane into the increment row.
void PlaneIncrements(Usm& u, int32_t planeIndex, int32_t plane) {
    UsmState& s = u.s;
    const int32_t W = s.width, K = u.K(), h = u.H(), mode = s.settings.mode;
    // Column sums: each level's window moves down one row.
    for (int32_t k = 0; k < h; ++k) {
        int32_t* level = u.Level(k, planeIndex);
        const uint16_t* in = u.Source(u.Slot(K - k), plane);
        const uint16_t* leaving = u.Source(u.Slot(k), plane);
        for (int32_t x = 0; x < W; ++x)
            level[x] += int32_t(in[x]) - int32_t(leaving[x]);
        // Running sums along the row, its ends repeated.
        int64_t* prefix = u.Prefix(k);
        int64_t run = 0;
        prefix[0] = 0;
        for (int32_t i = 0; i < h; ++i)
            prefix[i + 1] = run += level[0];
        for (int32_t x = 0; x < W; ++x)
            prefix[h + x + 1] = run += level[x];
        for (int32_t i = 0; i < h; ++i)
            prefix[h + W + i + 1] = run += level[W - 1];
    }
    const int64_t* prefixes[kUsmMaxWidth / 2 + 1];
    for (int32_t r = 1; r <= h; ++r)
        prefixes[r] = u.Prefix(h - r) + h;
    int32_t shifts[kUsmMaxWidth / 2 + 1] = {};
    RingShifts(h, shifts);
    const uint16_t* top = u.Source(u.Slot(1), plane);
    const uint16_t* bottom = u.Source(u.Slot(K), plane);
    const uint16_t* centre = u.Source(u.Slot(h + 1), plane);
    const bool fastMiddle = (K == 5 || K == 7 || K == 9) && mode != 5;
    const bool oneChannelDescreen = s.channels == 1 && s.settings.descreen;
    int32_t* increments = u.Increments();
    auto sample = [W](const uint16_t* row, int32_t x) {
        return int32_t(row[std::clamp(x, 0, W - 1)]);
    };
    for (int32_t x = 0; x < W; ++x) {
        const Range range = x < h ? Range::Left : x >= W - h ? Range::Right : Range::Middle;
        const int32_t c = centre[x];
        // B[r]: the box sum of the (2r + 1)-square around the pixel, r = 1 .. h.
        int64_t B[kUsmMaxWidth / 2 + 1];
        B[0] = c;
        for (int32_t r = 1; r <= h; ++r)
            B[r] = prefixes[r][x + r + 1] - prefixes[r][x - r];
        const bool general = range != Range::Middle || !fastMiddle;
        const int32_t blurred = general ? GeneralRing(s, shifts, B, c) : FastRing(s, B, c);
        int32_t d = std::clamp(blurred - c, -8192, 8191);
        const int32_t m = std::min<int32_t>(
            s.mean[std::min<int64_t>(RoundedShift(B[h], s.meanShift), 16383)], kUsmSampleMax);
        const bool skipMiddle = range == Range::Middle && general && oneChannelDescreen;
        // Each channel by itself (mode 5): the texture test in the middle only, and not when
        // descreening; never tone weighting.
        const bool gained =
            !skipMiddle && (mode != 5 || (range == Range::Middle && !s.settings.descreen));
        if (gained) {
            int32_t tl, tr, bl, br, e0;
            if (range == Range::Middle) {
                tl = sample(top, x - h), tr = sample(top, x + h);
                bl = sample(bottom, x - h), br = sample(bottom, x + h);
                e0 = c;
            } else if (range == Range::Left) {
                tl = sample(top, x), tr = sample(top, x + K - 1);
                bl = sample(bottom, x), br = sample(bottom, x + K - 1);
                e0 = sample(centre, x + h);
            } else {
                tl = tr = bl = br = e0 = sample(top, x);
            }
            const int32_t dev =
                (std::abs(m - tl) + std::abs(m - tr) + std::abs(m - bl) + std::abs(m - br)) >> 2;
            int32_t v = ScaleQ15(s.gain[std::min(dev, kUsmSampleMax)], d);
            if (dev > 0) {
                const int32_t e = std::abs(m - e0), k = 20 * dev / 8, lo = 3 * k / 4,
                              hi = 5 * k / 4;
                if (e >= hi)
                    v = 0;
                else if (e > lo)
                    v += int32_t(int64_t(e - lo) * v / -(k / 2));
            }
            d = v;
        }
        if (s.toneOn && mode != 5 && range != Range::Right && !skipMiddle)
            d = ScaleQ15(s.tone[m], d);
        increments[x] = d;
    }
}

int32_t Clamp13(int64_t v) {
    return int32_t(std::clamp<int64_t>(v, 0, kUsmSampleMax));
}

void LineProcessing(Usm& u) {
    UsmState& s = u.s;
    const int32_t W = s.width, h = u.H();
    const uint16_t* in = u.Ring(u.Slot(h + 1));
    uint16_t* out = u.Out();
    std::memcpy(out, in, s.ringRowBytes);
    int32_t planes[kUsmMaxChannels];
    const int32_t count = SelectedPlanes(s, planes);
    const int32_t* d = u.Increments();
    if (s.settings.mode == 5 && s.channels > 2) {
        for (int32_t i = 0; i < count; ++i) {
            PlaneIncrements(u, i, planes[i]);
            const size_t at = size_t(planes[i]) * W;
            for (int32_t x = 0; x < W; ++x)
                out[at + x] = uint16_t(Clamp13(int64_t(in[at + x]) + d[x]));
        }
        return;
    }
    PlaneIncrements(u, 0, planes[0]);
    if (s.channels <= 2) {
        // The second of two channels passes unchanged.
        for (int32_t x = 0; x < W; ++x)
            out[x] = uint16_t(Clamp13(int64_t(in[x]) + d[x]));
        return;
    }
    int32_t a[kUsmMaxChannels];
    bool full = true;
    for (int32_t k = 0; k < s.channels; ++k) {
        a[k] = 256 * std::clamp(s.amounts[k], 0, 100) / 100;
        full = full && (k >= 3 || a[k] == 256);
    }
    const uint16_t* y = s.luminanceMode ? u.Luma(u.Slot(h + 1)) : in + size_t(planes[0]) * W;
    for (int32_t x = 0; x < W; ++x) {
        const bool middle = x >= h && x < W - h;
        if (s.channels == 3 && s.settings.keepRatios != 0 && middle) {
            const int64_t Y = y[x] == 0 ? 1 : y[x];
            for (int32_t k = 0; k < 3; ++k) {
                const int64_t ratio = (int64_t(in[size_t(k) * W + x]) << 16) / Y;
                // Rounded, so that no increment leaves the sample as it was.
                out[size_t(k) * W + x] = uint16_t(Clamp13(((Y + d[x]) * ratio + 32768) >> 16));
            }
            continue;
        }
        for (int32_t k = 0; k < s.channels; ++k) {
            const int64_t add = s.channels == 3 && full ? d[x] : (int64_t(a[k]) * d[x]) >> 8;
            out[size_t(k) * W + x] = uint16_t(Clamp13(in[size_t(k) * W + x] + add));
        }
    }
}

// One row into the ring (null: the last row again, after the input ended); true when an
// output row was made.
bool RowEngine(Usm& u, const ImageBufferDescriptor* block, const uint8_t* line) {
    UsmState& s = u.s;
    const int32_t K = u.K(), h = u.H(), slots = K + 1;
    if (line != nullptr) {
        Unpack(u, *block, line, s.cur);
        ++s.consumed;
    } else {
        CopySlot(u, (s.cur + K) % slots, s.cur);
    }
    int32_t planes[kUsmMaxChannels];
    const int32_t count = SelectedPlanes(s, planes);
    const size_t W = size_t(s.width);
    if (s.fed < h) {
        if (s.fed == 0) {
            // Row 0 stands for the h rows above it; the slot before those leaves first.
            for (int32_t i = 1; i <= h; ++i)
                CopySlot(u, s.cur, (s.cur + slots - i) % slots);
            const int32_t cleared = (s.cur + slots - h - 1) % slots;
            std::memset(u.Ring(cleared), 0, s.ringRowBytes);
            std::memset(u.Residual(cleared), 0, size_t(s.channels) * W);
            if (s.luminanceMode) std::memset(u.Luma(cleared), 0, sizeof(uint16_t) * W);
        }
        for (int32_t i = 0; i < count; ++i) {
            const uint16_t* src = u.Source(s.cur, planes[i]);
            for (int32_t k = 0; k < h; ++k) {
                int32_t times = 0;
                if (s.fed == 0)
                    times = k == 0 ? h + 1 : h - k + 2;
                else if (s.fed < h - k)
                    times = 1;
                int32_t* level = u.Level(k, i);
                for (size_t x = 0; x < W; ++x)
                    level[x] += times * int32_t(src[x]);
            }
        }
        s.cur = (s.cur + 1) % slots;
        ++s.fed;
        return false;
    }
    s.cur = (s.cur + 1) % slots;
    LineProcessing(u);
    ++s.fed;
    ++s.emitted;
    return true;
}

bool KeepsAmounts(uint32_t space) {
    using namespace color_space;
    return space == kRGB || space == kCMY || space == kCMYK || space == kHexaChrome ||
           space == kSRGB || space == kXYZ || space == 0xc08003 || space == 0;
}

} // namespace

// Up to 13 bits the samples shift into the 13-bit scale exactly and come back rounded to the
// nearest level; deeper samples are scaled to the nearest step both ways, so that the round
// trip neither darkens nor lightens (a plain shift down, or a shift back that repeats the top
// bits, moves the mean by up to half a step).
int32_t UnpackUsmSample(int32_t v, int32_t bits) {
    const int32_t maximum = (1 << bits) - 1;
    v = std::clamp(v, 0, maximum);
    if (bits <= kUsmSampleBits) return v << (kUsmSampleBits - bits);
    return int32_t(double(v) * (double(kUsmSampleMax) / double(maximum)) + 0.5);
}

int32_t PackUsmSample(int32_t v, int32_t bits) {
    v = std::clamp(v, 0, kUsmSampleMax);
    const int32_t maximum = (1 << bits) - 1;
    if (bits < kUsmSampleBits) {
        const int32_t shift = kUsmSampleBits - bits;
        return std::min((v + (1 << (shift - 1))) >> shift, maximum);
    }
    if (bits == kUsmSampleBits) return v;
    return std::min(int32_t(double(v) * (double(maximum) / double(kUsmSampleMax)) + 0.5), maximum);
}

int32_t PrepareUsmDescreenFilter(FilterRecord* record, const ImageBufferDescriptor* image,
                                 LibraryContext* context) {
    if (image == nullptr) return -1;
    const int32_t C = image->channelCount, B = image->channel[0].bits;
    const int32_t W = image->fullWidth, H = image->fullHeight;
    // Planar data and channels past the eight amounts are refused (the depths are the kind's:
    // PrepareFilter checks them).
    if ((image->planar != 0 && C > 1) || C < 1 || C > kUsmMaxChannels || W < 1 || H < 1 ||
        image->channel[0].pixelStride < C * SampleBytes(B))
        return -1;
    const FilterParameters& p = record->parameters;
    const int32_t resolution =
        p.usmValue5 > 0 ? p.usmValue5
                        : int32_t(std::clamp(std::trunc(double(image->xResolution)), -1e9, 1e9));
    const UsmSettings settings = ResolveUsmSettings(p, resolution, C);
    const int32_t K = settings.width, h = settings.half;
    UsmState layout{};
    size_t at = AlignBlockBytes(sizeof(UsmState));
    auto take = [&at](size_t bytes) {
        const size_t here = at;
        at += AlignBlockBytes(bytes);
        return here;
    };
    layout.ringRowBytes = sizeof(uint16_t) * size_t(C) * size_t(W);
    layout.ringOffset = take(layout.ringRowBytes * size_t(K + 1));
    layout.lumaOffset = take(sizeof(uint16_t) * size_t(W) * size_t(K + 1));
    layout.levelsOffset = take(sizeof(int32_t) * size_t(h) * size_t(C) * size_t(W));
    layout.prefixOffset = take(sizeof(int64_t) * size_t(h) * size_t(W + 2 * h + 1));
    layout.incrementOffset = take(sizeof(int32_t) * size_t(W));
    layout.outOffset = take(layout.ringRowBytes);
    layout.residualOffset = take(size_t(C) * size_t(W) * size_t(K + 1));
    layout.totalBytes = at;
    record->prepared = 1;
    const bool done = RunInFrame(context, [&] {
        SetContextErrorCode(context, 0);
        record->kindBlock = AllocMemory(layout.totalBytes, context);
        record->kindState = LockMemory(record->kindBlock, context);
        std::memset(record->kindState, 0, layout.totalBytes);
        UsmState& s = *static_cast<UsmState*>(record->kindState);
        s = layout;
        s.width = W;
        s.height = H;
        s.channels = C;
        s.bits = B;
        s.settings = settings;
        s.subtractive = image->subtractive != 0;
        s.luminanceMode = (C == 3 && settings.mode == 4) || (C >= 4 && settings.mode != 5);
        for (int32_t k = 0; k < kUsmMaxChannels; ++k) {
            s.amounts[k] = p.usmRowPercent[0][k];
            s.weights[k] = p.usmRowPercent[1][k];
        }
        // Spaces other than these sharpen their first channel only (for Lab: L).
        if (!KeepsAmounts(image->colorSpace)) {
            std::fill(s.amounts, s.amounts + kUsmMaxChannels, 0);
            std::fill(s.weights, s.weights + kUsmMaxChannels, 0);
            s.amounts[0] = s.weights[0] = 100;
        }
        InitUsmCoefficients(&s, p);
    });
    if (done) return 0;
    FreeRecordBlock(record->kindBlock, context);
    record->kindState = nullptr;
    record->prepared = 0;
    return -1;
}

int32_t ApplyUsmDescreenFilter(FilterRecord* record, ImageBufferDescriptor* input,
                               ImageBufferDescriptor* output, LibraryContext*) {
    Usm u(record);
    UsmState& s = u.s;
    const int32_t h = u.H();
    const int32_t lines = std::min(std::max(input->regionHeight, 0), s.height - s.consumed);
    const int32_t capacity = std::max(output->regionHeight, 0);
    // What this block's rows put out must fit before any is taken.
    const int32_t due = std::max(0, s.fed + lines - std::max(s.fed, h));
    auto fits = [&](const ImageBufferDescriptor& block) {
        return block.regionWidth == s.width && block.channel[0].bits == s.bits &&
               block.channel[0].data != nullptr &&
               block.channel[0].pixelStride >= s.channels * SampleBytes(s.bits);
    };
    if ((lines > 0 && !fits(*input)) || due > capacity || (capacity > 0 && !fits(*output)))
        return -1;
    const uint8_t* in = input->channel[0].data;
    uint8_t* out = output->channel[0].data;
    int32_t written = 0;
    for (int32_t i = 0; i < lines; ++i, in += input->channel[0].lineStride)
        if (RowEngine(u, input, in)) {
            Pack(u, *output, out + int64_t(written) * output->channel[0].lineStride);
            ++written;
        }
    while (s.consumed == s.height && written < capacity && s.emitted < s.height)
        if (RowEngine(u, nullptr, nullptr)) {
            Pack(u, *output, out + int64_t(written) * output->channel[0].lineStride);
            ++written;
        }
    output->regionHeight = written;
    return 0;
}

void MapUsmDescreenFilterGeometry(FilterRecord* record, FilterBufferPair* pair, int32_t direction,
                                  LibraryContext*) {
    int32_t h;
    if (record->prepared != 0 && record->kindState != nullptr) {
        h = static_cast<const UsmState*>(record->kindState)->settings.half;
    } else {
        const ImageBufferDescriptor& d = direction == kMapForward ? *pair->input : *pair->output;
        const FilterParameters& p = record->parameters;
        const int32_t resolution =
            p.usmValue5 > 0 ? p.usmValue5
                            : int32_t(std::clamp(std::trunc(double(d.xResolution)), -1e9, 1e9));
        h = ResolveUsmSettings(p, resolution, d.channelCount).half;
    }
    pair->horizontalMargin = 0;
    pair->verticalMargin = 0;
    if (direction == kMapForward)
        DeriveDescription(*pair->input, h, pair->output);
    else
        DeriveDescription(*pair->output, -h, pair->input);
}

int32_t ReleaseUsmDescreenFilter(FilterRecord* record, LibraryContext* context) {
    const bool done = RunInFrame(context, [&] { FreeRecordBlock(record->kindBlock, context); });
    record->kindState = nullptr;
    return done ? 0 : -1;
}

int32_t LockUsmDescreenFilter(kroobject* filter, LibraryContext* context) {
    FilterRecord* record = FilterRecordOf(filter);
    if (record->prepared == 0 || record->kindBlock == nullptr) return 0;
    const bool done =
        RunInFrame(context, [&] { record->kindState = LockMemory(record->kindBlock, context); });
    return done ? 0 : -1;
}

int32_t UnlockUsmDescreenFilter(kroobject* filter, LibraryContext* context) {
    FilterRecord* record = FilterRecordOf(filter);
    if (record->prepared == 0 || record->kindBlock == nullptr) return 0;
    const bool done = RunInFrame(context, [&] { UnlockMemory(record->kindBlock, context); });
    record->kindState = nullptr;
    return done ? 0 : -1;
}

} // namespace kro
