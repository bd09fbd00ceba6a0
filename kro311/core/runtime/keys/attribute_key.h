// Attribute keys: 32-bit words that name a class (bits 20-27), an attribute (bits 12-19), a
// value type (bits 5-11, the type value is t x 32), a counted-array flag (bit 4) and a count of
// values (bits 0-3).
#ifndef KRO311_CORE_RUNTIME_KEYS_ATTRIBUTE_KEY_H
#define KRO311_CORE_RUNTIME_KEYS_ATTRIBUTE_KEY_H

#include <cstdint>

namespace kro {

enum KeyValueType : uint32_t {
    kValuePointer = 0,
    kValueByte = 32,
    kValueText = 64,
    kValueInt16 = 96,
    kValueInt32 = 128,
    kValueCode = 160,
    kValuePair = 192,
    kValueFloat = 224,
    kValueDouble = 256,
    kValuePointerSized = 288,
    kValuePointerSized2 = 320,
    kValueTypeFollows = 352,
};

constexpr uint32_t KeyClass(uint32_t key) {
    return (key >> 20) & 0xff;
}
constexpr uint32_t KeyAttribute(uint32_t key) {
    return (key >> 12) & 0xff;
}
constexpr uint32_t KeyValueTypeOf(uint32_t key) {
    return key & 0xfe0;
}
constexpr bool KeyIsCountedArray(uint32_t key) {
    return (key & 0x10) != 0;
}
constexpr uint32_t KeyCount(uint32_t key) {
    return key & 0xf;
}
// The type id of a class: its number in bits 20-27, every other bit 0.
constexpr uint32_t ClassTypeId(uint32_t classNumber) {
    return (classNumber & 0xff) << 20;
}
constexpr bool IsTypeId(uint32_t word) {
    return (word & 0xfffff) == 0 && KeyClass(word) != 0;
}
// Keys whose low 12 bits are 0 (the class ids, the ColorInfo record key 0x300000) carry one
// word whatever their type bits say.
constexpr bool KeyCarriesOneWord(uint32_t key) {
    return (key & 0xfff) == 0;
}
// The type value of a word that follows a key of type kValueTypeFollows.
constexpr uint32_t ValueTypeOfWord(uint32_t word) {
    return word & 0xfe0;
}

static_assert(KeyClass(0x5050f1) == 5 && KeyAttribute(0x5050f1) == 5);
static_assert(KeyValueTypeOf(0x5050f1) == kValueFloat && KeyIsCountedArray(0x5050f1));
static_assert(KeyCount(0x704084) == 4 && KeyValueTypeOf(0x704084) == kValueInt32);
static_assert(KeyValueTypeOf(0x4020e9) == kValueFloat && KeyCount(0x4020e9) == 9);
static_assert(KeyValueTypeOf(0x71c031) == kValueByte && KeyIsCountedArray(0x71c031));
static_assert(KeyValueTypeOf(0x109141) == kValuePointerSized2 && KeyCount(0x109141) == 1);
static_assert(KeyCarriesOneWord(0x300000) && !KeyCarriesOneWord(0x301041));

} // namespace kro

#endif
