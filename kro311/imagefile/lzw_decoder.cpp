#include <cstring>

#include "kro311/imagefile/lzw.h"

namespace kro {
namespace {

// Reads codes most significant bit first; the buffer holds bitCount valid bits at its top and,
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

} // namespace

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
    uint32_t oldCode = kLzwClear; // Clear: the next code starts after a Clear
    size_t oldPosition = 0;
    size_t oldLength = 0;
    bool first = true;
    uint32_t code;
    bool dry = false;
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
            oldCode = kLzwClear;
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
        if (oldCode == kLzwClear) {
            if (code > 255 || position >= stripBytes) break;
            out[position] = uint8_t(code);
            oldCode = code;
            oldPosition = position;
            oldLength = 1;
            ++position;
            continue;
        }
        size_t stringLength;
        if (code < 256) {
            if (position >= stripBytes) break;
            out[position] = uint8_t(code);
            stringLength = 1;
        } else if (code < nextEntry) {
            size_t from = decoder.offset[code];
            stringLength = decoder.length[code];
            if (stringLength > stripBytes - position) break;
            if (stringLength <= 16 && stripBytes - position >= 16 && stripBytes - from >= 16) {
                // Whole 16-byte moves: what lies past the string is written over later or
                // cleared at the end.
                uint64_t low, high;
                std::memcpy(&low, out + from, 8);
                std::memcpy(&high, out + from + 8, 8);
                std::memcpy(out + position, &low, 8);
                std::memcpy(out + position + 8, &high, 8);
            } else {
                std::memcpy(out + position, out + from, stringLength);
            }
        } else if (code == nextEntry) {
            // The old string and its own first byte: it overlaps its source by that byte.
            stringLength = oldLength + 1;
            if (stringLength > stripBytes - position) break;
            std::memcpy(out + position, out + oldPosition, oldLength);
            out[position + oldLength] = out[oldPosition];
        } else {
            break;
        }
        if (nextEntry >= kLzwTableSize) break;
        decoder.offset[nextEntry] = uint32_t(oldPosition);
        decoder.length[nextEntry] = uint32_t(oldLength + 1);
        ++nextEntry;
        oldCode = code;
        oldPosition = position;
        oldLength = stringLength;
        position += stringLength;
    }
    // Codes that run out with the strip full lack only their EndOfInformation.
    if (dry && position == stripBytes) status = 0;
    if (position < stripBytes) std::memset(out + position, 0, stripBytes - position);
    return status;
}

} // namespace kro
