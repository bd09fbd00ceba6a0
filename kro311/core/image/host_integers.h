// Unsigned integers of 1 to 4 bytes at any address, in the host's byte order (sample buffers
// in memory; file bytes have their own readers).
#ifndef KRO311_CORE_IMAGE_HOST_INTEGERS_H
#define KRO311_CORE_IMAGE_HOST_INTEGERS_H

#include <bit>
#include <cstdint>
#include <cstring>

namespace kro {

// A sample narrower than the word sits in its low-order bytes.
static_assert(std::endian::native == std::endian::little, "sample access assumes little-endian");

inline uint32_t LoadHostUnsigned(const uint8_t* at, int32_t bytes) {
    if (bytes == 1) return *at;
    uint32_t v = 0;
    std::memcpy(&v, at, size_t(bytes));
    return v;
}

// Stores the low `bytes` bytes of the value.
inline void StoreHostUnsigned(uint8_t* at, int32_t bytes, uint32_t value) {
    if (bytes == 1) {
        *at = uint8_t(value);
        return;
    }
    std::memcpy(at, &value, size_t(bytes));
}

} // namespace kro

#endif
