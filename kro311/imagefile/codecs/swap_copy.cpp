// Byte-order helpers beside SwapCopy16: 32-bit units, 16-bit samples in place, and a byte copy that
// allows its ranges to overlap.
#include "kro311/imagefile/codecs/swap_copy.h"

#include <cstdint>
#include <cstring>

namespace kro {

void SwapCopy32(const void* source, void* destination, size_t byteCount) {
    const auto* from = static_cast<const uint8_t*>(source);
    auto* to = static_cast<uint8_t*>(destination);
    size_t units = byteCount / 4;
    // Each unit is read whole before it is written; walk against the overlap.
    auto one = [&](size_t i) {
        uint32_t value;
        std::memcpy(&value, from + 4 * i, 4);
        value = __builtin_bswap32(value);
        std::memcpy(to + 4 * i, &value, 4);
    };
    if (to <= from) {
        for (size_t i = 0; i < units; ++i)
            one(i);
    } else {
        for (size_t i = units; i-- > 0;)
            one(i);
    }
}

void SwapSamples16(void* buffer, size_t units) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < units; ++i) {
        uint16_t value;
        std::memcpy(&value, bytes + 2 * i, 2);
        value = __builtin_bswap16(value);
        std::memcpy(bytes + 2 * i, &value, 2);
    }
}

void CopyBytesOverlapping(const void* source, void* destination, size_t byteCount) {
    if (byteCount != 0) std::memmove(destination, source, byteCount);
}

} // namespace kro
