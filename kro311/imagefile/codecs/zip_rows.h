// Deflate-coded rows (zlib streams), as PSD compressions 2 (ZIP) and 3 (ZIP with prediction)
// store them.
#ifndef KRO311_IMAGEFILE_CODECS_ZIP_ROWS_H
#define KRO311_IMAGEFILE_CODECS_ZIP_ROWS_H

#include <cstddef>
#include <cstdint>

namespace kro {

// Deflate never codes more than 1032 bytes in one: a stream of n bytes that claims to hold more
// than n x kMostInflateRatio bytes is damaged, and nothing is allocated for it.
constexpr int64_t kMostInflateRatio = 1032;

// Inflates the zlib stream [source, source + sourceBytes) into exactly destinationBytes bytes.
// Answers false when the stream is damaged or ends before the destination is full; bytes the
// stream holds past the destination are not looked at.
bool InflateRows(const uint8_t* source, size_t sourceBytes, uint8_t* destination,
                 size_t destinationBytes);

// Undoes horizontal differencing in place: each sample after the first of a row was stored as
// its difference to the one before it, modulo 2^bits. Samples of 16 bits are big-endian.
void UndoRowDifferences(uint8_t* rows, int64_t rowCount, int64_t rowBytes, int32_t bits);

} // namespace kro

#endif
