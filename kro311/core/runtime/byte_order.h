// Unsigned 16- and 32-bit integers in file byte order, big- or little-endian, at any address.
// File readers and writers assemble their fields through these, so that a field's byte order is
// stated once at the call and never re-derived by hand.
#ifndef KRO311_CORE_RUNTIME_BYTE_ORDER_H
#define KRO311_CORE_RUNTIME_BYTE_ORDER_H

#include <cstdint>

namespace kro {

constexpr uint16_t LoadBig16(const uint8_t* at) {
    return uint16_t(uint32_t(at[0]) << 8 | at[1]);
}

constexpr uint32_t LoadBig32(const uint8_t* at) {
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

constexpr uint16_t LoadLittle16(const uint8_t* at) {
    return uint16_t(uint32_t(at[1]) << 8 | at[0]);
}

constexpr uint32_t LoadLittle32(const uint8_t* at) {
    return uint32_t(at[3]) << 24 | uint32_t(at[2]) << 16 | uint32_t(at[1]) << 8 | at[0];
}

// The stores write the low 16 or all 32 bits of the value.
constexpr void StoreBig16(uint8_t* at, uint32_t value) {
    at[0] = uint8_t(value >> 8);
    at[1] = uint8_t(value);
}

constexpr void StoreBig32(uint8_t* at, uint32_t value) {
    StoreBig16(at, value >> 16);
    StoreBig16(at + 2, value);
}

constexpr void StoreLittle16(uint8_t* at, uint32_t value) {
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

constexpr void StoreLittle32(uint8_t* at, uint32_t value) {
    StoreLittle16(at, value);
    StoreLittle16(at + 2, value >> 16);
}

// A field whose order the file declares (TIFF's "MM" or "II", a PSD read either way).
constexpr uint16_t Load16(const uint8_t* at, bool bigEndian) {
    return bigEndian ? LoadBig16(at) : LoadLittle16(at);
}

constexpr uint32_t Load32(const uint8_t* at, bool bigEndian) {
    return bigEndian ? LoadBig32(at) : LoadLittle32(at);
}

} // namespace kro

#endif
