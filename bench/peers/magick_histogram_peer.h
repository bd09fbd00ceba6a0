// ImageMagick's histograms behind a plain interface: its headers name a type `ColorInfo` as ours
// does, so they stay in their own translation unit.
#ifndef KRO311_BENCH_PEERS_MAGICK_HISTOGRAM_PEER_H
#define KRO311_BENCH_PEERS_MAGICK_HISTOGRAM_PEER_H

#include <cstdint>

namespace magick_histogram_peer {

// Starts MagickCore on one thread with memory and area limits that keep big images in memory.
void Start(const char* program);
void Stop();
// The red, green and blue channels of interleaved 8-bit RGB pixels, each separated into an
// image of its own.
void* SeparatedChannels(const uint8_t* rgb, int32_t width, int32_t height);
void Release(void* channels);
// Seconds of GetImageHistogram over the three channel images; the colours found go to *colors.
double TimedHistograms(void* channels, uint64_t* colors);
// Seconds of AutoLevelImage (what -auto-level runs) over an image made from interleaved 8-bit
// RGB pixels; the making is not timed, nor the export of the result into `out` (if given, room
// for the same pixels).
double TimedAutoLevel(const uint8_t* rgb, int32_t width, int32_t height, uint8_t* out = nullptr);

} // namespace magick_histogram_peer

#endif
