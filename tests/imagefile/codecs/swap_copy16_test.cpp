/*
 * Checks that SwapCopy16 exchanges the two bytes of each 16-bit value, with its length given in
 * bytes. Separate, identical and partly overlapping ranges are covered. The overlap test takes a
 * copy into a separate buffer as its reference.
 */
#include "kro311/imagefile/codecs/swap_copy16.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kro {
namespace {

TEST(SwapCopy16, ExchangesTheBytesOfEachValue) {
    const uint8_t source[] = {0x12, 0x34, 0x56, 0x78, 0x9a};
    uint8_t destination[5] = {0, 0, 0, 0, 0xee};
    // The last bytes differ beforehand, 0x9a and 0xee, so copying the odd byte would show.
    SwapCopy16(source, destination, 5); // the odd byte is not a value
    const uint8_t expected[] = {0x34, 0x12, 0x78, 0x56, 0xee};
    EXPECT_EQ(std::vector<uint8_t>(destination, destination + 5),
              std::vector<uint8_t>(expected, expected + 5));
}

TEST(SwapCopy16, SwapsInPlace) {
    uint8_t sample[] = {0xab, 0xcd};
    SwapCopy16(sample, sample, 2);
    EXPECT_EQ(sample[0], 0xcd);
    EXPECT_EQ(sample[1], 0xab);
}

// Overlap by one byte in either direction: the result must equal a copy through a separate
// buffer.
TEST(SwapCopy16, OverlappingRangesGiveTheSameResultAsDisjointOnes) {
    for (int shift : {-3, -1, 1, 3}) {
        std::vector<uint8_t> buffer(16);
        for (size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = uint8_t(i + 1);
        // Starting at 4 leaves room for each shift: the destination spans bytes 1 to 8 at -3 and 7
        // to 14 at 3.
        const size_t sourceAt = 4;
        std::vector<uint8_t> expected(8);
        SwapCopy16(buffer.data() + sourceAt, expected.data(), 8);
        SwapCopy16(buffer.data() + sourceAt, buffer.data() + sourceAt + shift, 8);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + long(sourceAt) + shift,
                                       buffer.begin() + long(sourceAt) + shift + 8),
                  expected)
            << "shift " << shift;
    }
}

} // namespace
} // namespace kro
