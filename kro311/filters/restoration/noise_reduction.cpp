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

struct NoiseReductionState {
    KindBlocks blocks;
    int32_t width, channels, bits, rows;
    int32_t received, processed, emitted;
    uint32_t flags;
    int32_t threshold; // T (8-bit scale) or the 16-bit one
    int32_t kernel75[5], kernel50[5];
};

bool Bit(uint32_t flags, int32_t bit) {
    return ((flags >> bit) & 1u) != 0;
}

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
    const uint32_t f = s.flags;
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
        if (!deep && Bit(f, 16) && Bit(f, 18)) {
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
            if (!deep && Bit(f, 19)) continue;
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
                if (four)
                    o[c] = uint16_t((4 * centre + pair + n.S(second[0][0], second[0][1], x, c) +
                                     n.S(second[1][0], second[1][1], x, c)) >>
                                    3);
                else
                    o[c] = uint16_t((2 * centre + pair) >> 2);
            }
            continue;
        }
        r.code = 0;
        const bool average =
            deep ? (Bit(f, 0) || max <= 12 * M / 255) : (!Bit(f, 16) && (Bit(f, 0) || max < 13));
        if (!average) continue;
        for (int32_t c = 0; c < ch; ++c)
            o[c] = uint16_t(
                (n.S(0, -1, x, c) + n.S(0, 1, x, c) + n.S(-1, 0, x, c) + n.S(1, 0, x, c)) >> 2);
    }
}

// ---- output step ----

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

int32_t BoxMean(const Smoothed& q, int32_t size, int32_t x, int32_t c) {
    const int32_t h = size / 2;
    int32_t sum = 0;
    for (int32_t i = -h; i <= h; ++i)
        for (int32_t j = -h; j <= h; ++j)
            sum += q.Q(i, j, x, c);
    return sum / (size * size);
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
    return d > 126 ? 252 - d : d;
}

void OutputStep8(NoiseReductionState& s, const Smoothed& q, uint8_t* out, int32_t pixelStride,
                 const int32_t* offsets) {
    const int32_t w = s.width, ch = s.channels;
    const uint32_t f = s.flags;
    const bool rgb = ch == 3;
    const int32_t test = rgb ? 1 : 0;
    auto put = [&](int32_t x, int32_t c, int32_t v) {
        out[int64_t(x) * pixelStride + offsets[c]] = uint8_t(std::clamp(v, 0, 255));
    };
    for (int32_t x = 0; x < w; ++x) {
        if (x < 3 || x > w - 4 || w < 7) {
            for (int32_t c = 0; c < ch; ++c)
                put(x, c, q.Q(0, 0, x, c));
            continue;
        }
        const NrRecord& r = q.records[2][x];
        const int32_t C = q.Q(0, 0, x, test);
        const int32_t g = r.g, t = r.t, rd = r.raw;
        bool flat = Bit(f, 16) && (r.code & 7) == 0 && g >= 3;
        int32_t b = 128;
        int32_t dir = Bit(f, 19) ? 0 : r.code & 7;
        int32_t m = g, mx = g;
        if (Bit(f, 16) || Bit(f, 17)) {
            int32_t sum = 0;
            mx = 0;
            for (int32_t i = 0; i < 5; ++i)
                for (int32_t j = -2; j <= 2; ++j) {
                    sum += q.records[i][x + j].g;
                    mx = std::max<int32_t>(mx, q.records[i][x + j].g);
                }
            m = sum / 25;
        }
        const int32_t tp = Bit(f, 16) ? std::max(t, 10) : t;
        if (flat) {
            const int32_t h = t / 2;
            if (m > h) {
                b = h == 0 ? 0 : 128 + ((h - m) * 128) / h;
                if (b < 0) b = 0, flat = false;
            }
        }
        if (rgb && flat && Bit(f, 20)) {
            Hls252 centre{};
            int32_t hues[5], greens[5], sum = 0;
            for (int32_t k = -2; k <= 2; ++k) {
                const Hls252 hls = RgbToHls252(Along(q, rd, k, x, 0), Along(q, rd, k, x, 1),
                                               Along(q, rd, k, x, 2));
                hues[k + 2] = hls.hue;
                greens[k + 2] = Along(q, rd, k, x, 1);
                sum += greens[k + 2];
                if (k == 0) centre = hls;
            }
            int32_t hs = 0, gs = 0;
            for (int32_t k = 0; k < 5; ++k) {
                hs += HueStep(hues[k], centre.hue);
                gs += std::abs(greens[k] - sum / 5);
            }
            const int32_t rr = g > 0 ? gs * 10 / g : 10;
            const int32_t v = hs < 6 ? rr * 50 / 30 : hs * rr * 10 / 30;
            if (hs < 30 && v < 300) b = v >= 75 ? b - ((300 - v) * b) / 300 : b / 4;
            b = std::max(b, 0);
        }
        if (Bit(f, 17)) {
            const int32_t L = C > 64 ? 10 + (C - 64) * 10 / 128 : 10;
            if (m < L * 140 / 100) {
                b = m >= L ? 128 + ((L - m) * 320) / L : 128;
                if (g >= 2) {
                    if (g == 2) b -= b / 2;
                    int32_t sv[7];
                    for (int32_t k = -3; k <= 3; ++k)
                        sv[k + 3] = Across(q, rd == 1 || rd == 2 || rd == 3 ? rd : 4, k, x, test);
                    auto S = [&](int32_t k) { return sv[k + 3]; };
                    if (S(-2) + S(-1) + S(1) + S(2) - 4 * C > 4) {
                        dir = 0;
                        flat = true;
                        const int32_t p =
                            std::max({(S(-2) - 2 * C + S(2)) / 2, S(2) - S(1), S(-2) - S(-1), 1});
                        const int32_t qq = std::abs(S(3) - S(2)) + p + std::abs(S(-3) - S(-2)) +
                                           (S(-2) - S(-1)) + (S(2) - S(1));
                        const int32_t lim = 3 * p * 50 / 100;
                        if (qq > lim && lim > 0) b -= ((qq - lim) * b) / lim;
                        if (b < 1) b = 0;
                        if (rgb && b > 0 && Bit(f, 21)) {
                            const Hls252 hls =
                                RgbToHls252(q.Q(0, 0, x, 0), q.Q(0, 0, x, 1), q.Q(0, 0, x, 2));
                            if (!(hls.saturation < 11 || hls.lightness < 41 ||
                                  (hls.hue >= 32 && hls.hue < 232)))
                                b = 0;
                        }
                    }
                }
            }
        }
        if (dir != 0) {
            const int32_t e = tp > 0 && m < 2 * tp ? 128 + ((m - 2 * tp) * 128) / tp : 128;
            if (e <= 0) {
                for (int32_t c = 0; c < ch; ++c)
                    put(x, c, q.Q(0, 0, x, c));
                continue;
            }
            const int32_t* K = rgb && !((r.code & 8) != 0 && g >= 36) ? s.kernel50 : s.kernel75;
            for (int32_t c = 0; c < ch; ++c) {
                const int32_t centre = q.Q(0, 0, x, c);
                int32_t v =
                    ((Across(q, dir, -2, x, c) + Across(q, dir, 2, x, c)) * K[0] +
                     (Across(q, dir, -1, x, c) + Across(q, dir, 1, x, c)) * K[1] + centre * K[2]) /
                    1024;
                if (e < 128) v = (e * v + (128 - e) * centre) / 128;
                put(x, c, v);
            }
            continue;
        }
        if (flat && b > 0) {
            for (int32_t c = 0; c < ch; ++c) {
                const int32_t centre = q.Q(0, 0, x, c);
                int32_t size = 3;
                if (Bit(f, 17))
                    size = 5;
                else if (rgb && c == 2)
                    size = mx > 2 * t ? 3 : 7;
                else if (mx <= 2 * t &&
                         ((centre < 80 && !Bit(f, 18)) || (255 - centre < 80 && Bit(f, 18))))
                    size = 5;
                const int32_t v = BoxMean(q, size, x, c);
                put(x, c, (v * b + (128 - b) * centre) / 128);
            }
            continue;
        }
        for (int32_t c = 0; c < ch; ++c)
            put(x, c, q.Q(0, 0, x, c));
    }
}

void OutputStep16(NoiseReductionState& s, const Smoothed& q, uint8_t* out, int32_t pixelStride,
                  const int32_t* offsets) {
    const int32_t w = s.width, ch = s.channels;
    const int32_t M = (1 << s.bits) - 1;
    const int32_t fbits = int32_t((s.flags >> 5) & 31);
    const int32_t t = fbits != 0 ? fbits * M / 255 : 10 * M / 255;
    auto put = [&](int32_t x, int32_t c, int32_t v) {
        const auto sample = uint16_t(std::clamp(v, 0, M));
        std::memcpy(out + int64_t(x) * pixelStride + offsets[c], &sample, 2);
    };
    for (int32_t x = 0; x < w; ++x) {
        const NrRecord& r = q.records[2][x];
        if (x < 2 || x > w - 3 || (r.code & 7) == 0) {
            for (int32_t c = 0; c < ch; ++c)
                put(x, c, q.Q(0, 0, x, c));
            continue;
        }
        const int32_t g = r.g, dir = r.code & 7;
        const int32_t e = t > 0 && g < 2 * t ? 128 + ((g - 2 * t) * 128) / t : 128;
        for (int32_t c = 0; c < ch; ++c) {
            const int32_t centre = q.Q(0, 0, x, c);
            if (e <= 0) {
                put(x, c, centre);
                continue;
            }
            const int64_t sum =
                int64_t(Across(q, dir, -2, x, c) + Across(q, dir, 2, x, c)) * s.kernel75[0] +
                int64_t(Across(q, dir, -1, x, c) + Across(q, dir, 1, x, c)) * s.kernel75[1] +
                int64_t(centre) * s.kernel75[2];
            int64_t v = sum / 1024;
            if (e < 128) v = (e * v + (128 - e) * int64_t(centre)) / 128;
            put(x, c, int32_t(v));
        }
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
    if (s.bits > 8)
        OutputStep16(s, q, out, layout.channel[0].pixelStride, layout.channelOffset);
    else
        OutputStep8(s, q, out, layout.channel[0].pixelStride, layout.channelOffset);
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
        s.flags = flags;
        const int32_t strength = int32_t((flags >> 1) & 15), edge = int32_t((flags >> 5) & 31);
        const int32_t M = (1 << s.bits) - 1;
        s.threshold = s.bits > 8 ? (edge != 0 ? edge * 6 * M / 255 : 60 * M / 255)
                                 : (edge != 0 ? 6 * edge : 60);
        const double k = strength != 0 ? strength * 0.5 : 2.5;
        BuildSharpenKernel(k, s.kernel75, 1024, 75, 5);
        BuildSharpenKernel(k, s.kernel50, 1024, 50, 5);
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
