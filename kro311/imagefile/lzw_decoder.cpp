#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kro311/imagefile/lzw.h"

namespace kro {
namespace {

// Reads codes most significant bit first; the buffer holds `count_` valid bits at its top and,
// below them, copies of the stream's following bits.
class CodeReader {
  public:
    CodeReader(const uint8_t* data, size_t length) : in_(data), end_(data + length) {}

    // False when the data ends before a whole code.
    bool Next(uint32_t width, uint32_t* code) {
        if (count_ < width) {
            Refill();
            if (count_ < width) return false;
        }
        *code = uint32_t(bits_ >> (64 - width));
        bits_ <<= width;
        count_ -= width;
        return true;
    }

  private:
    void Refill() {
        if (end_ - in_ >= 8) {
            uint64_t word;
            std::memcpy(&word, in_, 8);
            word = __builtin_bswap64(word);
            bits_ |= word >> count_;
            uint32_t taken = (63 - count_) >> 3;
            in_ += taken;
            count_ += taken * 8;
            return;
        }
        while (count_ <= 56 && in_ < end_) {
            bits_ |= uint64_t(*in_++) << (56 - count_);
            count_ += 8;
        }
    }

    const uint8_t* in_;
    const uint8_t* end_;
    uint64_t bits_ = 0;
    uint32_t count_ = 0;
};

constexpr uint32_t kHeadBytes = 16;

#if defined(__SSE2__)
inline void StoreHead(uint64_t* head, uint64_t low, uint64_t high) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(head), _mm_set_epi64x(int64_t(high), int64_t(low)));
}
inline void MoveHead(uint8_t* to, const uint64_t* head) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(head)));
}
#else
inline void StoreHead(uint64_t* head, uint64_t low, uint64_t high) {
    head[0] = low;
    head[1] = high;
}
inline void MoveHead(uint8_t* to, const uint64_t* head) {
    std::memcpy(to, head, kHeadBytes);
}
#endif

// Writes an entry's string at `to` with `room` bytes left (at least its length). With room for
// the whole head the 16 bytes go at once; bytes past the string are overwritten or cleared later.
inline void WriteString(uint8_t* out, size_t to, size_t room, const LzwEntry& entry) {
    uint32_t length = entry.length;
    if (room >= kHeadBytes) {
        MoveHead(out + to, entry.head);
    } else {
        std::memcpy(out + to, entry.head, length < kHeadBytes ? length : kHeadBytes);
    }
    if (length > kHeadBytes)
        std::memcpy(out + to + kHeadBytes, out + entry.offset + kHeadBytes, length - kHeadBytes);
}

// The string of `old` followed by `byte`. The head is stored whole: a 16-byte load of a head
// stored as two words waits until both stores have left the store buffer.
inline void ExtendEntry(LzwEntry& entry, const LzwEntry& old, uint8_t byte) {
    uint64_t low = old.head[0];
    uint64_t high = old.head[1];
    uint32_t at = old.length;
    if (at < 8) {
        low |= uint64_t(byte) << (8 * at);
    } else if (at < kHeadBytes) {
        high |= uint64_t(byte) << (8 * (at - 8));
    }
    StoreHead(entry.head, low, high);
    entry.length = at + 1;
}

} // namespace

LzwDecoder::LzwDecoder() {
    for (uint32_t i = 0; i < kLzwTableSize; ++i) {
        entries[i] = LzwEntry{{i < 256 ? i : 0, 0}, 0, i < 256 ? 1u : 0u};
    }
}

std::unique_ptr<LzwDecoder> CreateLzwDecoder() {
    return std::make_unique<LzwDecoder>();
}

int32_t DecodeLzwStrip(const uint8_t* data, size_t length, LzwDecoder& decoder,
                       uint8_t* destination, size_t stripBytes) {
    CodeReader reader(data, length);
    uint8_t* const out = destination;
    size_t position = 0;
    int32_t status = 3;
    // The width schedule of the code stream: every code but Clear moves the counter on.
    uint32_t width = 9;
    uint32_t counter = kLzwFirstEntry;
    uint32_t limit = 512;
    // The table as decoding fills it.
    uint32_t nextEntry = kLzwFirstEntry;
    bool afterClear = true;
    uint32_t oldCode = 0;
    size_t oldPosition = 0;
    bool first = true;
    bool dry = false;
    uint32_t code;
    LzwEntry* table = decoder.entries;
    if (stripBytes > UINT32_MAX) return 3;
    for (;;) {
        if (!reader.Next(width, &code)) {
            dry = true;
            break;
        }
        if (code == kLzwClear) {
            width = 9;
            counter = kLzwFirstEntry;
            limit = 512;
            nextEntry = kLzwFirstEntry;
            afterClear = true;
            first = false;
            continue;
        }
        if (first) break; // the strip must start with Clear
        if (code == kLzwEndOfInformation) {
            status = 0;
            break;
        }
        if (++counter == limit) {
            if (width == 12) break;
            ++width;
            limit *= 2;
        }
        if (afterClear) {
            if (code > 255) break;
        } else {
            // The new entry is the old string and the first byte of this code's string, which
            // for the entry about to be made (KwKwK) is the old string's own first byte.
            if (code > nextEntry || nextEntry >= kLzwTableSize) break;
            const LzwEntry& old = table[oldCode];
            auto byte = uint8_t((code == nextEntry ? old : table[code]).head[0]);
            LzwEntry& entry = table[nextEntry];
            ExtendEntry(entry, old, byte);
            entry.offset = uint32_t(oldPosition);
            ++nextEntry;
        }
        const LzwEntry& string = table[code];
        size_t room = stripBytes - position;
        if (string.length > room) break;
        WriteString(out, position, room, string);
        afterClear = false;
        oldCode = code;
        oldPosition = position;
        position += string.length;
    }
    // Codes that run out with the strip full lack only their EndOfInformation.
    if (dry && position == stripBytes) status = 0;
    if (position < stripBytes) std::memset(out + position, 0, stripBytes - position);
    return status;
}

} // namespace kro
