// The delta code's decoder: the decode table built once from the code table, a wide loop over
// a 64-bit window of code bits, two lines decoded side by side where the next line's start can
// be told ahead, and an exact loop near the ends of lines and data.
#include <cstring>

#include "nuvdrom/drom_decompressor.h"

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

// The table again, packed for the wide loop: for each 12-bit window the running sums of its
// differences (bytes 0-5 from the lowest, the last repeated through byte 7), its length in bits
// and its count. Windows of 0xFC0 or more, a long difference or the end code, have none.
struct DeltaFastTable {
    uint64_t sums[4096];
    uint8_t length[4096];
    uint8_t count[4096];
    DeltaFastTable() {
        const DeltaCodeTableEntry* table = DeltaCodeTable();
        for (unsigned w = 0; w < 4096; ++w) {
            bool coded = w < kDeltaCodeTableSize;
            sums[w] = coded ? table[w].sums : 0;
            length[w] = coded ? table[w].length : 0;
            count[w] = coded ? table[w].count : 0;
        }
    }
};

const DeltaFastTable& FastTable() {
    static const DeltaFastTable table;
    return table;
}

[[gnu::always_inline]] inline uint64_t LoadBigEndian64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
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

// The last sample repeated in every byte of a vector: a window's eight samples are its running
// sums added to it byte by byte, and the window's last (byte 7) is spread again.
struct Samples {
    using Bytes = uint8_t __attribute__((vector_size(16)));
    using Words = uint64_t __attribute__((vector_size(16)));
    Bytes last;
    [[gnu::always_inline]] void Set(unsigned sample) {
        last = Bytes{} + static_cast<uint8_t>(sample);
    }
    [[gnu::always_inline]] unsigned Get() const { return last[0]; }
    [[gnu::always_inline]] void Put(uint8_t* dst, const uint64_t* sums) {
        Bytes eight = reinterpret_cast<Bytes>(Words{*sums, 0}) + last;
        uint64_t low = reinterpret_cast<Words>(eight)[0];
        std::memcpy(dst, &low, 8);
        last =
            __builtin_shufflevector(eight, eight, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7);
    }
};

// One channel line in the wide loop: a 64-bit window of code bits (held of them valid, the next
// unread at the top) loaded from next, the samples written at dst.
struct Lane {
    const uint8_t* begin;
    const uint8_t* end;
    uint8_t* samples;
    size_t count;
    const uint8_t* next;
    uint64_t window;
    unsigned held;
    uint8_t* dst;
    uint8_t* lastDst; // the last dst at which a round may start
    const uint8_t* lastLoad;
    Samples sample;
    bool wide; // the wide loop goes on
};

[[gnu::always_inline]] inline void StartLane(Lane& l, const uint8_t* begin, const uint8_t* end,
                                             uint8_t* samples, size_t count) {
    l.begin = begin;
    l.end = end;
    l.samples = samples;
    l.count = count;
    l.next = begin + 1;
    l.window = 0;
    l.held = 0;
    samples[0] = *begin;
    l.sample.Set(*begin);
    l.dst = samples + 1;
    // A round writes at most 6 x 3 + 8 samples and loads eight bytes.
    l.wide = count > 26 && end - l.next >= 8;
    l.lastDst = l.wide ? samples + count - 26 : samples;
    l.lastLoad = l.wide ? end - 8 : begin;
}

// A 7- or 8-bit difference or the end code at the top of the window; it ends the round.
[[gnu::always_inline]] inline void LongCode(Lane& l, unsigned w, uint64_t& window, unsigned& held,
                                            uint8_t*& dst, Samples& last) {
    if (w >= 0xFF0) {
        l.wide = false; // end code: the exact loop takes it
        return;
    }
    unsigned k = w < 0xFE0 ? 7 : 8;
    unsigned m = static_cast<unsigned>(window >> (64 - 2 * k)) & ((1u << k) - 1);
    unsigned sample = (last.Get() + static_cast<unsigned>(DeltaCodeDifference(k, m))) & 0xFF;
    *dst++ = static_cast<uint8_t>(sample);
    last.Set(sample);
    window <<= 2 * k;
    held -= 2 * k;
}

// One round of the wide loop: a refill to at least 56 bits, then up to four table windows (at
// most 48 bits). It stops before a round could load past the end or write past the line.
[[gnu::always_inline]] inline void WideRound(Lane& l, const DeltaFastTable& fast) {
    if (l.next > l.lastLoad || l.dst > l.lastDst) {
        l.wide = false;
        return;
    }
    uint64_t window = l.window | LoadBigEndian64(l.next) >> l.held;
    l.next += (63 - l.held) >> 3;
    unsigned held = l.held | 56;
    uint8_t* dst = l.dst;
    Samples sample = l.sample;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        unsigned w = static_cast<unsigned>(window >> 52);
        if (w >= kDeltaCodeTableSize) [[unlikely]] {
            LongCode(l, w, window, held, dst, sample);
            break;
        }
        unsigned length = fast.length[w];
        window <<= length;
        held -= length;
        sample.Put(dst, &fast.sums[w]);
        dst += fast.count[w];
    }
    l.window = window;
    l.held = held;
    l.dst = dst;
    l.sample = sample;
}

// Where a line ends depends on the bytes a 32-bit accumulator refilled to at least 12 pending
// bits would have taken. Its refills keep 12 to 19 bits pending at every window, so at a window
// starting at bit p it has taken exactly ceil((p + 12) / 8) code bytes (ceil((p + 14 or 16) / 8)
// after a 7- or 8-bit difference). The wide loop thus reads from a 64-bit window while lines
// and bytes last, and the exact loop here works out the accumulator at the end from the bit
// position alone.
size_t FinishLane(const Lane& l) {
    const DeltaCodeTableEntry* table = DeltaCodeTable();
    const uint8_t* codes = l.begin + 1;
    size_t bytes = static_cast<size_t>(l.end - codes);
    size_t count = l.count;
    uint8_t* samples = l.samples;
    unsigned sample = l.sample.Get();
    size_t out = static_cast<size_t>(l.dst - samples);
    size_t at = static_cast<size_t>(l.next - codes) * 8 - l.held; // at the start of a window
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
    return DeltaCodeLineEnd(acc, pending, l.begin, codes + taken, l.end);
}

[[gnu::always_inline]] inline size_t DecodeOneLine(const uint8_t* begin, const uint8_t* end,
                                                   uint8_t* samples, size_t count) {
    if (begin >= end) return 0;
    const DeltaFastTable& fast = FastTable();
    Lane l;
    StartLane(l, begin, end, samples, count);
    while (l.wide)
        WideRound(l, fast);
    return FinishLane(l);
}

// Two lines side by side: a round's windows wait on its look-ups one after the other, and the
// other line's round fills those waits.
[[gnu::always_inline]] inline void DecodeTwoLines(const uint8_t* beginA, const uint8_t* beginB,
                                                  const uint8_t* end, uint8_t* samplesA,
                                                  uint8_t* samplesB, size_t count, size_t* takenA,
                                                  size_t* takenB) {
    const DeltaFastTable& fast = FastTable();
    Lane a;
    Lane b;
    StartLane(a, beginA, end, samplesA, count);
    StartLane(b, beginB, end, samplesB, count);
    while (a.wide && b.wide) {
        WideRound(a, fast);
        WideRound(b, fast);
    }
    while (a.wide)
        WideRound(a, fast);
    while (b.wide)
        WideRound(b, fast);
    *takenA = FinishLane(a);
    *takenB = FinishLane(b);
}

size_t DecodeOneLinePortable(const uint8_t* begin, const uint8_t* end, uint8_t* samples,
                             size_t count) {
    return DecodeOneLine(begin, end, samples, count);
}

void DecodeTwoLinesPortable(const uint8_t* beginA, const uint8_t* beginB, const uint8_t* end,
                            uint8_t* samplesA, uint8_t* samplesB, size_t count, size_t* takenA,
                            size_t* takenB) {
    DecodeTwoLines(beginA, beginB, end, samplesA, samplesB, count, takenA, takenB);
}

#if defined(__x86_64__)
// The same loops for processors with BMI2 and AVX2: shifts by a register (shlx) take one cycle
// and leave the flags alone, which shortens the chain from one window to the next, and the
// samples come from byte-wise vector adds.
#define DROM_FAST_TARGET gnu::target("bmi,bmi2,avx2")
[[DROM_FAST_TARGET]] size_t DecodeOneLineBmi2(const uint8_t* begin, const uint8_t* end,
                                              uint8_t* samples, size_t count) {
    return DecodeOneLine(begin, end, samples, count);
}

[[DROM_FAST_TARGET]] void DecodeTwoLinesBmi2(const uint8_t* beginA, const uint8_t* beginB,
                                             const uint8_t* end, uint8_t* samplesA,
                                             uint8_t* samplesB, size_t count, size_t* takenA,
                                             size_t* takenB) {
    DecodeTwoLines(beginA, beginB, end, samplesA, samplesB, count, takenA, takenB);
}
#undef DROM_FAST_TARGET
#endif

struct DeltaKernel {
    size_t (*one)(const uint8_t*, const uint8_t*, uint8_t*, size_t);
    void (*two)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, size_t, size_t*,
                size_t*);
};

const DeltaKernel& Kernel(DeltaCodeKernel kernel) {
    static constexpr DeltaKernel kPortable = {DecodeOneLinePortable, DecodeTwoLinesPortable};
#if defined(__x86_64__)
    static constexpr DeltaKernel kBmi2 = {DecodeOneLineBmi2, DecodeTwoLinesBmi2};
    if (kernel == DeltaCodeKernel::kBmi2) return kBmi2;
#endif
    (void)kernel;
    return kPortable;
}

// Where the channel line from begin is likely to end: after the first byte 255 that follows a
// byte 0 (the end of the line's zero bits) between the fewest and the most bytes its samples
// can take (2 and 16 bits a difference); else after the first 255 there; null when there is
// none.
const uint8_t* GuessLineEnd(const uint8_t* begin, const uint8_t* end, size_t count) {
    size_t shortest = 1 + (count - 1) / 4;
    size_t longest = 1 + 2 * count + 8;
    size_t bytes = static_cast<size_t>(end - begin);
    if (bytes <= shortest + 1) return nullptr;
    const uint8_t* from = begin + shortest;
    const uint8_t* last = begin + (longest < bytes - 1 ? longest : bytes - 1);
    const uint8_t* first = nullptr;
    while (from < last) {
        const void* found = std::memchr(from, 255, static_cast<size_t>(last - from));
        if (found == nullptr) break;
        const uint8_t* at = static_cast<const uint8_t*>(found);
        if (at[-1] == 0) return at + 1;
        if (first == nullptr) first = at + 1;
        from = at + 1;
    }
    return first;
}

} // namespace

bool DeltaCodeKernelAvailable(DeltaCodeKernel kernel) {
    if (kernel == DeltaCodeKernel::kPortable) return true;
#if defined(__x86_64__)
    if (kernel == DeltaCodeKernel::kBmi2)
        return __builtin_cpu_supports("bmi2") != 0 && __builtin_cpu_supports("avx2") != 0;
#endif
    return false;
}

DeltaCodeDecompressor::DeltaCodeDecompressor()
    : kernel_(DeltaCodeKernelAvailable(DeltaCodeKernel::kBmi2) ? DeltaCodeKernel::kBmi2
                                                               : DeltaCodeKernel::kPortable) {}

bool DeltaCodeDecompressor::SelectKernel(DeltaCodeKernel kernel) {
    if (!DeltaCodeKernelAvailable(kernel)) return false;
    kernel_ = kernel;
    return true;
}

// Delta code: the first sample, then category codes most significant bit first, twelve bits at
// a time through the table, 7- and 8-bit differences and the end code by their own; the line
// ends at a byte 255.
size_t DeltaCodeDecompressor::DecodeLine(const uint8_t* begin, const uint8_t* end,
                                         uint8_t* samples) const {
    return Kernel(kernel_).one(begin, end, samples,
                               static_cast<size_t>(GetSamplesPerChannelLine()));
}

size_t DeltaCodeDecompressor::DecodeRows(const uint8_t* begin, const uint8_t* end, uint8_t* output,
                                         size_t rows, size_t* ends) const {
    const DeltaKernel& kernel = Kernel(kernel_);
    size_t count = static_cast<size_t>(GetSamplesPerChannelLine());
    const uint8_t* at = begin;
    size_t r = 0;
    while (r < rows) {
        uint8_t* row = output + r * count;
        const uint8_t* guess = r + 1 < rows && at < end ? GuessLineEnd(at, end, count) : nullptr;
        size_t taken = 0;
        if (guess != nullptr) {
            size_t second = 0;
            kernel.two(at, guess, end, row, row + count, count, &taken, &second);
            if (taken == 0) return r;
            at += taken;
            ends[r++] = static_cast<size_t>(at - begin);
            if (at != guess) continue; // the second line started elsewhere: again from there
            if (second == 0) return r;
            at += second;
            ends[r++] = static_cast<size_t>(at - begin);
            continue;
        }
        taken = kernel.one(at, end, row, count);
        if (taken == 0) return r;
        at += taken;
        ends[r++] = static_cast<size_t>(at - begin);
    }
    return rows;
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
