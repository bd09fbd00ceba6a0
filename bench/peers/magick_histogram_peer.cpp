/*
 * Times ImageMagick's histogram and auto-level on 8-bit RGB pixels. For histograms the caller
 * prepares three single-channel images once, passes the opaque handle to as many timed runs as it
 * likes, then releases it; auto-level instead builds its own image in each call, because it
 * changes the pixels in place. Failures abort.
 */
#include "bench/peers/magick_histogram_peer.h"
#include "bench/peers/magick_start.h"

#include <magick/MagickCore.h>

#include <chrono>
#include <cstdlib>

namespace magick_histogram_peer {

namespace {
// Owns one grey image each for red, green and blue, in that order; callers hold it as a void
// pointer.
struct Channels {
    Image* image[3];
};
} // namespace

void Start(const char* program) {
    magick_start::InMemory(program);
}

void Stop() {
    MagickCoreTerminus();
}

void* SeparatedChannels(const uint8_t* rgb, int32_t width, int32_t height) {
    ExceptionInfo* exception = AcquireExceptionInfo();
    Image* image = ConstituteImage(size_t(width), size_t(height), "RGB", CharPixel, rgb, exception);
    if (image == nullptr) std::abort();
    auto* channels = new Channels{};
    const ChannelType kinds[3] = {RedChannel, GreenChannel, BlueChannel};
    for (int c = 0; c < 3; ++c) {
        // SeparateImageChannel overwrites the image it is given, so each channel starts from its
        // own clone. Zero columns and rows ask for a copy at the original size.
        channels->image[c] = CloneImage(image, 0, 0, MagickTrue, exception);
        if (channels->image[c] == nullptr ||
            SeparateImageChannel(channels->image[c], kinds[c]) == MagickFalse)
            std::abort();
    }
    DestroyImage(image);
    DestroyExceptionInfo(exception);
    return channels;
}

// Takes a handle from SeparatedChannels, not null, and ends its life; the images go first because
// the struct has no destructor to free them.
void Release(void* channels) {
    auto* c = static_cast<Channels*>(channels);
    for (Image* image : c->image)
        DestroyImage(image);
    delete c;
}

double TimedHistograms(void* channels, uint64_t* colors) {
    auto* c = static_cast<Channels*>(channels);
    ExceptionInfo* exception = AcquireExceptionInfo();
    const auto start = std::chrono::steady_clock::now();
    *colors = 0;
    // Sums the distinct values of the three channels. Each holds at most 256 levels from 8-bit
    // input, so the total is at most 768; an image with 10, 20 and 30 levels gives 60.
    for (Image* image : c->image) {
        size_t found = 0;
        ColorPacket* histogram = GetImageHistogram(image, &found, exception);
        if (histogram == nullptr) std::abort();
        *colors += found;
        // The histogram array belongs to the caller and is freed inside the timed loop, so its
        // release counts in the seconds.
        RelinquishMagickMemory(histogram);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    DestroyExceptionInfo(exception);
    return seconds;
}

double TimedAutoLevel(const uint8_t* rgb, int32_t width, int32_t height, uint8_t* out) {
    ExceptionInfo* exception = AcquireExceptionInfo();
    Image* image = ConstituteImage(size_t(width), size_t(height), "RGB", CharPixel, rgb, exception);
    if (image == nullptr) std::abort();
    const auto start = std::chrono::steady_clock::now();
    if (AutoLevelImage(image) == MagickFalse) std::abort();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A null `out` skips the export; otherwise it receives width x height x 3 bytes, after the
    // clock has stopped.
    if (out != nullptr && ExportImagePixels(image, 0, 0, size_t(width), size_t(height), "RGB",
                                            CharPixel, out, exception) == MagickFalse)
        std::abort();
    DestroyImage(image);
    DestroyExceptionInfo(exception);
    return seconds;
}

} // namespace magick_histogram_peer
