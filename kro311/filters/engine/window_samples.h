// Sample access for the window kernels: 8-bit or 16-bit samples at any byte offset, and the
// row mirror that does not repeat the end sample.
#ifndef KRO311_FILTERS_ENGINE_WINDOW_SAMPLES_H
#define KRO311_FILTERS_ENGINE_WINDOW_SAMPLES_H

#include <cstdint>
#include <cstring>

namespace kro {

inline int32_t MirrorIndex(int32_t x, int32_t n) {
    if (x < 0) return -x;
    if (x > n - 1) return 2 * (n - 1) - x;
    return x;
}

template <class T> inline int32_t SampleAt(const uint8_t* line, int64_t offset) {
    T value;
    std::memcpy(&value, line + offset, sizeof value);
    return value;
}

template <class T> inline void PutSample(uint8_t* line, int64_t offset, int64_t value) {
    const T stored = static_cast<T>(value);
    std::memcpy(line + offset, &stored, sizeof stored);
}

} // namespace kro

#endif
