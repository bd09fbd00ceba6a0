/*
 * Turns lines of 8-bit samples into two compressed formats and decodes them again in the plainest
 * way. In both formats the first sample is stored as it is and the later ones as differences from
 * their predecessor, packed by a nibble writer or a bit writer. EncodeDeltaLine only forms the
 * differences and leaves the coding to EncodeDeltaDifferences. The decoders return the number of
 * bytes a line took, or 0 if the input runs out. The delta decoder reads its codes bit by bit but
 * relies on DeltaCodeRefill and DeltaCodeLineEnd for filling the accumulator and finding the
 * line's end.
 */
#include "tests/nuvdrom/simulator/drom_line_codes.h"

#include <cstdlib>

#include "nuvdrom/drom_decompressor.h"

namespace dromsim {

namespace {

// Packs nibbles with the high half first. high_ means that the next nibble opens a new byte, so
// whole bytes may be pushed directly only while it is true. An odd count leaves the last low half
// zero.
class NibbleWriter {
  public:
    void Put(unsigned nibble) {
        if (high_) {
            bytes_.push_back(static_cast<uint8_t>(nibble << 4));
        } else {
            bytes_.back() = static_cast<uint8_t>(bytes_.back() | (nibble & 0x0F));
        }
        high_ = !high_;
    }
    std::vector<uint8_t> bytes_;
    bool high_ = true;
};

// Packs bits from the top of each byte down. used_ is the number of bits taken in the last byte,
// and 0 makes the next bit open a new one.
class BitWriter {
  public:
    void Put(unsigned value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            if (used_ == 0) bytes_.push_back(0);
            if (((value >> i) & 1) != 0)
                bytes_.back() = static_cast<uint8_t>(bytes_.back() | (0x80 >> used_));
            used_ = (used_ + 1) & 7;
        }
    }
    // Keeps a later Put from writing into a byte that was pushed directly.
    void Align() { used_ = 0; }
    std::vector<uint8_t> bytes_;
    unsigned used_ = 0;
};

// Wraps modulo 256 into -128..127: from 250 to 3 is +9, from 3 to 250 is -9.
int SignedDifference(uint8_t from, uint8_t to) {
    int d = (to - from) & 0xFF;
    return d >= 128 ? d - 256 : d;
}

} // namespace

std::vector<uint8_t> EncodeNibbleLine(std::span<const uint8_t> samples, bool escapeAll) {
    NibbleWriter out;
    if (samples.empty()) return {};
    out.bytes_.push_back(samples[0]);
    for (size_t i = 1; i < samples.size(); ++i) {
        int d = SignedDifference(samples[i - 1], samples[i]);
        if (!escapeAll && d >= 0 && d <= 7) {
            out.Put(static_cast<unsigned>(d));
        } else if (!escapeAll && d < 0 && d >= -7) {
            // Sign and magnitude: -3 becomes 11. A bare 8 would mean minus zero, which leaves it
            // free as the escape.
            out.Put(8u | static_cast<unsigned>(-d));
        } else {
            // The escape carries the sample itself, not the difference: 200 is written as 8, 12,
            // 8.
            out.Put(8);
            out.Put(samples[i] >> 4);
            out.Put(samples[i] & 0x0F);
        }
    }
    // A member of a local object is not moved on return by itself; std::move saves the copy.
    return std::move(out.bytes_);
}

std::vector<uint8_t> EncodeDeltaDifferences(uint8_t first, std::span<const int> differences,
                                            bool endCode) {
    BitWriter out;
    out.bytes_.push_back(first);
    out.Align();
    for (int d : differences) {
        unsigned k = 0;
        // k is the number of bits needed for the magnitude: 5 gives 3, 255 gives 8.
        while ((1 << k) - 1 < std::abs(d))
            ++k;
        if (k == 0) {
            out.Put(0b00, 2);
            continue;
        }
        if (k == 1)
            out.Put(0b01, 2);
        else if (k == 2)
            out.Put(0b10, 2);
        else
            out.Put(((1u << (k - 1)) - 1) << 1, k); // k - 1 ones and a zero
        // Negative values are shifted so that their top bit is 0. With k = 3, 5 is written as 101
        // and -5 as -5 + 8 - 1 = 2, or 010.
        unsigned m = d > 0 ? static_cast<unsigned>(d) : static_cast<unsigned>(d + (1 << k) - 1);
        out.Put(m, k);
    }
    // Eight ones cannot be mistaken for a category, as the longest category code, for k = 8, has
    // seven ones and a zero.
    if (endCode) out.Put(0xFF, 8);
    out.Align();
    out.bytes_.push_back(0);
    out.bytes_.push_back(0);
    out.bytes_.push_back(255);
    return std::move(out.bytes_);
}

std::vector<uint8_t> EncodeDeltaLine(std::span<const uint8_t> samples) {
    if (samples.empty()) return {};
    std::vector<int> differences;
    differences.reserve(samples.size());
    for (size_t i = 1; i < samples.size(); ++i)
        differences.push_back(SignedDifference(samples[i - 1], samples[i]));
    return EncodeDeltaDifferences(samples[0], differences);
}

// Writes samples[0] before looking at count, so samples needs room for at least one value.
size_t ReferenceNibbleDecodeLine(const uint8_t* begin, const uint8_t* end, uint8_t* samples,
                                 size_t count, bool oddFlag) {
    if (begin >= end) return 0;
    uint8_t sample = *begin;
    samples[0] = sample;
    const uint8_t* codes = begin + 1;
    size_t available = static_cast<size_t>(end - codes) * 2;
    size_t k = 0;
    auto next = [&](unsigned* nibble) {
        if (k >= available) return false;
        uint8_t byte = codes[k >> 1];
        *nibble = (k & 1) != 0 ? byte & 0x0F : byte >> 4;
        ++k;
        return true;
    };
    for (size_t i = 1; i < count; ++i) {
        unsigned code = 0;
        if (!next(&code)) return 0;
        // Tested before the sign bit, since 8 has that bit set too and would otherwise pass as a
        // difference of zero.
        if (code == 8) {
            unsigned high = 0;
            unsigned low = 0;
            if (!next(&high) || !next(&low)) return 0;
            sample = static_cast<uint8_t>(high << 4 | low);
        } else if ((code & 8) != 0) {
            sample = static_cast<uint8_t>(sample - (code & 7));
        } else {
            sample = static_cast<uint8_t>(sample + code);
        }
        samples[i] = sample;
    }
    // After 8 nibbles this gives 5 bytes without oddFlag and 4 with it. A line whose samples all
    // decoded is still refused if that count reaches past end.
    size_t after = (k >> 1) + 1 - (oddFlag ? 1 : 0);
    if (after > static_cast<size_t>(end - codes)) return 0;
    return 1 + after;
}

size_t ReferenceDeltaDecodeLine(const uint8_t* begin, const uint8_t* end, uint8_t* samples,
                                size_t count) {
    if (begin >= end) return 0;
    const uint8_t* cursor = begin;
    uint8_t sample = *cursor++;
    samples[0] = sample;
    uint32_t acc = 0;
    unsigned n = 0;
    // acc holds its n unread bits at the low end, and the oldest of them is taken first.
    auto bit = [&] { return (acc >> --n) & 1; };
    size_t out = 1;
    while (out < count) {
        if (!DeltaCodeRefill(&acc, &n, &cursor, end)) return 0;
        unsigned held = n; // the code starts here
        unsigned ones = 0;
        // Looks ahead without consuming, up to eight bits below held, so it depends on the refill
        // having left that many.
        while (ones < 8 && ((acc >> (held - 1 - ones)) & 1) != 0)
            ++ones;
        if (ones == 8) break; // end code, not consumed
        unsigned k;
        if (ones == 0) {
            bit();
            k = bit();
        } else if (ones == 1) {
            bit();
            bit();
            k = 2;
        } else {
            k = ones + 1;
            // Code and value take k bits each, so k = 7 needs 14 bits and k = 8 needs 16; one more
            // byte is fetched when fewer are held.
            if (k >= 7 && n < 2 * k) {
                if (cursor >= end) return 0;
                acc = acc << 8 | *cursor++;
                n += 8;
            }
            for (unsigned i = 0; i < k; ++i)
                bit();
        }
        unsigned m = 0;
        for (unsigned i = 0; i < k; ++i)
            m = m << 1 | bit();
        // Reverses the encoder's shift: with k = 3, m = 2 has its top bit clear and gives 2 - 7 =
        // -5.
        int d = k == 0                      ? 0
                : ((m >> (k - 1)) & 1) != 0 ? static_cast<int>(m)
                                            : static_cast<int>(m) - ((1 << k) - 1);
        sample = static_cast<uint8_t>(sample + d);
        samples[out++] = sample;
    }
    // After an end code the rest of the line repeats the last sample.
    for (; out < count; ++out)
        samples[out] = sample;
    return DeltaCodeLineEnd(acc, n, begin, cursor, end);
}

} // namespace dromsim
