// A SHA-256 digest as 64 lower-case hexadecimal digits, as the tests write expected digests.
#ifndef KRO311_TESTS_CORE_SHA256_HEX_H
#define KRO311_TESTS_CORE_SHA256_HEX_H

#include <string>

#include "kro311/core/storage/sha256.h"

namespace kro::test {

inline std::string Sha256Hex(const Sha256Digest& digest) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : digest) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

} // namespace kro::test

#endif
