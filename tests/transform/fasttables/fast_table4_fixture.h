// Sources, images and a plain scalar reference of the four-input fast table for its tests
// (in a namespace of their own: the three-input tests have fixtures of the same names).
#ifndef KRO311_TESTS_TRANSFORM_FASTTABLES_FAST_TABLE4_FIXTURE_H
#define KRO311_TESTS_TRANSFORM_FASTTABLES_FAST_TABLE4_FIXTURE_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/transform/fasttables/fast_table4.h"

namespace kro::test::fast4 {

using namespace color_space;

inline constexpr int kNodes = kFast4Nodes;
inline constexpr int kPlane = kFast4PlaneEntries;

inline int NodeIndex(int i0, int i1, int i2, int i3) {
    return i0 + 17 * i1 + 289 * i2 + 4913 * i3;
}

// A packed Table4d as the fast table sees it, owning its arrays.
struct SourceTable {
    std::array<std::vector<int32_t>, 4> levels;
    std::vector<uint8_t> nodes; // planes of bytes, or of 16-bit words (HexaChrome response)
    FastTableSource view{};

    bool words() const { return view.responseColorSpace == kHexaChrome; }
    uint32_t Node(int plane, int node) const {
        if (!words()) return nodes[static_cast<size_t>(plane) * kPlane + node];
        uint16_t w;
        std::memcpy(&w, nodes.data() + 2 * (static_cast<size_t>(plane) * kPlane + node), 2);
        return w;
    }
    void SetNode(int plane, int node, uint32_t value) {
        if (!words()) {
            nodes[static_cast<size_t>(plane) * kPlane + node] = static_cast<uint8_t>(value);
            return;
        }
        const auto w = static_cast<uint16_t>(value);
        std::memcpy(nodes.data() + 2 * (static_cast<size_t>(plane) * kPlane + node), &w, 2);
    }
};

// Uniform levels 0, 16, ..., 240, 255 (kind 4); the signed difference axes of kind 5 run
// -255, -224, ..., 224, 255.
inline std::unique_ptr<SourceTable> MakeSource(uint32_t stimulus, uint32_t response, int responses,
                                               uint32_t seed) {
    auto s = std::make_unique<SourceTable>();
    const bool hexaInput = stimulus == kHexaChrome;
    for (int axis = 0; axis < 4; ++axis) {
        auto& l = s->levels[axis];
        l.resize(kNodes);
        for (int k = 0; k < kNodes; ++k) {
            if (hexaInput && axis < 2)
                l[k] = k == 0 ? -255 : (k == 16 ? 255 : -256 + 32 * k);
            else
                l[k] = k == 16 ? 256 : 16 * k; // the building forces the last level to 255
        }
    }
    const bool words = response == kHexaChrome;
    s->nodes.assign(static_cast<size_t>(responses) * kPlane * (words ? 2 : 1), 0);
    s->view.stimulusDimension = 4;
    s->view.responseDimension = responses;
    for (int32_t& n : s->view.stimuliNumbers)
        n = 17;
    for (int axis = 0; axis < 4; ++axis)
        s->view.indexArrays[axis] = s->levels[axis].data();
    s->view.nodeData = s->nodes.data();
    s->view.arrayLength = kPlane * (words ? 2 : 1);
    s->view.storageMode = words ? kStorageNineBitWords : kStorageBytes;
    s->view.stimulusColorSpace = stimulus;
    s->view.responseColorSpace = response;
    std::mt19937 random(seed);
    for (int r = 0; r < responses; ++r)
        for (int n = 0; n < kPlane; ++n)
            s->SetNode(r, n, words ? random() % 512 : random() % 256);
    return s;
}

// An image in memory with its descriptor: interleaved (one buffer) or planar.
struct TestImage {
    std::vector<uint8_t> bytes;
    std::array<std::vector<uint8_t>, 6> planes;
    ImageBufferDescriptor d{};

    uint8_t* Pixel(int x, int y) {
        return d.channel[0].data + int64_t{y} * d.channel[0].lineStride +
               int64_t{x} * d.channel[0].pixelStride;
    }
};

inline std::unique_ptr<TestImage> MakeImage(int width, int height, int channels, uint32_t space,
                                            int bits = 8, int pixelStride = 0, int lineStride = 0) {
    auto image = std::make_unique<TestImage>();
    const int sampleBytes = bits > 8 ? 2 : 1;
    if (pixelStride == 0) pixelStride = channels * sampleBytes;
    if (lineStride == 0) lineStride = width * pixelStride;
    image->bytes.assign(static_cast<size_t>(lineStride) * std::max(height, 1) + 16, 0);
    auto& d = image->d;
    d.fullWidth = d.regionWidth = width;
    d.fullHeight = d.regionHeight = height;
    d.channelCount = channels;
    d.colorSpace = space;
    d.channel[0].data = image->bytes.data();
    d.channel[0].bits = bits;
    d.channel[0].pixelStride = pixelStride;
    d.channel[0].lineStride = lineStride;
    for (int c = 0; c < channels; ++c)
        d.channelOffset[c] = c * sampleBytes;
    return image;
}

inline std::unique_ptr<TestImage> MakePlanarImage(int width, int height, int channels,
                                                  uint32_t space) {
    auto image = std::make_unique<TestImage>();
    auto& d = image->d;
    d.fullWidth = d.regionWidth = width;
    d.fullHeight = d.regionHeight = height;
    d.channelCount = channels;
    d.colorSpace = space;
    d.planar = 1;
    for (int c = 0; c < channels; ++c) {
        image->planes[c].assign(static_cast<size_t>(width) * height, 0);
        d.channel[c].data = image->planes[c].data();
        d.channel[c].bits = 8;
        d.channel[c].pixelStride = 1;
        d.channel[c].lineStride = width;
    }
    return image;
}

// A table record over a source, freed at the end of the test.
struct TableUnderTest {
    std::unique_ptr<LibraryContext> context = std::make_unique<LibraryContext>();
    std::unique_ptr<SourceTable> source;
    FastTable4 table;

    explicit TableUnderTest(std::unique_ptr<SourceTable> s) : source(std::move(s)) {
        InitFastTable4(table, context.get(), source->view);
    }
    ~TableUnderTest() { FreeFastTable4(table, context.get()); }

    // Runs work in a frame: the code raised, or 0.
    int32_t Raised(const std::function<void()>& work) {
        if (RunInFrame(context.get(), work)) return 0;
        return ContextErrorCode(context.get());
    }
};

// ---- The plain scalar reference, written from the arithmetic as stated ----

// Grid positions of the samples from the first level on, in sixteenths of a step. The top
// level is the last node itself: 256, which LocateSimplex reads as the last cell at full weight.
inline std::vector<uint32_t> ReferencePositions(const std::vector<int32_t>& levelsIn) {
    std::vector<int32_t> levels = levelsIn;
    levels[16] = 255;
    std::vector<uint32_t> out;
    for (int k = 1; k < 17; ++k) {
        for (int v = levels[k - 1]; v < levels[k]; ++v) {
            float p = static_cast<float>(k - 1) * 16.0f +
                      static_cast<float>(v - levels[k - 1]) * 16.0f /
                          static_cast<float>(levels[k] - levels[k - 1]) +
                      0.5f;
            out.push_back(static_cast<uint32_t>(std::min(255, static_cast<int>(p))));
        }
    }
    out.push_back(256);
    return out;
}

// The simplex of four positions (cell << fractionBits | fraction): five vertices and their
// weights, which sum to 1 << fractionBits. A position past the last cell is that cell with a
// fraction of one whole step.
struct ReferenceSimplex {
    int vertex[5];
    uint32_t weight[5];
};

inline ReferenceSimplex LocateSimplex(const std::array<uint32_t, 4>& p, int fractionBits) {
    const uint32_t unit = 1u << fractionBits;
    const int strides[4] = {1, 17, 289, 4913};
    int base = 0;
    uint32_t f[4];
    for (int k = 0; k < 4; ++k) {
        const uint32_t cell = std::min<uint32_t>(p[k] >> fractionBits, 15);
        base += static_cast<int>(cell) * strides[k];
        f[k] = p[k] - (cell << fractionBits);
    }
    // Axes by falling fraction (insertion sort; ties keep the axis order).
    int order[4] = {0, 1, 2, 3};
    for (int i = 1; i < 4; ++i)
        for (int j = i; j > 0 && f[order[j]] > f[order[j - 1]]; --j)
            std::swap(order[j], order[j - 1]);
    ReferenceSimplex s;
    s.vertex[0] = base;
    for (int i = 1; i <= 3; ++i)
        s.vertex[i] = s.vertex[i - 1] + strides[order[i - 1]];
    s.vertex[4] = base + 5220;
    s.weight[0] = unit - f[order[0]];
    for (int i = 1; i < 4; ++i)
        s.weight[i] = f[order[i - 1]] - f[order[i]];
    s.weight[4] = f[order[3]];
    return s;
}

// The weighted sum of one plane; `expand` takes node bytes to 16 bits (x 65535 / 255).
inline uint64_t ReferenceSum(const SourceTable& table, int plane, const ReferenceSimplex& s,
                             bool expand) {
    uint64_t sum = 0;
    for (int i = 0; i < 5; ++i) {
        const uint64_t node = table.Node(plane, s.vertex[i]);
        sum += s.weight[i] * (expand ? node * 65535 / 255 : node);
    }
    return sum;
}

// Positions of an 8-bit pixel: kind 4 reads four channels, kind 5 six (C - O, M - G, Y, K).
struct ReferenceTable {
    const SourceTable* source;
    std::array<std::vector<uint32_t>, 4> positions;
    explicit ReferenceTable(const SourceTable& s) : source(&s) {
        for (int axis = 0; axis < 4; ++axis)
            positions[axis] = ReferencePositions(s.levels[axis]);
    }
    std::array<uint32_t, 4> Locate(const uint8_t* pixel, const int32_t* offsets) const {
        if (source->view.stimulusColorSpace == kHexaChrome)
            return {positions[0][pixel[offsets[0]] - pixel[offsets[4]] + 255],
                    positions[1][pixel[offsets[1]] - pixel[offsets[5]] + 255],
                    positions[2][pixel[offsets[2]]], positions[3][pixel[offsets[3]]]};
        return {positions[0][pixel[offsets[0]]], positions[1][pixel[offsets[1]]],
                positions[2][pixel[offsets[2]]], positions[3][pixel[offsets[3]]]};
    }
    uint8_t Byte(int plane, const std::array<uint32_t, 4>& p) const {
        return static_cast<uint8_t>(
            (ReferenceSum(*source, plane, LocateSimplex(p, 4), false) + 8) >> 4);
    }
    // Output channels of one pixel for an output form of 1, 3, 4 or 6 channels.
    void Pixel(const std::array<uint32_t, 4>& p, int channels, bool labFlip, uint8_t* out) const {
        const ReferenceSimplex simplex = LocateSimplex(p, 4);
        auto sum = [&](int plane) { return ReferenceSum(*source, plane, simplex, false); };
        if (channels == 6) {
            for (int pair = 0; pair < 2; ++pair) {
                const uint64_t v = (sum(pair) + 8) >> 4;
                out[pair] = v <= 255 ? 0 : static_cast<uint8_t>(std::min<uint64_t>(v - 255, 255));
                out[pair + 4] = v <= 255 ? static_cast<uint8_t>(255 - v) : 0;
            }
            out[2] = static_cast<uint8_t>((sum(2) + 8) >> 5);
            out[3] = static_cast<uint8_t>((sum(3) + 8) >> 5);
            return;
        }
        for (int c = 0; c < channels; ++c)
            out[c] = static_cast<uint8_t>((sum(c) + 8) >> 4);
        if (channels == 3 && labFlip) {
            out[1] ^= 0x80;
            out[2] ^= 0x80;
        }
    }
};

} // namespace kro::test::fast4

#endif
