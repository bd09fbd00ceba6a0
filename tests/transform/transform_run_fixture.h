// A library on a temporary root with the pieces the transform-running tests share: interleaved
// 8-bit images in memory and selective-colour transforms made through the interface.
#ifndef KRO311_TESTS_TRANSFORM_TRANSFORM_RUN_FIXTURE_H
#define KRO311_TESTS_TRANSFORM_TRANSFORM_RUN_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/transform/transform.h"
#include "tests/objects/library_fixture.h"

namespace kro::test {

// An interleaved image of bytes (or 16-bit words when bits > 8).
struct Image {
    std::vector<uint8_t> bytes;
    // The descriptor holds a raw pointer into bytes. Moving an Image keeps that buffer, but a
    // copy's descriptor would still point at the original, and growing bytes would leave the
    // pointer stale.
    ImageBufferDescriptor d{};

    // The samples start as zeros, which tests use to spot bytes nobody wrote. Rows have no
    // padding: 5 pixels of 3 channels at 16 bits give a step of 2, a pixel stride of 6, a line
    // stride of 30 and offsets 0, 2 and 4.
    Image(int32_t width, int32_t height, int32_t channels, uint32_t space, int32_t bits = 8) {
        const int32_t step = bits > 8 ? 2 : 1;
        bytes.assign(size_t(width) * size_t(height) * size_t(channels * step), 0);
        d.fullWidth = d.regionWidth = width;
        d.fullHeight = d.regionHeight = height;
        d.channelCount = channels;
        d.colorSpace = space;
        // Only the first channel entry is filled in; the other channels are reached through their
        // offsets from it.
        d.channel[0].data = bytes.data();
        d.channel[0].bits = bits;
        d.channel[0].pixelStride = channels * step;
        d.channel[0].lineStride = width * channels * step;
        for (int32_t c = 0; c < channels; ++c)
            d.channelOffset[c] = c * step;
    }
};

// One node of a selective correction: centre, deltas, extents per coordinate (hue, saturation,
// lightness) and the usual flanks.
struct SccNode {
    std::array<float, 4> centre{};
    // Relative to the centre: MakeSelective passes the sum of the two as the target.
    std::array<float, 4> delta{};
    std::array<float, 3> lower{20, 40, 40};
    std::array<float, 3> upper{20, 40, 40};
    std::array<float, 6> rising{0, 0, 0.5f, 0.5f, 1, 1};
    std::array<float, 6> falling{0, 1, 0.5f, 0.5f, 1, 0};
};

class TransformRunTest : public LibraryTest {
  protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // This runs after the base set-up, which has to provide the library first. A failed
        // assertion in SetUp keeps the test body from running.
        ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyRootPath, root_.Path().c_str()), 0);
    }

    // A selective-colour transform through CreateSelectiveColor.
    int32_t MakeSelective(Handle& transform, const std::vector<SccNode>& nodes,
                          uint32_t space = color_space::kRGB) {
        // Centres and targets are four arrays with one value per node, extents and flanks three
        // arrays with eight values per node. An empty list gives a count of 0 and empty arrays.
        const size_t n = nodes.size();
        std::vector<float> base[4], target[4], stimulus[3], response[3];
        for (int c = 0; c < 4; ++c) {
            base[c].resize(n);
            target[c].resize(n);
        }
        for (int c = 0; c < 3; ++c) {
            stimulus[c].resize(8 * n);
            response[c].resize(8 * n);
        }
        for (size_t i = 0; i < n; ++i) {
            const SccNode& node = nodes[i];
            for (int c = 0; c < 4; ++c) {
                base[c][i] = node.centre[size_t(c)];
                target[c][i] = node.centre[size_t(c)] + node.delta[size_t(c)];
            }
            for (int c = 0; c < 3; ++c) {
                float* s = &stimulus[c][8 * i];
                float* r = &response[c][8 * i];
                // In each block of eight, slot 0 holds the extent, slots 1 to 6 the flank, and
                // slot 7 keeps the zero from resize. Node 1 therefore starts at index 8. All three
                // coordinates get the same flanks.
                s[0] = node.lower[size_t(c)];
                r[0] = node.upper[size_t(c)];
                for (int k = 0; k < 6; ++k) {
                    s[1 + k] = node.rising[size_t(k)];
                    r[1 + k] = node.falling[size_t(k)];
                }
            }
        }
        // These pointers lead into the local vectors, so they are good only until this method
        // returns.
        const float* b[4] = {base[0].data(), base[1].data(), base[2].data(), base[3].data()};
        const float* t[4] = {target[0].data(), target[1].data(), target[2].data(),
                             target[3].data()};
        const float* s[3] = {stimulus[0].data(), stimulus[1].data(), stimulus[2].data()};
        const float* r[3] = {response[0].data(), response[1].data(), response[2].data()};
        return kro_->CreateSelectiveColor(&transform.object, space, space, int32_t(n), b, t, s, r);
    }

    TransformData& Data(Handle& transform) { return *TransformDataOf(&transform.object); }
    std::string SetupFile(const char* name) { return root_ / ("csetup/" + std::string(name)); }
};

} // namespace kro::test

#endif
