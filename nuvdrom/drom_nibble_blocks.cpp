// The nibble code decoded eight codes' worth of nibbles at a time with byte shuffles (SSSE3).
#include "nuvdrom/drom_nibble_blocks.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#if defined(__x86_64__)

namespace {

constexpr unsigned kBlockNibbles = 8;
constexpr unsigned kEscapeCode = 8;
constexpr uint8_t kNoLane = 0x80; // a shuffle index that gives 0

// A block's codes for one carried state and escape mask. Per output lane: the nibble of a plain
// code (kNoLane for an escape), the nibble of an escape (kNoLane for a plain code), and where
// its value starts from: 0 the sample before the block, e + 1 the escape of lane e.
struct alignas(32) NibbleBlockEntry {
    uint8_t plain[8];
    uint8_t escaped[8];
    uint8_t restart[8];
    uint8_t count;     // codes starting in the block, 2 to 8
    uint8_t carry;     // nibbles of the next block that the last escape still takes
    uint16_t nextRow;  // carry x 256: the next block's row of the table
    uint16_t lastLane; // (count - 1) x 16: its offset in the table of repeated lanes
    uint8_t unused[2];
};

const NibbleBlockEntry* NibbleBlockTable() {
    static const auto table = [] {
        std::array<NibbleBlockEntry, 3 * 256> entries{};
        for (unsigned carried = 0; carried < 3; ++carried)
            for (unsigned mask = 0; mask < 256; ++mask) {
                NibbleBlockEntry& entry = entries[carried * 256 + mask];
                std::memset(entry.plain, kNoLane, sizeof entry.plain);
                std::memset(entry.escaped, kNoLane, sizeof entry.escaped);
                std::memset(entry.restart, 0, sizeof entry.restart);
                unsigned lane = 0;
                uint8_t lastEscape = 0;
                unsigned at = carried;
                while (at < kBlockNibbles) {
                    bool escape = ((mask >> at) & 1) != 0;
                    (escape ? entry.escaped : entry.plain)[lane] = static_cast<uint8_t>(at);
                    if (escape) lastEscape = static_cast<uint8_t>(lane + 1);
                    entry.restart[lane] = lastEscape;
                    ++lane;
                    at += escape ? 3 : 1;
                }
                entry.count = static_cast<uint8_t>(lane);
                entry.carry = static_cast<uint8_t>(at - kBlockNibbles);
                entry.nextRow = static_cast<uint16_t>(entry.carry * 256);
                entry.lastLane = static_cast<uint16_t>((lane - 1) * 16);
            }
        return entries;
    }();
    return table.data();
}

// The running sums of each half's eight lanes on their own. Shifts within the 64-bit halves
// run beside the byte shuffles, which all queue for one execution port and bound the loop.
[[gnu::always_inline, gnu::target("ssse3")]] inline __m128i BlockSums(__m128i lanes) {
    lanes = _mm_add_epi8(lanes, _mm_slli_epi64(lanes, 8));
    lanes = _mm_add_epi8(lanes, _mm_slli_epi64(lanes, 16));
    return _mm_add_epi8(lanes, _mm_slli_epi64(lanes, 32));
}

// One block with escapes from its entry: the differences and escaped samples at each nibble, of
// this block from lane `offset` on; writes its samples, hands on the carried row and the last
// sample (in every lane), moves the output on.
[[gnu::always_inline, gnu::target("ssse3")]] inline void
DecodeEscapeBlock(const NibbleBlockEntry& entry, __m128i offset, __m128i difference,
                  __m128i escapedSample, const uint8_t* repeatLanes, unsigned& row, __m128i& last,
                  uint8_t*& out) {
    // Sixteen bytes of each eight-lane row of the entry: the lanes past eight pick whatever the
    // next row holds, and nothing reads them (sums run within each half, and a block writes and
    // restarts from its first eight). A lane of no nibble stays one past the offset added.
    __m128i plain = _mm_shuffle_epi8(
        difference,
        _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entry.plain)), offset));
    __m128i escaped = _mm_shuffle_epi8(
        escapedSample,
        _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entry.escaped)), offset));
    // Running sums of the plain differences over the lanes (escape lanes add 0).
    __m128i sums = BlockSums(plain);
    // Each lane starts from its last escaped sample less the sums up to it (lane e + 1 once
    // shifted), or from the sample before the block (lane 0).
    __m128i starts = _mm_alignr_epi8(_mm_sub_epi8(escaped, sums), last, 15);
    __m128i restart = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entry.restart));
    __m128i values = _mm_add_epi8(_mm_shuffle_epi8(starts, restart), sums);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), values);
    last = _mm_shuffle_epi8(
        values, _mm_load_si128(reinterpret_cast<const __m128i*>(repeatLanes + entry.lastLane)));
    out += entry.count;
    row = entry.nextRow;
}

// The block loop, compiled once for SSSE3 and once for AVX2 processors, whose three-operand
// forms spare the register copies and take the table's lanes straight from memory.
[[gnu::always_inline, gnu::target("ssse3")]] inline NibbleBlocksDone
DecodeBlocks(const uint8_t* codes, size_t codeBytes, uint8_t previous, uint8_t* samples,
             size_t count) {
    if (count < kBlockNibbles || codeBytes < 16) return {};
    const NibbleBlockEntry* table = NibbleBlockTable();
    const __m128i lowNibbles = _mm_set1_epi8(0x0F);
    const __m128i escapeCode = _mm_set1_epi8(static_cast<char>(kEscapeCode));
    const __m128i lastLane = _mm_set1_epi8(15);
    // Lane 7 in the upper eight lanes, nothing in the lower.
    const __m128i firstBlockLast =
        _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, 7, 7, 7, 7, 7, 7, 7, 7);
    // A plain code's difference: bit 3 the sign, bits 0-2 the magnitude.
    const __m128i differences =
        _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 0, -1, -2, -3, -4, -5, -6, -7);
    // Shuffle indices that repeat one lane, by the lane.
    alignas(16) static const auto repeatLane = [] {
        std::array<std::array<uint8_t, 16>, kBlockNibbles> lanes{};
        for (unsigned n = 0; n < kBlockNibbles; ++n)
            lanes[n].fill(static_cast<uint8_t>(n));
        return lanes;
    }();
    const uint8_t* repeatLanes = repeatLane[0].data();
    __m128i last = _mm_set1_epi8(static_cast<char>(previous)); // in every lane
    const uint8_t* block = codes;
    const uint8_t* lastBlock = codes + codeBytes - 16; // a block reads 16 bytes
    uint8_t* out = samples;
    uint8_t* lastOut = samples + count - kBlockNibbles; // a block writes up to 8 samples
    unsigned row = 0;                                   // the carried state's row of the table
    const __m128i secondBlock = _mm_set1_epi8(kBlockNibbles);
    while (block <= lastBlock && out <= lastOut) {
        // The block's nibbles and the next block's, one a lane, high nibble first, and the
        // nibbles of the eight bytes after them.
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
        __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), lowNibbles);
        __m128i low = _mm_and_si128(bytes, lowNibbles);
        __m128i nibbles = _mm_unpacklo_epi8(high, low);
        unsigned escapes =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(nibbles, escapeCode)));
        __m128i difference = _mm_shuffle_epi8(differences, nibbles);
        if (escapes == 0 && row == 0 && out + kBlockNibbles <= lastOut) {
            // Two blocks of plain codes, the usual case of smooth pictures: 16 running sums,
            // each block's own, then the first block's last added to the second's.
            __m128i sums = BlockSums(difference);
            sums = _mm_add_epi8(sums, _mm_shuffle_epi8(sums, firstBlockLast));
            __m128i values = _mm_add_epi8(last, sums);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), values);
            last = _mm_shuffle_epi8(values, lastLane);
            out += 2 * kBlockNibbles;
            block += 8;
            continue;
        }
        // At every nibble the sample the two after it would escape to: the second block's
        // last two lanes take the first nibbles of the bytes after the two blocks.
        __m128i after = _mm_unpackhi_epi8(high, low);
        __m128i escapedSample = _mm_or_si128(_mm_slli_epi16(_mm_alignr_epi8(after, nibbles, 1), 4),
                                             _mm_alignr_epi8(after, nibbles, 2));
        DecodeEscapeBlock(table[row | (escapes & 0xFF)], _mm_setzero_si128(), difference,
                          escapedSample, repeatLanes, row, last, out);
        block += 4;
        // The second block from the same lanes, the entry's lanes moved on by eight.
        if (out <= lastOut) {
            DecodeEscapeBlock(table[row | escapes >> 8], secondBlock, difference, escapedSample,
                              repeatLanes, row, last, out);
            block += 4;
        }
    }
    return {static_cast<size_t>(out - samples),
            kBlockNibbles * static_cast<size_t>(block - codes) / 4 + row / 256};
}

[[gnu::target("ssse3")]] NibbleBlocksDone DecodeBlocksSsse3(const uint8_t* codes, size_t codeBytes,
                                                            uint8_t previous, uint8_t* samples,
                                                            size_t count) {
    return DecodeBlocks(codes, codeBytes, previous, samples, count);
}

[[gnu::target("avx2")]] NibbleBlocksDone DecodeBlocksAvx2(const uint8_t* codes, size_t codeBytes,
                                                          uint8_t previous, uint8_t* samples,
                                                          size_t count) {
    return DecodeBlocks(codes, codeBytes, previous, samples, count);
}

} // namespace

bool NibbleBlocksAvailable() {
    return __builtin_cpu_supports("ssse3") != 0;
}

NibbleBlocksDone DecodeNibbleBlocks(const uint8_t* codes, size_t codeBytes, uint8_t previous,
                                    uint8_t* samples, size_t count) {
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return avx2 ? DecodeBlocksAvx2(codes, codeBytes, previous, samples, count)
                : DecodeBlocksSsse3(codes, codeBytes, previous, samples, count);
}

#else

bool NibbleBlocksAvailable() {
    return false;
}

NibbleBlocksDone DecodeNibbleBlocks(const uint8_t*, size_t, uint8_t, uint8_t*, size_t) {
    return {};
}

#endif
