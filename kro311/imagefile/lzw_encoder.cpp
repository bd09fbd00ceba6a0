// The encoder finds a string's child by a hashed table of (string code, byte) pairs in place of
// the binary tree of children; both give each byte the same code, the test keeps the tree form.
#include <cstring>

#include "kro311/imagefile/lzw.h"

namespace kro {
namespace {

constexpr uint32_t kHashBits = 13;
constexpr uint32_t kHashSize = 1u << kHashBits;
constexpr uint32_t kLastEntry = 4094; // the table is reset when the next entry reaches it
constexpr size_t kCodeSlack = 8;

// Packs codes most significant bit first into a bounded buffer.
class CodeWriter {
  public:
    CodeWriter(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}

    void Put(uint32_t code) {
        bits_ = (bits_ << width_) | code;
        count_ += width_;
        while (count_ >= 8) {
            count_ -= 8;
            if (position_ < capacity_) out_[position_] = uint8_t(bits_ >> count_);
            ++position_;
        }
        if (code == kLzwClear) {
            width_ = 9;
            counter_ = kLzwFirstEntry;
            return;
        }
        ++counter_;
        if (counter_ == 512 || counter_ == 1024 || counter_ == 2048) ++width_;
        if (counter_ == 4096) failed_ = true;
    }

    // Writes the partial byte; answers the length, or -1 when the codes did not fit.
    int64_t Finish() {
        if (count_ > 0) {
            if (position_ < capacity_) out_[position_] = uint8_t(bits_ << (8 - count_));
            ++position_;
            count_ = 0;
        }
        if (failed_ || position_ > capacity_ || position_ + (position_ & 1) >= 65536) return -1;
        return int64_t(position_);
    }

  private:
    uint8_t* out_;
    size_t capacity_;
    size_t position_ = 0;
    uint64_t bits_ = 0;
    uint32_t count_ = 0;
    uint32_t width_ = 9;
    uint32_t counter_ = kLzwFirstEntry;
    bool failed_ = false;
};

inline uint32_t HashOf(uint32_t key) {
    return (key * 2654435761u) >> (32 - kHashBits);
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
    // The worst case leaves out the Clear and EndOfInformation of a strip and its last partial
    // byte; a few bytes more hold them.
    output_.assign(size_t(capacity) + kCodeSlack, 0);
    table_.assign(kHashSize, 0);
    return 0;
}

int32_t LzwEncoder::EncodeStrip(const uint8_t* data, size_t byteCount, size_t* encodedLength) {
    *encodedLength = 0;
    if (byteCount > stripBytes_ || table_.empty()) return 3;
    CodeWriter writer(output_.data(), output_.size());
    uint64_t* table = table_.data();
    // Entries of an older table carry an older generation: a reset costs no clearing.
    auto reset = [&] {
        if (++generation_ == 0) {
            std::memset(table, 0, kHashSize * sizeof(uint64_t));
            generation_ = 1;
        }
    };
    reset();
    writer.Put(kLzwClear);
    uint32_t nextEntry = kLzwFirstEntry;
    size_t i = 0;
    while (i < byteCount) {
        uint32_t current = data[i++];
        for (;;) {
            if (i == byteCount) {
                writer.Put(current);
                break;
            }
            uint32_t b = data[i];
            uint32_t key = (current << 8) | b;
            uint64_t wanted = uint64_t(generation_) << 32 | uint64_t(key) << 12;
            uint32_t slot = HashOf(key);
            uint64_t entry;
            while (((entry = table[slot]) >> 32) == generation_ &&
                   (entry & ~uint64_t(0xFFF)) != wanted) {
                slot = (slot + 1) & (kHashSize - 1);
            }
            if ((entry >> 32) == generation_) {
                current = uint32_t(entry & 0xFFF);
                ++i;
                continue;
            }
            table[slot] = wanted | nextEntry;
            ++nextEntry;
            writer.Put(current);
            ++i;
            if (nextEntry == kLastEntry) {
                writer.Put(b);
                reset();
                writer.Put(kLzwClear);
                nextEntry = kLzwFirstEntry;
                break;
            }
            current = b;
        }
    }
    writer.Put(kLzwEndOfInformation);
    int64_t length = writer.Finish();
    if (length < 0) return 3;
    *encodedLength = size_t(length);
    return 0;
}

} // namespace kro
