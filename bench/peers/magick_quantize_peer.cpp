/*
 * Times one ImageMagick operation per call. A source image is built once from raw samples; each
 * timed run clones it, works from the clone and frees it, so the source stays unchanged and can
 * serve the next run. Failures of the clone or the operation abort the process rather than yield a
 * misleading time.
 */
#include "bench/peers/magick_quantize_peer.h"
#include "bench/peers/magick_start.h"

#include <magick/MagickCore.h>

#include <chrono>
#include <cstdlib>

namespace magick_quantize_peer {

void Start(const char* program) {
    magick_start::InMemory(program);
}

void Stop() {
    MagickCoreTerminus();
}

// No length is passed: the buffer must hold width x height samples, three times that for RGB, each
// of two bytes when `deep` is set.
void* FromPixels(const void* pixels, int32_t width, int32_t height, bool rgb, bool deep) {
    ExceptionInfo* exception = AcquireExceptionInfo();
    Image* image = ConstituteImage(size_t(width), size_t(height), rgb ? "RGB" : "I",
                                   deep ? ShortPixel : CharPixel, pixels, exception);
    DestroyExceptionInfo(exception);
    if (image == nullptr) std::abort();
    return image;
}

void Release(void* image) {
    DestroyImage(static_cast<Image*>(image));
}

double Timed(const void* source, Operation operation, std::vector<uint8_t>* out) {
    ExceptionInfo* exception = AcquireExceptionInfo();
    Image* image = CloneImage(static_cast<const Image*>(source), 0, 0, MagickTrue, exception);
    if (image == nullptr) std::abort();
    // Touch the copy's pixels so that the operation does not pay for the copy.
    if (SetImageStorageClass(image, DirectClass) == MagickFalse) std::abort();
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    // Stays null for the operations that change `image` in place; only the quarter turn makes a
    // new image.
    Image* result = nullptr;
    switch (operation) {
    case Operation::Grey:
        ok = TransformImageColorspace(image, GRAYColorspace) != MagickFalse;
        break;
    case Operation::OrderedDither8x8:
        ok = OrderedPosterizeImage(image, "o8x8", exception) != MagickFalse;
        break;
    case Operation::FloydSteinbergTwoLevels: {
        QuantizeInfo* info = AcquireQuantizeInfo(nullptr);
        info->number_colors = 2;
        info->colorspace = GRAYColorspace;
        info->dither = MagickTrue;
        info->dither_method = FloydSteinbergDitherMethod;
        ok = QuantizeImage(info, image) != MagickFalse;
        DestroyQuantizeInfo(info);
        break;
    }
    case Operation::Depth8:
        ok = SetImageDepth(image, 8) != MagickFalse;
        break;
    case Operation::Rotate90:
        result = RotateImage(image, 90.0, exception);
        ok = result != nullptr;
        break;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) std::abort();
    if (out != nullptr) {
        const Image* done = result != nullptr ? result : image;
        const bool grey = operation != Operation::Depth8 && operation != Operation::Rotate90;
        // Sized from the finished image, since the turn swaps the sides: 6 x 4 becomes 4 x 6, 72
        // bytes as RGB, while a grey 6 x 4 result takes 24.
        out->resize(done->columns * done->rows * (grey ? 1 : 3));
        ExportImagePixels(done, 0, 0, done->columns, done->rows, grey ? "I" : "RGB", CharPixel,
                          out->data(), exception);
    }
    // The quarter turn leaves two images to free, the other operations one.
    if (result != nullptr) DestroyImage(result);
    DestroyImage(image);
    DestroyExceptionInfo(exception);
    return seconds;
}

} // namespace magick_quantize_peer
