// The elements of a profile file by signature, for comparing two writes of one profile.
#ifndef KRO311_TESTS_PROFILES_ICC_ICC_FILE_ELEMENTS_H
#define KRO311_TESTS_PROFILES_ICC_ICC_FILE_ELEMENTS_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kro::test {

// Each element as its bytes; the carried tag and the calibration date (both stamped with the
// time of writing) by their size only.
inline std::map<std::string, std::string> ElementsOf(const std::vector<char>& file) {
    auto word = [&](size_t at) {
        uint32_t w = 0;
        for (size_t k = 0; k < 4 && at + k < file.size(); ++k)
            w = w << 8 | uint8_t(file[at + k]);
        return w;
    };
    std::map<std::string, std::string> elements;
    if (file.size() < 132) return elements;
    for (uint32_t i = 0, n = word(128); i < n && 144 + 12 * size_t(i) <= file.size(); ++i) {
        const uint32_t signature = word(132 + 12 * i);
        const std::string name = {char(signature >> 24), char(signature >> 16 & 0xff),
                                  char(signature >> 8 & 0xff), char(signature & 0xff)};
        const uint32_t at = word(136 + 12 * i), size = word(140 + 12 * i);
        if (name == "kelm" || name == "calt" || size_t(at) + size > file.size())
            elements[name] = std::to_string(size);
        else
            // From a pointer and a length (one copy), not from iterators (a call a byte in an
            // unoptimised build).
            elements[name] = std::string(file.data() + at, size);
    }
    return elements;
}

} // namespace kro::test

#endif
