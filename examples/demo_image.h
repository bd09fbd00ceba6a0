// The colour test image of the conversion demo: 8-bit interleaved pixels in memory, made by code
// so that nothing binary is shipped.
#ifndef KRO311_EXAMPLES_DEMO_IMAGE_H
#define KRO311_EXAMPLES_DEMO_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace demo {

// An 8-bit image, pixels interleaved, rows packed without padding.
struct Image {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;

    Image() = default;
    Image(int w, int h, int c) : width(w), height(h), channels(c), pixels(size_t(w) * h * c) {}
    size_t PixelCount() const { return size_t(width) * size_t(height); }
    int RowBytes() const { return width * channels; }
};

// The bands of the test image, top to bottom, as rows first..end-1.
enum class BandKind { HueSweep, Greys, Saturated, Everyday };
struct Band {
    BandKind kind;
    std::string name;
    int firstRow = 0;
    int endRow = 0;
};
std::vector<Band> TestImageBands(int height);

// An sRGB test picture of those bands: every hue across the width from light to dark (the sweep
// shows where a press cannot follow), a smooth and a stepped grey ramp (neutrals must stay
// neutral), and a row each of saturated primaries and of everyday colours (skin, sky, foliage),
// eight patches each. Any size from 16 x 16 up keeps every band.
Image MakeTestImage(int width, int height);

} // namespace demo

#endif
