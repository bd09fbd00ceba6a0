// Background masks for the outline tests: a page of w x h pixels drawn by a predicate (true =
// object), held as the analysis holds it: bordered by one pixel, background 1, object 0, with
// the 4-pixel background frame.
#ifndef KRO311_TESTS_ANALYSIS_DOCUMENT_DOCUMENT_MASKS_H
#define KRO311_TESTS_ANALYSIS_DOCUMENT_DOCUMENT_MASKS_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "kro311/analysis/scene/image_analysis.h"
#include "kro311/kro311.h"

namespace kro::test {

class PageMask {
  public:
    using Shape = std::function<bool(int32_t x, int32_t y)>;
    // Row y of the page as width bytes, to be cleared (0) where the objects lie.
    using RowFill = std::function<void(int32_t y, uint8_t* row)>;
    PageMask(int32_t width, int32_t height, const Shape& object)
        : PageMask(width, height, RowFill([&](int32_t y, uint8_t* row) {
                       for (int32_t x = 0; x < width; ++x)
                           if (object(x, y)) row[x] = 0;
                   })) {}
    PageMask(int32_t width, int32_t height, const RowFill& fill) {
        const int32_t w = width + 2, h = height + 2;
        pixels_.assign(size_t(w) * size_t(h), 1);
        for (int32_t y = 0; y < height; ++y)
            fill(y, &pixels_[size_t(y + 1) * size_t(w) + 1]);
        d_.fullWidth = d_.regionWidth = w;
        d_.fullHeight = d_.regionHeight = h;
        d_.channelCount = 1;
        d_.colorSpace = 0xc02003;
        d_.channel[0] = {nullptr, pixels_.data(), 8, 1, w};
        SetFrame(d_, kBackgroundFrame, 1);
    }
    // The description points into the pixels: no copies.
    PageMask(const PageMask&) = delete;
    PageMask& operator=(const PageMask&) = delete;
    ImageBufferDescriptor& descriptor() { return d_; }

  private:
    std::vector<uint8_t> pixels_;
    ImageBufferDescriptor d_{};
};

// A rectangle of a x b around (cx, cy) turned clockwise by `degrees` (y grows downwards).
class TurnedRectangle {
  public:
    TurnedRectangle(double cx, double cy, double a, double b, double degrees)
        : cx_(cx), cy_(cy), a_(a), b_(b), cos_(std::cos(degrees * M_PI / 180.0)),
          sin_(std::sin(degrees * M_PI / 180.0)) {}
    bool Contains(int32_t x, int32_t y) const {
        const double dx = x + 0.5 - cx_, dy = y + 0.5 - cy_;
        const double u = dx * cos_ + dy * sin_, v = -dx * sin_ + dy * cos_;
        return std::fabs(u) <= a_ / 2 && std::fabs(v) <= b_ / 2;
    }
    // Row y's pixels whose centres lie inside, from x0 to x1 inclusive; false for none.
    bool RowSpan(int32_t y, int32_t width, int32_t* x0, int32_t* x1) const {
        const double dy = y + 0.5 - cy_;
        // |dx cos + dy sin| <= a / 2 and |-dx sin + dy cos| <= b / 2, solved for dx.
        double lo = (-a_ / 2 - dy * sin_) / cos_, hi = (a_ / 2 - dy * sin_) / cos_;
        if (sin_ != 0.0) {
            double l2 = (dy * cos_ - b_ / 2) / sin_, h2 = (dy * cos_ + b_ / 2) / sin_;
            if (l2 > h2) std::swap(l2, h2);
            lo = std::max(lo, l2);
            hi = std::min(hi, h2);
        } else if (std::fabs(dy * cos_) > b_ / 2) {
            return false;
        }
        *x0 = std::max(0, int32_t(std::ceil(lo + cx_ - 0.5)));
        *x1 = std::min(width - 1, int32_t(std::floor(hi + cx_ - 0.5)));
        return *x0 <= *x1;
    }
    // Vertex k of (-a/2, -b/2), (a/2, -b/2), (a/2, b/2), (-a/2, b/2), turned.
    void Vertex(int32_t k, double* x, double* y) const {
        const double u = (k == 1 || k == 2) ? a_ / 2 : -a_ / 2, v = k >= 2 ? b_ / 2 : -b_ / 2;
        *x = cx_ + u * cos_ - v * sin_;
        *y = cy_ + u * sin_ + v * cos_;
    }

  private:
    double cx_, cy_, a_, b_, cos_, sin_;
};

} // namespace kro::test

#endif
