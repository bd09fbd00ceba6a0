// Noise, noise runs and slope amplitudes for dithered LUT sets.
#include "kro311/transform/luts/lut_dither.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace kro {

namespace {

constexpr int32_t kModulus = 2147483647;
constexpr int32_t kMultiplier = 16807;
constexpr int32_t kQuotient = 127773; // kModulus / kMultiplier
constexpr int32_t kRemainder = 2836;  // kModulus % kMultiplier
constexpr int32_t kShuffleSize = 32;
constexpr int32_t kShuffleDivisor = 1 + (kModulus - 1) / kShuffleSize;
// The largest single below 1, so that u x (hi - lo) never reaches hi.
constexpr float kBelowOne = 0.99999988f;

} // namespace

// Computes kMultiplier x value mod kModulus without leaving 32 bits, by splitting value at
// kQuotient. 200000 gives k = 1 and 16807 x 72227 - 2836 = 1213916353. The value must lie in
// 1..kModulus - 1; 0 would yield 0 for ever.
int32_t NextMinimalStandard(int32_t value) {
    const int32_t k = value / kQuotient;
    int32_t next = kMultiplier * (value - k * kQuotient) - kRemainder * k;
    if (next < 0) next += kModulus;
    return next;
}

void FillUniformNoise(int32_t seed, std::span<int16_t> out, int16_t lo, int16_t hi) {
    const int64_t negated = -static_cast<int64_t>(seed);
    // Only negative seeds select a sequence: -5 starts at 5, while 0 and positive seeds all start
    // at 1.
    auto idum = static_cast<int32_t>(std::clamp<int64_t>(negated, 1, kModulus - 1));
    std::array<int32_t, kShuffleSize> table{};
    // Of the 40 steps the first 8 are discarded; the rest fill the table from its end.
    for (int32_t j = kShuffleSize + 7; j >= 0; --j) {
        idum = NextMinimalStandard(idum);
        if (j < kShuffleSize) table[static_cast<size_t>(j)] = idum;
    }
    int32_t iy = table[0];
    const float range = static_cast<float>(static_cast<int32_t>(hi) - lo);
    for (int16_t& value : out) {
        idum = NextMinimalStandard(idum);
        // The divisor is 67108864 and iy is below kModulus, so the index is at most 31.
        const auto j = static_cast<size_t>(iy / kShuffleDivisor);
        iy = table[j];
        table[j] = idum;
        const float u = std::min(static_cast<float>(iy) / static_cast<float>(kModulus), kBelowOne);
        // With hi above lo the values run from lo to hi - 1.
        value = static_cast<int16_t>(lo + static_cast<int32_t>(u * range));
    }
}

void EnsureDitherNoise(DitherNoise& noise, int32_t width) {
    // A table that is long enough is kept. A longer one starts with the same values, as the seed
    // is fixed. The double length lets a run start anywhere below capacity and still cover a full
    // line.
    if (noise.capacity >= width) return;
    const int32_t capacity = std::max(width, kDitherNoiseMinCapacity);
    std::vector<int16_t> values(2 * static_cast<size_t>(capacity));
    FillUniformNoise(0, values, kDitherNoiseLow, kDitherNoiseHigh);
    noise.values = std::move(values);
    noise.capacity = capacity;
}

// The cursor walks 0..capacity and wraps; the noise value found there, made positive, is the run's
// start.
const int16_t* NextNoiseRun(int32_t* cursor, const int16_t* table, int32_t capacity) {
    ++*cursor;
    if (*cursor > capacity) *cursor = 0;
    int32_t v = std::abs(static_cast<int32_t>(table[*cursor]));
    // v = capacity would let the run read one value past the table.
    if (v >= capacity) v %= capacity;
    return table + v;
}

void BuildDitherSlopeTable(int32_t inBits, int32_t outBits, int32_t strength,
                           const void* renderedTable, std::span<int32_t, kDitherSlopeEntries> out) {
    const int32_t ib = std::min(inBits, 10);
    const int32_t count = 1 << ib;
    const int32_t sub = inBits - ib;
    int32_t* a = out.data();
    for (int32_t i = 0; i < count; ++i) {
        // Inputs above 10 bits are sampled: at 12 bits, entry i reads rendered entry 4i.
        const size_t at = static_cast<size_t>(i) << sub;
        a[i] = outBits < 9 ? static_cast<const uint8_t*>(renderedTable)[at]
                           : static_cast<const uint16_t*>(renderedTable)[at];
    }
    const int32_t d = outBits < ib ? ib - outBits + 1 : 1;
    const int32_t span = 1 << (d + 3);
    const int32_t shift = sub + 3 + d + (outBits > 8 ? outBits - 8 : 0);
    // Must run upwards: each slope overwrites its own entry and reads only entries not yet
    // replaced. The short difference covers an eighth of span, hence the factor 8; below 3 it is
    // too coarse and the full span is measured.
    for (int32_t i = 0; i < count - span; ++i) {
        const int32_t s1 = a[i + (1 << d)] - a[i];
        a[i] = s1 < 3 ? std::abs(a[i + span] - a[i]) : std::abs(s1) * 8;
    }
    // The last entries have no full span ahead and repeat the last slope.
    for (int32_t i = count - span; i < count; ++i)
        a[i] = a[i - 1];
    // Strengths above 100 overflow 32 bits in the numerator.
    const int64_t numerator = (static_cast<int64_t>(strength) * 256 / 100) << shift;
    int64_t previous = -1;
    int64_t v = 0;
    // Steeper slopes get smaller amplitudes. For an 8-bit identity table at strength 100, the
    // numerator is 4096 and the slope 16, so v = 256 and the amplitude is 3. Halving v down to
    // 32768 caps amplitudes at 384.
    for (int32_t i = 0; i < count; ++i) {
        const int64_t s = std::max(a[i], 1);
        if (s != previous) {
            v = numerator / s;
            while (v > 32768)
                v >>= 1;
            previous = s;
        }
        a[i] = v < 1 ? 0 : static_cast<int32_t>(3 * v / 256);
    }
}

} // namespace kro
