// FilterType 19: edge-directed noise reduction. For every pixel a row step measures the
// variation of its 5 x 5 neighbourhood along rows, columns and both diagonals, decides whether
// it lies on an edge and along which direction, and smooths along the edge only; an output step
// over the smoothed lines sharpens edge pixels across the edge with a 5-tap kernel and smooths
// flat areas with a box mean, each blended by weights from the local gradient level. The image
// edges repeat: input rows are mirrored for the row step, smoothed rows replicated for the
// output step.
#include "kro311/filters/restoration/noise_reduction.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kro311/filters/filter_numbers.h"
#include "kro311/filters/kind_state.h"
#include "kro311/transform/selective/hls252.h"

namespace kro {

namespace {

constexpr int32_t kRing = 16; // lines each ring holds
constexpr int32_t kInputBlock = 0;
constexpr int32_t kProcessedBlock = 1;
constexpr int32_t kRecordBlock = 2;

struct NrRecord {
    int16_t code; // direction 1..4, + 8 when the four-pixel average was used; 0 flat
    int16_t g;    // gradient level, max / 6
    int16_t t;    // threshold level, T' / 6
    int16_t raw;  // the raw direction
};

// The parameter word, decoded once when the filter is prepared.
struct NoiseReductionOptions {
    bool averageEveryFlatPixel; // bit 0: flat pixels always take their four neighbours' mean
    int32_t strength;           // bits 1-4: sharpening strength, 0 for the default
    int32_t edgeLevel;          // bits 5-9: edge threshold (8-bit scale, in sixths), 0 default
    bool flatAreaMode;          // bit 16: flat pixels skip the row step, are box-smoothed later
    bool peakProtection;        // bit 17: weights by brightness, peaks across the edge smoothed
    bool brightInsteadOfDark;   // bit 18: threshold rise and larger box go to bright pixels
    bool keepEdgePixels;        // bit 19: edge pixels are neither smoothed nor sharpened
    bool textureTest;           // bit 20, three channels: textures along an edge keep detail
    bool spareReddish;          // bit 21, three channels: reddish peaks are not smoothed
};

NoiseReductionOptions DecodeOptions(uint32_t flags) {
    auto bit = [&](int32_t n) { return ((flags >> n) & 1u) != 0; };
    NoiseReductionOptions options{};
    options.averageEveryFlatPixel = bit(0);
    options.strength = int32_t((flags >> 1) & 15);
    options.edgeLevel = int32_t((flags >> 5) & 31);
    options.flatAreaMode = bit(16);
    options.peakProtection = bit(17);
    options.brightInsteadOfDark = bit(18);
    options.keepEdgePixels = bit(19);
    options.textureTest = bit(20);
    options.spareReddish = bit(21);
    return options;
}

struct NoiseReductionState {
    KindBlocks blocks;
    int32_t width, channels, bits, rows;
    int32_t received, processed, emitted;
    NoiseReductionOptions options;
    int32_t threshold;     // T (8-bit scale) or the deeper one
    int32_t deepEdgeLevel; // the deeper output step's threshold level
    int32_t kernel75[5], kernel50[5];
};

uint16_t* Line(NoiseReductionState& s, int32_t block, int32_t y) {
    return static_cast<uint16_t*>(s.blocks.address[block]) +
           int64_t(y % kRing) * s.width * s.channels;
}
NrRecord* Records(NoiseReductionState& s, int32_t y) {
    return static_cast<NrRecord*>(s.blocks.address[kRecordBlock]) + int64_t(y % kRing) * s.width;
}

int32_t Mirrored(int32_t y, int32_t n) {
    if (y < 0) y = -y;
    if (y > n - 1) y = 2 * (n - 1) - y;
    return std::clamp(y, 0, n - 1);
}

// ---- row step ----

struct Neighbourhood {
    const uint16_t* rows[5]; // image lines y - 2 .. y + 2
    int32_t channels, gradient;
    int32_t P(int32_t i, int32_t j, int32_t x) const {
        return rows[i + 2][(x + j) * channels + gradient];
    }
    int32_t S(int32_t i, int32_t j, int32_t x, int32_t c) const {
        return rows[i + 2][(x + j) * channels + c];
    }
};

void RowStep(NoiseReductionState& s, int32_t y) {
    const int32_t w = s.width, ch = s.channels;
    const bool deep = s.bits > 8;
    Neighbourhood n{};
    for (int32_t i = 0; i < 5; ++i)
        n.rows[i] = Line(s, kInputBlock, Mirrored(y - 2 + i, s.rows));
    n.channels = ch;
    n.gradient = ch == 1 ? 0 : 1;
    uint16_t* out = Line(s, kProcessedBlock, y);
    NrRecord* records = Records(s, y);
    std::memcpy(out, n.rows[2], sizeof(uint16_t) * size_t(w) * size_t(ch));
    std::memset(static_cast<void*>(records), 0, sizeof(NrRecord) * size_t(w));
    if (w < 5) return;
    const NoiseReductionOptions& options = s.options;
    const int32_t M = (1 << s.bits) - 1;
    for (int32_t x = 2; x <= w - 3; ++x) {
        auto P = [&](int32_t i, int32_t j) { return n.P(i, j, x); };
        const int32_t C = P(0, 0);
        auto H = [&](int32_t i) { return P(i, -1) + P(i, 0) + P(i, 1); };
        auto V = [&](int32_t j) { return P(-1, j) + P(0, j) + P(1, j); };
        const int32_t d0 = P(-1, 1) + C + P(1, -1), dul = P(-2, 0) + P(-1, -1) + P(0, -2),
                      ddr = P(0, 2) + P(1, 1) + P(2, 0);
        const int32_t e0 = P(-1, -1) + C + P(1, 1), eur = P(-2, 0) + P(-1, 1) + P(0, 2),
                      edl = P(0, -2) + P(1, -1) + P(2, 0);
        const int32_t g1 = std::abs(H(-2) - H(0)) + std::abs(H(0) - H(2));
        const int32_t g2 = std::abs(V(-2) - V(0)) + std::abs(V(0) - V(2));
        const int32_t g3 = std::abs(dul - d0) + std::abs(d0 - ddr);
        const int32_t g4 = std::abs(eur - e0) + std::abs(e0 - edl);
        int32_t best = 0, max = 0, dir = 0;
        if (g1 - g2 > best) dir = 1, max = g1, best = g1 - g2;
        if (g2 - g1 > best) dir = 2, max = g2, best = g2 - g1;
        if (g4 - g3 > best) dir = 3, max = g4, best = g4 - g3;
        if (g3 - g4 > best) dir = 4, max = g3, best = g3 - g4;
        int32_t T = s.threshold;
        if (!deep && options.flatAreaMode && options.brightInsteadOfDark) {
            if (ch == 1 && 255 - C < 160) T += ((160 + C - 255) * T * 3) / 160;
            if (ch == 3) {
                const int32_t sum = n.S(0, 0, x, 0) + n.S(0, 0, x, 1) + n.S(0, 0, x, 2);
                if (765 - sum < 480) T += ((480 + sum - 765) * T * 3) / 480;
            }
        }
        NrRecord& r = records[x];
        r.raw = int16_t(dir);
        r.g = int16_t(std::min(max / 6, 32767));
        r.t = int16_t(std::min(T / 6, 32767));
        uint16_t* o = out + x * ch;
        if (max >= T && dir != 0) {
            r.code = int16_t(dir);
            if (!deep && options.keepEdgePixels) continue;
            int32_t first[2][2], second[2][2], other;
            if (dir <= 2) {
                const int32_t a[2][2] = {{0, -1}, {0, 1}}, b[2][2] = {{-1, 0}, {1, 0}};
                std::memcpy(first, dir == 1 ? a : b, sizeof first);
                const int32_t falling[2][2] = {{-1, -1}, {1, 1}}, rising[2][2] = {{-1, 1}, {1, -1}};
                std::memcpy(second, g4 > g3 ? falling : rising, sizeof second);
                other = g4 > g3 ? g3 : g4;
            } else {
                const int32_t a[2][2] = {{-1, -1}, {1, 1}}, b[2][2] = {{-1, 1}, {1, -1}};
                std::memcpy(first, dir == 3 ? a : b, sizeof first);
                const int32_t vertical[2][2] = {{-1, 0}, {1, 0}}, across[2][2] = {{0, -1}, {0, 1}};
                std::memcpy(second, g2 > g1 ? vertical : across, sizeof second);
                other = g2 > g1 ? g1 : g2;
            }
            const bool four = other <= max * 70 / 128;
            if (four) r.code = int16_t(r.code + 8);
            for (int32_t c = 0; c < ch; ++c) {
                const int32_t centre = n.S(0, 0, x, c);
                const int32_t pair =
                    n.S(first[0][0], first[0][1], x, c) + n.S(first[1][0], first[1][1], x, c);
                // Every mean of this file rounds to nearest (RoundedMean): a truncated one
                // darkens by half a level.
                if (four)
                    o[c] = uint16_t(RoundedMean(4 * centre + pair +
                                                    n.S(second[0][0], second[0][1], x, c) +
                                                    n.S(second[1][0], second[1][1], x, c),
                                                8));
                else
                    o[c] = uint16_t(RoundedMean(2 * centre + pair, 4));
            }
            continue;
        }
        r.code = 0;
        const bool average =
            deep ? (options.averageEveryFlatPixel || max <= 12 * M / 255)
                 : (!options.flatAreaMode && (options.averageEveryFlatPixel || max < 13));
        if (!average) continue;
        for (int32_t c = 0; c < ch; ++c)
            o[c] = uint16_t(RoundedMean(
                n.S(0, -1, x, c) + n.S(0, 1, x, c) + n.S(-1, 0, x, c) + n.S(1, 0, x, c), 4));
    }
}

// ---- output step ----

// Tuning of the 8-bit output step, on the 8-bit sample scale and the records' gradient-level
// scale (a sixth of the row step's variation). Blending weights are out of kFullWeight.
constexpr int32_t kFullWeight = 128;
constexpr int32_t kKernelScale = 1024; // the sharpening kernels' taps are out of this
// Flat-area mode smooths flat pixels from this gradient level up, and sharpens edges against a
// threshold level of at least kFlatModeMinimumThreshold.
constexpr int32_t kFlatMinimumGradient = 3;
constexpr int32_t kFlatModeMinimumThreshold = 10;
// Three channels: the stronger 75-kernel only for four-pixel edges of at least this level.
constexpr int32_t kStrongEdgeGradient = 36;
// The larger flat box goes to samples within this distance of the dark (or bright) end.
constexpr int32_t kNearEndSample = 80;
// Peak protection: a pixel is smooth below a level that starts at kPeakLevel and rises by
// kPeakLevelRise per kPeakLevelSpan of brightness above kPeakLevelFrom; it is smoothed up to
// kPeakReachPercent of that level, losing kPeakWeightSlope of weight per level above it. Its
// peak test asks the four samples across the edge to exceed four times the centre by more than
// kPeakMinimumExcess; the spread of the samples around the peak may reach kPeakSpreadPercent
// of its height before the weight falls.
constexpr int32_t kPeakLevel = 10;
constexpr int32_t kPeakLevelFrom = 64;
constexpr int32_t kPeakLevelRise = 10;
constexpr int32_t kPeakLevelSpan = 128;
constexpr int32_t kPeakReachPercent = 140;
constexpr int32_t kPeakWeightSlope = 320;
constexpr int32_t kPeakMinimumExcess = 4;
constexpr int32_t kPeakSpreadPercent = 150;
// Spared reddish pixels (252-step HLS): spread and lightness from these up, hue outside
// [kReddishHueEnd, kReddishHueStart).
constexpr int32_t kReddishMinimumSpread = 11;
constexpr int32_t kReddishMinimumLightness = 41;
constexpr int32_t kReddishHueEnd = 32;
constexpr int32_t kReddishHueStart = 232;
// Texture test: hue steps on the 252-step circle; a hue spread below kSteadyHue counts as
// steady, texture needs a spread below kTextureHueLimit and a measure below kTextureLimit, and
// a measure below kTextureQuarter keeps only a quarter of the flat weight.
constexpr int32_t kHueCircle = 252;
constexpr int32_t kSteadyHue = 6;
constexpr int32_t kTextureHueLimit = 30;
constexpr int32_t kTextureLimit = 300;
constexpr int32_t kTextureQuarter = 75;
// Deeper samples: the edge level (8-bit scale) when the parameter gives none.
constexpr int32_t kDeepDefaultEdgeLevel = 10;

struct Smoothed {
    const uint16_t* rows[7]; // processed lines y - 3 .. y + 3
    const NrRecord* records[5];
    int32_t channels;
    int32_t Q(int32_t i, int32_t j, int32_t x, int32_t c) const {
        return rows[i + 3][(x + j) * channels + c];
    }
};

// Sample k (-3..3) across the edge of direction d.
int32_t Across(const Smoothed& q, int32_t d, int32_t k, int32_t x, int32_t c) {
    switch (d) {
    case 1:
        return q.Q(k, 0, x, c);
    case 2:
        return q.Q(0, k, x, c);
    case 3:
        return q.Q(-k, k, x, c);
    default:
        return q.Q(k, k, x, c);
    }
}

// The quotient rounded to nearest, halves away from zero: a sharpened value may lie below zero,
// and a truncating division would move the two sides of an edge unequally.
int64_t RoundedQuotient(int64_t value, int64_t divisor) {
    return value < 0 ? -((-value + divisor / 2) / divisor) : (value + divisor / 2) / divisor;
}

int32_t BoxMean(const Smoothed& q, int32_t size, int32_t x, int32_t c) {
    const int32_t h = size / 2;
    int32_t sum = 0;
    for (int32_t i = -h; i <= h; ++i)
        for (int32_t j = -h; j <= h; ++j)
            sum += q.Q(i, j, x, c);
    return int32_t(RoundedMean(sum, size * size));
}

// The pixels along the edge through the centre, for the texture test.
int32_t Along(const Smoothed& q, int32_t rd, int32_t k, int32_t x, int32_t c) {
    switch (rd) {
    case 1:
        return q.Q(0, k, x, c);
    case 2:
        return q.Q(k, 0, x, c);
    case 4:
        return q.Q(k, -k, x, c);
    default:
        return q.Q(k, k, x, c);
    }
}

int32_t HueStep(int32_t a, int32_t b) {
    const int32_t d = std::abs(a - b);
    return d > kHueCircle / 2 ? kHueCircle - d : d;
}

// What the output step does with one pixel: sharpen across an edge, smooth a flat area with a
// box mean, or (neither) copy the smoothed pixel.
struct PixelPlan {
    int32_t sharpenDirection = 0;        // 1..4, 0 for no sharpening
    int32_t sharpenWeight = kFullWeight; // of the sharpened value against the centre; <= 0 copies
    const int32_t* kernel = nullptr;
    bool smoothFlat = false;
    int32_t flatWeight = kFullWeight; // of the box mean against the centre
    int32_t gradientMax = 0;          // the largest gradient level around the pixel
    int32_t thresholdLevel = 0;       // the row step's threshold level at the pixel
};

// 128 at twice the threshold level and above, falling to 0 at the threshold level.
int32_t SharpenWeight(int32_t level, int32_t threshold) {
    return threshold > 0 && level < 2 * threshold
               ? kFullWeight + ((level - 2 * threshold) * kFullWeight) / threshold
               : kFullWeight;
}

struct GradientLevels {
    int32_t mean, max;
};

// The mean and largest gradient level of the 5 x 5 records around the pixel.
GradientLevels NeighbourGradients(const Smoothed& q, int32_t x) {
    int32_t sum = 0, max = 0;
    for (int32_t i = 0; i < 5; ++i)
        for (int32_t j = -2; j <= 2; ++j) {
            sum += q.records[i][x + j].g;
            max = std::max<int32_t>(max, q.records[i][x + j].g);
        }
    return {sum / 25, max};
}

// Flat-area mode: the flat weight falls as the mean gradient passes half the threshold level;
// where it would fall below 0 the pixel is no flat one.
void WeighFlatByGradient(PixelPlan& plan, int32_t gradientMean, int32_t threshold) {
    const int32_t half = threshold / 2;
    if (gradientMean <= half) return;
    plan.flatWeight = half == 0 ? 0 : kFullWeight + ((half - gradientMean) * kFullWeight) / half;
    if (plan.flatWeight < 0) {
        plan.flatWeight = 0;
        plan.smoothFlat = false;
    }
}

// Three channels: a texture along the edge (steady hue, varying green) keeps its detail.
void ApplyTextureTest(PixelPlan& plan, const Smoothed& q, int32_t x, int32_t rawDirection,
                      int32_t gradient) {
    Hls252 centre{};
    int32_t hues[5], greens[5], greenSum = 0;
    for (int32_t k = -2; k <= 2; ++k) {
        const Hls252 hls =
            RgbToHls252(Along(q, rawDirection, k, x, 0), Along(q, rawDirection, k, x, 1),
                        Along(q, rawDirection, k, x, 2));
        hues[k + 2] = hls.hue;
        greens[k + 2] = Along(q, rawDirection, k, x, 1);
        greenSum += greens[k + 2];
        if (k == 0) centre = hls;
    }
    int32_t hueSpread = 0, greenSpread = 0;
    for (int32_t k = 0; k < 5; ++k) {
        hueSpread += HueStep(hues[k], centre.hue);
        greenSpread += std::abs(greens[k] - greenSum / 5);
    }
    // The green spread in tenths of the gradient level, scaled by the hue spread.
    const int32_t greenRatio = gradient > 0 ? greenSpread * 10 / gradient : 10;
    const int32_t measure =
        hueSpread < kSteadyHue ? greenRatio * 50 / 30 : hueSpread * greenRatio * 10 / 30;
    int32_t& weight = plan.flatWeight;
    if (hueSpread < kTextureHueLimit && measure < kTextureLimit)
        weight = measure >= kTextureQuarter
                     ? weight - ((kTextureLimit - measure) * weight) / kTextureLimit
                     : weight / 4;
    weight = std::max(weight, 0);
}

// Three channels: a saturated, light, reddish pixel is not smoothed as a peak.
bool IsSparedReddish(const Smoothed& q, int32_t x) {
    const Hls252 hls = RgbToHls252(q.Q(0, 0, x, 0), q.Q(0, 0, x, 1), q.Q(0, 0, x, 2));
    return !(hls.saturation < kReddishMinimumSpread || hls.lightness < kReddishMinimumLightness ||
             (hls.hue >= kReddishHueEnd && hls.hue < kReddishHueStart));
}

// Peak protection: smooth pixels weighted by brightness, and a peak across the edge becomes a
// flat pixel whose weight falls with the spread of the samples around it.
void ApplyPeakProtection(PixelPlan& plan, const NoiseReductionState& s, const Smoothed& q,
                         int32_t x, int32_t centre, int32_t gradientMean, int32_t gradient,
                         int32_t rawDirection) {
    const int32_t level = centre > kPeakLevelFrom ? kPeakLevel + (centre - kPeakLevelFrom) *
                                                                     kPeakLevelRise / kPeakLevelSpan
                                                  : kPeakLevel;
    if (gradientMean >= level * kPeakReachPercent / 100) return;
    int32_t& weight = plan.flatWeight;
    weight = gradientMean >= level
                 ? kFullWeight + ((level - gradientMean) * kPeakWeightSlope) / level
                 : kFullWeight;
    if (gradient < 2) return;
    if (gradient == 2) weight -= weight / 2;
    const int32_t testChannel = s.channels == 3 ? 1 : 0;
    const int32_t across = rawDirection >= 1 && rawDirection <= 3 ? rawDirection : 4;
    int32_t samples[7];
    for (int32_t k = -3; k <= 3; ++k)
        samples[k + 3] = Across(q, across, k, x, testChannel);
    auto S = [&](int32_t k) { return samples[k + 3]; };
    if (S(-2) + S(-1) + S(1) + S(2) - 4 * centre <= kPeakMinimumExcess) return;
    plan.sharpenDirection = 0;
    plan.smoothFlat = true;
    const int32_t height =
        std::max({(S(-2) - 2 * centre + S(2)) / 2, S(2) - S(1), S(-2) - S(-1), 1});
    const int32_t spread =
        std::abs(S(3) - S(2)) + height + std::abs(S(-3) - S(-2)) + (S(-2) - S(-1)) + (S(2) - S(1));
    const int32_t limit = height * kPeakSpreadPercent / 100;
    if (spread > limit && limit > 0) weight -= ((spread - limit) * weight) / limit;
    if (weight < 1) weight = 0;
    if (s.channels == 3 && weight > 0 && s.options.spareReddish && IsSparedReddish(q, x))
        weight = 0;
}

// The 8-bit rules, read from the records and the smoothed samples around the pixel.
PixelPlan PlanPixel8(const NoiseReductionState& s, const Smoothed& q, int32_t x) {
    const NoiseReductionOptions& options = s.options;
    const bool rgb = s.channels == 3;
    const NrRecord& record = q.records[2][x];
    const int32_t centre = q.Q(0, 0, x, rgb ? 1 : 0);
    const int32_t gradient = record.g, threshold = record.t;
    PixelPlan plan;
    plan.smoothFlat =
        options.flatAreaMode && (record.code & 7) == 0 && gradient >= kFlatMinimumGradient;
    plan.sharpenDirection = options.keepEdgePixels ? 0 : record.code & 7;
    plan.thresholdLevel = threshold;
    const GradientLevels levels = options.flatAreaMode || options.peakProtection
                                      ? NeighbourGradients(q, x)
                                      : GradientLevels{gradient, gradient};
    plan.gradientMax = levels.max;
    if (plan.smoothFlat) WeighFlatByGradient(plan, levels.mean, threshold);
    if (rgb && plan.smoothFlat && options.textureTest)
        ApplyTextureTest(plan, q, x, record.raw, gradient);
    if (options.peakProtection)
        ApplyPeakProtection(plan, s, q, x, centre, levels.mean, gradient, record.raw);
    if (plan.sharpenDirection != 0) {
        const int32_t sharpenThreshold =
            options.flatAreaMode ? std::max(threshold, kFlatModeMinimumThreshold) : threshold;
        plan.sharpenWeight = SharpenWeight(levels.mean, sharpenThreshold);
        const bool strongEdge = (record.code & 8) != 0 && gradient >= kStrongEdgeGradient;
        plan.kernel = rgb && !strongEdge ? s.kernel50 : s.kernel75;
    }
    return plan;
}

// Deeper samples: edges only, by the 75-kernel against the parameter's edge level scaled to
// the depth; no option bit applies.
PixelPlan PlanDeepPixel(const NoiseReductionState& s, const Smoothed& q, int32_t x) {
    const NrRecord& record = q.records[2][x];
    PixelPlan plan;
    plan.sharpenDirection = record.code & 7;
    plan.sharpenWeight = SharpenWeight(record.g, s.deepEdgeLevel);
    plan.kernel = s.kernel75;
    return plan;
}

// The box of a flat pixel's channel: 5 with peak protection; for blue 7 where the
// neighbourhood is quiet, else 3; for the other channels 5 near the dark (or, with the option,
// bright) end where it is quiet, else 3.
int32_t FlatBoxSize(const NoiseReductionState& s, const PixelPlan& plan, int32_t channel,
                    int32_t sample) {
    const bool quiet = plan.gradientMax <= 2 * plan.thresholdLevel;
    if (s.options.peakProtection) return 5;
    if (s.channels == 3 && channel == 2) return quiet ? 7 : 3;
    const bool nearEnd =
        s.options.brightInsteadOfDark ? 255 - sample < kNearEndSample : sample < kNearEndSample;
    return quiet && nearEnd ? 5 : 3;
}

// The 5-tap kernel across the edge, blended with the centre by the sharpening weight.
int64_t SharpenAcrossEdge(const Smoothed& q, const PixelPlan& plan, int32_t x, int32_t c) {
    const int32_t centre = q.Q(0, 0, x, c);
    const int32_t d = plan.sharpenDirection;
    const int32_t* kernel = plan.kernel;
    const int64_t sum = int64_t(Across(q, d, -2, x, c) + Across(q, d, 2, x, c)) * kernel[0] +
                        int64_t(Across(q, d, -1, x, c) + Across(q, d, 1, x, c)) * kernel[1] +
                        int64_t(centre) * kernel[2];
    const int64_t value = RoundedQuotient(sum, kKernelScale);
    if (plan.sharpenWeight >= kFullWeight) return value;
    return RoundedQuotient(plan.sharpenWeight * value +
                               (kFullWeight - plan.sharpenWeight) * int64_t(centre),
                           kFullWeight);
}

// The box mean of a flat pixel's channel, blended with the centre by the flat weight.
int32_t SmoothFlat(const NoiseReductionState& s, const Smoothed& q, const PixelPlan& plan,
                   int32_t x, int32_t c) {
    const int32_t centre = q.Q(0, 0, x, c);
    const int32_t mean = BoxMean(q, FlatBoxSize(s, plan, c, centre), x, c);
    return int32_t(RoundedMean(
        mean * plan.flatWeight + (kFullWeight - plan.flatWeight) * int64_t(centre), kFullWeight));
}

struct OutputRow {
    uint8_t* out;
    int32_t pixelStride;
    const int32_t* offsets;
};

template <typename Sample>
void PutNoiseSample(const OutputRow& row, int32_t x, int32_t c, int64_t value, int32_t maximum) {
    const auto sample = Sample(std::clamp<int64_t>(value, 0, maximum));
    std::memcpy(row.out + int64_t(x) * row.pixelStride + row.offsets[c], &sample, sizeof sample);
}

// One output line, for 8-bit (uint8_t) or 9..16-bit (uint16_t) samples.
template <typename Sample>
void OutputLine(const NoiseReductionState& s, const Smoothed& q, const OutputRow& row) {
    constexpr bool kDeep = sizeof(Sample) == 2;
    const int32_t width = s.width, channels = s.channels;
    const int32_t maximum = kDeep ? (1 << s.bits) - 1 : 255;
    // The 8-bit rules read records and samples up to three pixels away, so they start three
    // pixels in and leave images narrower than 7 as they are; the deeper path reads only the
    // 5-tap kernel's reach.
    const int32_t margin = kDeep ? 2 : 3;
    const bool tooNarrow = !kDeep && width < 7;
    auto copyPixel = [&](int32_t x) {
        for (int32_t c = 0; c < channels; ++c)
            PutNoiseSample<Sample>(row, x, c, q.Q(0, 0, x, c), maximum);
    };
    for (int32_t x = 0; x < width; ++x) {
        if (tooNarrow || x < margin || x > width - 1 - margin) {
            copyPixel(x);
            continue;
        }
        PixelPlan plan;
        if constexpr (kDeep)
            plan = PlanDeepPixel(s, q, x);
        else
            plan = PlanPixel8(s, q, x);
        if (plan.sharpenDirection != 0) {
            if (plan.sharpenWeight <= 0)
                copyPixel(x);
            else
                for (int32_t c = 0; c < channels; ++c)
                    PutNoiseSample<Sample>(row, x, c, SharpenAcrossEdge(q, plan, x, c), maximum);
            continue;
        }
        if constexpr (!kDeep) {
            // Only the 8-bit path smooths flat pixels: its flat, texture and peak rules are
            // tuned on the 8-bit scale, so the deeper path sharpens edges and copies the rest.
            if (plan.smoothFlat && plan.flatWeight > 0) {
                for (int32_t c = 0; c < channels; ++c)
                    PutNoiseSample<Sample>(row, x, c, SmoothFlat(s, q, plan, x, c), maximum);
                continue;
            }
        }
        copyPixel(x);
    }
}

void OutputStep(NoiseReductionState& s, int32_t y, const ImageBufferDescriptor& layout,
                uint8_t* out) {
    Smoothed q{};
    const int32_t last = s.rows - 1;
    for (int32_t i = 0; i < 7; ++i)
        q.rows[i] = Line(s, kProcessedBlock, std::clamp(y - 3 + i, 0, last));
    for (int32_t i = 0; i < 5; ++i)
        q.records[i] = Records(s, std::clamp(y - 2 + i, 0, last));
    q.channels = s.channels;
    const OutputRow row{out, layout.channel[0].pixelStride, layout.channelOffset};
    if (s.bits > 8)
        OutputLine<uint16_t>(s, q, row);
    else
        OutputLine<uint8_t>(s, q, row);
}

// The truncated taps sum to 1022..1026 of 1024, so a sharpened edge pixel moved by up to 0.2 %
// of its value (a hundred levels at 16 bits); the remainder goes to the centre tap, as a
// normalised Convolution's does.
void KeepUnitGain(int32_t* taps, int32_t scale) {
    taps[2] += scale - (taps[0] + taps[1] + taps[2] + taps[3] + taps[4]);
}

} // namespace

void ConvolveSequences(const double* a, int32_t la, const double* b, int32_t lb, double* out,
                       int32_t n) {
    for (int32_t i = 0; i < std::min(n, la + lb - 1); ++i) {
        double sum = 0;
        for (int32_t j = 0; j < la; ++j)
            if (i - j >= 0 && i - j < lb) sum += a[j] * b[i - j];
        out[i] = sum;
    }
}

void BuildSharpenKernel(double k, int32_t* out, int32_t scale, int32_t p, int32_t n) {
    if (p < 0) p = 80;
    if (p > 100) p = 100;
    const int32_t q = 10 * p / 3, r = 20 * p / 3;
    const double base[3] = {q / 1000.0, (1000 - r) / 1000.0, q / 1000.0};
    const double sharpen[3] = {-k / 3.0, -k / 3.0 + k + 1.0, -k / 3.0};
    double kernel[5] = {};
    ConvolveSequences(base, 3, sharpen, 3, kernel, 5);
    for (int32_t i = 0; i < std::min(n, 5); ++i)
        out[i] = int32_t(std::trunc(kernel[i] * scale));
}

int32_t PrepareNoiseReductionFilter(FilterRecord* record, const ImageBufferDescriptor* image,
                                    LibraryContext* context) {
    const FilterLineWindow& w = record->window;
    if (image->planar != 0 && image->channelCount > 1) return -1;
    const uint32_t flags = uint32_t(record->parameters.edgeWidth);
    return PrepareKindState<NoiseReductionState>(record, context, [&](NoiseReductionState& s) {
        s.width = w.regionWidth;
        s.channels = w.channels;
        s.bits = w.bits;
        s.rows = w.imageRows;
        s.options = DecodeOptions(flags);
        const int32_t strength = s.options.strength, edge = s.options.edgeLevel;
        const int32_t M = (1 << s.bits) - 1;
        s.deepEdgeLevel = edge != 0 ? edge * M / 255 : kDeepDefaultEdgeLevel * M / 255;
        s.threshold = s.bits > 8 ? (edge != 0 ? edge * 6 * M / 255 : 60 * M / 255)
                                 : (edge != 0 ? 6 * edge : 60);
        const double k = strength != 0 ? strength * 0.5 : 2.5;
        BuildSharpenKernel(k, s.kernel75, 1024, 75, 5);
        BuildSharpenKernel(k, s.kernel50, 1024, 50, 5);
        KeepUnitGain(s.kernel75, kKernelScale);
        KeepUnitGain(s.kernel50, kKernelScale);
        const size_t line = sizeof(uint16_t) * size_t(kRing) * size_t(s.width) * size_t(s.channels);
        std::memset(AllocKindBlock(s.blocks, kInputBlock, line, context), 0, line);
        std::memset(AllocKindBlock(s.blocks, kProcessedBlock, line, context), 0, line);
        const size_t records = sizeof(NrRecord) * size_t(kRing) * size_t(s.width);
        std::memset(AllocKindBlock(s.blocks, kRecordBlock, records, context), 0, records);
    });
}

int32_t ApplyNoiseReductionFilter(FilterRecord* record, ImageBufferDescriptor* input,
                                  ImageBufferDescriptor* output, LibraryContext*) {
    NoiseReductionState& s = *KindStateOf<NoiseReductionState>(record);
    const int32_t n = input->channel[0].data == nullptr ? 0 : std::max(input->regionHeight, 0);
    const int32_t capacity = output->channel[0].data == nullptr ? 0 : output->regionHeight;
    const int32_t lines = std::min(n, s.rows - s.received);
    if (lines > 0 && (input->regionWidth != s.width || input->channel[0].bits != s.bits)) return -1;
    const bool deep = s.bits > 8;
    int32_t produced = 0;
    auto emit = [&] {
        while (produced < capacity && s.emitted < s.rows &&
               (s.emitted + 3 < s.processed || s.processed == s.rows)) {
            OutputStep(s, s.emitted, *output,
                       output->channel[0].data + int64_t(produced) * output->channel[0].lineStride);
            ++s.emitted;
            ++produced;
        }
    };
    auto process = [&] {
        while (s.processed < s.rows && (s.processed + 2 < s.received || s.received == s.rows)) {
            // The output step still needs the smoothed lines from three above its line.
            if (s.processed - (s.emitted - 3) >= kRing) return false;
            RowStep(s, s.processed);
            ++s.processed;
        }
        return true;
    };
    for (int32_t k = 0; k < lines; ++k) {
        if (s.received - (s.processed - 2) >= kRing) return -1;
        const uint8_t* source = input->channel[0].data + int64_t(k) * input->channel[0].lineStride;
        uint16_t* line = Line(s, kInputBlock, s.received);
        for (int32_t x = 0; x < s.width; ++x)
            for (int32_t c = 0; c < s.channels; ++c) {
                const uint8_t* at = source + int64_t(x) * input->channel[0].pixelStride +
                                    (input->planar != 0 ? 0 : input->channelOffset[c]);
                uint16_t v = *at;
                if (deep) std::memcpy(&v, at, 2);
                line[x * s.channels + c] = v;
            }
        ++s.received;
        if (!process()) {
            emit();
            if (!process()) return -1;
        }
        emit();
    }
    process();
    emit();
    output->regionY = s.emitted - produced;
    output->regionHeight = produced;
    return 0;
}

void ReleaseNoiseReductionFilter(FilterRecord* record, LibraryContext* context) {
    FreeKindState(record, context);
}

} // namespace kro
