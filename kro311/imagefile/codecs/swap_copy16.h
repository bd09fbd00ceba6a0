// Byte-order helpers of the image-file layer: 16-bit samples are exchanged between the file's
// byte order and the host's.
#ifndef KRO311_IMAGEFILE_CODECS_SWAP_COPY16_H
#define KRO311_IMAGEFILE_CODECS_SWAP_COPY16_H

#include <cstddef>

namespace kro {

// Copies byteCount / 2 16-bit values from source to destination with the two bytes of each
// exchanged. The ranges may overlap (the same address twice swaps in place); an odd last byte
// is not touched.
void SwapCopy16(const void* source, void* destination, size_t byteCount);

} // namespace kro

#endif
