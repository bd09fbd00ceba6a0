// Deflate-coded rows (zlib streams), as PSD compressions 2 (ZIP) and 3 (ZIP with prediction) store
// them.
#include "kro311/imagefile/codecs/zip_rows.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace kro {

bool InflateRows(const uint8_t* source, size_t sourceBytes, uint8_t* destination,
                 size_t destinationBytes) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    // zlib counts in 32-bit words: longer stretches go in pieces.
    constexpr size_t kPiece = std::numeric_limits<uInt>::max();
    size_t inLeft = sourceBytes, outLeft = destinationBytes;
    stream.next_in = const_cast<Bytef*>(source);
    stream.next_out = destination;
    int status = Z_OK;
    while (outLeft > 0 && status == Z_OK) {
        const size_t inPiece = std::min(inLeft, kPiece), outPiece = std::min(outLeft, kPiece);
        stream.avail_in = uInt(inPiece);
        stream.avail_out = uInt(outPiece);
        status = inflate(&stream, Z_NO_FLUSH);
        inLeft -= inPiece - stream.avail_in;
        outLeft -= outPiece - stream.avail_out;
        // No input left and no room used: the stream ends before the rows do.
        if (status == Z_BUF_ERROR || (status == Z_OK && inLeft == 0 && outLeft > 0)) break;
    }
    inflateEnd(&stream);
    return outLeft == 0 && (status == Z_OK || status == Z_STREAM_END);
}

void UndoRowDifferences(uint8_t* rows, int64_t rowCount, int64_t rowBytes, int32_t bits) {
    for (int64_t r = 0; r < rowCount; ++r) {
        uint8_t* row = rows + r * rowBytes;
        if (bits == 16) {
            for (int64_t i = 2; i + 1 < rowBytes; i += 2) {
                const unsigned sum = ((unsigned(row[i - 2]) << 8 | row[i - 1]) +
                                      (unsigned(row[i]) << 8 | row[i + 1])) &
                                     0xFFFFu;
                row[i] = uint8_t(sum >> 8);
                row[i + 1] = uint8_t(sum);
            }
        } else {
            for (int64_t i = 1; i < rowBytes; ++i)
                row[i] = uint8_t(row[i] + row[i - 1]);
        }
    }
}

} // namespace kro
