// The splash picture: an 8-bit palette bitmap read from a BMP resource and drawn into a window,
// one to one or stretched by repeating and dropping pixels.
#ifndef KRO311_SETUP_DIB_H
#define KRO311_SETUP_DIB_H

#include <cstdint>
#include <optional>
#include <span>

#include "platform/window_system/window_system.h"

namespace setup {

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

class Dib {
  public:
    // Reads the bitmap resource; false (and no bitmap) when it is missing or not an uncompressed
    // 8-bit BMP.
    bool LoadFromResource(int id);
    bool Attach(std::span<const uint8_t> bmp);
    void Delete() { image_ = {}; }
    bool HasBitmap() const { return image_.width > 0; }
    // (0, 0) without a bitmap.
    Size GetSize() const { return {image_.width, image_.height}; }
    const platform::PaletteImage& Image() const { return image_; }

    // Draws the source rectangle (default: the whole bitmap) into the destination (default: the
    // source's place and size). With DrawDib a width or height of -1 stands for the bitmap's.
    // False without a bitmap or for a source outside it.
    bool Draw(platform::WindowSystem& windows, platform::WindowId window,
              std::optional<platform::Rect> destination, std::optional<platform::Rect> source,
              bool useDrawDib) const;

  private:
    platform::PaletteImage image_;
};

} // namespace setup

#endif
