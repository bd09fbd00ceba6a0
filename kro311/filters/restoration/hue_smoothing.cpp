// FilterType 20: hue-guided edge smoothing of 8-bit RGB images, run by the windowed engine with
// a window of five lines. Each pixel is smoothed along the direction in which the brightness
// changes most; the hue and saturation of the neighbours decide which of them take part and how
// much colour the result keeps. Every input line is converted once into (hue, saturation,
// luminance) triples through a 32 x 32 x 32 table and kept in a window of five such rows.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kro311/filters/engine/filter_engine.h"
#include "kro311/filters/engine/window_kind_hooks.h"
#include "kro311/filters/kind_state.h"

namespace kro {

namespace {

// Row 2 is the pixel being smoothed, with two lines either side; PrepareHueSmoothingFilter rejects
// a window of another height.
constexpr int32_t kRows = 5;
constexpr int32_t kWindowBlock = 0;
constexpr int32_t kTableBlock = 1;
// One above the largest hue HueOf computes for a coloured input (251). HueDistance wraps at 252,
// so a grey measures like hue 0.
constexpr int32_t kNoHue = 252;

// Hue is 0..251 or kNoHue, saturation about four times the channel spread, luminance 1..255.
struct Hsl {
    int32_t hue, saturation, luminance;
};

// The row pointers lead into the window block and are rotated instead of copying rows, so after
// the first rotation rows[0] need not be the start of the block.
struct HueState {
    KindBlocks blocks;
    int32_t width;
    Hsl* rows[kRows]; // 0 the oldest
};

HueState& HueStateOf(FilterRecord& record) {
    return *KindStateOf<HueState>(&record);
}

// Six sectors of about 42 steps; the order of the tests keeps each divisor above zero. For (248,
// 128, 0) the first one gives 42 * 128 / 248 = 21.
int32_t HueOf(int32_t r, int32_t g, int32_t b) {
    if (r > g && g >= b) return 42 * (g - b) / (r - b);
    if (g > r && r >= b) return 84 - 42 * (r - b) / (g - b);
    if (g >= b && b > r) return 84 + 42 * (b - r) / (g - r);
    if (b > g && g > r) return 168 - 42 * (g - r) / (b - r);
    if (b > r && r > g) return 168 + 42 * (r - g) / (b - g);
    // This sector counts down from 251 in 41 steps, so it stays clear of kNoHue.
    if (r >= b && b > g) return 251 - 41 * (b - g) / (r - g);
    if (r == g && g > b) return 42;
    if (r == g && g < b) return 168;
    return kNoHue;
}

// For (200, 100, 50) this is 1024 * 150 / 200 = 768, then 768 * 200 / 256 = 600, four times the
// spread of 150.
int32_t SaturationOf(int32_t r, int32_t g, int32_t b) {
    const int32_t M = std::max({r, g, b}), m = std::min({r, g, b});
    if (M == 0) return 0;
    return (1024 * (M - m) / M) * M / 256;
}

// The shorter way round the circle: hues 250 and 4 differ by 246, which gives 6.
int32_t HueDistance(int32_t a, int32_t b) {
    const int32_t d = std::abs(a - b);
    return d >= 127 ? 252 - d : d;
}

struct Pixel {
    int32_t rgb[3];
    Hsl hsl;
};

// The top five bits of each channel pick the entry, in the order FillHueTable writes: (255, 16, 8)
// becomes (31, 2, 1), entry 31809.
const int32_t* TableEntry(const HueState& s, const uint8_t* p) {
    const auto* table = static_cast<const int32_t*>(s.blocks.address[kTableBlock]);
    return table + 2 * (((p[0] >> 3) * 32 + (p[1] >> 3)) * 32 + (p[2] >> 3));
}

void ConvertRow(const HueState& s, const uint8_t* line, int32_t pixelStride, Hsl* row) {
    for (int32_t x = 0; x < s.width; ++x) {
        const uint8_t* p = line + int64_t(x) * pixelStride;
        const int32_t* entry = TableEntry(s, p);
        const int32_t sum = p[0] + 2 * p[1] + p[2];
        // Luminance uses the full 8-bit values, unlike the table's hue and saturation. Its floor
        // of 1 matters because MeanOfNeighbours divides by it.
        row[x] = {entry[0], entry[1], sum < 4 ? 1 : sum >> 2};
    }
}

// Window row i (0..4) of the slot lines; the window holds the converted rows.
Pixel At(const HueState& s, uint8_t* const* slots, int32_t pixelStride, int32_t i, int32_t x) {
    // Slot i and window row i must hold the same image line; UpdateWindow keeps them in step by
    // rotating once per call.
    const uint8_t* p = slots[i] + int64_t(x) * pixelStride;
    return {{p[0], p[1], p[2]}, s.rows[i][x]};
}

// One colour edge: a side whose near and far neighbours share a hue unlike the centre's.
bool OneColourUnlike(const Pixel& nearer, const Pixel& farther, const Pixel& centre) {
    return HueDistance(nearer.hsl.hue, farther.hsl.hue) <= 42 &&
           HueDistance(nearer.hsl.hue, centre.hsl.hue) >= 43;
}

// Only colour and saturation are taken over. The hue and luminance of the nearer pixel go stale,
// which is harmless because MeanOfNeighbours reads neither from its neighbours.
void Replace(Pixel* nearer, const Pixel& farther) {
    if (HueDistance(nearer->hsl.hue, farther.hsl.hue) <= 42) return;
    std::copy(farther.rgb, farther.rgb + 3, nearer->rgb);
    nearer->hsl.saturation = farther.hsl.saturation;
}

// The weights are crossed so that the neighbour closer to the centre in brightness counts more:
// with dA 10, dB 30 and values 100 and 200, the mean is (10 * 200 + 30 * 100) / 40 = 125.
void MeanOfNeighbours(const Pixel& a1, const Pixel& b1, const Pixel& c, int32_t dA, int32_t dB,
                      int32_t* out) {
    int32_t v[3];
    for (int32_t k = 0; k < 3; ++k)
        v[k] = dA + dB == 0 ? (a1.rgb[k] + b1.rgb[k]) / 2
                            : (dA * b1.rgb[k] + dB * a1.rgb[k]) / (dA + dB);
    // The mean is rescaled to the centre's luminance, so smoothing changes colour more than
    // brightness.
    const int32_t lc = c.hsl.luminance;
    const int32_t l = std::max(1, (v[0] + 2 * v[1] + v[2]) / 4);
    for (int32_t& x : v)
        x = x * lc / l;
    // Its chroma is limited by the less saturated neighbour.
    const int32_t k = (256 * std::min(a1.hsl.saturation, b1.hsl.saturation) / lc) * lc / 1024;
    const int32_t* hi = std::max_element(v, v + 3);
    const int32_t* lo = std::min_element(v, v + 3);
    // k is about a quarter of the lower saturation, which puts it on the scale of a channel
    // spread. An excess of 40 moves one channel by 20 and the other two by 10 the opposite way,
    // narrowing the spread by 30.
    const int32_t excess = (*hi - *lo) - k;
    if (excess > 0) {
        const int32_t top = int32_t(hi - v), bottom = int32_t(lo - v);
        if (top == 0) {
            for (int32_t i = 0; i < 3; ++i)
                v[i] += i == top ? -excess / 2 : excess / 4;
        } else {
            for (int32_t i = 0; i < 3; ++i)
                v[i] += i == bottom ? excess / 2 : -excess / 4;
        }
    }
    for (int32_t& x : v)
        x = std::max(x, 0);
    // A result more than about 1.2 times as saturated as the centre is dropped for the centre's
    // own colour: against a saturation of 200, 239 passes and 240 does not. The values are capped
    // here only for the test; SmoothPixel clamps the output.
    if (SaturationOf(std::min(v[0], 255), std::min(v[1], 255), std::min(v[2], 255)) * 128 >
        153 * c.hsl.saturation) {
        std::copy(c.rgb, c.rgb + 3, out);
        return;
    }
    std::copy(v, v + 3, out);
}

// Without a colour edge, the pixel can only lose saturation: red and blue are drawn towards green,
// then brightness is partly restored.
void AdjustSaturation(const Pixel& a2, const Pixel& a1, const Pixel& b1, const Pixel& b2,
                      const Pixel& c, int32_t dA, int32_t dB, int32_t* out) {
    std::copy(c.rgb, c.rgb + 3, out);
    const int32_t sA1 = a1.hsl.saturation, sA2 = a2.hsl.saturation;
    const int32_t sB1 = b1.hsl.saturation, sB2 = b2.hsl.saturation;
    int32_t wA = 16;
    if (sA2 >= 150)
        wA = sA1 - sA2 > 0 ? (sA1 - sA2) / 4 : 16;
    else if (sA1 >= sA2)
        wA = (512 - 384 * sA2 / 150) & ~127;
    // Side B is rated by the same rules as side A, and weight is the product of both ratings over
    // 128. With sB2 at least 150 and sB1 no larger, B rates 16, hence wA / 8.
    int32_t weight = wA / 8;
    if (sB2 >= 150)
        weight = sB1 - sB2 > 0 ? (2 * wA * (sB1 - sB2)) >> 10 : wA / 8;
    else if (sB1 >= sB2)
        weight = ((512 - 384 * sB2 / 150) >> 7) * wA;
    if (HueDistance(a2.hsl.hue, c.hsl.hue) <= 42 && HueDistance(b2.hsl.hue, c.hsl.hue) <= 42)
        weight /= 4;
    // t is the share of the far neighbours in 128ths: 0 takes the near saturation, 128 the far
    // one, and a weight of 64 already reaches the top.
    const int32_t t = std::clamp(2 * weight, 0, 128);
    const int32_t sA = (sA1 * (128 - t) + t * sA2) / 128;
    const int32_t sB = (sB1 * (128 - t) + t * sB2) / 128;
    const int32_t S = dA + dB == 0 ? (sA + sB) / 2 : (dB * sA + dA * sB) / (dA + dB);
    if (c.hsl.saturation <= S) return;
    const int32_t M = std::max({c.rgb[0], c.rgb[1], c.rgb[2]});
    if (M == 0) return;
    // The largest distance of red and blue from green. S = 200 and M = 160 give 320 * 160 / 1024 =
    // 50, so with green at 80, a red of 160 drops to 130.
    const int32_t k = (256 * S / M) * M / 1024;
    const int32_t g = c.rgb[1];
    out[0] = std::clamp(out[0], g - k, g + k);
    out[2] = std::clamp(out[2], g - k, g + k);
    const int32_t lPrime = std::max(1, (out[0] + 2 * out[1] + out[2]) / 4);
    const int32_t u = std::min(2 * ((sA1 / 8 + sB1 / 8) / 2), 128);
    const int32_t lc = c.hsl.luminance;
    // The more saturated the near neighbours, the more of the lost luminance returns: u = 128
    // divides by the new luminance, u = 0 leaves the values as they are. With lPrime 100, lc 120
    // and u 64, D is 110.
    const int32_t D = std::max(1, (u * lPrime + (128 - u) * lc) >> 7);
    for (int32_t i = 0; i < 3; ++i)
        out[i] = std::max(out[i], 0) * lc / D;
}

void SmoothPixel(const HueState& s, uint8_t* const* slots, int32_t ps, int32_t x, int32_t angle,
                 uint8_t* out) {
    // Near and far neighbours, A on the left or upper side.
    Pixel a2, a1, b1, b2;
    // 45 runs from upper right to lower left, the default from upper left to lower right. The
    // reach of two pixels is why SmoothRow skips the border columns.
    switch (angle) {
    case 0:
        a2 = At(s, slots, ps, 2, x - 2), a1 = At(s, slots, ps, 2, x - 1);
        b1 = At(s, slots, ps, 2, x + 1), b2 = At(s, slots, ps, 2, x + 2);
        break;
    case 90:
        a2 = At(s, slots, ps, 0, x), a1 = At(s, slots, ps, 1, x);
        b1 = At(s, slots, ps, 3, x), b2 = At(s, slots, ps, 4, x);
        break;
    case 45:
        a2 = At(s, slots, ps, 0, x + 2), a1 = At(s, slots, ps, 1, x + 1);
        b1 = At(s, slots, ps, 3, x - 1), b2 = At(s, slots, ps, 4, x - 2);
        break;
    default:
        a2 = At(s, slots, ps, 0, x - 2), a1 = At(s, slots, ps, 1, x - 1);
        b1 = At(s, slots, ps, 3, x + 1), b2 = At(s, slots, ps, 4, x + 2);
        break;
    }
    const Pixel c = At(s, slots, ps, 2, x);
    // Taken before Replace can change a1 or b1, so the weights describe the true near neighbours.
    const int32_t dA = std::abs(a1.hsl.luminance - c.hsl.luminance);
    const int32_t dB = std::abs(b1.hsl.luminance - c.hsl.luminance);
    bool edge = true;
    // The first matching case wins. A side of one colour unlike the centre makes the opposite near
    // pixel suspect as a blend, and its far neighbour stands in if their hues differ.
    if (a2.hsl.saturation < 50 && OneColourUnlike(b1, b2, c))
        Replace(&a1, a2);
    else if (b2.hsl.saturation < 50 && OneColourUnlike(a1, a2, c))
        Replace(&b1, b2);
    else if (OneColourUnlike(b1, b2, c) && HueDistance(b1.hsl.hue, a2.hsl.hue) <= 42)
        Replace(&a1, a2);
    else if (OneColourUnlike(a1, a2, c) && HueDistance(a1.hsl.hue, b2.hsl.hue) <= 42)
        Replace(&b1, b2);
    else
        edge = false;
    int32_t v[3];
    if (edge)
        MeanOfNeighbours(a1, b1, c, dA, dB, v);
    else
        AdjustSaturation(a2, a1, b1, b2, c, dA, dB, v);
    for (int32_t k = 0; k < 3; ++k)
        out[k] = uint8_t(std::clamp(v[k], 0, 255));
}

void SmoothRow(FilterRecord& record, uint8_t* const* slots, uint8_t* out) {
    const HueState& s = HueStateOf(record);
    const FilterLineWindow& w = record.window;
    const int32_t ps = w.pixelStride, ops = w.outPixelStride, width = s.width;
    for (int32_t x = 0; x < width; ++x) {
        const uint8_t* centre = slots[2] + int64_t(x) * ps;
        uint8_t* target = out + int64_t(x) * ops;
        // The copy comes first, so border pixels and flat pixels skipped below keep their input
        // colour. In rows narrower than five, every pixel is a border pixel.
        std::memcpy(target, centre, 3);
        if (x < 2 || x > width - 3) continue;
        const int32_t c = s.rows[2][x].luminance;
        auto dev = [&](int32_t i1, int32_t x1, int32_t i2, int32_t x2) {
            return (std::abs(s.rows[i1][x1].luminance - c) +
                    std::abs(s.rows[i2][x2].luminance - c)) /
                   2;
        };
        const int32_t d90 = dev(1, x, 3, x), d0 = dev(2, x - 1, 2, x + 1);
        const int32_t d45 = dev(1, x + 1, 3, x - 1), d135 = dev(1, x - 1, 3, x + 1);
        enum { k90, k0, k45, k135 } chosen = k90;
        int32_t value = d90;
        if (d0 > value) chosen = k0, value = d0;
        if (d45 > value) chosen = k45, value = d45;
        if (d135 > value) chosen = k135, value = d135;
        // Near ties lean towards the diagonals, or from a diagonal back to the axes.
        const int32_t m = value - 10;
        // Later assignments override earlier ones. With d90 = 40, d0 = 35, d135 = 33 and d45 = 20,
        // m is 30 and value becomes 33, which selects 135 below.
        switch (chosen) {
        case k90:
            if (d135 > m && d0 > m) value = d135;
            if (d45 > m && d0 > m) value = d45;
            break;
        case k0:
            if (d135 > m && d90 > m) value = d135;
            if (d45 > m && d90 > m) value = d45;
            break;
        case k135:
            if (d45 > m) {
                if (d0 > m) value = d0;
                if (d90 > m) value = d90;
            }
            break;
        case k45:
            if (d135 > m) {
                if (d90 > m) value = d90;
                if (d0 > m) value = d0;
            }
            break;
        }
        if (value < 5) continue;
        // The direction is found again from value, not from chosen, so equal measures resolve in
        // the order 0, 90, 45, 135.
        const int32_t angle = d0 == value ? 0 : d90 == value ? 90 : d45 == value ? 45 : 135;
        SmoothPixel(s, slots, ps, x, angle, target);
    }
}

void RotateWindow(HueState& s) {
    Hsl* oldest = s.rows[0];
    std::memmove(s.rows, s.rows + 1, sizeof(s.rows[0]) * (kRows - 1));
    s.rows[kRows - 1] = oldest;
}

// The start-up: slots 1 .. 4 into window rows 1 .. 4.
void FillWindow(FilterRecord& record, uint8_t* const* slots, uint8_t*) {
    HueState& s = HueStateOf(record);
    // Row 0 stays unset: the first UpdateWindow rotates it to the end and overwrites it, while
    // rows 1 to 4 become 0 to 3.
    for (int32_t i = 1; i < kRows; ++i)
        ConvertRow(s, slots[i], record.window.pixelStride, s.rows[i]);
}

void UpdateWindow(FilterRecord& record, uint8_t* const* slots, uint8_t*) {
    HueState& s = HueStateOf(record);
    // Rotation must come first; converting before it would overwrite the previous newest row.
    RotateWindow(s);
    ConvertRow(s, slots[kRows - 1], record.window.pixelStride, s.rows[kRows - 1]);
}

// Each cell stands for its lowest colour, so close shades merge: (100, 101, 103) reads as (96, 96,
// 96), without hue or saturation.
void FillHueTable(int32_t* table) {
    for (int32_t r = 0; r < 32; ++r)
        for (int32_t g = 0; g < 32; ++g)
            for (int32_t b = 0; b < 32; ++b) {
                int32_t* entry = table + 2 * ((r * 32 + g) * 32 + b);
                entry[0] = HueOf(r * 8, g * 8, b * 8);
                entry[1] = SaturationOf(r * 8, g * 8, b * 8);
            }
}

} // namespace

int32_t PrepareHueSmoothingFilter(FilterRecord* record, const ImageBufferDescriptor* image,
                                  LibraryContext* context) {
    FilterLineWindow& w = record->window;
    // Three interleaved channels in red, green, blue order (8-bit: the kind's one depth, which
    // PrepareFilter checks), and a window of five lines.
    if (w.channels != 3 || w.height != kRows || image->channelOffset[1] != 1 ||
        image->channelOffset[2] != 2 || image->channelOffset[0] != 0)
        return -1;
    w.startStep = FillWindow;
    w.slotRowStep = UpdateWindow;
    w.outputStep = SmoothRow;
    return PrepareKindState<HueState>(record, context, [&](HueState& s) {
        // The width must be set before the allocation below, which sizes the window from it, and
        // later bounds ConvertRow and SmoothRow.
        s.width = w.regionWidth;
        auto* rows = static_cast<Hsl*>(AllocKindBlock(
            s.blocks, kWindowBlock, sizeof(Hsl) * size_t(kRows) * size_t(s.width), context));
        for (int32_t i = 0; i < kRows; ++i)
            s.rows[i] = rows + int64_t(i) * s.width;
        FillHueTable(static_cast<int32_t*>(
            AllocKindBlock(s.blocks, kTableBlock, 32 * 32 * 32 * 2 * sizeof(int32_t), context)));
    });
}

void ReleaseHueSmoothingFilter(FilterRecord* record, LibraryContext* context) {
    FreeKindState(record, context);
}

} // namespace kro
