// The encoder finds a string's child in a hashed table of (string code, byte) pairs in place of
// the binary tree of children; both give each byte the same code, the test keeps the tree form.
// Each slot carries the number of the table cycle that filled it, so a Clear starts a new cycle
// instead of wiping the table: on noisy data the table fills every few thousand bytes.
#include <cstring>

#include "kro311/imagefile/codecs/lzw.h"

namespace kro {
namespace {

// Noisy data makes a string for almost every byte and probes a full table of 3836 strings often:
// a sparse table saves collisions. Repetitive data mostly follows strings' last children and
// probes rarely: a denser table stays in the nearer cache.
constexpr uint32_t kHashBits = 16;
constexpr uint32_t kDenseHashBits = 14;
constexpr uint32_t kHashSize = 1u << kHashBits;
constexpr uint32_t kLastEntry = 4094; // the table is reset when the next entry reaches it
// The worst case leaves out the Clear and EndOfInformation of a strip and its last partial byte;
// a few bytes more hold them.
constexpr size_t kCodeSlack = 8;
// Room past the last byte the writer may keep: the guard before each new string leaves 20 bytes
// for that step's stores and those of the end, of which the worst case's slack gives 8.
constexpr size_t kStoreSlack = 12;

template <uint32_t kBits> inline uint32_t HashOf(uint32_t key) {
    return (key * 2654435761u) >> (32 - kBits);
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
    // An encoder made before keeps its table: the next strip's cycle number frees every slot,
    // so a strip of a few bytes does not pay for wiping half a megabyte.
    if (table_.size() != kHashSize) {
        table_.assign(kHashSize, 0);
        cycle_ = 0;
    }
    return 0;
}

int32_t LzwEncoder::EncodeStrip(const uint8_t* data, size_t byteCount, size_t* encodedLength) {
    *encodedLength = 0;
    if (byteCount > stripBytes_ || table_.empty()) return 3;
    return followLast_ ? Encode<true>(data, byteCount, encodedLength)
                       : Encode<false>(data, byteCount, encodedLength);
}

template <bool kRepetitive>
int32_t LzwEncoder::Encode(const uint8_t* data, size_t byteCount, size_t* encodedLength) {
    uint64_t* const table = table_.data();
    // A slot is cycle << 32 | (string code << 8 | byte) << 12 | the code of the string it makes;
    // slots of other cycles are free. Cycle 0 marks the slots of a new table; the 16-bit number
    // wraps after some thirty thousand noisy strips, when the table is wiped once.
    uint64_t cycle = 0;
    auto newCycle = [&] {
        if (++cycle_ == 0) {
            std::fill(table_.begin(), table_.end(), 0);
            cycle_ = 1;
        }
        cycle = cycle_;
    };
    // The child each string took last, as byte << 16 | code: on data whose strings repeat most
    // go on as they did. On noisy data the shortcut rarely holds and its test, hard to predict,
    // costs more than it saves: it is followed while the last strip averaged two bytes a code.
    uint32_t last[kLzwTableSize];
    std::memset(last, 0xFF, 256 * sizeof(uint32_t));
    newCycle();
    // The code writer: `count` bits waiting in the low end of `bits`. Where most bytes make a
    // code, each code stores the waiting bits as a big-endian word and keeps the partial byte,
    // without a branch; elsewhere a 32-bit word is stored once it is complete.
    uint8_t* const start = output_.data();
    uint8_t* out = start;
    uint8_t* const lastStore = start + output_.size() - 8;
    uint64_t bits = 0;
    uint32_t count = 0;
    auto put = [&](uint32_t code, uint32_t width) {
        bits = (bits << width) | code;
        count += width;
        if constexpr (kRepetitive) {
            if (count >= 32) {
                count -= 32;
                uint32_t word = __builtin_bswap32(uint32_t(bits >> count));
                std::memcpy(out, &word, 4);
                out += 4;
            }
        } else {
            uint64_t word = __builtin_bswap64(bits << (64 - count));
            std::memcpy(out, &word, 8);
            out += count >> 3;
            count &= 7;
        }
    };
    put(kLzwClear, 9);
    // The writer's counter equals the next entry while a string is open.
    uint32_t nextEntry = kLzwFirstEntry;
    size_t codes = 0; // made before the last Clear
    size_t i = 0;
    while (i < byteCount) {
        uint32_t current = data[i++];
        for (;;) {
            if (i == byteCount) {
                put(current, WidthOf(nextEntry++));
                break;
            }
            uint32_t b = data[i++];
            if (kRepetitive && (last[current] >> 16) == b) {
                current = last[current] & 0xFFF;
                continue;
            }
            uint32_t key = (current << 8) | b;
            uint64_t wanted = cycle << 20 | key;
            constexpr uint32_t kBits = kRepetitive ? kDenseHashBits : kHashBits;
            uint32_t slot = HashOf<kBits>(key);
            uint64_t entry;
            while ((entry = table[slot]) >> 32 == cycle && (entry >> 12) != wanted)
                slot = (slot + 1) & ((1u << kBits) - 1);
            if (entry >> 32 == cycle) {
                if constexpr (kRepetitive) {
                    last[current] = b << 16 | (uint32_t(entry) & 0xFFF);
                }
                current = uint32_t(entry) & 0xFFF;
                continue;
            }
            // A code moves the writer at most four bytes, and this step writes at most three;
            // the worst case sizes the buffer, this guards it.
            if (out > lastStore - 12) return 3;
            table[slot] = (wanted << 12) | nextEntry;
            if constexpr (kRepetitive) {
                last[current] = b << 16 | nextEntry;
                last[nextEntry] = 0xFFFFFFFF;
            }
            put(current, WidthOf(nextEntry));
            ++nextEntry;
            current = b;
            if (nextEntry == kLastEntry) {
                put(b, WidthOf(nextEntry));
                put(kLzwClear, WidthOf(nextEntry + 1));
                newCycle();
                std::memset(last, 0xFF, 256 * sizeof(uint32_t));
                codes += nextEntry - kLzwFirstEntry;
                nextEntry = kLzwFirstEntry;
                break;
            }
        }
    }
    put(kLzwEndOfInformation, WidthOf(nextEntry));
    codes += nextEntry - kLzwFirstEntry;
    followLast_ = byteCount >= 2 * codes;
    // The last bits, most significant first.
    size_t length = size_t(out - start) + (count + 7) / 8;
    if (length > capacity_ || length + (length & 1) >= 65536) return 3;
    for (; count >= 8; count -= 8)
        *out++ = uint8_t(bits >> (count - 8));
    if (count > 0) *out = uint8_t(bits << (8 - count));
    *encodedLength = length;
    return 0;
}

} // namespace kro
