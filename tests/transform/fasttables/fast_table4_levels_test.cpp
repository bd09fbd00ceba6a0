// The four-input 8-bit kernels at the ends of their axes: every node level, the top one
// included, gives the node the grid interpolation of the Table4d finds there; every input below
// the top gives the bytes the kernels gave before the top level was made exact (a digest of
// those outputs, the same for every vector level).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kro311/objects/table4d/table4d_evaluate.h"
#include "kro311/transform/fasttables/fast_table4_vectors.h"
#include "tests/transform/fasttables/fast_table4_fixture.h"

namespace kro::test::fast4 {
namespace {

// The node levels of the links the cache samples: k x 255 / 16, rounded.
void UseLinkLevels(SourceTable& source) {
    for (int axis = 0; axis < 4; ++axis)
        if (!(source.view.stimulusColorSpace == kHexaChrome && axis < 2))
            for (int k = 0; k < kNodes; ++k)
                source.levels[axis][k] = static_cast<int32_t>(std::lround(k * 255.0 / 16));
}

struct LevelCase {
    const char* name;
    uint32_t stimulus;
    uint32_t response;
    int outputChannels;
    bool linkLevels;
    uint64_t digest; // of the outputs of every input below the top level
};

int InputChannels(const LevelCase& c) {
    return c.stimulus == kHexaChrome ? 6 : 4;
}

const LevelCase kLevelCases[] = {
    {"cmyk to rgb, even levels", kCMYK, kRGB, 3, false, 0xef737cdb221e8db2ull},
    {"cmyk to cmyk, link levels", kCMYK, kCMYK, 4, true, 0x9a11c66507542f11ull},
    {"cmyk to hexachrome, link levels", kCMYK, kHexaChrome, 6, true, 0xb25b4fbaeda392f0ull},
    {"hexachrome to cmyk", kHexaChrome, kCMYK, 4, true, 0x5012b7bce02ea8c0ull},
};

uint64_t Fnv1a(const uint8_t* bytes, size_t n) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < n; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

// Every sample below the top on each axis in turn (0 .. 254, with random others below the
// top), so that every level but the last is read on every axis.
std::unique_ptr<TestImage> BelowTheTop(int channels) {
    constexpr int kWidth = 255, kHeight = 64;
    auto image = MakeImage(kWidth, kHeight, channels, channels == 6 ? kHexaChrome : kCMYK);
    std::mt19937 random(41);
    for (int i = 0; i < kWidth * kHeight; ++i) {
        uint8_t* pixel = image->bytes.data() + int64_t{channels} * i;
        for (int k = 0; k < channels; ++k)
            pixel[k] = static_cast<uint8_t>(random() % 255);
        pixel[(i / kWidth) % 4] = static_cast<uint8_t>(i % kWidth);
    }
    return image;
}

class FastTable4Levels : public ::testing::TestWithParam<LevelCase> {
  protected:
    void TearDown() override { FastTable4Vectors().UseLevel(AvailableVectorLevel()); }

    std::unique_ptr<TableUnderTest> Table() const {
        const LevelCase& c = GetParam();
        auto source = MakeSource(c.stimulus, c.response, 4, 43);
        if (c.linkLevels) UseLinkLevels(*source);
        return std::make_unique<TableUnderTest>(std::move(source));
    }
};

TEST_P(FastTable4Levels, InputsBelowTheTopKeepTheirOutput) {
    const LevelCase& c = GetParam();
    auto in = BelowTheTop(InputChannels(c));
    auto t = Table(); // the level is taken per call
    for (int level = kVectorPortable; level <= AvailableVectorLevel(); ++level) {
        SCOPED_TRACE(testing::Message() << "vector level " << level);
        FastTable4Vectors().UseLevel(level);
        auto out = MakeImage(in->d.regionWidth, in->d.regionHeight, c.outputChannels, c.response);
        ASSERT_EQ(
            t->Raised([&] { ApplyFastTable4ToImage8(t->table, t->context.get(), in->d, out->d); }),
            0);
        const size_t bytes =
            static_cast<size_t>(out->d.channel[0].lineStride) * out->d.regionHeight;
        EXPECT_EQ(Fnv1a(out->bytes.data(), bytes), c.digest);
    }
}

// The output bytes of a pixel whose four plane values are `values` (bytes, or 0 .. 511 for a
// HexaChrome response: two ink pairs, then Y and K).
void NodeOutput(const double* values, int channels, uint8_t* out) {
    if (channels != 6) {
        for (int c = 0; c < channels; ++c)
            out[c] = static_cast<uint8_t>(values[c]);
        return;
    }
    for (int pair = 0; pair < 2; ++pair) {
        const int v = static_cast<int>(values[pair]);
        out[pair] = static_cast<uint8_t>(v <= 255 ? 0 : std::min(v - 255, 255));
        out[pair + 4] = static_cast<uint8_t>(v <= 255 ? 255 - v : 0);
    }
    out[2] = static_cast<uint8_t>(static_cast<int>(values[2]) / 2);
    out[3] = static_cast<uint8_t>(static_cast<int>(values[3]) / 2);
}

// Every node level of each axis in turn, with random node levels on the other axes (and all
// four at the top), gives the node that the Table4d's grid interpolation answers there: exact at
// every level, the top one included. On the difference axes of kind 5 a level is the difference
// C - O or M - G.
TEST_P(FastTable4Levels, EveryNodeLevelGivesItsNode) {
    const LevelCase& c = GetParam();
    auto t = Table(); // the level is taken per call
    const SourceTable& source = *t->source;
    const bool hexaInput = c.stimulus == kHexaChrome;
    const int channels = InputChannels(c);
    // The levels as the building forces them: the last one is 255.
    std::array<std::vector<int32_t>, 4> levels = source.levels;
    for (auto& l : levels)
        l[kNodes - 1] = 255;
    constexpr int kOthers = 32; // random settings of the other axes per level
    std::vector<std::array<int, 4>> nodes;
    std::mt19937 random(47);
    for (int axis = 0; axis < 4; ++axis)
        for (int k = 0; k < kNodes; ++k)
            for (int i = 0; i < kOthers; ++i) {
                std::array<int, 4> node{};
                for (int other = 0; other < 4; ++other)
                    node[other] = other == axis ? k : static_cast<int>(random() % kNodes);
                nodes.push_back(node);
            }
    nodes.push_back({kNodes - 1, kNodes - 1, kNodes - 1, kNodes - 1});
    const int width = static_cast<int>(nodes.size());
    auto in = MakeImage(width, 1, channels, c.stimulus);
    // The Table4d's grid interpolation over the node planes, read as floats.
    std::vector<std::vector<float>> planes(4, std::vector<float>(kPlane));
    for (int r = 0; r < 4; ++r)
        for (int n = 0; n < kPlane; ++n)
            planes[r][n] = static_cast<float>(source.Node(r, n));
    const float* data[4] = {planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data()};
    const int32_t* index[4] = {levels[0].data(), levels[1].data(), levels[2].data(),
                               levels[3].data()};
    const int32_t counts[4] = {kNodes, kNodes, kNodes, kNodes};
    const auto outputs = static_cast<size_t>(c.outputChannels);
    std::vector<uint8_t> expected(nodes.size() * outputs);
    for (size_t i = 0; i < nodes.size(); ++i) {
        uint8_t* pixel = in->bytes.data() + static_cast<size_t>(channels) * i;
        double point[4];
        for (int axis = 0; axis < 4; ++axis) {
            const int32_t value = levels[axis][nodes[i][axis]];
            point[axis] = value;
            if (hexaInput && axis < 2) {
                // C - O (M - G) = value: the positive part on the ink, the rest on its partner.
                pixel[axis] = static_cast<uint8_t>(std::max(value, 0));
                pixel[axis + 4] = static_cast<uint8_t>(std::max(-value, 0));
            } else {
                pixel[axis] = static_cast<uint8_t>(value);
            }
        }
        double values[4];
        InterpolateGrid(4, 4, point, values, data, index, counts);
        NodeOutput(values, c.outputChannels, &expected[outputs * i]);
    }
    for (int level = kVectorPortable; level <= AvailableVectorLevel(); ++level) {
        SCOPED_TRACE(testing::Message() << "vector level " << level);
        FastTable4Vectors().UseLevel(level);
        auto out = MakeImage(width, 1, c.outputChannels, c.response);
        ASSERT_EQ(
            t->Raised([&] { ApplyFastTable4ToImage8(t->table, t->context.get(), in->d, out->d); }),
            0);
        int mismatches = 0;
        for (size_t i = 0; i < expected.size() && mismatches < 5; ++i)
            if (out->bytes[i] != expected[i]) {
                const std::array<int, 4>& node = nodes[i / outputs];
                ADD_FAILURE() << "node " << node[0] << "," << node[1] << "," << node[2] << ","
                              << node[3] << " channel " << i % outputs << ": " << int(out->bytes[i])
                              << " != " << int(expected[i]);
                ++mismatches;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, FastTable4Levels, ::testing::ValuesIn(kLevelCases));

} // namespace
} // namespace kro::test::fast4
