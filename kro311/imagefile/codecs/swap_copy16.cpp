// Byte-order helpers of the image-file layer: 16-bit samples are exchanged between the file's byte
// order and the host's.
#include "kro311/imagefile/codecs/swap_copy16.h"

#include <cstdint>

namespace kro {

void SwapCopy16(const void* source, void* destination, size_t byteCount) {
    const auto* from = static_cast<const uint8_t*>(source);
    auto* to = static_cast<uint8_t*>(destination);
    size_t pairs = byteCount / 2;
    // Walk against the direction of the overlap so no value is overwritten before it is read;
    // each pair is read whole before either byte is written.
    if (to <= from) {
        for (size_t i = 0; i < pairs; ++i) {
            uint8_t low = from[2 * i];
            uint8_t high = from[2 * i + 1];
            to[2 * i] = high;
            to[2 * i + 1] = low;
        }
    } else {
        for (size_t i = pairs; i-- > 0;) {
            uint8_t low = from[2 * i];
            uint8_t high = from[2 * i + 1];
            to[2 * i] = high;
            to[2 * i + 1] = low;
        }
    }
}

} // namespace kro
