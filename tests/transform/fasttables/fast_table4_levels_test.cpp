// The four-input 8-bit kernels at the ends of their axes: every node level, the top one
// included, gives the node the grid interpolation of the Table4d finds there; every input below
// the top gives the bytes the kernels gave before the top level was made exact (a digest of
// those outputs, the same for every vector level).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "kro311/objects/table4d/table4d_evaluate.h"
#include "kro311/transform/fasttables/vector/vector_kernels.h"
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
    {"cmyk to rgb, even levels", kCMYK, kRGB, 3, false, 0xbf8f45746d79772dull},
    {"cmyk to cmyk, link levels", kCMYK, kCMYK, 4, true, 0x96127b1f4c45680full},
    {"cmyk to hexachrome, link levels", kCMYK, kHexaChrome, 6, true, 0x3a9a131669bb1a15ull},
    {"hexachrome to cmyk", kHexaChrome, kCMYK, 4, true, 0xb85b0e58ac693442ull},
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
    constexpr int kWidth = 255, kHeight = 256;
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
    for (int level = kVectorPortable; level <= AvailableVectorLevel(); ++level) {
        SCOPED_TRACE(testing::Message() << "vector level " << level);
        FastTable4Vectors().UseLevel(level);
        auto t = Table();
        auto out = MakeImage(in->d.regionWidth, in->d.regionHeight, c.outputChannels, c.response);
        ASSERT_EQ(
            t->Raised([&] { ApplyFastTable4ToImage8(t->table, t->context.get(), in->d, out->d); }),
            0);
        const size_t bytes =
            static_cast<size_t>(out->d.channel[0].lineStride) * out->d.regionHeight;
        EXPECT_EQ(Fnv1a(out->bytes.data(), bytes), c.digest);
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, FastTable4Levels, ::testing::ValuesIn(kLevelCases));

} // namespace
} // namespace kro::test::fast4
