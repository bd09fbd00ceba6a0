// ImageMagick's resampling, distortion and unsharp mask behind a plain interface: its headers name
// a type `ColorInfo` as ours does, so they stay in their own translation unit.
#ifndef KRO311_BENCH_PEERS_MAGICK_PEER_H
#define KRO311_BENCH_PEERS_MAGICK_PEER_H

#include <cstdint>
#include <vector>

namespace magick_peer {

enum class Interpolation { Nearest, Bilinear, CatmullRom };

// Starts MagickCore on one thread.
void Start(const char* program);
void Stop();
// An RGB 8-bit image of the pixels; released with Release.
void* FromRgb(const uint8_t* pixels, int32_t width, int32_t height);
void Release(void* image);
// The output of an operation as interleaved RGB bytes, when the caller asks for it.
struct Pixels {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Scaling by `scale` into width x height, output pixel (u, v) interpolated at source pixel
// (u / scale, v / scale), edges repeated: an affine distortion with its resampling filter off
// (interpolation only) and its pixel-centre offsets undone. ImageMagick's interpolative resize
// samples at ((u + 0.5) / scale - 0.5), half a pixel away at a reduction, and its other resizes
// filter over the reduction; answers the output pixels.
int64_t Scale(void* image, double scale, int32_t width, int32_t height, Interpolation interpolation,
              Pixels* out = nullptr);
// Scale-rotate-translate distortion by `degrees`; answers the output pixels.
int64_t Rotate(void* image, double degrees, Interpolation interpolation, Pixels* out = nullptr);
// UnsharpMaskImage with radius 0, sigma 1, gain 1 and threshold 0; false on failure.
bool Unsharp(const void* image, Pixels* out = nullptr);

} // namespace magick_peer

#endif
