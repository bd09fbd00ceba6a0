// ImageMagick's deskew behind a plain interface: its headers name a type `ColorInfo` as ours
// does, so they stay in their own translation unit.
#ifndef KRO311_BENCH_PEERS_MAGICK_DESKEW_PEER_H
#define KRO311_BENCH_PEERS_MAGICK_DESKEW_PEER_H

#include <cstdint>

namespace magick_deskew_peer {

// Seconds DeskewImage (threshold 40 %) takes on an 8-bit RGB image already in ImageMagick's
// memory, on the thread resource the caller set; the image is made before the clock starts.
double TimedDeskew(const uint8_t* rgb, int32_t width, int32_t height);

} // namespace magick_deskew_peer

#endif
