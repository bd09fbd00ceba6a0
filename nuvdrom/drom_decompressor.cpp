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

// Delta code: the first sample, then category codes most significant bit first through a
// 32-bit accumulator refilled to at least 12 pending bits; twelve bits at a time go through the
// table, 7- and 8-bit differences and the end code by their own. The line ends at a byte 255.
size_t DeltaCodeDecompressor::DecodeLine(const uint8_t* begin, const uint8_t* end,
                                         uint8_t* samples) const {
    if (begin >= end) return 0;
    const DeltaCodeTableEntry* table = DeltaCodeTable();
    size_t count = static_cast<size_t>(GetSamplesPerChannelLine());
    const uint8_t* cursor = begin;
    uint8_t sample = *cursor++;
    samples[0] = sample;
    uint32_t acc = 0;
    unsigned n = 0;
    size_t out = 1;
    while (out < count) {
        if (!DeltaCodeRefill(&acc, &n, &cursor, end)) return 0;
        unsigned w = (acc >> (n - 12)) & 0xFFF;
        if (w < kDeltaCodeTableSize) {
            const DeltaCodeTableEntry& entry = table[w];
            if (out + 8 <= count) {
                // All the entry's samples at once, bytewise without carries; what lies past
                // its count is written over by the next codes.
                uint64_t base = sample * 0x0101010101010101ull;
                constexpr uint64_t kLow = 0x7F7F7F7F7F7F7F7Full;
                uint64_t sums =
                    ((base & kLow) + (entry.sums & kLow)) ^ ((base ^ entry.sums) & ~kLow);
                std::memcpy(samples + out, &sums, 8);
                out += entry.count;
                sample = samples[out - 1];
                n -= entry.length;
                continue;
            }
            for (unsigned i = 0; i < entry.count && out < count; ++i) {
                sample = static_cast<uint8_t>(sample + entry.differences[i]);
                samples[out++] = sample;
            }
            n -= entry.length;
            continue;
        }
        unsigned k;
        if (w < 0xFE0)
            k = 7;
        else if (w < 0xFF0)
            k = 8;
        else
            break; // end code
        unsigned need = k + k;
        if (n < need) {
            if (cursor >= end) return 0;
            acc = acc << 8 | *cursor++;
            n += 8;
        }
        n -= need;
        unsigned m = (acc >> n) & ((1u << k) - 1);
        sample = static_cast<uint8_t>(sample + DeltaCodeDifference(k, m));
        samples[out++] = sample;
    }
    // A line the end code closed early keeps its last sample.
    for (; out < count; ++out)
        samples[out] = sample;
    return DeltaCodeLineEnd(acc, n, begin, cursor, end);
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
