#include "nuvdrom/drom_decompressor.h"

#include <array>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "nuvdrom/drom_trace.h"

void ScanLineDecompressor::Init(int bandSize, double factor) {
    Cleanup();
    bandSize_ = bandSize > 0 ? bandSize : 0;
    double capacity = static_cast<double>(bandSize_) * factor + 0.5;
    // A capacity past the fill's range cannot be had, as an allocation that fails.
    if (capacity >= 0 && capacity < static_cast<double>(INT_MAX - 128)) {
        capacity_ = static_cast<int>(capacity);
        buffer_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(capacity_) + 128]);
    }
    if (buffer_ == nullptr) capacity_ = 0;
    fill_ = 0;
}

void ScanLineDecompressor::Cleanup() {
    buffer_.reset();
    bandSize_ = 0;
    capacity_ = 0;
    DromTrace(kDromTraceRegisters,
              "decompressor cleanup, number of bytes left in buffer: " + std::to_string(fill_));
    fill_ = 0;
}

void ScanLineDecompressor::SetLineFormat(int bytesPerLine, int channels) {
    channels_ = channels > 0 ? channels : 1;
    odd_ = (bytesPerLine & 1) != 0;
    samples_ = bytesPerLine / channels_;
}

int ScanLineDecompressor::DecodeLines(uint8_t* output, int lines) {
    if (buffer_ == nullptr || samples_ <= 0) return 0;
    const uint8_t* start = buffer_.get();
    const uint8_t* end = start + fill_;
    const uint8_t* cursor = start;
    size_t samples = static_cast<size_t>(samples_);
    int decoded = 0;
    for (; decoded < lines; ++decoded) {
        const uint8_t* line = cursor;
        bool whole = true;
        for (int c = 0; c < channels_ && whole; ++c) {
            uint8_t* row = output + (static_cast<size_t>(c) + static_cast<size_t>(channels_) *
                                                                  static_cast<size_t>(decoded)) *
                                        samples;
            size_t taken = DecodeLine(line, end, row);
            whole = taken != 0;
            line += taken;
        }
        if (!whole) break; // the line goes on past the fill: it stays for later
        cursor = line;
    }
    size_t consumed = static_cast<size_t>(cursor - start);
    if (consumed != 0 && DromTraceOn(kDromTraceTables)) {
        size_t out = samples * static_cast<size_t>(channels_) * static_cast<size_t>(decoded);
        DromTrace(kDromTraceTables,
                  "compression factor: " + std::to_string(out * 100 / consumed) + "%");
    }
    size_t left = static_cast<size_t>(fill_) - consumed;
    if (consumed != 0 && left != 0) std::memmove(buffer_.get(), cursor, left);
    fill_ = static_cast<int>(left);
    return decoded;
}

namespace {

// A byte of two nibble codes: the first difference, both together, or an escape among them.
struct NibblePair {
    uint8_t first;
    uint8_t both;
    bool escape;
};

int NibbleDifference(unsigned code) {
    return (code & 8) != 0 ? -static_cast<int>(code & 7) : static_cast<int>(code);
}

const NibblePair* NibblePairs() {
    static const auto table = [] {
        std::array<NibblePair, 256> pairs{};
        for (unsigned byte = 0; byte < 256; ++byte) {
            unsigned high = byte >> 4;
            unsigned low = byte & 0x0F;
            int first = NibbleDifference(high);
            pairs[byte] = {static_cast<uint8_t>(first & 0xFF),
                           static_cast<uint8_t>((first + NibbleDifference(low)) & 0xFF),
                           high == 8 || low == 8};
        }
        return pairs;
    }();
    return table.data();
}

// Two bytes of four nibble codes: the four running sums of their differences, one a byte
// (lowest first), or kNibbleEscape when an escape is among them. No four codes give that value:
// its last sum, 127, lies beyond four differences of at most 7 from -1.
constexpr uint32_t kNibbleEscape = 0x7FFFFFFF;

const uint32_t* NibbleQuads() {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> quads(65536);
        for (unsigned word = 0; word < 65536; ++word) {
            uint32_t sums = 0;
            int sum = 0;
            bool escape = false;
            for (int n = 0; n < 4; ++n) {
                unsigned code = (word >> (12 - 4 * n)) & 0x0F;
                escape = escape || code == 8;
                sum += NibbleDifference(code);
                sums |= static_cast<uint32_t>(sum & 0xFF) << (8 * n);
            }
            quads[word] = escape ? kNibbleEscape : sums;
        }
        return quads;
    }();
    return table.data();
}

} // namespace

// Nibble code: the first sample, then 4-bit codes, high nibble first: bit 3 the sign, bits 0-2
// the magnitude; 8 escapes to the next two nibbles as the sample itself.
size_t ScanLineDecompressor::DecodeLine(const uint8_t* begin, const uint8_t* end,
                                        uint8_t* samples) const {
    if (begin >= end) return 0;
    size_t count = static_cast<size_t>(samples_);
    uint8_t sample = *begin;
    samples[0] = sample;
    const uint8_t* codes = begin + 1;
    size_t available = static_cast<size_t>(end - codes) * 2; // nibbles
    size_t k = 0;                                            // next nibble
    auto nibble = [&](size_t at) {
        uint8_t byte = codes[at >> 1];
        return (at & 1) != 0 ? byte & 0x0F : byte >> 4;
    };
    const NibblePair* pairs = NibblePairs();
    const uint32_t* quads = NibbleQuads();
    size_t bytes = static_cast<size_t>(end - codes);
    for (size_t i = 1; i < count; ++i) {
        // Two plain codes of one byte at a time while no escape is among them.
        if ((k & 1) == 0) {
            // Four codes of two bytes at once: the running sums of their differences added
            // byte by byte (no carries between bytes) to the sample repeated four times.
            while (i + 3 < count && (k >> 1) + 1 < bytes) {
                uint32_t sums = quads[codes[k >> 1] << 8 | codes[(k >> 1) + 1]];
                if (sums == kNibbleEscape) break;
                uint32_t base = sample * 0x01010101u;
                uint32_t out =
                    ((base & 0x7F7F7F7Fu) + (sums & 0x7F7F7F7Fu)) ^ ((base ^ sums) & 0x80808080u);
                samples[i] = static_cast<uint8_t>(out);
                samples[i + 1] = static_cast<uint8_t>(out >> 8);
                samples[i + 2] = static_cast<uint8_t>(out >> 16);
                sample = static_cast<uint8_t>(out >> 24);
                samples[i + 3] = sample;
                i += 4;
                k += 4;
            }
            while (i + 1 < count && (k >> 1) < bytes) {
                const NibblePair& pair = pairs[codes[k >> 1]];
                if (pair.escape) break;
                samples[i] = static_cast<uint8_t>(sample + pair.first);
                sample = static_cast<uint8_t>(sample + pair.both);
                samples[i + 1] = sample;
                i += 2;
                k += 2;
            }
            if (i >= count) break;
        }
        if (k >= available) return 0;
        unsigned code = nibble(k);
        if (code == 8) {
            if (k + 3 > available) return 0;
            sample = static_cast<uint8_t>(nibble(k + 1) << 4 | nibble(k + 2));
            k += 3;
        } else {
            sample = static_cast<uint8_t>((code & 8) != 0 ? sample - (code & 7) : sample + code);
            k += 1;
        }
        samples[i] = sample;
    }
    // The byte after the one holding the next unread nibble, one less for lines of an odd
    // number of bytes (their codes end on a byte boundary).
    size_t after = (k >> 1) + 1 - (OddFlag() ? 1 : 0);
    if (after > static_cast<size_t>(end - codes)) return 0;
    return 1 + after;
}

namespace {

// The category of the code at the top of the bits, its prefix length, or -1 (end code) / -2
// (the prefix does not fit).
int Category(unsigned bits, unsigned width, unsigned* prefix) {
    unsigned ones = 0;
    while (ones < 8 && ones < width && ((bits >> (width - 1 - ones)) & 1) != 0)
        ++ones;
    if (ones == 8) return -1;
    if (ones == width) return -2;
    if (ones == 0) {
        if (width < 2) return -2;
        *prefix = 2;
        return static_cast<int>((bits >> (width - 2)) & 1); // 00 or 01
    }
    if (ones == 1) {
        *prefix = 2;
        return 2; // 10
    }
    *prefix = ones + 1;
    return static_cast<int>(ones) + 1;
}

struct DeltaTable {
    DeltaCodeTableEntry entries[kDeltaCodeTableSize];
    DeltaTable() {
        for (unsigned w = 0; w < kDeltaCodeTableSize; ++w) {
            DeltaCodeTableEntry& entry = entries[w];
            entry = {};
            unsigned used = 0;
            while (entry.count < 6 && used < 12) {
                unsigned width = 12 - used;
                unsigned rest = w & ((1u << width) - 1);
                unsigned prefix = 0;
                int category = Category(rest, width, &prefix);
                if (category < 0) break;
                unsigned k = static_cast<unsigned>(category);
                if (prefix + k > width) break;
                unsigned m = (rest >> (width - prefix - k)) & ((1u << k) - 1);
                entry.differences[entry.count++] =
                    static_cast<uint8_t>(DeltaCodeDifference(k, m) & 0xFF);
                used += prefix + k;
            }
            entry.length = static_cast<uint8_t>(used);
            unsigned sum = 0;
            for (unsigned i = 0; i < 8; ++i) {
                if (i < entry.count) sum += entry.differences[i];
                entry.sums |= static_cast<uint64_t>(sum & 0xFF) << (8 * i);
            }
        }
    }
};

} // namespace

const DeltaCodeTableEntry* DeltaCodeTable() {
    static const DeltaTable table;
    return table.entries;
}

namespace {

// The table again, packed for the line loop: for each 12-bit window the running sums of its
// differences (bytes 0-5 from the lowest, the last repeated; byte 7 the total), and its length
// in bits (low byte) with its count (high byte). Windows of 0xFC0 or more have length 0.
struct DeltaFastTable {
    uint64_t sums[4096];
    uint16_t lengthCount[4096];
    DeltaFastTable() {
        const DeltaCodeTableEntry* table = DeltaCodeTable();
        for (unsigned w = 0; w < 4096; ++w) {
            sums[w] = 0;
            lengthCount[w] = 0;
            if (w >= kDeltaCodeTableSize) continue;
            sums[w] = table[w].sums;
            lengthCount[w] = static_cast<uint16_t>(table[w].length | table[w].count << 8);
        }
    }
};

const DeltaFastTable& FastTable() {
    static const DeltaFastTable table;
    return table;
}

uint64_t LoadBigEndian64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// Eight samples from the sample and the running sums, byte by byte without carries.
uint64_t AddBytes8(uint64_t sample, uint64_t sums) {
    uint64_t base = (sample & 0xFF) * 0x0101010101010101ull;
    constexpr uint64_t kLow = 0x7F7F7F7F7F7F7F7Full;
    return ((base & kLow) + (sums & kLow)) ^ ((base ^ sums) & ~kLow);
}

// bits of the code bytes from bit position at (most significant first), bits at most 16; the
// bytes they lie in must exist.
unsigned PeekBits(const uint8_t* codes, size_t at, unsigned bits) {
    size_t first = at >> 3;
    size_t last = (at + bits - 1) >> 3;
    uint32_t v = 0;
    for (size_t b = first; b <= last; ++b)
        v = v << 8 | codes[b];
    unsigned below = static_cast<unsigned>((last + 1) * 8 - (at + bits));
    return (v >> below) & ((1u << bits) - 1);
}

} // namespace

// Delta code: the first sample, then category codes most significant bit first, twelve bits at
// a time through the table, 7- and 8-bit differences and the end code by their own; the line
// ends at a byte 255.
//
// Where a line ends depends on the bytes a 32-bit accumulator refilled to at least 12 pending
// bits would have taken. Its refills keep 12 to 19 bits pending at every window, so at a window
// starting at bit p it has taken exactly ceil((p + 12) / 8) code bytes (ceil((p + 14 or 16) / 8)
// after a 7- or 8-bit difference). The decoder thus reads from a 64-bit window while lines and
// bytes last, and works out the accumulator at the end from the bit position alone.
size_t DeltaCodeDecompressor::DecodeLine(const uint8_t* begin, const uint8_t* end,
                                         uint8_t* samples) const {
    if (begin >= end) return 0;
    const DeltaFastTable& fast = FastTable();
    const DeltaCodeTableEntry* table = DeltaCodeTable();
    size_t count = static_cast<size_t>(GetSamplesPerChannelLine());
    const uint8_t* codes = begin + 1;
    size_t bytes = static_cast<size_t>(end - codes);
    uint64_t sample = *begin; // its low byte; the sums carry into the rest
    samples[0] = static_cast<uint8_t>(sample);
    size_t out = 1;
    size_t at = 0; // bits consumed, at the start of a window
    if (count > 26 && bytes >= 8) {
        // Fast loop: each window at least 12 bits from the 64-bit window, 26 samples
        // writable, eight bytes loadable. Ends at the first end code or near either edge.
        const uint8_t* next = codes;
        uint64_t window = 0;
        unsigned held = 0;
        const uint8_t* lastLoad = end - 8;
        // Four windows write at most 6 x 3 + 8 samples.
        while (next <= lastLoad && out + 26 <= count) {
            window |= LoadBigEndian64(next) >> held;
            next += (63 - held) >> 3;
            held |= 56;
            // Four table windows take at most 48 bits; a long difference breaks off to refill.
            bool stop = false;
            for (int i = 0; i < 4; ++i) {
                unsigned w = static_cast<unsigned>(window >> 52);
                unsigned lc = fast.lengthCount[w];
                if (w >= kDeltaCodeTableSize) {
                    if (w >= 0xFF0) {
                        stop = true; // end code: the exact loop takes it
                        break;
                    }
                    unsigned k = w < 0xFE0 ? 7 : 8;
                    unsigned m = static_cast<unsigned>(window >> (64 - 2 * k)) & ((1u << k) - 1);
                    sample += static_cast<unsigned>(DeltaCodeDifference(k, m));
                    samples[out++] = static_cast<uint8_t>(sample);
                    window <<= 2 * k;
                    held -= 2 * k;
                    break;
                }
                uint64_t sums = fast.sums[w];
                uint64_t eight = AddBytes8(sample, sums);
                std::memcpy(samples + out, &eight, 8);
                out += lc >> 8;
                sample += sums >> 56;
                window <<= (lc & 0xFF);
                held -= lc & 0xFF;
            }
            if (stop) break;
        }
        at = static_cast<size_t>(next - codes) * 8 - held;
    }
    // Exact loop: window by window, each read bounded by the bytes there are.
    size_t taken = 0; // code bytes the accumulator would hold
    while (out < count) {
        size_t need = (at + 12 + 7) >> 3;
        if (need > bytes) return 0;
        taken = need;
        unsigned w = PeekBits(codes, at, 12);
        if (w < kDeltaCodeTableSize) {
            const DeltaCodeTableEntry& entry = table[w];
            for (unsigned i = 0; i < entry.count && out < count; ++i) {
                sample += entry.differences[i];
                samples[out++] = static_cast<uint8_t>(sample);
            }
            at += entry.length;
            continue;
        }
        if (w >= 0xFF0) break; // end code
        unsigned k = w < 0xFE0 ? 7 : 8;
        need = (at + 2 * k + 7) >> 3;
        if (need > bytes) return 0;
        taken = need;
        unsigned m = PeekBits(codes, at + k, k);
        sample += static_cast<unsigned>(DeltaCodeDifference(k, m));
        samples[out++] = static_cast<uint8_t>(sample);
        at += 2 * k;
    }
    // A line the end code closed early keeps its last sample.
    for (; out < count; ++out)
        samples[out] = static_cast<uint8_t>(sample);
    uint32_t acc = 0;
    for (size_t b = taken >= 4 ? taken - 4 : 0; b < taken; ++b)
        acc = acc << 8 | codes[b];
    unsigned pending = static_cast<unsigned>(taken * 8 - at);
    return DeltaCodeLineEnd(acc, pending, begin, codes + taken, end);
}

bool DeltaCodeRefill(uint32_t* accumulator, unsigned* pending, const uint8_t** cursor,
                     const uint8_t* end) {
    if (*pending >= 12) return true;
    size_t bytes = (19 - *pending) / 8;
    if (static_cast<size_t>(end - *cursor) < bytes) return false;
    for (size_t b = 0; b < bytes; ++b)
        *accumulator = *accumulator << 8 | *(*cursor)++;
    *pending += static_cast<unsigned>(bytes) * 8;
    return true;
}

size_t DeltaCodeLineEnd(uint32_t accumulator, unsigned pending, const uint8_t* begin,
                        const uint8_t* cursor, const uint8_t* end) {
    uint32_t compared = pending > 16 ? (accumulator & 0xFF) : accumulator;
    if (compared == 255) return static_cast<size_t>(cursor - begin);
    while (cursor < end)
        if (*cursor++ == 255) return static_cast<size_t>(cursor - begin);
    return 0;
}
