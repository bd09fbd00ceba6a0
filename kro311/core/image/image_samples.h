// Reading, writing and re-scaling single image samples of any depth from 1 to 32 bits.
#ifndef KRO311_CORE_IMAGE_IMAGE_SAMPLES_H
#define KRO311_CORE_IMAGE_IMAGE_SAMPLES_H

#include <cstdint>

#include "kro311/core/image/host_integers.h"
#include "kro311/core/image/image_buffer.h"

namespace kro {

// Sample x of a line that starts at `line` (host byte order for 2- and 4-byte samples; bit x of
// a 1-bit line, most significant bit first).
inline uint32_t ReadSample(const uint8_t* line, int64_t x, const ChannelView& view) {
    if (view.bits == 1) return (line[x >> 3] >> (7 - (x & 7))) & 1u;
    return LoadHostUnsigned(line + x * view.pixelStride, SampleBytes(view.bits));
}

inline void WriteSample(uint8_t* line, int64_t x, const ChannelView& view, uint32_t value) {
    if (view.bits == 1) {
        uint8_t mask = uint8_t(0x80u >> (x & 7));
        line[x >> 3] = value != 0 ? uint8_t(line[x >> 3] | mask) : uint8_t(line[x >> 3] & ~mask);
        return;
    }
    StoreHostUnsigned(line + x * view.pixelStride, SampleBytes(view.bits), value);
}

// Re-scales a sample between depths: narrowing keeps the high bits, widening repeats the bit
// pattern (8 -> 16 bits is v x 257, so full scale stays full scale). Into 1 bit a sample is set
// when it lies above half scale (above 128 for 8 bits).
inline uint32_t ConvertSampleBits(uint32_t value, int32_t from, int32_t to) {
    uint64_t v = value & ((uint64_t{1} << from) - 1);
    if (from == to) return uint32_t(v);
    if (to == 1) return v > (uint64_t{1} << (from - 1)) ? 1u : 0u;
    if (from > to) return uint32_t(v >> (from - to));
    uint64_t result = 0;
    for (int shift = to - from; shift > -from; shift -= from)
        result |= shift >= 0 ? v << shift : v >> -shift;
    return uint32_t(result);
}

} // namespace kro

#endif
