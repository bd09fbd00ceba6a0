// The four-input table's vector kernels at every level against the reference, over rows mixing
// noise and runs of one colour, in and out of place.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "kro311/transform/fasttables/fast_table.h"
#include "kro311/transform/fasttables/fast_table4_vectors.h"
#include "tests/transform/fasttables/fast_table4_fixture.h"

namespace kro::test::fast4 {
namespace {

constexpr int kWidth = 203; // 12 x 16 + 8 + 3: rows end in the eights and the portable kernel
constexpr int kHeight = 37;

// Noise with runs of 1..20 equal colours, and colours differing from the last in one ink only,
// so that groups take every form (one colour, a few changes, eight at a time).
std::vector<uint8_t> MixedColors() {
    std::mt19937 random(7);
    std::vector<uint8_t> image(size_t{kWidth} * kHeight * 4);
    uint32_t color = 0;
    int run = 0;
    for (size_t i = 0; i < size_t{kWidth} * kHeight; ++i) {
        if (run-- <= 0) {
            if (random() % 4 == 0)
                color ^= 1u << (8 * (random() % 4)); // one ink one step away
            else
                color = random();
            run = random() % 2 == 0 ? 0 : static_cast<int>(random() % 20);
        }
        for (int k = 0; k < 4; ++k)
            image[4 * i + k] = static_cast<uint8_t>(color >> (8 * k));
    }
    return image;
}

struct VectorCase {
    uint32_t response;
    uint32_t outputSpace;
    int channels;
    bool inPlace;
    bool padded; // lines longer than the pixels: the kernels run row by row
};
// GoogleTest prints a case by its fields; its fallback prints the bytes, padding never written.
void PrintTo(const VectorCase& c, std::ostream* os) {
    *os << c.response << " " << c.outputSpace << " " << c.channels << " " << c.inPlace << " "
        << c.padded;
}

class FastTable4Vector : public ::testing::TestWithParam<VectorCase> {};

TEST_P(FastTable4Vector, BothKernelFormsMatchTheReference) {
    const VectorCase& c = GetParam();
    const std::vector<uint8_t> colors = MixedColors();
    const int inLine = 4 * kWidth + (c.padded ? 8 : 0);
    const int outLine = c.inPlace ? inLine : c.channels * kWidth + (c.padded ? 4 : 0);
    // Every level the processor runs: portable, AVX2 (eights), AVX-512 (sixteens, then eights),
    // on one table (the level is taken per call) against one run of the reference.
    TableUnderTest t(MakeSource(kCMYK, c.response, 4, 3));
    std::vector<uint8_t> expected; // the reference's pixels, c.channels bytes each
    for (int level = kVectorPortable; level <= AvailableVectorLevel(); ++level) {
        SCOPED_TRACE(testing::Message() << "vector level " << level);
        FastTable4Vectors().UseLevel(level);
        EXPECT_EQ(FastTable4Vectors().Level(), level);
        auto in = MakeImage(kWidth, kHeight, 4, kCMYK, 8, 4, inLine);
        for (int y = 0; y < kHeight; ++y)
            std::copy_n(&colors[size_t{4} * kWidth * y], 4 * kWidth, in->Pixel(0, y));
        const std::vector<uint8_t> original = in->bytes;
        std::unique_ptr<TestImage> separate;
        ImageBufferDescriptor outD;
        if (c.inPlace) {
            outD = in->d;
            outD.channelCount = c.channels;
            outD.colorSpace = c.outputSpace;
            outD.channel[0].pixelStride = c.channels;
        } else {
            separate = MakeImage(kWidth, kHeight, c.channels, c.outputSpace, 8, 0, outLine);
            outD = separate->d;
        }
        ASSERT_EQ(t.Raised([&] { ApplyFastTable4ToImage8(t.table, t.context.get(), in->d, outD); }),
                  0);
        if (expected.empty()) {
            const ReferenceTable reference(*t.source);
            const bool labFlip = t.table.outputColorSpace == kLabPercent;
            expected.resize(size_t{6} * kWidth * kHeight); // Pixel writes up to six channels
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    reference.Pixel(reference.Locate(original.data() + int64_t{y} * inLine + 4 * x,
                                                     in->d.channelOffset),
                                    c.channels, labFlip,
                                    &expected[size_t{6} * (size_t{kWidth} * y + x)]);
        }
        int mismatches = 0;
        for (int y = 0; y < kHeight && mismatches < 5; ++y)
            for (int x = 0; x < kWidth && mismatches < 5; ++x) {
                const uint8_t* want = &expected[size_t{6} * (size_t{kWidth} * y + x)];
                const uint8_t* got = outD.channel[0].data + int64_t{y} * outLine + c.channels * x;
                for (int k = 0; k < c.channels; ++k)
                    if (got[k] != want[k]) {
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << k << ": "
                                      << int(got[k]) << " != " << int(want[k]);
                        ++mismatches;
                    }
            }
    }
    FastTable4Vectors().UseLevel(AvailableVectorLevel());
}

INSTANTIATE_TEST_SUITE_P(Layouts, FastTable4Vector,
                         ::testing::Values(VectorCase{kRGB, kRGB, 3, false, false},
                                           VectorCase{kRGB, kRGB, 3, true, false},
                                           VectorCase{kRGB, kRGB, 3, true, true},
                                           VectorCase{kLab, kLabPercent, 3, false, true},
                                           VectorCase{kLab, kLabPercent, 3, true, false},
                                           VectorCase{kCMYK, kCMYK, 4, false, false},
                                           VectorCase{kCMYK, kCMYK, 4, false, true},
                                           VectorCase{kCMYK, kCMYK, 4, true, false},
                                           VectorCase{kCMYK, kCMYK, 4, true, true}));

} // namespace
} // namespace kro::test::fast4
