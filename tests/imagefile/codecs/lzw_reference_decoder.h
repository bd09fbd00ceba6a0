// LZW decoding in its plainest form, each string kept whole and written byte by byte, with the
// library's bounds: the reference the fast decoder must match byte for byte and status for
// status on any data.
#ifndef KRO311_TESTS_IMAGEFILE_CODECS_LZW_REFERENCE_DECODER_H
#define KRO311_TESTS_IMAGEFILE_CODECS_LZW_REFERENCE_DECODER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kro::test {

// Decodes into out (its size is the strip's); answers the status the library gives.
inline int32_t DecodeLzwByReference(const std::vector<uint8_t>& data, std::vector<uint8_t>* out) {
    std::vector<std::vector<uint8_t>> table(4096);
    for (uint32_t i = 0; i < 256; ++i)
        table[i] = {uint8_t(i)};
    size_t bitPosition = 0;
    auto read = [&](uint32_t width, uint32_t* code) {
        if (bitPosition + width > data.size() * 8) return false;
        *code = 0;
        for (uint32_t k = 0; k < width; ++k, ++bitPosition)
            *code = *code << 1 | ((data[bitPosition / 8] >> (7 - bitPosition % 8)) & 1);
        return true;
    };
    size_t position = 0;
    int32_t status = 3;
    uint32_t width = 9, counter = 258, limit = 512, next = 258;
    bool started = false, afterClear = true, dry = false;
    std::vector<uint8_t> old;
    for (;;) {
        uint32_t code;
        if (!read(width, &code)) {
            dry = true;
            break;
        }
        if (code == 256) {
            width = 9, counter = 258, limit = 512, next = 258;
            started = afterClear = true;
            continue;
        }
        if (!started) break;
        if (code == 257) {
            status = 0;
            break;
        }
        if (++counter == limit) {
            if (width == 12) break;
            ++width;
            limit *= 2;
        }
        std::vector<uint8_t> string;
        if (afterClear) {
            if (code > 255) break;
            string = table[code];
            afterClear = false;
        } else {
            if (code > next || next >= 4096) break;
            string = code == next ? old : table[code];
            if (code == next) string.push_back(old[0]);
            table[next] = old;
            table[next].push_back(string[0]);
            ++next;
        }
        if (string.size() > out->size() - position) break;
        for (uint8_t b : string)
            (*out)[position++] = b;
        old = string;
    }
    if (dry && position == out->size()) status = 0;
    for (; position < out->size(); ++position)
        (*out)[position] = 0;
    return status;
}

} // namespace kro::test

#endif
