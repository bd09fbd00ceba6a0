// The delta code's decoder: the decode table built once from the code table, a wide loop over
// 64-bit windows of code bits writing differences (summed into samples after), up to four
// lines decoded side by side where the next lines' starts can be told ahead, and an exact loop
// near the ends of lines and data.
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// The complete codes that fit inside a window of that many bits from its top bit, at most
// six of them: their differences, number and total length.
DeltaCodeTableEntry DecodeWindow(unsigned w, unsigned bits) {
    DeltaCodeTableEntry entry{};
    unsigned used = 0;
    while (entry.count < 6 && used < bits) {
        unsigned width = bits - used;
        unsigned rest = w & ((1u << width) - 1);
        unsigned prefix = 0;
        int category = Category(rest, width, &prefix);
        if (category < 0) break;
        unsigned k = static_cast<unsigned>(category);
        if (prefix + k > width) break;
        unsigned m = (rest >> (width - prefix - k)) & ((1u << k) - 1);
        entry.differences[entry.count++] = static_cast<uint8_t>(DeltaCodeDifference(k, m) & 0xFF);
        used += prefix + k;
    }
    entry.length = static_cast<uint8_t>(used);
    return entry;
}

struct DeltaTable {
    DeltaCodeTableEntry entries[kDeltaCodeTableSize];
    DeltaTable() {
        for (unsigned w = 0; w < kDeltaCodeTableSize; ++w)
            entries[w] = DecodeWindow(w, 12);
    }
};

} // namespace

const DeltaCodeTableEntry* DeltaCodeTable() {
    static const DeltaTable table;
    return table.entries;
}

namespace {

// The wide loop's window: its bits and where the long differences and the end code start (the
// top six bits all ones).
constexpr unsigned kWindowBits = 12;
constexpr uint64_t kLongWindows = uint64_t{0x3F} << (kWindowBits - 6);

// The table again, packed for the wide loop: for each window its differences (bytes 0-5 from
// the lowest, zero past its count), its length in bits and its count. Windows from kLongWindows
// on have none and take no bits: a lane that meets one stays on it until the next round's
// start takes it apart, so the windows need no look of their own.
struct DeltaFastTable {
    uint64_t differences[1u << kWindowBits];
    uint8_t length[1u << kWindowBits];
    uint8_t count[1u << kWindowBits];
    DeltaFastTable() {
        for (unsigned w = 0; w < (1u << kWindowBits); ++w) {
            DeltaCodeTableEntry entry =
                w < kLongWindows ? DecodeWindow(w, kWindowBits) : DeltaCodeTableEntry{};
            differences[w] = 0;
            for (unsigned i = 0; i < entry.count; ++i)
                differences[w] |= static_cast<uint64_t>(entry.differences[i]) << (8 * i);
            length[w] = entry.length;
            count[w] = entry.count;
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

// The samples from the differences the wide loop wrote after the first: running sums in place,
// sixteen at a time (the sums within a vector by shifted adds, plus the last sample before it
// spread), the rest one at a time.
[[gnu::always_inline]] inline void SumDifferencesInPlace(uint8_t* samples, size_t n) {
    using Bytes = uint8_t __attribute__((vector_size(16)));
    size_t i = 1;
    if (n > 16) {
        Bytes last = Bytes{} + samples[0];
        const Bytes zero{};
        for (; i + 16 <= n; i += 16) {
            Bytes v;
            std::memcpy(&v, samples + i, 16);
            v += __builtin_shufflevector(zero, v, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                                         27, 28, 29, 30);
            v += __builtin_shufflevector(zero, v, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                         26, 27, 28, 29);
            v += __builtin_shufflevector(zero, v, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                                         24, 25, 26, 27);
            v += __builtin_shufflevector(zero, v, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                         21, 22, 23);
            v += last;
            std::memcpy(samples + i, &v, 16);
            last = __builtin_shufflevector(v, v, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15,
                                           15, 15, 15);
        }
    }
    for (; i < n; ++i)
        samples[i] = static_cast<uint8_t>(samples[i] + samples[i - 1]);
}

#if defined(__x86_64__)
// The same sums 32 at a time for AVX2 processors: each half's sums by shifted adds, the low
// half's last added to the high half, then the last sample before them.
[[gnu::target("avx2")]] void SumDifferencesInPlaceAvx2(uint8_t* samples, size_t n) {
    size_t i = 1;
    if (n > 32) {
        __m256i last = _mm256_set1_epi8(static_cast<char>(samples[0]));
        const __m256i lastOfHalf = _mm256_set1_epi8(15);
        for (; i + 32 <= n; i += 32) {
            __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + i));
            v = _mm256_add_epi8(v, _mm256_slli_si256(v, 1));
            v = _mm256_add_epi8(v, _mm256_slli_si256(v, 2));
            v = _mm256_add_epi8(v, _mm256_slli_si256(v, 4));
            v = _mm256_add_epi8(v, _mm256_slli_si256(v, 8));
            __m256i halfLasts = _mm256_shuffle_epi8(v, lastOfHalf);
            v = _mm256_add_epi8(v, _mm256_permute2x128_si256(halfLasts, halfLasts, 0x08));
            v = _mm256_add_epi8(v, last);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(samples + i), v);
            last = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, lastOfHalf), 0xFF);
        }
    }
    for (; i < n; ++i)
        samples[i] = static_cast<uint8_t>(samples[i] + samples[i - 1]);
}
#endif

// One channel line in the wide loop: the bit position of its next code, counted from the base
// that all lanes share (so a lane holds only that and where its next differences go), the
// differences written at dst (the samples once the loop is done).
struct Lane {
    const uint8_t* begin;
    const uint8_t* end;
    uint8_t* samples;
    size_t count;
    size_t first; // the bit position of the line's first code
    size_t pos;
    uint8_t* dst;
    uint8_t* lastDst; // the last dst at which a round may start
    // The last position at which a round's load stays inside the data; 0 once the wide loop
    // is over for the lane (the end code came), below any position.
    size_t lastPos;
};

[[gnu::always_inline]] inline void StartLane(Lane& l, const uint8_t* base, const uint8_t* begin,
                                             const uint8_t* end, uint8_t* samples, size_t count) {
    l.begin = begin;
    l.end = end;
    l.samples = samples;
    l.count = count;
    l.first = static_cast<size_t>(begin + 1 - base) * 8;
    l.pos = l.first;
    samples[0] = *begin;
    l.dst = samples + 1;
    // A round writes at most 6 x 3 + 8 samples and loads the eight bytes from its position's.
    bool wide = count > 26 && end - (begin + 1) >= 8;
    l.lastDst = wide ? samples + count - 26 : samples;
    l.lastPos = wide ? static_cast<size_t>(end - 8 - base) * 8 + 7 : 0;
}

// A 7- or 8-bit difference or the end code at the top of the window (at least 16 bits valid).
[[gnu::always_inline]] inline void LongCode(Lane& l, uint64_t window) {
    uint64_t w = window >> 52;
    if (w >= 0xFF0) {
        l.lastPos = 0; // end code: the exact loop takes it
        return;
    }
    unsigned k = w < 0xFE0 ? 7 : 8;
    unsigned m = static_cast<unsigned>(window >> (64 - 2 * k)) & ((1u << k) - 1);
    *l.dst++ = static_cast<uint8_t>(DeltaCodeDifference(k, m) & 0xFF);
    l.pos += 2 * k;
}

// One round of the wide loop: eight code bytes from the lane's position, shifted to its bit,
// then a long code alone or four table windows. The lowest byte's last bit becomes a marker
// (at least 57 bits stay valid, more than the 4 x 12 the windows read), so the bits the
// windows took are where the marker went: the position needs no sum of the lengths. A round
// loads eight bytes from the position's byte, moves the position on at most 48 bits and
// writes at most 26 samples from dst (whole windows, then eight bytes of the last). Window
// values stay 64-bit throughout, which spares the widening moves.
template <bool kBmi2>
[[gnu::always_inline]] inline void WideRound(Lane& l, const uint8_t* base,
                                             const DeltaFastTable& fast) {
    static_assert(4 * kWindowBits <= 56);
    size_t pos = l.pos;
    size_t from = pos & ~size_t{7};
    uint64_t window = (LoadBigEndian64(base + (pos >> 3)) | 1) << (pos & 7);
    // Where shifts by a register are cheap (BMI2), the window's top bits come that way: no
    // copy of the window before each shift.
    unsigned top = 64 - kWindowBits;
    if constexpr (kBmi2) asm("" : "+r"(top));
    if (window >> top >= kLongWindows) [[unlikely]] {
        LongCode(l, window);
        return;
    }
    uint8_t* dst = l.dst;
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        uint64_t w = window >> top;
        std::memcpy(dst, &fast.differences[w], 8);
        dst += fast.count[w];
        window <<= fast.length[w];
    }
    l.pos = from + static_cast<size_t>(__builtin_ctzll(window));
    l.dst = dst;
}

// The rounds the lane can go without a look at its bounds: none once the end code came, else
// as many as keep every round's loads inside the data and its writes inside the line.
[[gnu::always_inline]] inline size_t SafeRounds(const Lane& l) {
    if (l.pos > l.lastPos || l.dst > l.lastDst) return 0;
    size_t byLoads = (l.lastPos - l.pos) / 48;
    size_t byWrites = static_cast<size_t>(l.lastDst - l.dst) / 24;
    return 1 + (byLoads < byWrites ? byLoads : byWrites);
}

// The lane alone in the wide loop until its bounds are near.
template <bool kBmi2>
[[gnu::always_inline]] inline void WideRounds(Lane& l, const uint8_t* base,
                                              const DeltaFastTable& fast) {
    for (size_t rounds = SafeRounds(l); rounds != 0; rounds = SafeRounds(l))
        do
            WideRound<kBmi2>(l, base, fast);
        while (--rounds != 0 && l.lastPos != 0);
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
    size_t out = static_cast<size_t>(l.dst - samples);
    unsigned sample = samples[out - 1];
    size_t at = l.pos - l.first; // at the start of a window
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

// Lines side by side: a round's windows wait on its look-ups one after the other, and the other
// lines' rounds fill those waits. All lanes go round together while every one can, then the
// ones left one at a time.
template <size_t kLanes, bool kBmi2>
[[gnu::always_inline]] inline void DecodeLinesSideBySide(const uint8_t* const* begins,
                                                         const uint8_t* end, uint8_t* samples,
                                                         size_t count, size_t* taken) {
    const DeltaFastTable& fast = FastTable();
    const uint8_t* base = begins[0];
    for (size_t i = 1; i < kLanes; ++i)
        base = begins[i] < base ? begins[i] : base;
    Lane lanes[kLanes];
#pragma GCC unroll 4
    for (size_t i = 0; i < kLanes; ++i)
        StartLane(lanes[i], base, begins[i], end, samples + i * count, count);
    // A lane that meets the end code stops taking bits (its window stays on the code) and
    // the lanes go on together only to the next look at the bounds.
    for (;;) {
        size_t rounds = SafeRounds(lanes[0]);
#pragma GCC unroll 4
        for (size_t i = 1; i < kLanes; ++i) {
            size_t own = SafeRounds(lanes[i]);
            rounds = own < rounds ? own : rounds;
        }
        if (rounds == 0) break;
        do {
#pragma GCC unroll 4
            for (size_t i = 0; i < kLanes; ++i)
                WideRound<kBmi2>(lanes[i], base, fast);
        } while (--rounds != 0);
    }
#pragma GCC unroll 4
    for (size_t i = 0; i < kLanes; ++i) {
        WideRounds<kBmi2>(lanes[i], base, fast);
        size_t written = static_cast<size_t>(lanes[i].dst - lanes[i].samples);
#if defined(__x86_64__)
        if constexpr (kBmi2) {
            SumDifferencesInPlaceAvx2(lanes[i].samples, written);
        } else {
            SumDifferencesInPlace(lanes[i].samples, written);
        }
#else
        SumDifferencesInPlace(lanes[i].samples, written);
#endif
        taken[i] = FinishLane(lanes[i]);
    }
}

// The most lines decoded side by side: more lanes fill more of the look-ups' waits; a lane
// holds two registers (its position and where its differences go), and past four the lanes'
// rounds no longer gain on each other.
constexpr size_t kDeltaLanes = 4;

// One to kDeltaLanes lines side by side, by their number.
template <bool kBmi2, size_t kLanes = kDeltaLanes>
[[gnu::always_inline]] inline void DecodeLanesByCount(const uint8_t* const* begins, size_t lines,
                                                      const uint8_t* end, uint8_t* samples,
                                                      size_t count, size_t* taken) {
    if constexpr (kLanes > 1)
        if (lines < kLanes)
            return DecodeLanesByCount<kBmi2, kLanes - 1>(begins, lines, end, samples, count, taken);
    DecodeLinesSideBySide<kLanes, kBmi2>(begins, end, samples, count, taken);
}

void DecodeLinesPortable(const uint8_t* const* begins, size_t lines, const uint8_t* end,
                         uint8_t* samples, size_t count, size_t* taken) {
    DecodeLanesByCount<false>(begins, lines, end, samples, count, taken);
}

#if defined(__x86_64__)
// The same loops for processors with BMI2 and AVX2: shifts by a register (shlx, shrx) take one
// cycle, leave the flags alone and keep their source, which shortens the chain from one window
// to the next and spares a copy of each window, and the sums take three-operand vector forms.
[[gnu::target("bmi,bmi2,avx2")]] void DecodeLinesBmi2(const uint8_t* const* begins, size_t lines,
                                                      const uint8_t* end, uint8_t* samples,
                                                      size_t count, size_t* taken) {
    DecodeLanesByCount<true>(begins, lines, end, samples, count, taken);
}
#endif

// Decodes up to kDeltaLanes lines starting at begins[0..lines) into consecutive rows of samples.
using DeltaLinesKernel = void (*)(const uint8_t* const*, size_t, const uint8_t*, uint8_t*, size_t,
                                  size_t*);

DeltaLinesKernel Kernel(DeltaCodeKernel kernel) {
#if defined(__x86_64__)
    if (kernel == DeltaCodeKernel::kBmi2) return DecodeLinesBmi2;
#endif
    (void)kernel;
    return DecodeLinesPortable;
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
    if (begin >= end) return 0;
    size_t taken = 0;
    Kernel(kernel_)(&begin, 1, end, samples, static_cast<size_t>(GetSamplesPerChannelLine()),
                    &taken);
    return taken;
}

// The lines after the first start where their guessed ends say; a line is kept only when the
// one before it ended where it was taken to start, and decoding goes on from the first line
// that was not kept.
size_t DeltaCodeDecompressor::DecodeRows(const uint8_t* begin, const uint8_t* end, uint8_t* output,
                                         size_t rows, size_t* ends) const {
    DeltaLinesKernel kernel = Kernel(kernel_);
    size_t count = static_cast<size_t>(GetSamplesPerChannelLine());
    const uint8_t* at = begin;
    size_t r = 0;
    while (r < rows) {
        if (at >= end) return r;
        const uint8_t* starts[kDeltaLanes] = {at};
        size_t lanes = 1;
        while (lanes < kDeltaLanes && r + lanes < rows) {
            const uint8_t* guess = GuessLineEnd(starts[lanes - 1], end, count);
            if (guess == nullptr || guess >= end) break;
            starts[lanes++] = guess;
        }
        size_t taken[kDeltaLanes] = {};
        kernel(starts, lanes, end, output + r * count, count, taken);
        for (size_t i = 0; i < lanes; ++i) {
            if (i > 0 && at != starts[i]) break; // started elsewhere: again from there
            if (taken[i] == 0) return r;
            at += taken[i];
            ends[r++] = static_cast<size_t>(at - begin);
        }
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
