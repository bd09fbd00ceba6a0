/*
 * Runs MagickCore's distortions and unsharp mask on images handed around as opaque pointers. An
 * image is made from raw RGB bytes, then scaled, rotated or sharpened into a new image; one helper
 * counts that result's pixels, exports them if asked and destroys it. The input stays the caller's
 * until released. Scaling and rotating write settings into the input, so one image must not serve
 * two such calls at once.
 */
#include "bench/peers/magick_peer.h"
#include "bench/peers/magick_start.h"

#include <magick/MagickCore.h>

#include <cstdlib>
#include <string>

namespace magick_peer {

namespace {

InterpolatePixelMethod MethodOf(Interpolation interpolation) {
    switch (interpolation) {
    case Interpolation::Nearest:
        return NearestNeighborInterpolatePixel;
    case Interpolation::Bilinear:
        return BilinearInterpolatePixel;
    default:
        return CatromInterpolatePixel;
    }
}

// Takes ownership of `result`: it is destroyed here whether or not `out` is given, so callers must
// not touch it afterwards. A null result ends the process.
int64_t Count(Image* result, Pixels* out) {
    if (result == nullptr) std::abort();
    const int64_t pixels = int64_t(result->columns) * int64_t(result->rows);
    if (out != nullptr) {
        out->width = int32_t(result->columns);
        out->height = int32_t(result->rows);
        // The export is told no buffer length, so the room must be made first: a 4 x 2 image needs
        // 24 bytes.
        out->rgb.resize(size_t(pixels) * 3);
        ExceptionInfo* exception = AcquireExceptionInfo();
        ExportImagePixels(result, 0, 0, result->columns, result->rows, "RGB", CharPixel,
                          out->rgb.data(), exception);
        DestroyExceptionInfo(exception);
    }
    DestroyImage(result);
    return pixels;
}

} // namespace

void Start(const char* program) {
    magick_start::InMemory(program);
}

void Stop() {
    MagickCoreTerminus();
}

void* FromRgb(const uint8_t* pixels, int32_t width, int32_t height) {
    ExceptionInfo* exception = AcquireExceptionInfo();
    Image* image =
        ConstituteImage(size_t(width), size_t(height), "RGB", CharPixel, pixels, exception);
    DestroyExceptionInfo(exception);
    return image;
}

void Release(void* image) {
    DestroyImage(static_cast<Image*>(image));
}

int64_t Scale(void* image, double scale, int32_t width, int32_t height, Interpolation interpolation,
              Pixels* out) {
    auto* source = static_cast<Image*>(image);
    // The distortion maps continuous coordinates, pixel centres at i + 0.5; the forward map
    // d = scale s + 0.5 (1 - scale) puts our source pixel u / scale at output pixel u.
    const double shift = 0.5 * (1.0 - scale);
    // The order is sx, rx, ry, sy, tx, ty. At scale 0.5 the shift is 0.25: source pixel 4, centre
    // 4.5, lands on 2.25 + 0.25 = 2.5, the centre of output pixel 2.
    double arguments[6] = {scale, 0.0, 0.0, scale, shift, shift};
    const FilterTypes filter = source->filter;
    const InterpolatePixelMethod method = source->interpolate;
    const VirtualPixelMethod edges = GetImageVirtualPixelMethod(source);
    source->filter = PointFilter; // interpolation only, no area filter
    source->interpolate = MethodOf(interpolation);
    SetImageVirtualPixelMethod(source, EdgeVirtualPixelMethod);
    // Without a viewport the distortion, called with best fit off, would keep the source's size.
    const std::string viewport = std::to_string(width) + "x" + std::to_string(height) + "+0+0";
    SetImageArtifact(source, "distort:viewport", viewport.c_str());
    ExceptionInfo* exception = AcquireExceptionInfo();
    Image* result =
        DistortImage(source, AffineProjectionDistortion, 6, arguments, MagickFalse, exception);
    DestroyExceptionInfo(exception);
    DeleteImageArtifact(source, "distort:viewport");
    SetImageVirtualPixelMethod(source, edges);
    source->interpolate = method;
    source->filter = filter;
    return Count(result, out);
}

int64_t Rotate(void* image, double degrees, Interpolation interpolation, Pixels* out) {
    auto* source = static_cast<Image*>(image);
    source->interpolate = MethodOf(interpolation);
    ExceptionInfo* exception = AcquireExceptionInfo();
    double arguments[1] = {degrees};
    // With best fit off the output keeps the source's size, so corners turned past its edges are
    // cut off.
    Image* result =
        DistortImage(source, ScaleRotateTranslateDistortion, 1, arguments, MagickFalse, exception);
    DestroyExceptionInfo(exception);
    return Count(result, out);
}

bool Unsharp(const void* image, Pixels* out) {
    ExceptionInfo* exception = AcquireExceptionInfo();
    Image* sharpened =
        UnsharpMaskImage(static_cast<const Image*>(image), 0.0, 1.0, 1.0, 0.0, exception);
    DestroyExceptionInfo(exception);
    // Tested before Count, which would abort on null instead of letting the caller see false.
    if (sharpened == nullptr) return false;
    Count(sharpened, out);
    return true;
}

} // namespace magick_peer
