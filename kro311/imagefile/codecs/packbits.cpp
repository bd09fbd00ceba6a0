// PackBits, the byte-run code of TIFF compression 32773, one row at a time.
#include "kro311/imagefile/codecs/packbits.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kro {

// Decodes until rowBytes bytes are written, then leaves source after the last code taken, so the
// next call goes on from there. destination moves a whole row on even with status 3, which means
// the data ended before the row was full.
int32_t DecodePackBitsRow(const uint8_t*& source, const uint8_t* sourceEnd, uint8_t*& destination,
                          size_t rowBytes) {
    const uint8_t* in = source;
    uint8_t* out = destination;
    uint8_t* outEnd = destination + rowBytes;
    int32_t status = 0;
    // While a whole literal or run fits in both buffers, it moves as a fixed block of 128 bytes,
    // the bytes past its length rewritten by what follows (or by the final clearing).
    constexpr size_t kBlock = 128;
    constexpr uintptr_t kPrefetchAhead = 512;
    // The size tests come first so that both end pointers below stay inside their buffers.
    if (rowBytes >= kBlock && sourceEnd - in > ptrdiff_t(kBlock)) {
        const uint8_t* const inFastEnd = sourceEnd - kBlock;
        uint8_t* const outFastEnd = outEnd - kBlock;
        // The strict test on in leaves room for the header: once it is read, 128 bytes of source
        // remain, the longest literal. A run is at most 1 + 127 = 128 bytes too, so neither block
        // passes its buffer.
        while (in < inFastEnd && out <= outFastEnd) {
            // Each step's header waits for the one before it: the source is asked for ahead,
            // so that the wait is for the cache rather than for memory.
            __builtin_prefetch(reinterpret_cast<const void*>(uintptr_t(in) + kPrefetchAhead));
            auto n = int8_t(*in++);
            if (n >= 0) {
                std::memcpy(out, in, kBlock);
                in += n + 1;
                out += n + 1;
            } else if (n != -128) {
                // The header -128 matches neither branch and costs only its own byte.
                std::memset(out, *in++, kBlock);
                out += 1 - n;
            }
        }
    }
    while (out < outEnd) {
        if (in >= sourceEnd) {
            status = 3;
            break;
        }
        auto n = int8_t(*in++);
        if (n == -128) continue;
        size_t room = size_t(outEnd - out);
        if (n < 0) {
            if (in >= sourceEnd) {
                status = 3;
                break;
            }
            // A run longer than the row's room is cut, but its two bytes are consumed whole; the
            // rest does not carry into the next row.
            size_t count = std::min(size_t(1 - n), room);
            std::memset(out, *in++, count);
            out += count;
        } else {
            size_t count = size_t(n) + 1;
            size_t available = size_t(sourceEnd - in);
            size_t copied = std::min({count, room, available});
            std::memcpy(out, in, copied);
            out += copied;
            // A literal cut at the row end still consumes its bytes.
            in += std::min(count, available);
            // Short source counts as failure only if the row lacks bytes: with count 5, room 3 and
            // 4 available, 3 are copied, 4 consumed and the status stays 0.
            if (copied < std::min(count, room)) {
                status = 3;
                break;
            }
        }
    }
    if (out < outEnd) std::memset(out, 0, size_t(outEnd - out));
    source = in;
    destination = outEnd;
    return status;
}

// runLengths needs room for n entries, since bytes that all differ give n runs of 1. A length must
// fit a byte; the encoder passes at most 127.
int32_t MeasureByteRuns(int32_t n, const uint8_t* bytes, uint8_t* runLengths) {
    int32_t runs = 0;
    int32_t i = 0;
    while (i < n) {
        int32_t j = i + 1;
        while (j < n && bytes[j] == bytes[i])
            ++j;
        runLengths[runs++] = uint8_t(j - i);
        i = j;
    }
    return runs;
}

namespace {

// The header is the negative count in two's complement: length 3 gives 1 - 3 = -2, stored as 0xFE.
void EmitRun(uint8_t*& out, int32_t length, uint8_t value) {
    *out++ = uint8_t(1 - length);
    *out++ = value;
}

void EmitLiteral(uint8_t*& out, const uint8_t* bytes, int32_t count) {
    *out++ = uint8_t(count - 1);
    std::memcpy(out, bytes, size_t(count));
    out += count;
}

// Every run in the stretch has length 2, so the even offsets hold one byte of each pair.
void EmitPairs(uint8_t*& out, const uint8_t* bytes, int32_t count) {
    for (int32_t j = 0; j < count / 2; ++j)
        EmitRun(out, 2, bytes[2 * j]);
}

enum class Pending { kNone, kLiteral, kPairs };

} // namespace

// A chunk grows by at most one byte, so destination needs rowBytes plus one byte per started 127.
void EncodePackBitsRow(const uint8_t*& source, uint8_t*& destination, size_t rowBytes) {
    const uint8_t* in = source;
    uint8_t* out = destination;
    size_t left = rowBytes;
    uint8_t runs[127];
    while (left > 0) {
        // Runs do not cross chunks: 130 equal bytes become a run of 127 and one of 3.
        auto chunk = int32_t(std::min<size_t>(left, 127));
        int32_t runCount = MeasureByteRuns(chunk, in, runs);
        Pending state = Pending::kNone;
        const uint8_t* start = in;
        int32_t pending = 0;
        const uint8_t* position = in;
        for (int32_t r = 0; r < runCount; ++r) {
            int32_t length = runs[r];
            // Shorter runs wait, because joining a literal may cost less than a code of their own.
            // Bytes A B B C C C give the literal 02 A B B, then the run FE C.
            if (length >= 3) {
                if (state == Pending::kLiteral) EmitLiteral(out, start, pending);
                if (state == Pending::kPairs) EmitPairs(out, start, pending);
                EmitRun(out, length, *position);
                state = Pending::kNone;
            } else if (state == Pending::kNone) {
                state = length == 1 ? Pending::kLiteral : Pending::kPairs;
                start = position;
                pending = length;
            } else {
                // Pairs alone cost two bytes each with no literal header; once a single byte
                // joins, the whole stretch from start becomes one literal.
                if (state == Pending::kPairs && length == 1) state = Pending::kLiteral;
                pending += length;
            }
            position += length;
        }
        if (state == Pending::kLiteral) EmitLiteral(out, start, pending);
        if (state == Pending::kPairs) EmitPairs(out, start, pending);
        in += chunk;
        left -= size_t(chunk);
    }
    source = in;
    destination = out;
}

} // namespace kro
