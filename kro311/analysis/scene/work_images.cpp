// The bordered work images of the analysis and the operations on their borders and frames.
#include <algorithm>
#include <cstring>

#include "kro311/analysis/scene/image_analysis.h"
#include "kro311/core/image/color_space.h"

namespace kro {

// Builds one-channel work images with a one-pixel border and edits their edges.
// Interleaved8BitLike describes caller-supplied memory with tightly packed lines and takes no
// ownership of it; MakeWorkImage uses it for the bordered image and derives the interior view from
// that. Both descriptors point into the same pixel vector, so a change through one shows in the
// other, and the border has to be refreshed with ReplicateBorder after the interior changes.
ImageBufferDescriptor Interleaved8BitLike(const ImageBufferDescriptor& input, int32_t width,
                                          int32_t height, int32_t channels, uint8_t* data) {
    ImageBufferDescriptor d = input;
    d.fullWidth = d.regionWidth = width;
    d.fullHeight = d.regionHeight = height;
    d.regionX = d.regionY = 0;
    d.planar = 0;
    d.channelCount = channels;
    for (ImageChannel& channel : d.channel)
        channel = {};
    d.channel[0] = {nullptr, data, 8, channels, channels * width};
    for (int32_t c = 0; c < kImageMaxChannels; ++c)
        d.channelOffset[c] = c < channels ? c : 0;
    return d;
}

void MakeWorkImage(const ImageBufferDescriptor& input, int32_t width, int32_t height,
                   WorkImage* image) {
    const int32_t w = width + 2, h = height + 2;
    image->pixels.assign(size_t(w) * size_t(h), 0);
    ImageBufferDescriptor& b = image->bordered;
    b = Interleaved8BitLike(input, w, h, 1, image->pixels.data());
    b.subtractive = 0;
    b.colorSpace = color_space::kGray;
    // The view keeps the bordered line stride, so stepping down a line skips the two border
    // pixels. For an interior 4 wide, w is 6 and the view starts at byte 7, one line and one pixel
    // in.
    image->view = b;
    image->view.fullWidth = image->view.regionWidth = width;
    image->view.fullHeight = image->view.regionHeight = height;
    image->view.channel[0].data = image->pixels.data() + w + 1;
}

void ReplicateBorder(ImageBufferDescriptor& bordered) {
    const int32_t w = bordered.regionWidth, h = bordered.regionHeight;
    // Below 3 x 3 there is no interior pixel to copy from.
    if (w < 3 || h < 3) return;
    const int64_t stride = bordered.channel[0].lineStride;
    uint8_t* p = bordered.channel[0].data;
    auto at = [&](int32_t x, int32_t y) -> uint8_t& { return p[int64_t(y) * stride + x]; };
    at(0, 0) = at(1, 1);
    at(0, h - 1) = at(1, h - 2);
    for (int32_t x = 1; x <= w - 2; ++x) {
        at(x, 0) = at(x, 1);
        at(x, h - 1) = at(x, h - 2);
    }
    at(w - 1, 0) = at(w - 2, 1);
    at(w - 1, h - 1) = at(w - 2, h - 2);
    for (int32_t y = 1; y <= h - 2; ++y) {
        at(0, y) = at(1, y);
        at(w - 1, y) = at(w - 2, y);
    }
}

namespace {

// Values of the first rows that look like the scanner's lid edge take the value 2n rows below.
template <class Suspect>
void CleanTopEdgeRows(ImageBufferDescriptor& image, int32_t rows, Suspect suspect) {
    const int32_t w = image.regionWidth, h = image.regionHeight;
    const int64_t stride = image.channel[0].lineStride;
    uint8_t* p = image.channel[0].data;
    // The source row lies below the cleaned rows, so it is read unchanged. With rows = 3, rows 0
    // to 2 read rows 6 to 8; in an image 7 high only row 0 has a source and the others stay as
    // they are.
    for (int32_t y = 0; y < rows && y + 2 * rows < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t& v = p[int64_t(y) * stride + x];
            if (suspect(v)) v = p[int64_t(y + 2 * rows) * stride + x];
        }
}

} // namespace

// Levels and codes are tested separately, so one plane of a pixel may be replaced while the other
// keeps its value.
void CleanTopEdge(ImageBufferDescriptor& levels, ImageBufferDescriptor* codes, int32_t rows) {
    constexpr uint8_t kDarkEdge = 7, kBrightEdge = 250, kNeutralTop = 75;
    CleanTopEdgeRows(levels, rows, [](uint8_t v) { return v < kDarkEdge || v >= kBrightEdge; });
    if (codes != nullptr)
        CleanTopEdgeRows(*codes, rows,
                         [](uint8_t v) { return v == 0 || v == 1 || v == kNeutralTop; });
}

void SetFrame(ImageBufferDescriptor& bordered, int32_t width, uint8_t value) {
    const int32_t w = bordered.regionWidth, h = bordered.regionHeight;
    // Clamping keeps the side fills inside the row: a negative width changes nothing, and one past
    // the shorter side fills the whole image.
    const int32_t n = std::clamp(width, 0, std::min(w, h));
    const int64_t stride = bordered.channel[0].lineStride;
    uint8_t* p = bordered.channel[0].data;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = p + int64_t(y) * stride;
        if (y < n || y >= h - n) {
            std::memset(row, value, size_t(w));
        } else {
            std::memset(row, value, size_t(n));
            std::memset(row + w - n, value, size_t(n));
        }
    }
}

} // namespace kro
