// ImageMagick's grey conversion, ordered dither, Floyd-Steinberg to two levels, depth change and
// quarter turn behind a plain interface, each timed on a fresh copy of the image (the copy is not
// timed). Its headers name a type `ColorInfo` as ours does, so they stay in their own file.
#ifndef KRO311_BENCH_PEERS_MAGICK_QUANTIZE_PEER_H
#define KRO311_BENCH_PEERS_MAGICK_QUANTIZE_PEER_H

#include <cstdint>
#include <vector>

namespace magick_quantize_peer {

// Starts MagickCore on one thread; stops it.
void Start(const char* program);
void Stop();
// An image of 8- or 16-bit samples, "RGB" or "I" (grey) interleaved; released with Release.
void* FromPixels(const void* pixels, int32_t width, int32_t height, bool rgb, bool deep);
void Release(void* image);

enum class Operation { Grey, OrderedDither8x8, FloydSteinbergTwoLevels, Depth8, Rotate90 };

// Seconds the operation took on a copy of the image; with `out`, its result as 8-bit samples
// (grey for the grey conversion and the dithers, RGB otherwise), row after row.
double Timed(const void* image, Operation operation, std::vector<uint8_t>* out = nullptr);

} // namespace magick_quantize_peer

#endif
