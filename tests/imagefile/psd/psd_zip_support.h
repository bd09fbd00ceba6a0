// PSD ZIP rows as the format stores them: a zlib stream of the rows (compression 2), each
// row's samples first turned into differences to the sample before them (3).
#ifndef KRO311_TESTS_IMAGEFILE_PSD_PSD_ZIP_SUPPORT_H
#define KRO311_TESTS_IMAGEFILE_PSD_PSD_ZIP_SUPPORT_H

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace kro::test {

// `rows` of `rowBytes` big-endian samples of `depth` bits, deflated; predicted when asked.
inline std::vector<uint8_t> PsdZipRows(std::vector<uint8_t> rows, size_t rowBytes, int depth,
                                       bool predicted) {
    const size_t step = size_t(depth / 8);
    for (size_t start = 0; predicted && start < rows.size(); start += rowBytes) {
        for (size_t i = rowBytes - step; i >= step; i -= step) {
            const size_t at = start + i, before = at - step;
            uint32_t v = step == 2 ? uint32_t(rows[at] << 8 | rows[at + 1]) : rows[at];
            uint32_t w = step == 2 ? uint32_t(rows[before] << 8 | rows[before + 1]) : rows[before];
            uint32_t d = v - w;
            if (step == 2) rows[at] = uint8_t(d >> 8);
            rows[at + step - 1] = uint8_t(d);
        }
    }
    uLongf packedBytes = compressBound(uLong(rows.size()));
    std::vector<uint8_t> packed(packedBytes);
    EXPECT_EQ(compress(packed.data(), &packedBytes, rows.data(), uLong(rows.size())), Z_OK);
    packed.resize(packedBytes);
    return packed;
}

} // namespace kro::test

#endif
