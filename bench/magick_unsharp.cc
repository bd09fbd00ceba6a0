/*
 * Runs ImageMagick's unsharp mask on an RGB image held behind an opaque pointer, so callers need
 * none of the library's types. Start comes before the rest and Stop last; one image from MakeImage
 * can serve many Unsharp calls, since each makes a new result and drops it.
 */
#include "bench/magick_unsharp.h"

#include <magick/MagickCore.h>

namespace magick_peer {

void Start(const char* program) {
    MagickCoreGenesis(program, MagickFalse);
    // Set after the genesis, which sets up the library's resource limits itself and would replace
    // an earlier value.
    SetMagickResourceLimit(ThreadResource, 1);
}

void Stop() {
    MagickCoreTerminus();
}

void* MakeImage(const uint8_t* pixels, int32_t width, int32_t height) {
    ExceptionInfo* exception = AcquireExceptionInfo();
    Image* image =
        ConstituteImage(size_t(width), size_t(height), "RGB", CharPixel, pixels, exception);
    // The reason for a failure goes with the exception; the caller sees only the null.
    DestroyExceptionInfo(exception);
    return image;
}

void FreeImage(void* image) {
    // DestroyImage asserts on null, so the check lets a failed MakeImage result be passed here.
    if (image != nullptr) DestroyImage(static_cast<Image*>(image));
}

bool Unsharp(const void* image) {
    ExceptionInfo* exception = AcquireExceptionInfo();
    Image* sharpened =
        UnsharpMaskImage(static_cast<const Image*>(image), 0.0, 1.0, 1.0, 0.0, exception);
    DestroyExceptionInfo(exception);
    if (sharpened == nullptr) return false;
    DestroyImage(sharpened);
    return true;
}

} // namespace magick_peer
