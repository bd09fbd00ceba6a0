// The encoder finds a string's child by the child it took last, else by a hashed table of
// (string code, byte) pairs, in place of the binary tree of children; all give each byte the
// same code, the test keeps the tree form.
#include <cstring>

#include "kro311/imagefile/lzw.h"

namespace kro {
namespace {

constexpr uint32_t kHashBits = 15;
constexpr uint32_t kHashSize = 1u << kHashBits;
constexpr uint32_t kFree = 0xFFFFFFFF; // the key of no string (code 4095 is never made)
constexpr uint32_t kLastEntry = 4094;  // the table is reset when the next entry reaches it
// The worst case leaves out the Clear and EndOfInformation of a strip and its last partial byte;
// a few bytes more hold them.
constexpr size_t kCodeSlack = 8;
// Room for the writer's whole-word stores past the last byte it may keep.
constexpr size_t kStoreSlack = 8;

inline uint32_t HashOf(uint32_t key) {
    return (key * 2654435761u) >> (32 - kHashBits);
}

// The code width for a counter value (258..4095): its bit length.
inline uint32_t WidthOf(uint32_t counter) {
    return 32 - uint32_t(__builtin_clz(counter));
}

} // namespace

int64_t LzwWorstCaseSize(size_t n) {
    // Per table cycle at most 254 bytes as 9-bit codes, 512 as 10-bit, 1024 as 11-bit and 2048
    // as 12-bit codes, and one 12-bit code.
    constexpr size_t kShare[4] = {254, 512, 1024, 2048};
    constexpr size_t kCycle = 254 + 512 + 1024 + 2048;
    if (n > 1000000) return -1;
    size_t cycles = n / kCycle;
    size_t rest = n % kCycle;
    size_t codes[4];
    for (int i = 0; i < 4; ++i) {
        size_t part = rest < kShare[i] ? rest : kShare[i];
        codes[i] = cycles * kShare[i] + part;
        rest -= part;
    }
    codes[3] += cycles;
    size_t size = (9 * codes[0] + 10 * codes[1] + 11 * codes[2] + 12 * codes[3] + 19) / 8;
    return size > 65535 ? -1 : int64_t(size);
}

int32_t LzwEncoder::Create(size_t stripBytes) {
    int64_t capacity = LzwWorstCaseSize(stripBytes);
    if (capacity < 0) return 3;
    stripBytes_ = stripBytes;
    capacity_ = size_t(capacity) + kCodeSlack;
    output_.assign(capacity_ + kStoreSlack, 0);
    table_.assign(kHashSize, kFree);
    return 0;
}

int32_t LzwEncoder::EncodeStrip(const uint8_t* data, size_t byteCount, size_t* encodedLength) {
    *encodedLength = 0;
    if (byteCount > stripBytes_ || table_.empty()) return 3;
    uint32_t* const table = table_.data();
    // The code writer: `count` bits waiting in the low end of `bits`, flushed a big-endian word
    // at a time while the buffer has room.
    uint8_t* const start = output_.data();
    uint8_t* out = start;
    uint8_t* const lastWord = start + output_.size() - 4;
    uint64_t bits = 0;
    uint32_t count = 0;
    bool full = false;
    auto put = [&](uint32_t code, uint32_t width) {
        bits = (bits << width) | code;
        count += width;
        if (count >= 32) {
            count -= 32;
            if (out > lastWord) {
                full = true;
            } else {
                uint32_t word = __builtin_bswap32(uint32_t(bits >> count));
                std::memcpy(out, &word, 4);
                out += 4;
            }
        }
    };
    // The child each string took last, as byte << 16 | code: most strings go on as they did.
    uint32_t last[kLzwTableSize];
    auto clearTable = [&] {
        std::memset(table, 0xFF, kHashSize * sizeof(uint32_t));
        std::memset(last, 0xFF, 256 * sizeof(uint32_t));
    };
    clearTable();
    put(kLzwClear, 9);
    // The writer's counter equals the next entry while a string is open.
    uint32_t nextEntry = kLzwFirstEntry;
    size_t i = 0;
    while (i < byteCount) {
        uint32_t current = data[i++];
        for (;;) {
            if (i == byteCount) {
                put(current, WidthOf(nextEntry++));
                break;
            }
            uint32_t b = data[i++];
            if ((last[current] >> 16) == b) {
                current = last[current] & 0xFFF;
                continue;
            }
            uint32_t key = (current << 8) | b;
            uint32_t slot = HashOf(key);
            uint32_t entry;
            while ((entry = table[slot]) != kFree && (entry >> 12) != key)
                slot = (slot + 1) & (kHashSize - 1);
            if (entry != kFree) {
                last[current] = b << 16 | (entry & 0xFFF);
                current = entry & 0xFFF;
                continue;
            }
            table[slot] = (key << 12) | nextEntry;
            last[current] = b << 16 | nextEntry;
            last[nextEntry] = kFree;
            put(current, WidthOf(nextEntry));
            ++nextEntry;
            current = b;
            if (nextEntry == kLastEntry) {
                put(b, WidthOf(nextEntry));
                put(kLzwClear, WidthOf(nextEntry + 1));
                clearTable();
                nextEntry = kLzwFirstEntry;
                break;
            }
        }
    }
    put(kLzwEndOfInformation, WidthOf(nextEntry));
    // The last bits, most significant first.
    size_t length = size_t(out - start) + (count + 7) / 8;
    if (full || length > capacity_ || length + (length & 1) >= 65536) return 3;
    for (; count >= 8; count -= 8)
        *out++ = uint8_t(bits >> (count - 8));
    if (count > 0) *out = uint8_t(bits << (8 - count));
    *encodedLength = length;
    return 0;
}

} // namespace kro
