// The plain per-pixel loop of applying rendered LUT tables, one sample at a time, as the
// reference the chosen loops must match bit for bit.
#ifndef KRO311_TESTS_TRANSFORM_LUTS_LUT_APPLY_REFERENCE_H
#define KRO311_TESTS_TRANSFORM_LUTS_LUT_APPLY_REFERENCE_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kro311/transform/luts/lut_dither.h"
#include "kro311/transform/luts/lut_set.h"

namespace kro::test {

// The element counts samples, not bytes, so a wide sample starts at byte 2 x element. The memcpy
// keeps the read valid at any alignment.
inline int32_t ReadSample(const uint8_t* base, int64_t element, bool wide) {
    if (!wide) return base[element];
    uint16_t w;
    std::memcpy(&w, base + 2 * element, 2);
    return w;
}

// The cast drops high bits without a check, so the value must already fit the sample.
inline void WriteSample(uint8_t* base, int64_t element, bool wide, int32_t v) {
    if (!wide) {
        base[element] = static_cast<uint8_t>(v);
        return;
    }
    const auto w = static_cast<uint16_t>(v);
    std::memcpy(base + 2 * element, &w, 2);
}

inline int32_t TableEntry(const void* table, bool wide, int32_t i) {
    return wide ? static_cast<const uint16_t*>(table)[i] : static_cast<const uint8_t*>(table)[i];
}

// The job's region through its tables; `cursor` is the noise cursor to advance.
inline void ReferenceLutApply(const LutApplyJob& job, int32_t* cursor) {
    const LutApplyTables& t = job.tables;
    // Depths above 8 bits take two bytes a sample, on each side by its own depth.
    const bool wideIn = t.inBits > 8;
    const bool wideOut = t.outBits > 8;
    // Drops bits above the source depth, which keeps the table index in range: 0xf123 at 12 bits
    // becomes 0x123.
    const int32_t mask = (1 << t.inBits) - 1;
    const int64_t top = (int64_t{1} << t.outBits) - 1;
    for (int32_t y = 0; y < job.height; ++y) {
        const int16_t* run = nullptr;
        // The luminance mode does not dither.
        const bool luminance = t.luminance && job.channels == 3;
        // The cursor moves once a line, and not at all without noise or in luminance mode.
        if (job.noise != nullptr && !luminance)
            run = NextNoiseRun(cursor, job.noise, job.noiseCapacity);
        for (int32_t x = 0; x < job.width; ++x) {
            const int64_t in = y * job.source.lineStride + x * job.source.pixelStride;
            const int64_t out = y * job.destination.lineStride + x * job.destination.pixelStride;
            int32_t v[4] = {};
            for (int32_t k = 0; k < job.channels; ++k)
                v[k] = ReadSample(job.source.data, in + job.source.offsets[k], wideIn) & mask;
            if (luminance) {
                // Green counts twice: (200, 100, 50) gives 450 / 4 = 112.
                int64_t l = (int64_t{v[0]} + 2 * v[1] + v[2]) / 4;
                const int64_t level = TableEntry(t.tables[0], wideOut, int32_t(l));
                // Comes after the lookup, so black still reads entry 0 and only the division below
                // sees 1.
                if (l == 0) l = 1;
                // Scaling can pass the top: level 126 for l = 63 would turn 255 into 510, which is
                // held at 255.
                for (int32_t k = 0; k < 3; ++k)
                    WriteSample(job.destination.data, out + job.destination.offsets[k], wideOut,
                                int32_t(std::min(level * v[k] / l, top)));
                continue;
            }
            // The step comes before the read, so the first pixel takes run[1]. One noise value
            // serves all channels of a pixel.
            const int32_t r = run != nullptr ? *++run : 0;
            for (int32_t k = 0; k < job.channels; ++k) {
                int32_t s = v[k];
                if (run != nullptr) {
                    // Amplitudes are indexed by at most 10 bits: at 12 bits, 4095 >> 2 = 1023.
                    const int32_t shift = std::max(t.inBits - 10, 0);
                    s += (t.amplitudes[k][s >> shift] * r) >> 13;
                    // Noise can push a level past either end, where it would index outside the
                    // table.
                    s = std::clamp(s, 0, mask);
                }
                WriteSample(job.destination.data, out + job.destination.offsets[k], wideOut,
                            TableEntry(t.tables[k], wideOut, s));
            }
        }
    }
}

} // namespace kro::test

#endif
