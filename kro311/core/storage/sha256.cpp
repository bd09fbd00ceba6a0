// SHA-256 over byte runs of any length: whole blocks straight from the caller's bytes, the rest
// kept until a block is full; the blocks by the portable rounds or by the processor's SHA
// instructions.
#include "kro311/core/storage/sha256.h"

#include <cpuid.h>
#include <immintrin.h>

#include <cstring>

#include "kro311/core/runtime/byte_order.h"

namespace kro {

namespace {

// Folds input into eight 32-bit state words, 64 bytes at a time, and reads those words out as a
// 32-byte digest. Update keeps fewer than 64 bytes pending between calls, and Finish sends its
// padding through Update too, so Sha256Blocks is the single way into the state. Both block
// functions take and leave the state in plain a to h order, so the form can be chosen on each
// call. The round constants are 16-byte aligned because the processor form fetches them four at a
// time with aligned loads.
alignas(16) constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie in 1 to 31, since a shift by 32 is undefined for n = 0; the callers pass 2 to 25.
constexpr uint32_t Rotate(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

void PortableBlock(uint32_t state[8], const uint8_t* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = LoadBig32(block + 4 * i);
    // Each later word depends on the words 2, 7, 15 and 16 places before it, so the loop must run
    // upwards from 16.
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = Rotate(w[i - 15], 7) ^ Rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = Rotate(w[i - 2], 17) ^ Rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    // Each round computes only two new values, the new a and the new e; the other six move down
    // one place. The assignments run from h up to a so that each old value is copied before it is
    // overwritten.
    for (int i = 0; i < 64; ++i) {
        const uint32_t s1 = Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25);
        const uint32_t choose = (e & f) ^ (~e & g);
        const uint32_t t1 = h + s1 + choose + kRound[i] + w[i];
        const uint32_t s0 = Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22);
        const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t t2 = s0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The working values are added to the incoming state rather than replacing it, which chains
    // each block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

// Allows the SHA and SSE4.1 instructions in one function without building the whole file for them.
// Such a function may run only after the processor check has passed.
#define KRO_SHA_NI __attribute__((target("sha,sse4.1")))

// The instructions keep the state as two words of four: ABEF and CDGH (A in the top lane).
KRO_SHA_NI void ProcessorBlocks(uint32_t state[8], const uint8_t* blocks, size_t count) {
    // Reverses the bytes within each 32-bit lane (3, 2, 1, 0, then 7, 6, 5, 4), giving the same
    // big-endian words as LoadBig32.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    // The local names list lanes from the lowest up: badc has b in lane 0. Taking the upper half
    // of hgfe and the lower half of badc gives f, e, b, a from the bottom, which is ABEF read from
    // the top.
    const __m128i badc = _mm_shuffle_epi32(abcd, 0xB1);
    const __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1B);
    __m128i abef = _mm_alignr_epi8(badc, hgfe, 8);
    __m128i cdgh = _mm_blend_epi16(hgfe, badc, 0xF0);
    for (size_t b = 0; b < count; ++b, blocks += 64) {
        const __m128i savedAbef = abef;
        const __m128i savedCdgh = cdgh;
        // Four message words of the schedule, rolling: m[g % 4] holds words 4g .. 4g + 3.
        __m128i m[4];
        for (int g = 0; g < 16; ++g) {
            __m128i& words = m[g % 4];
            if (g < 4) {
                words = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * g)), byteSwap);
            } else {
                // For g = 4 the new words are 16 to 19: the slot still holds words 0 to 3,
                // sevenBack is words 9 to 12, and the last operand holds words 12 to 15. The slot
                // is overwritten in place, so its old words must be used first.
                const __m128i sevenBack = _mm_alignr_epi8(m[(g + 3) % 4], m[(g + 2) % 4], 4);
                words = _mm_sha256msg1_epu32(words, m[(g + 1) % 4]);
                words = _mm_sha256msg2_epu32(_mm_add_epi32(words, sevenBack), m[(g + 3) % 4]);
            }
            __m128i input = _mm_add_epi32(
                words, _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * g)));
            // One instruction does two rounds and returns the new ABEF, while the old ABEF becomes
            // the new CDGH. The variables therefore swap roles after the first call and are back
            // in place after the second. The shuffle between them brings down the upper two
            // inputs, as only the low two lanes are read.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, input);
            input = _mm_shuffle_epi32(input, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, input);
        }
        abef = _mm_add_epi32(abef, savedAbef);
        cdgh = _mm_add_epi32(cdgh, savedCdgh);
    }
    // Undoes the lane order set up before the loop, so the state in memory is a to h again.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#undef KRO_SHA_NI

bool ProcessorHasShaInstructions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return false;
    // Taken before the next query overwrites c. SSSE3 is checked as well because the byte shuffle
    // and the align instruction belong to it.
    const bool sse41 = (c & bit_SSE4_1) != 0 && (c & bit_SSSE3) != 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return false;
    return sse41 && (b & bit_SHA) != 0;
}

} // namespace

bool Sha256ProcessorFormAvailable() {
    // The processor is queried once, on the first call; later calls reuse the answer.
    static const bool available = ProcessorHasShaInstructions();
    return available;
}

void Sha256Blocks(Sha256Form form, uint32_t state[8], const uint8_t* blocks, size_t count) {
    if (form == Sha256Form::kProcessor && Sha256ProcessorFormAvailable()) {
        ProcessorBlocks(state, blocks, count);
        return;
    }
    for (size_t b = 0; b < count; ++b)
        PortableBlock(state, blocks + 64 * b);
}

Sha256::Sha256(Sha256Form form)
    : form_(form), state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::Update(std::span<const uint8_t> bytes) {
    totalBytes_ += bytes.size();
    size_t at = 0;
    // With 60 bytes pending and 200 given, 4 complete the pending block, 192 go through as three
    // whole blocks and 4 are kept.
    if (pendingSize_ > 0) {
        const size_t take = std::min(bytes.size(), pending_.size() - pendingSize_);
        std::memcpy(pending_.data() + pendingSize_, bytes.data(), take);
        pendingSize_ += take;
        at = take;
        // A block that is still short must stop here, because the code below resets pendingSize_
        // and would drop the bytes gathered so far.
        if (pendingSize_ < pending_.size()) return;
        Sha256Blocks(form_, state_.data(), pending_.data(), 1);
        pendingSize_ = 0;
    }
    const size_t whole = (bytes.size() - at) / 64;
    Sha256Blocks(form_, state_.data(), bytes.data() + at, whole);
    at += 64 * whole;
    std::memcpy(pending_.data(), bytes.data() + at, bytes.size() - at);
    pendingSize_ = bytes.size() - at;
}

Sha256Digest Sha256::Finish() {
    // Read before the padding goes through Update, which adds to totalBytes_ as well.
    const uint64_t bits = totalBytes_ * 8;
    uint8_t tail[72] = {0x80};
    // The 0x80 byte, zeros and 8 length bytes must end on a block boundary. With 10 bytes pending,
    // padding is 46 and 10 + 46 + 8 = 64; with 60 it is 60, filling two blocks. The longest case,
    // 56 pending, needs 64 + 8 = 72 bytes, the size of tail.
    const size_t padding = (pendingSize_ < 56 ? 56 : 120) - pendingSize_;
    for (int i = 0; i < 8; ++i)
        tail[padding + size_t(i)] = uint8_t(bits >> (56 - 8 * i));
    Update(std::span<const uint8_t>(tail, padding + 8));
    Sha256Digest digest{};
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            digest[size_t(4 * i + j)] = uint8_t(state_[size_t(i)] >> (24 - 8 * j));
    return digest;
}

} // namespace kro
