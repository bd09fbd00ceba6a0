// ImageMagick's operations on grey document pages behind a plain interface: its headers name a
// type `ColorInfo` as ours does, so they stay in their own translation unit.
#ifndef KRO311_BENCH_PEERS_MAGICK_DOCUMENT_PEER_H
#define KRO311_BENCH_PEERS_MAGICK_DOCUMENT_PEER_H

#include <cstdint>

namespace magick_document_peer {

// Seconds AdaptiveThresholdImage (a 3 x 3 window, black at or below the window's mean less one
// level) takes on an 8-bit grey page already in ImageMagick's memory; its result (0 or 255 a
// pixel) goes to `out`.
double TimedAdaptiveThreshold(const uint8_t* gray, int32_t width, int32_t height, uint8_t* out);
// Seconds DeskewImage (threshold 40 %) takes on an 8-bit grey page already in ImageMagick's
// memory.
double TimedDeskew(const uint8_t* gray, int32_t width, int32_t height);

} // namespace magick_document_peer

#endif
