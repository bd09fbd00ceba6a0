// The arithmetic of calibration: packed 12-bit shading lines, the black and white reference lines,
// the ADC settings they lead to and the shading table the scanner applies.
#include "nuvdrom/drom_shading.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace drom {

void SetPackedSample(uint8_t* line, size_t k, uint16_t value) {
    uint8_t* p = line + k / 2 * 3;
    if ((k & 1) == 0) {
        p[0] = static_cast<uint8_t>(value >> 4);
        p[1] = static_cast<uint8_t>((value & 0x0F) << 4 | (p[1] & 0x0F));
    } else {
        p[1] = static_cast<uint8_t>((p[1] & 0xF0) | (value >> 8 & 0x0F));
        p[2] = static_cast<uint8_t>(value & 0xFF);
    }
}

namespace {

// Unpacks a whole line: pairs of samples from three bytes.
void UnpackLine(const uint8_t* line, uint16_t* samples) {
    for (size_t k = 0; k < kShadingSamples; k += 2, line += 3) {
        samples[k] = static_cast<uint16_t>(line[0] << 4 | line[1] >> 4);
        samples[k + 1] = static_cast<uint16_t>((line[1] & 0x0F) << 8 | line[2]);
    }
}

// The few brightest distinct values of one sample with their counts, brightest first. Six
// suffice: the highest, then at most five below it until five values are counted.
struct TopValues {
    static constexpr int kSlots = 6;
    uint16_t value[kSlots];
    uint8_t count[kSlots];
    int used;
};

inline void Insert(TopValues& t, uint16_t v) {
    int n = t.used;
    if (n == TopValues::kSlots && v < t.value[n - 1]) return;
    int i = 0;
    while (i < n && t.value[i] > v)
        ++i;
    if (i < n && t.value[i] == v) {
        ++t.count[i];
        return;
    }
    if (i == TopValues::kSlots) return;
    int last = std::min(n, TopValues::kSlots - 1);
    for (int j = last; j > i; --j) {
        t.value[j] = t.value[j - 1];
        t.count[j] = t.count[j - 1];
    }
    t.value[i] = v;
    t.count[i] = 1;
    t.used = std::min(n + 1, TopValues::kSlots);
}

uint16_t WhiteOf(const TopValues& t) {
    if (t.used == 0) return 0;
    // v: where the counts from the top reach 2.
    int at = t.count[0] >= 2 ? 0 : 1;
    if (at >= t.used) return 0;
    int v = t.value[at];
    int window = std::max(static_cast<int>(std::trunc(0.05 * v)), 64);
    int low = v - window > 0 ? v - window : 0;
    long long count = 0;
    double sum = 0;
    for (int i = at; i < t.used && t.value[i] >= low && count < 5; ++i) {
        count += t.count[i];
        sum += static_cast<double>(t.value[i]) * t.count[i];
    }
    if (count == 0) return static_cast<uint16_t>(v);
    return static_cast<uint16_t>(std::trunc(sum / static_cast<double>(count) + 0.5));
}

} // namespace

void InterleavePackedLines(uint8_t* buffer, int lines) {
    // Each plane's pixels pair up in three bytes; two pixels of the line are nine bytes, red,
    // green, blue, red, green, blue. The line is rewritten from a copy of its planes.
    constexpr size_t kPlaneBytes = kShadingLineBytes / 3;
    std::vector<uint8_t> planes(kShadingLineBytes);
    for (int y = 0; y < lines; ++y) {
        uint8_t* out = buffer + static_cast<size_t>(y) * kShadingLineBytes;
        std::copy_n(out, kShadingLineBytes, planes.data());
        const uint8_t* r = planes.data();
        const uint8_t* g = r + kPlaneBytes;
        const uint8_t* b = g + kPlaneBytes;
        for (size_t i = 0; i < kPlaneBytes; i += 3, out += 9) {
            unsigned r0 = r[i] << 4 | r[i + 1] >> 4, r1 = (r[i + 1] & 0x0Fu) << 8 | r[i + 2];
            unsigned g0 = g[i] << 4 | g[i + 1] >> 4, g1 = (g[i + 1] & 0x0Fu) << 8 | g[i + 2];
            unsigned b0 = b[i] << 4 | b[i + 1] >> 4, b1 = (b[i + 1] & 0x0Fu) << 8 | b[i + 2];
            const unsigned s[6] = {r0, g0, b0, r1, g1, b1};
            for (int k = 0; k < 3; ++k) {
                out[3 * k] = static_cast<uint8_t>(s[2 * k] >> 4);
                out[3 * k + 1] = static_cast<uint8_t>((s[2 * k] & 0x0Fu) << 4 | s[2 * k + 1] >> 8);
                out[3 * k + 2] = static_cast<uint8_t>(s[2 * k + 1] & 0xFFu);
            }
        }
    }
}

void AverageBlackLines(const uint8_t* buffer, int lines, uint16_t* black) {
    std::vector<uint32_t> sums(kShadingSamples, 0);
    std::vector<uint16_t> samples(kShadingSamples);
    for (int y = 0; y < lines; ++y) {
        UnpackLine(buffer + static_cast<size_t>(y) * kShadingLineBytes, samples.data());
        for (size_t k = 0; k < kShadingSamples; ++k)
            sums[k] += samples[k];
    }
    for (size_t k = 0; k < kShadingSamples; ++k)
        black[k] = lines > 0 ? static_cast<uint16_t>(sums[k] / static_cast<uint32_t>(lines)) : 0;
}

namespace {

// Few lines: each sample's distinct brightest values.
void EstimateWhiteLineFew(const uint8_t* buffer, int lines, uint16_t* white) {
    std::vector<TopValues> top(kShadingSamples, TopValues{{}, {}, 0});
    std::vector<uint16_t> samples(kShadingSamples);
    for (int y = 0; y < lines; ++y) {
        UnpackLine(buffer + static_cast<size_t>(y) * kShadingLineBytes, samples.data());
        for (size_t k = 0; k < kShadingSamples; ++k)
            Insert(top[k], samples[k]);
    }
    for (size_t k = 0; k < kShadingSamples; ++k)
        white[k] = WhiteOf(top[k]);
}

} // namespace

// With six lines or more, block by block of samples (all lines of a block stay in the first
// cache): the six highest values of each sample (with repeats) kept sorted by a
// compare-exchange chain that runs on many samples at once. Dropping a single highest value
// leaves v on top; the walk's groups end at the group holding the fifth value from v (or at
// the window's foot), so white is the mean of the values from there up to v, summed in a
// second pass over the block.
void EstimateWhiteLine(const uint8_t* buffer, int lines, uint16_t* white) {
    if (lines < 6) return EstimateWhiteLineFew(buffer, lines, white);
    constexpr int kKept = 6;
    constexpr size_t kBlock = 480; // even: a block starts on a pair of samples
    std::vector<int16_t> block(static_cast<size_t>(lines) * kBlock);
    int16_t top[kKept][kBlock];
    int16_t x[kBlock];
    int16_t high[kBlock];
    int16_t low[kBlock];
    int32_t sum[kBlock];
    int16_t count[kBlock];
    for (size_t k0 = 0; k0 < kShadingSamples; k0 += kBlock) {
        size_t n = std::min(kBlock, kShadingSamples - k0);
        for (int y = 0; y < lines; ++y) {
            const uint8_t* p = buffer + static_cast<size_t>(y) * kShadingLineBytes + k0 / 2 * 3;
            int16_t* row = block.data() + static_cast<size_t>(y) * kBlock;
            for (size_t k = 0; k < n; k += 2, p += 3) {
                row[k] = static_cast<int16_t>(p[0] << 4 | p[1] >> 4);
                row[k + 1] = static_cast<int16_t>((p[1] & 0x0F) << 8 | p[2]);
            }
        }
        for (int i = 0; i < kKept; ++i)
            std::fill_n(top[i], n, int16_t{-1});
        for (int y = 0; y < lines; ++y) {
            std::copy_n(block.data() + static_cast<size_t>(y) * kBlock, n, x);
            for (int i = 0; i < kKept; ++i)
                for (size_t k = 0; k < n; ++k) {
                    int16_t a = top[i][k];
                    int16_t b = x[k];
                    top[i][k] = a > b ? a : b;
                    x[k] = a > b ? b : a;
                }
        }
        for (size_t k = 0; k < n; ++k) {
            int at = top[0][k] != top[1][k] ? 1 : 0;
            int v = top[at][k];
            int window = std::max(static_cast<int>(std::trunc(0.05 * v)), 64);
            int foot = v - window > 0 ? v - window : 0;
            high[k] = static_cast<int16_t>(v);
            low[k] = static_cast<int16_t>(std::max<int>(top[at + 4][k], foot));
            sum[k] = 0;
            count[k] = 0;
        }
        for (int y = 0; y < lines; ++y) {
            const int16_t* row = block.data() + static_cast<size_t>(y) * kBlock;
            for (size_t k = 0; k < n; ++k) {
                int16_t in = row[k] <= high[k] && row[k] >= low[k] ? int16_t{1} : int16_t{0};
                sum[k] += in * row[k];
                count[k] = static_cast<int16_t>(count[k] + in);
            }
        }
        for (size_t k = 0; k < n; ++k)
            white[k0 + k] = static_cast<uint16_t>(
                std::trunc(static_cast<double>(sum[k]) / static_cast<double>(count[k]) + 0.5));
    }
}

std::array<int, 3> ChannelMinima(const uint16_t* line, int first, int count, int start) {
    std::array<int, 3> m{start, start, start};
    for (int p = first; p < first + count; ++p)
        for (int c = 0; c < 3; ++c)
            m[c] = std::min<int>(m[c], line[static_cast<size_t>(p) * 3 + c]);
    return m;
}

std::array<int, 3> ChannelMaxima(const uint16_t* line, int first, int count) {
    std::array<int, 3> m{0, 0, 0};
    for (int p = first; p < first + count; ++p)
        for (int c = 0; c < 3; ++c)
            m[c] = std::max<int>(m[c], line[static_cast<size_t>(p) * 3 + c]);
    return m;
}

void FlattenBlackLine(uint16_t* black, bool quick) {
    std::array<int, 3> m = quick ? ChannelMinima(black, 30, 30, 65535)
                                 : ChannelMinima(black, 0, kShadingPixels, 65535);
    constexpr int kLeak[3] = {30, 25, 15};
    for (int c = 0; c < 3; ++c)
        m[c] = quick ? (m[c] > kLeak[c] ? m[c] - kLeak[c] : 0) : m[c] + 4;
    for (size_t p = 0; p < static_cast<size_t>(kShadingPixels); ++p)
        for (int c = 0; c < 3; ++c)
            black[p * 3 + c] = static_cast<uint16_t>(m[c]);
}

int NextAdcGain(int gain, int whiteMaximum, int blackMinimum) {
    // A white at or below the black has no span to scale: the caller's lamp test catches it
    // before any division.
    if (whiteMaximum <= blackMinimum) return 0;
    uint32_t e =
        static_cast<uint32_t>(gain) * 4095u / static_cast<uint32_t>(whiteMaximum - blackMinimum);
    return static_cast<int>(e - static_cast<uint32_t>(std::trunc(0.2 * e)));
}

bool AdjustAdcGains(std::array<int, 3>& gains, const uint16_t* white, const uint16_t* black) {
    std::array<int, 3> hi = ChannelMaxima(white, 0, kShadingPixels);
    std::array<int, 3> lo = ChannelMinima(black, 0, kShadingPixels);
    for (int c = 0; c < 3; ++c) {
        if (hi[c] <= lo[c]) {
            gains.fill(kAdcGainLimit);
            return false;
        }
        gains[c] = NextAdcGain(gains[c], hi[c], lo[c]);
        if (gains[c] > kAdcGainLimit) {
            gains.fill(kAdcGainLimit);
            return false;
        }
    }
    return true;
}

int NextAdcOffset(int offset, int minimum) {
    int raised = std::min(offset + minimum / 10, 255);
    return raised > 0 ? raised - 1 : 0;
}

void AdjustAdcOffsets(std::array<uint8_t, 3>& offsets, const std::array<int, 3>& minima) {
    for (int c = 0; c < 3; ++c)
        offsets[c] = static_cast<uint8_t>(NextAdcOffset(offsets[c], minima[c]));
}

uint16_t ShadingWord(int white, int black, int k) {
    if (white <= black) white = black + 1;
    uint32_t gain =
        (static_cast<uint32_t>(k) * 167731u / static_cast<uint32_t>(white - black) + 8) / 16;
    gain = std::min<uint32_t>(gain, kShadingGainMax);
    uint32_t offset = std::min<uint32_t>((static_cast<uint32_t>(black) + 2) / 4, kShadingOffsetMax);
    return static_cast<uint16_t>(gain * 64 + offset);
}

double ComputeShadingWords(const uint16_t* white, const uint16_t* black, int k, uint16_t* words) {
    k = std::clamp(k, 0, 200);
    double sum = 0;
    for (size_t i = 0; i < kShadingSamples; ++i) {
        words[i] = ShadingWord(white[i], black[i], k);
        sum += words[i] >> 6;
    }
    return sum / static_cast<double>(kShadingSamples);
}

} // namespace drom
