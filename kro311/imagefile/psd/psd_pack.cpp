// PackBits packing of one PSD image row, runs and literals of at most 128 bytes, for the PSD
// writer.
#include <algorithm>
#include <cstring>

#include "kro311/imagefile/psd/psd_writer.h"

namespace kro {
namespace {

// Packs a row greedily into repeat and literal packets. The output is not bounded here, so the
// caller must provide room for the worst case; an empty row yields 0 bytes.
constexpr size_t kLongestPacket = 128;

size_t RunAt(std::span<const uint8_t> row, size_t at) {
    size_t end = at + 1;
    while (end < row.size() && end - at < kLongestPacket && row[end] == row[at])
        ++end;
    return end - at;
}

} // namespace

size_t PackPsdRow(std::span<const uint8_t> row, uint8_t* out) {
    uint8_t* const begin = out;
    size_t at = 0;
    while (at < row.size()) {
        size_t run = RunAt(row, at);
        // The header is 257 minus the run: 2 gives 255, 128 gives 129.
        if (run >= 2) {
            *out++ = uint8_t(257 - run);
            *out++ = row[at];
            at += run;
            continue;
        }
        size_t start = at++;
        while (at < row.size()) {
            size_t next = RunAt(row, at);
            // A pair inside a literal saves nothing as a repeat, so only three equal bytes end it:
            // A A B C C D D D becomes 255 A, 2 B C C, 254 D.
            if (next >= 3) break;
            at += next;
        }
        for (size_t piece = start; piece < at; piece += kLongestPacket) {
            size_t bytes = std::min(kLongestPacket, at - piece);
            *out++ = uint8_t(bytes - 1);
            std::memcpy(out, row.data() + piece, bytes);
            out += bytes;
        }
    }
    return size_t(out - begin);
}

} // namespace kro
