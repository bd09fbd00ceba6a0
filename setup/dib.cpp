// The splash picture: an 8-bit palette bitmap read from a BMP resource and drawn into a window, one
// to one or stretched by repeating and dropping pixels.
#include "setup/dib.h"

#include <utility>

#include "setup/resources.h"

namespace setup {
namespace {

// Turns the bytes of a BMP into a palette image with one index per pixel, rows top down, and draws
// it through the window system. LoadFromResource hands a resource's bytes to Attach, which fills
// image_ only once every check has passed. Draw then reads image_ and either passes it on whole or
// builds a resampled copy with the same palette.
constexpr size_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;

// Goes from the last byte to the first, as the lowest comes first in the file: 36 04 00 00 (hex)
// gives 0x436 = 1078. The caller makes sure the bytes are there.
uint32_t Little(std::span<const uint8_t> bytes, size_t at, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[at + static_cast<size_t>(i)];
    return value;
}

} // namespace

bool Dib::LoadFromResource(int id) {
    return Attach(BitmapResource(id));
}

bool Dib::Attach(std::span<const uint8_t> bmp) {
    // Dropped before any check, so a failed call leaves no bitmap, not the previous one.
    Delete();
    if (bmp.size() < kFileHeaderBytes + kInfoHeaderBytes || bmp[0] != 'B' || bmp[1] != 'M')
        return false;
    uint64_t dataOffset = Little(bmp, 10, 4);
    uint32_t headerSize = Little(bmp, 14, 4);
    // Both sizes are signed in the file. Held in 64 bits, even the lowest 32-bit height can be
    // negated below without overflow.
    int64_t width = static_cast<int32_t>(Little(bmp, 18, 4));
    int64_t height = static_cast<int32_t>(Little(bmp, 22, 4));
    uint32_t planes = Little(bmp, 26, 2);
    uint32_t bits = Little(bmp, 28, 2);
    uint32_t compression = Little(bmp, 30, 4);
    uint64_t colours = Little(bmp, 46, 4);
    if (headerSize < kInfoHeaderBytes || planes != 1 || bits != 8 || compression != 0) return false;
    // In the BMP format a count of 0 means the full table for the bit depth.
    if (colours == 0) colours = 256;
    bool bottomUp = height > 0;
    if (height < 0) height = -height;
    if (width <= 0 || height <= 0 || width > 65536 || height > 65536 || colours > 256) return false;
    uint64_t paletteOffset = kFileHeaderBytes + headerSize;
    // Stored rows are padded to multiples of 4 bytes: a width of 498 takes 500.
    uint64_t rowBytes = (static_cast<uint64_t>(width) + 3) / 4 * 4;
    if (paletteOffset + 4 * colours > bmp.size() || dataOffset + rowBytes * height > bmp.size())
        return false;
    platform::PaletteImage image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    for (uint64_t i = 0; i < colours; ++i) {
        size_t at = paletteOffset + 4 * i;
        // Table entries are stored blue, green, red and a spare byte.
        image.palette.push_back({bmp[at + 2], bmp[at + 1], bmp[at]});
    }
    image.indices.resize(static_cast<size_t>(width * height));
    for (int64_t row = 0; row < height; ++row) {
        // A positive height means the bottom row is stored first: with 375 rows, row 0 comes from
        // stored row 374.
        uint64_t from = dataOffset + rowBytes * (bottomUp ? height - 1 - row : row);
        for (int64_t x = 0; x < width; ++x) {
            uint8_t index = bmp[from + x];
            // Rejecting an index past the colour table here means later lookups in the palette
            // need no check.
            if (index >= colours) return false;
            image.indices[static_cast<size_t>(row * width + x)] = index;
        }
    }
    image_ = std::move(image);
    return true;
}

bool Dib::Draw(platform::WindowSystem& windows, platform::WindowId window,
               std::optional<platform::Rect> destination, std::optional<platform::Rect> source,
               bool useDrawDib) const {
    if (!HasBitmap()) return false;
    platform::Rect from =
        source.value_or(useDrawDib ? platform::Rect{0, 0, -1, -1}
                                   : platform::Rect{0, 0, image_.width, image_.height});
    // Taken before any -1 is resolved, so a -1 here ends up as the source's size, which may be
    // just a part of the bitmap.
    platform::Rect to = destination.value_or(from);
    if (useDrawDib) {
        if (from.width == -1) from.width = image_.width;
        if (from.height == -1) from.height = image_.height;
        if (to.width == -1) to.width = from.width;
        if (to.height == -1) to.height = from.height;
    }
    // The sums are widened to 64 bits so that a large offset plus size cannot wrap past the check.
    if (from.x < 0 || from.y < 0 || from.width <= 0 || from.height <= 0 ||
        int64_t{from.x} + from.width > image_.width ||
        int64_t{from.y} + from.height > image_.height || to.width <= 0 || to.height <= 0)
        return false;
    if (to.width == from.width && to.height == from.height && from.width == image_.width &&
        from.height == image_.height) {
        windows.DrawPicture(window, image_, to.x, to.y);
        return true;
    }
    // A part, or another size: each destination pixel takes the source pixel it falls on
    // (COLORONCOLOR: pixels repeat or drop, colours never mix).
    platform::PaletteImage part;
    part.width = to.width;
    part.height = to.height;
    part.palette = image_.palette;
    part.indices.resize(static_cast<size_t>(to.width) * to.height);
    for (int y = 0; y < to.height; ++y) {
        // Rounds down, so the result stays inside the source. Stretching 2 rows to 4 reads 0, 0,
        // 1, 1; shrinking 4 to 2 reads 0 and 2.
        int64_t sourceY = from.y + int64_t{y} * from.height / to.height;
        for (int x = 0; x < to.width; ++x) {
            int64_t sourceX = from.x + int64_t{x} * from.width / to.width;
            part.indices[static_cast<size_t>(y) * to.width + x] =
                image_.indices[static_cast<size_t>(sourceY * image_.width + sourceX)];
        }
    }
    windows.DrawPicture(window, part, to.x, to.y);
    return true;
}

} // namespace setup
