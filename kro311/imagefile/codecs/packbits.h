// PackBits, the byte-run code of TIFF compression 32773, one row at a time.
#ifndef KRO311_IMAGEFILE_CODECS_PACKBITS_H
#define KRO311_IMAGEFILE_CODECS_PACKBITS_H

#include <cstddef>
#include <cstdint>

namespace kro {

// Decodes one row of rowBytes bytes from [source, sourceEnd) into destination (room for rowBytes).
// Both positions move past what was used and produced. A run or literal that reaches past the
// row is cut at its end; data that ends before the row is full answers 3 (the rest of the row is
// zero), else 0.
int32_t DecodePackBitsRow(const uint8_t*& source, const uint8_t* sourceEnd, uint8_t*& destination,
                          size_t rowBytes);

// Most bytes EncodePackBitsRow writes for a row of rowBytes bytes.
constexpr size_t PackBitsWorstCaseSize(size_t rowBytes) {
    return rowBytes + (rowBytes + 126) / 127;
}
// Encodes one row; destination has room for PackBitsWorstCaseSize(rowBytes). Both positions
// move on.
void EncodePackBitsRow(const uint8_t*& source, uint8_t*& destination, size_t rowBytes);

// Splits n bytes (1..127) into runs of equal bytes; answers the number of runs.
int32_t MeasureByteRuns(int32_t n, const uint8_t* bytes, uint8_t* runLengths);

} // namespace kro

#endif
