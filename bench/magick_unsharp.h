// ImageMagick's unsharp mask behind a plain interface: its headers name a type as the library
// does, so they stay in their own translation unit.
#ifndef KRO311_BENCH_MAGICK_UNSHARP_H
#define KRO311_BENCH_MAGICK_UNSHARP_H

#include <cstdint>

namespace magick_peer {

// Starts the library on one thread.
void Start(const char* program);
void Stop();
// An RGB 8-bit image of the pixels; null on failure.
void* MakeImage(const uint8_t* pixels, int32_t width, int32_t height);
void FreeImage(void* image);
// UnsharpMaskImage with radius 0, sigma 1, gain 1 and threshold 0; false on failure.
bool Unsharp(const void* image);

} // namespace magick_peer

#endif
