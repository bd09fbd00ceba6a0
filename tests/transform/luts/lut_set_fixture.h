// LUT sets made through the interface, with their curves filled through the addresses it
// answers, and interleaved test images described for them.
#ifndef KRO311_TESTS_TRANSFORM_LUTS_LUT_SET_FIXTURE_H
#define KRO311_TESTS_TRANSFORM_LUTS_LUT_SET_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/transform/luts/lut_set.h"
#include "tests/objects/library_fixture.h"

namespace kro::test {

// One channel's curve: its kind and nodes (x ascending, 0..255).
struct CurveSpec {
    uint32_t kind = 1;
    std::vector<float> x;
    std::vector<float> y;
};

inline CurveSpec Nodes(uint32_t kind, std::vector<float> x, std::vector<float> y) {
    return CurveSpec{kind, std::move(x), std::move(y)};
}
// A kind-6 gamma curve y = 255 (x / 255)^(1 / reciprocal).
inline CurveSpec Gamma(float reciprocal) {
    return Nodes(6, {0, reciprocal}, {0, 0});
}
inline CurveSpec Identity() {
    return CurveSpec{};
}

class LutSetTest : public LibraryTest {
  protected:
    // Creates a set of curves.size() channels (the master first) and fills its nodes.
    int32_t MakeSet(Handle& set, const std::vector<CurveSpec>& curves,
                    uint32_t space = color_space::kRGB) {
        std::vector<uint32_t> kinds;
        std::vector<int32_t> counts;
        for (const CurveSpec& c : curves) {
            kinds.push_back(c.kind);
            counts.push_back(static_cast<int32_t>(c.x.size()));
        }
        float** stimulus = nullptr;
        float** response = nullptr;
        const int32_t result = kro_->CreateLutSet(
            &set.object, space, static_cast<int32_t>(curves.size()) - 1, kinds.data(),
            counts.data(), &reserved_, &stimulus, &response, &changed_, "test", "curves");
        if (result != 0) return result;
        for (size_t c = 0; c < curves.size(); ++c) {
            std::copy(curves[c].x.begin(), curves[c].x.end(), stimulus[c]);
            std::copy(curves[c].y.begin(), curves[c].y.end(), response[c]);
        }
        return 0;
    }
    LutSet& Lut(Handle& set) { return TransformDataOf(&set.object)->lut; }
    bool Render(Handle& set, int32_t in, int32_t out, int32_t width = 64) {
        bool rendered = false;
        EXPECT_EQ(
            RunEntry(context(), [&] { rendered = RenderLutSet(&set.object, in, out, width); }), 0)
            << LastError();
        return rendered;
    }
    // Entry i of rendered table t.
    int32_t Entry(Handle& set, int32_t t, int32_t i) {
        const LutSet& lut = Lut(set);
        const size_t at = (size_t(t) << lut.renderedInputBits) + size_t(i);
        return lut.renderedOutputBits == 8 ? lut.rendering->bytes[at] : lut.rendering->words[at];
    }

    int32_t* reserved_ = nullptr;
    uint8_t* changed_ = nullptr;
};

// An interleaved image of `channels` samples per pixel with room for `pad` more and lines
// `linePad` pixels longer than the width, of 8- or 16-bit samples.
struct TestImage {
    TestImage(int32_t width, int32_t height, int32_t channels, int32_t bits, int32_t pad = 0,
              uint32_t space = color_space::kRGB, int32_t linePad = 0)
        : bytes(bits > 8 ? 2 : 1),
          samples(size_t(width + linePad) * size_t(height) * size_t(channels + pad)),
          data(samples * size_t(bytes)) {
        std::memset(&d, 0, sizeof d);
        d.fullWidth = d.regionWidth = width;
        d.fullHeight = d.regionHeight = height;
        d.channelCount = channels;
        d.channel[0].data = data.data();
        d.channel[0].bits = bits;
        d.channel[0].pixelStride = (channels + pad) * bytes;
        d.channel[0].lineStride = (width + linePad) * (channels + pad) * bytes;
        for (int32_t k = 0; k < channels; ++k)
            d.channelOffset[k] = k * bytes;
        d.colorSpace = space;
    }
// GCC 12 at -O3 follows the 16-bit branch into images of 8-bit samples once a caller is
// inlined (a byte store may alias `bytes`) and warns of accesses past their end.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
    uint32_t At(size_t i) const {
        if (bytes == 1) return data[i];
        uint16_t w;
        std::memcpy(&w, &data[2 * i], 2);
        return w;
    }
    void Put(size_t i, uint32_t v) {
        if (bytes == 1) {
            data[i] = static_cast<uint8_t>(v);
            return;
        }
        const auto w = static_cast<uint16_t>(v);
        std::memcpy(&data[2 * i], &w, 2);
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    int32_t bytes;
    size_t samples;
    std::vector<uint8_t> data;
    ImageBufferDescriptor d;
};

} // namespace kro::test

#endif
