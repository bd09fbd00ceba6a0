// Strings are written forward: a short one is the head of its table entry stored whole, a longer
// one the head and then a copy of where the string was written before. A fast loop, one per code
// width, takes codes while the data and the strip leave room for its wide loads and stores; the
// careful loop takes everything else one code at a time with exact bounds. Both leave the same
// bytes and status.
#include <algorithm>
#include <bit>
#include <cstring>

#include "kro311/imagefile/codecs/lzw.h"

namespace kro {
namespace {

static_assert(std::endian::native == std::endian::little, "table heads are stored little-endian");

constexpr uint32_t kLzwHeadBytes = 6;
constexpr uint32_t kLengthShift = 8 * kLzwHeadBytes;
constexpr uint64_t kLengthOne = uint64_t(1) << kLengthShift;
// The fast loop's long copies run in blocks of this size past the string's end.
constexpr size_t kCopyBlock = 16;

inline uint32_t LengthOf(uint64_t head) {
    return uint32_t(head >> kLengthShift);
}

// What a byte is multiplied by to land after a string of the given length in its head.
inline uint64_t PlaceOf(uint32_t length) {
    return length < kLzwHeadBytes ? uint64_t(1) << (8 * length) : 0;
}

// The entry of the string `old` followed by byte.
inline uint64_t Extend(uint64_t old, uint32_t byte) {
    return (old + kLengthOne) | uint64_t(byte) * PlaceOf(LengthOf(old));
}

inline uint64_t LoadBigEndian64(const uint8_t* p) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    return __builtin_bswap64(word);
}

inline void Store8(uint8_t* p, uint64_t value) {
    std::memcpy(p, &value, 8);
}

inline void CopyBlock(uint8_t* to, const uint8_t* from) {
    uint8_t block[kCopyBlock];
    std::memcpy(block, from, kCopyBlock);
    std::memcpy(to, block, kCopyBlock);
}

// The decoding of one strip as both loops leave it.
struct Decoding {
    const uint8_t* data;
    size_t length;
    // The code reader: `count` valid bits at the top of `bits`, copies of the stream's
    // following bits below them.
    const uint8_t* in;
    uint64_t bits;
    uint32_t count;
    uint8_t* out;
    size_t stripBytes;
    size_t position;
    // The width schedule: every code but Clear moves a counter on from 258; the width grows
    // when it reaches the limit. Past the first code after a Clear the counter is nextEntry + 1.
    uint32_t width;
    uint32_t limit;
    uint32_t nextEntry;
    // The string written last, and where.
    uint64_t old;
    size_t oldPosition;
};

// Codes the fast loop may take from here: the width stays, every refill finds 8 bytes of data
// and every string of up to kLzwHeadBytes bytes finds 8 bytes of strip.
template <uint32_t kWidth> size_t FastBudget(const Decoding& d) {
    if (d.nextEntry + 2 >= d.limit) return 0;
    size_t codes = d.limit - 2 - d.nextEntry;
    // A refill at bit p of the data loads from byte (p + 63) / 8 at most.
    size_t bitsRead = size_t(d.in - d.data) * 8 - d.count;
    if (d.length < 16 || bitsRead > d.length * 8 - 127) return 0;
    codes = std::min(codes, (d.length * 8 - 127 - bitsRead) / kWidth + 1);
    if (d.stripBytes < 8 || d.position > d.stripBytes - 8) return 0;
    return std::min(codes, (d.stripBytes - 8 - d.position) / kLzwHeadBytes + 1);
}

// Codes a refill covers: 56 bits hold four of 12.
constexpr size_t kGroup = 4;
// Room a long string leaves behind it: its copy's last block and the rest of its group.
constexpr size_t kLongMargin = kCopyBlock + (kGroup - 1) * kLzwHeadBytes + 8;

// An entry's offset is the low 32 bits of the address where its string was written: the fast
// loop finds a string from its own place without the strip's start, and strips stay below 4 GB.
inline uint32_t Stamp(const uint8_t* p) {
    return uint32_t(reinterpret_cast<uintptr_t>(p));
}
inline const uint8_t* Unstamp(const uint8_t* at, uint32_t stamp) {
    return at - uint32_t(Stamp(at) - stamp);
}

// Takes codes, refilling once per kGroup, until its budget ends or a code needs the careful
// loop; answers true with that code, already read, in *code.
template <uint32_t kWidth>
__attribute__((noinline)) bool FastCodes(Decoding& d, LzwDecoder& table, uint32_t* code) {
    size_t budget = FastBudget<kWidth>(d);
    budget -= budget % kGroup;
    if (budget == 0) return false;
    const uint8_t* in = d.in;
    uint64_t bits = d.bits;
    uint32_t count = d.count;
    uint8_t* at = d.out + d.position;
    uint8_t* const stripEnd = d.out + d.stripBytes;
    // Every code makes one entry: the budget is where the entries stop.
    uint64_t nextEntry = d.nextEntry;
    uint64_t stopEntry = nextEntry + budget;
    // The entry the next string makes, less the byte it appends, and the factor that places
    // that byte. The next entry's slot already holds the old string and its own first byte, what
    // a KwKwK code (one equal to the next entry) stands for.
    uint64_t base = d.old + kLengthOne;
    uint64_t place = PlaceOf(LengthOf(d.old));
    table.heads[nextEntry] = base | (d.old & 0xFF) * place;
    table.offsets[nextEntry] = Stamp(d.out + d.oldPosition);
    bool pending = false;
    do {
        if ((stopEntry - nextEntry) % kGroup == 0) {
            bits |= LoadBigEndian64(in) >> count;
            in += (63 - count) >> 3;
            count |= 56;
        }
        uint64_t c = bits >> (64 - kWidth);
        bits <<= kWidth;
        count -= kWidth;
        if (c > nextEntry) {
            *code = uint32_t(c);
            pending = true;
            break;
        }
        uint64_t head = table.heads[c];
        uint64_t stringLength = head >> kLengthShift;
        uint64_t first = head & 0xFF;
        if (stringLength - 1 >= kLzwHeadBytes) [[unlikely]] {
            // Clear, EndOfInformation, or a string longer than its head.
            size_t room = size_t(stripEnd - at);
            if (stringLength == 0 || stringLength + kLongMargin > room) {
                *code = uint32_t(c);
                pending = true;
                break;
            }
            table.heads[nextEntry] = base | first * place;
            ++nextEntry;
            Store8(at, head);
            // The bytes of the string read here are all written already: an earlier copy ends
            // before this position, a KwKwK copy at its first byte, which the head holds. The
            // blocks past the string's end only write bytes that later strings or the final
            // clearing replace.
            const uint8_t* source = Unstamp(at, table.offsets[c]) + kLzwHeadBytes;
            uint8_t* to = at + kLzwHeadBytes;
            for (uint64_t k = kLzwHeadBytes; k < stringLength; k += kCopyBlock) {
                CopyBlock(to, source);
                to += kCopyBlock;
                source += kCopyBlock;
            }
            base = head + kLengthOne;
            place = 0;
            table.heads[nextEntry] = base;
            table.offsets[nextEntry] = Stamp(at);
            at += stringLength;
            // The codes after this group start at most (kGroup - 1) short strings further on;
            // the budget stays a whole number of groups past this one.
            room -= stringLength;
            uint64_t rest = stopEntry - nextEntry;
            uint64_t after = (room - kLongMargin + kCopyBlock) / kLzwHeadBytes;
            stopEntry = nextEntry + std::min(rest, rest % kGroup + after - after % kGroup);
            continue;
        }
        table.heads[nextEntry] = base | first * place;
        ++nextEntry;
        Store8(at, head);
        base = head + kLengthOne;
        place = table.places[stringLength];
        table.heads[nextEntry] = base | first * place;
        table.offsets[nextEntry] = Stamp(at);
        at += stringLength;
    } while (nextEntry != stopEntry);
    d.in = in;
    d.bits = bits;
    d.count = count;
    d.position = size_t(at - d.out);
    d.nextEntry = uint32_t(nextEntry);
    d.old = base - kLengthOne;
    d.oldPosition = size_t(Unstamp(at, table.offsets[nextEntry]) - d.out);
    return pending;
}

bool FastCodesAnyWidth(Decoding& d, LzwDecoder& table, uint32_t* code) {
    switch (d.width) {
    case 9:
        return FastCodes<9>(d, table, code);
    case 10:
        return FastCodes<10>(d, table, code);
    case 11:
        return FastCodes<11>(d, table, code);
    default:
        return FastCodes<12>(d, table, code);
    }
}

// Reads one code exactly; false when the data ends before a whole code.
bool NextCode(Decoding& d, uint32_t* code) {
    if (d.count < d.width) {
        if (d.data + d.length - d.in >= 8) {
            d.bits |= LoadBigEndian64(d.in) >> d.count;
            d.in += (63 - d.count) >> 3;
            d.count |= 56;
        } else {
            while (d.count <= 56 && d.in < d.data + d.length) {
                d.bits |= uint64_t(*d.in++) << (56 - d.count);
                d.count += 8;
            }
        }
        if (d.count < d.width) return false;
    }
    *code = uint32_t(d.bits >> (64 - d.width));
    d.bits <<= d.width;
    d.count -= d.width;
    return true;
}

} // namespace

LzwDecoder::LzwDecoder() {
    for (uint32_t i = 0; i < kLzwTableSize; ++i) {
        heads[i] = i < 256 ? (uint64_t(i) | kLengthOne) : 0;
        offsets[i] = 0;
    }
    for (uint32_t length = 0; length < 8; ++length)
        places[length] = PlaceOf(length);
}

std::unique_ptr<LzwDecoder> CreateLzwDecoder() {
    return std::make_unique<LzwDecoder>();
}

int32_t DecodeLzwStrip(const uint8_t* data, size_t length, LzwDecoder& decoder,
                       uint8_t* destination, size_t stripBytes, size_t* produced) {
    if (produced != nullptr) *produced = 0;
    if (stripBytes > UINT32_MAX) return 3;
    Decoding d{data, length, data, 0, 0, destination, stripBytes, 0, 9, 512, kLzwFirstEntry, 0, 0};
    uint8_t* const out = destination;
    int32_t status = 3;
    bool afterClear = true;
    bool first = true;
    bool dry = false;
    for (;;) {
        uint32_t code = 0;
        bool pending = !afterClear && FastCodesAnyWidth(d, decoder, &code);
        if (!pending && !NextCode(d, &code)) {
            dry = true;
            break;
        }
        if (code == kLzwClear) {
            d.width = 9;
            d.limit = 512;
            d.nextEntry = kLzwFirstEntry;
            afterClear = true;
            first = false;
            continue;
        }
        if (first) break; // the strip must start with Clear
        if (code == kLzwEndOfInformation) {
            status = 0;
            break;
        }
        uint32_t counter = (afterClear ? kLzwFirstEntry - 1 : d.nextEntry) + 2;
        if (counter == d.limit) {
            if (d.width == 12) break;
            ++d.width;
            d.limit *= 2;
        }
        size_t room = stripBytes - d.position;
        if (afterClear) {
            if (code > 255 || room < 1) break;
            out[d.position] = uint8_t(code);
            d.old = decoder.heads[code];
            d.oldPosition = d.position;
            d.position += 1;
            afterClear = false;
            continue;
        }
        if (code > d.nextEntry || d.nextEntry >= kLzwTableSize) break;
        // A code equal to the next entry (KwKwK) is the old string and its own first byte.
        uint64_t head;
        size_t from;
        if (code == d.nextEntry) {
            head = Extend(d.old, uint32_t(d.old & 0xFF));
            from = d.oldPosition;
        } else {
            head = decoder.heads[code];
            from = size_t(Unstamp(out + d.position, decoder.offsets[code]) - out);
        }
        decoder.heads[d.nextEntry] = Extend(d.old, uint32_t(head & 0xFF));
        decoder.offsets[d.nextEntry] = Stamp(out + d.oldPosition);
        ++d.nextEntry;
        uint32_t stringLength = LengthOf(head);
        if (stringLength > room) break;
        // Byte by byte: a KwKwK copy reads the byte its head has just written.
        uint64_t headBytes = head;
        uint32_t k = 0;
        for (; k < stringLength && k < kLzwHeadBytes; ++k) {
            out[d.position + k] = uint8_t(headBytes);
            headBytes >>= 8;
        }
        for (; k < stringLength; ++k)
            out[d.position + k] = out[from + k];
        d.old = head;
        d.oldPosition = d.position;
        d.position += stringLength;
    }
    // Codes that run out with the strip full lack only their EndOfInformation.
    if (dry && d.position == stripBytes) status = 0;
    if (d.position < stripBytes) std::memset(out + d.position, 0, stripBytes - d.position);
    if (produced != nullptr) *produced = d.position;
    return status;
}

} // namespace kro
