// Byte-order helpers beside SwapCopy16: 32-bit units, 16-bit samples in place, and a byte copy
// that allows its ranges to overlap.
#ifndef KRO311_IMAGEFILE_CODECS_SWAP_COPY_H
#define KRO311_IMAGEFILE_CODECS_SWAP_COPY_H

#include <cstddef>

namespace kro {

// Copies byteCount / 4 32-bit units with their four bytes reversed; the ranges may overlap.
// Bytes past the last whole unit are not touched.
void SwapCopy32(const void* source, void* destination, size_t byteCount);
// Exchanges the two bytes of each of `units` 16-bit units in place.
void SwapSamples16(void* buffer, size_t units);
// Copies byteCount bytes; the ranges may overlap.
void CopyBytesOverlapping(const void* source, void* destination, size_t byteCount);

} // namespace kro

#endif
