// The dither pieces of a LUT set: a fixed table of uniform noise, the cursor that picks each
// line's run of it, and the amplitude tables that scale the noise by the local slope of a
// rendered channel table, so that the jitter seen in the output stays about even.
#ifndef KRO311_TRANSFORM_LUTS_LUT_DITHER_H
#define KRO311_TRANSFORM_LUTS_LUT_DITHER_H

#include <cstdint>
#include <span>
#include <vector>

namespace kro {

// The minimal standard generator: 16807 x mod (2^31 - 1), reduced without overflow.
int32_t NextMinimalStandard(int32_t value);

// Fills out with lo + trunc(u x (hi - lo)), u uniform in [0, 1) from the minimal standard
// generator behind a 32-entry shuffle table. Every seed below 1 starts the same sequence.
void FillUniformNoise(int32_t seed, std::span<int16_t> out, int16_t lo, int16_t hi);

constexpr int32_t kDitherNoiseMinCapacity = 1024;
constexpr int16_t kDitherNoiseLow = -4095;
constexpr int16_t kDitherNoiseHigh = 4095;

// The noise a LUT set keeps: 2 x capacity values, capacity at least the widest image served.
struct DitherNoise {
    std::vector<int16_t> values;
    int32_t capacity = 0; // 0 while there is no table
    int32_t cursor = 0;   // advanced once per image line, never reset
};

// Makes sure the noise serves lines of width samples; a table large enough stays as it is.
void EnsureDitherNoise(DitherNoise& noise, int32_t width);

// Advances the cursor and answers where the current line's run starts: the line reads
// run[1], run[2], ... one value per pixel, which stays inside the 2 x capacity values for any
// width up to the capacity.
const int16_t* NextNoiseRun(int32_t* cursor, const int16_t* table, int32_t capacity);

constexpr int32_t kDitherSlopeEntries = 1024;

// Fills the first 2^min(inBits, 10) entries of amplitudes for one rendered channel table of
// 2^inBits entries (bytes when outBits < 9, else 16-bit words), for a dither strength in
// percent. Depths 8..16; the reference depth is 8 and the mode 0 in this system.
void BuildDitherSlopeTable(int32_t inBits, int32_t outBits, int32_t strength,
                           const void* renderedTable, std::span<int32_t, kDitherSlopeEntries> out);

// The dithered input sample: x plus the scaled noise r, clamped to the input depth.
inline int32_t DitherSample(int32_t x, int32_t r, const int32_t* amplitudes, int32_t inBits) {
    const int32_t shift = inBits > 10 ? inBits - 10 : 0;
    const int32_t v = x + ((amplitudes[x >> shift] * r) >> 13);
    const int32_t top = (1 << inBits) - 1;
    return v < 0 ? 0 : (v > top ? top : v);
}

} // namespace kro

#endif
