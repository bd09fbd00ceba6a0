/*
 * Times ImageMagick's adaptive threshold and deskew on grey pages. Both build the image from the
 * caller's bytes first, read the clock around the one library call, and leave export and clean-up
 * outside the measurement. A failed step aborts, so a returned time belongs to a finished
 * operation.
 */
#include "bench/peers/magick_document_peer.h"

#include <magick/MagickCore.h>

#include <chrono>
#include <cstdlib>

namespace magick_document_peer {

namespace {

// The map "I" reads one intensity byte a pixel, with rows packed at width bytes and no padding.
// The caller owns the result, which is never null.
Image* GrayImage(const uint8_t* gray, int32_t width, int32_t height, ExceptionInfo* exception) {
    Image* image = ConstituteImage(size_t(width), size_t(height), "I", CharPixel, gray, exception);
    if (image == nullptr) std::abort();
    return image;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

double TimedAdaptiveThreshold(const uint8_t* gray, int32_t width, int32_t height, uint8_t* out) {
    ExceptionInfo* exception = AcquireExceptionInfo();
    Image* image = GrayImage(gray, width, height, exception);
    // The offset passed below is in quantum units and is added to the window's mean, hence its
    // minus sign: with 16-bit quanta one 8-bit level is 65535 / 255 = 257.
    const auto start = std::chrono::steady_clock::now();
    // A pixel at or below its mean less one 8-bit level turns black: flat paper stays white.
    Image* threshold = AdaptiveThresholdImage(image, 3, 3, -ssize_t(QuantumRange / 255), exception);
    const double seconds = SecondsSince(start);
    // The null test must come first, as the export reads the image. `out` needs width x height
    // bytes.
    if (threshold == nullptr || ExportImagePixels(threshold, 0, 0, size_t(width), size_t(height),
                                                  "I", CharPixel, out, exception) == MagickFalse)
        std::abort();
    DestroyImage(threshold);
    DestroyImage(image);
    DestroyExceptionInfo(exception);
    return seconds;
}

double TimedDeskew(const uint8_t* gray, int32_t width, int32_t height) {
    ExceptionInfo* exception = AcquireExceptionInfo();
    Image* image = GrayImage(gray, width, height, exception);
    const auto start = std::chrono::steady_clock::now();
    // DeskewImage returns a new image and leaves its input as it was, so both are destroyed below.
    Image* straight = DeskewImage(image, 0.4 * QuantumRange, exception);
    const double seconds = SecondsSince(start);
    if (straight == nullptr) std::abort();
    DestroyImage(straight);
    DestroyImage(image);
    DestroyExceptionInfo(exception);
    return seconds;
}

} // namespace magick_document_peer
