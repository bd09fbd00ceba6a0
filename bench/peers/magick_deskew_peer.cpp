/*
 * Times one ImageMagick deskew of a packed RGB buffer. The image is built before the clock starts
 * and freed after it stops, so the seconds cover the DeskewImage call alone; any failure aborts
 * the benchmark rather than yielding a time.
 */
#include "bench/peers/magick_deskew_peer.h"

#include <magick/MagickCore.h>

#include <chrono>
#include <cstdlib>

namespace magick_deskew_peer {

double TimedDeskew(const uint8_t* rgb, int32_t width, int32_t height) {
    ExceptionInfo* exception = AcquireExceptionInfo();
    Image* image = ConstituteImage(size_t(width), size_t(height), "RGB", CharPixel, rgb, exception);
    if (image == nullptr) std::abort();
    const auto start = std::chrono::steady_clock::now();
    // The threshold is in quantum units, not a fraction: with 16-bit quanta, 40 % is 0.4 x 65535 =
    // 26214.
    Image* straight = DeskewImage(image, 0.4 * QuantumRange, exception);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (straight == nullptr) std::abort();
    DestroyImage(straight);
    DestroyImage(image);
    DestroyExceptionInfo(exception);
    return seconds;
}

} // namespace magick_deskew_peer
