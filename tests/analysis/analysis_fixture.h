// A library instance on a temporary root for the analysis tests, and small images whose layout
// (interleaved or planar, padded strides, a region inside a larger buffer, 8 or 16 bits) a test
// chooses.
#ifndef KRO311_TESTS_ANALYSIS_ANALYSIS_FIXTURE_H
#define KRO311_TESTS_ANALYSIS_ANALYSIS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "kro311/analysis/document/segmentation_state.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/kro311.h"
#include "tests/objects/library_fixture.h"

namespace kro::test {

constexpr uint32_t kRgbSpace = 0xc03003, kCmykSpace = 0xc06003, kGraySpace = 0xc02003;

// The library on a temporary root, as the object tests open it.
class AnalysisTest : public LibraryTest {};

// How a test image lies in memory.
struct ImageLayout {
    const char* name;
    bool planar = false;
    int32_t padding = 0;  // bytes added to every line
    int32_t border = 0;   // pixels of a larger image around the region on every side
    int32_t pixelGap = 0; // bytes added to every interleaved pixel
};

// An image whose samples come from a function of (channel, x, y), laid out as asked.
class TestImage {
  public:
    using Sample = std::function<uint32_t(int32_t c, int32_t x, int32_t y)>;

    TestImage(int32_t width, int32_t height, int32_t channels, int32_t bits, uint32_t space,
              const ImageLayout& layout, const Sample& sample) {
        const int32_t bytes = bits > 8 ? 2 : 1;
        const int32_t fullWidth = width + 2 * layout.border,
                      fullHeight = height + 2 * layout.border;
        const int32_t planes = layout.planar ? channels : 1;
        const int32_t pixel = layout.planar ? bytes : channels * bytes + layout.pixelGap;
        const int32_t line = fullWidth * pixel + layout.padding;
        std::memset(&d_, 0, sizeof d_);
        d_.fullWidth = fullWidth;
        d_.fullHeight = fullHeight;
        d_.regionX = d_.regionY = layout.border;
        d_.regionWidth = width;
        d_.regionHeight = height;
        d_.planar = layout.planar ? 1 : 0;
        d_.channelCount = channels;
        d_.colorSpace = space;
        d_.subtractive = space == 0xc06003 ? 1 : 0;
        d_.xResolution = d_.yResolution = 100.0f;
        planes_.assign(size_t(planes),
                       std::vector<uint8_t>(size_t(line) * size_t(fullHeight), 0xA5));
        const int64_t origin = int64_t(layout.border) * line + int64_t(layout.border) * pixel;
        for (int32_t p = 0; p < planes; ++p)
            d_.channel[p] = {nullptr, planes_[size_t(p)].data() + origin, bits, pixel, line};
        for (int32_t c = 0; c < channels; ++c)
            d_.channelOffset[c] = layout.planar ? 0 : c * bytes;
        for (int32_t c = 0; c < channels; ++c)
            for (int32_t y = 0; y < height; ++y)
                for (int32_t x = 0; x < width; ++x) {
                    const uint32_t v = sample(c, x, y);
                    uint8_t* at = (layout.planar ? d_.channel[c].data : d_.channel[0].data) +
                                  int64_t(y) * line + int64_t(x) * pixel + d_.channelOffset[c];
                    if (bytes == 2) {
                        const auto word = uint16_t(v);
                        std::memcpy(at, &word, 2);
                    } else {
                        *at = uint8_t(v);
                    }
                }
    }

    ImageBufferDescriptor* descriptor() { return &d_; }

  private:
    std::vector<std::vector<uint8_t>> planes_;
    ImageBufferDescriptor d_;
};

// A repeatable spread of sample values for channel c at (x, y).
inline uint32_t Scatter(int32_t c, int32_t x, int32_t y, uint32_t mask) {
    uint32_t h = uint32_t(c) * 2654435761u ^ uint32_t(x) * 40503u ^ uint32_t(y) * 2246822519u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h & mask;
}

// The state the document segmentation traces ink with on a page of w x h pixels.
inline SegmentationState InkTracingState(int32_t w, int32_t h) {
    SegmentationState state;
    state.flags = 0x100 | 0x200 | 0x400 | 0x4000;
    state.aspectFactor = 1000.0f;
    state.minSide = 4;
    state.margin = int32_t(5.0 * w / 100.0 + 0.5);
    state.width = w;
    state.height = h;
    return state;
}

// A segmented page of text and one photograph drawn at (left, top, right, bottom): exactly one
// picture region (skip 0) within `near` pixels of the drawing, every text region (skip 1) above
// or left of it with `beside` pixels to spare.
inline void ExpectOnePictureBesideText(const ImageAnalysisParameters& p, int32_t left, int32_t top,
                                       int32_t right, int32_t bottom, int32_t near,
                                       int32_t beside) {
    int32_t pictures = 0;
    for (int32_t i = 0; i < p.regionCount; ++i) {
        const SceneRegion& r = p.regions[i];
        if (r.skip != 0) {
            EXPECT_TRUE(r.right <= left + beside || r.bottom <= top + beside) << i;
            continue;
        }
        ++pictures;
        EXPECT_NEAR(r.left, left, near) << i;
        EXPECT_NEAR(r.top, top, near) << i;
        EXPECT_NEAR(r.right, right, near) << i;
        EXPECT_NEAR(r.bottom, bottom, near) << i;
    }
    EXPECT_EQ(pictures, 1);
}

} // namespace kro::test

#endif
