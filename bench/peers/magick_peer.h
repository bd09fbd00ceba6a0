// ImageMagick's resampling, distortion and unsharp mask behind a plain interface: its headers name
// a type `ColorInfo` as ours does, so they stay in their own translation unit.
#ifndef KRO311_BENCH_PEERS_MAGICK_PEER_H
#define KRO311_BENCH_PEERS_MAGICK_PEER_H

#include <cstdint>

namespace magick_peer {

enum class Interpolation { Nearest, Bilinear, CatmullRom };

// Starts MagickCore on one thread.
void Start(const char* program);
void Stop();
// An RGB 8-bit image of the pixels; released with Release.
void* FromRgb(const uint8_t* pixels, int32_t width, int32_t height);
void Release(void* image);
// Interpolative resize to width x height; answers the output pixels.
int64_t Resize(void* image, int32_t width, int32_t height, Interpolation interpolation);
// Scale-rotate-translate distortion by `degrees`; answers the output pixels.
int64_t Rotate(void* image, double degrees, Interpolation interpolation);
// UnsharpMaskImage with radius 0, sigma 1, gain 1 and threshold 0; false on failure.
bool Unsharp(const void* image);

} // namespace magick_peer

#endif
