// Our EPS and DCS readers read what our writer wrote: every colour space at 1, 8 and 16 bits,
// binary and hex, in one block or several, DCS plates inside the main file and beside it (with
// and without a composite image), as the same samples, colour space and depth.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "eps_support.h"
#include "kro311/core/image/color_space.h"
#include "tests/imagefile/imagefile_support.h"

namespace kro::test {
namespace {

namespace cs = color_space;

struct ReadBackCase {
    const char* name;
    int32_t format;
    uint32_t colorSpace;
    int32_t channels;
    int32_t bits;
    int32_t subtractive;
    std::vector<std::pair<int32_t, intptr_t>> options;
    int32_t blockRows = 0;
    uint32_t readSpace = 0; // the space read back, when it is not the one written
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const ReadBackCase& c, std::ostream* os) {
    *os << c.name;
}

// Samples that use the whole range, different in every channel.
uint32_t Sample(int32_t bits, int32_t x, int32_t y, int32_t c) {
    const uint32_t v = uint32_t(x * 61 + y * 17 + c * 89 + 5);
    if (bits == 1) return (v >> 3) & 1;
    if (bits == 16) return (v * 2657u + uint32_t(c) * 31u) & 0xFFFF;
    return v & 0xFF;
}

// What the reader answers for a written sample: grey written additive is read as ink, and the
// unsigned Lab encoding as signed Lab.
uint32_t ExpectedReadBack(const ReadBackCase& c, uint32_t v, int32_t channel) {
    if (c.colorSpace == cs::kGray && c.subtractive == 0)
        return (c.bits == 1 ? 1u : c.bits == 16 ? 0xFFFFu : 0xFFu) - v;
    if (c.colorSpace == cs::kLabPercent && channel > 0) return v ^ (c.bits == 16 ? 0x8080u : 0x80u);
    return v;
}

class EpsReadBack : public ::testing::TestWithParam<ReadBackCase> {};

TEST_P(EpsReadBack, OurReaderReadsWhatWeWrote) {
    const ReadBackCase& c = GetParam();
    TestInstance kro;
    ASSERT_TRUE(kro);
    const int32_t w = 13, h = 7;
    EpsImage image =
        EpsImage::Make(w, h, c.channels, c.bits, c.colorSpace,
                       [&](int32_t x, int32_t y, int32_t k) { return Sample(c.bits, x, y, k); });
    image.subtractive = c.subtractive;
    EpsWrite how;
    how.format = c.format;
    how.options = c.options;
    how.blockRows = c.blockRows;
    const std::string path = kro.Folder() / (c.format == 3 ? "back.eps" : "back.dcs");
    WriteEpsFile(kro, path, image, how);
    ASSERT_EQ(how.set, 0);
    ASSERT_EQ(how.close, 0) << how.error;

    Samples got;
    ImageBufferDescriptor d{};
    ASSERT_EQ(ReadImage(path, c.format, &got, &d, c.subtractive), 0);
    EXPECT_EQ(d.colorSpace, c.readSpace != 0 ? c.readSpace : c.colorSpace);
    EXPECT_EQ(d.channel[0].bits, c.bits);
    EXPECT_EQ(d.xResolution, 72.0f);
    EXPECT_EQ(d.yResolution, 72.0f);
    Samples expected{w, h, c.channels, {}};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t k = 0; k < c.channels; ++k)
                expected.values.push_back(ExpectedReadBack(c, Sample(c.bits, x, y, k), k));
    EXPECT_EQ(got, expected);
}

const std::vector<std::pair<int32_t, intptr_t>> kBinary = {{1, 2}, {3, 1}};
const std::vector<std::pair<int32_t, intptr_t>> kHex = {{1, 1}, {3, 1}};

INSTANTIATE_TEST_SUITE_P(
    Layouts, EpsReadBack,
    ::testing::Values(
        ReadBackCase{"Bw1Binary", 3, cs::kBW, 1, 1, 1, kBinary, 0, cs::kGray},
        ReadBackCase{"Grey1Hex", 3, cs::kGray, 1, 1, 1, kHex},
        ReadBackCase{"Grey8Binary", 3, cs::kGray, 1, 8, 1, kBinary},
        ReadBackCase{"Grey8AdditiveHex", 3, cs::kGray, 1, 8, 0, kHex, 0, cs::kGray},
        ReadBackCase{"Grey16HexBlocks", 3, cs::kGray, 1, 16, 1, kHex, 3},
        ReadBackCase{"Rgb8Binary", 3, cs::kRGB, 3, 8, 0, kBinary},
        ReadBackCase{"Rgb8HexWithPreview", 3, cs::kRGB, 3, 8, 0, {{1, 1}}},
        ReadBackCase{"Rgb16BinaryBlocks", 3, cs::kRGB, 3, 16, 0, kBinary, 2},
        ReadBackCase{"Cmyk8Hex", 3, cs::kCMYK, 4, 8, 1, kHex},
        ReadBackCase{"Cmyk16Binary", 3, cs::kCMYK, 4, 16, 1, kBinary},
        ReadBackCase{"Lab8Binary", 3, cs::kLab, 3, 8, 0, kBinary},
        ReadBackCase{"Lab16Hex", 3, cs::kLab, 3, 16, 0, kHex},
        ReadBackCase{"LabPercent8Binary", 3, cs::kLabPercent, 3, 8, 0, kBinary, 0, cs::kLab},
        ReadBackCase{"DcsInside8Binary", 4, cs::kCMYK, 4, 8, 1, kBinary},
        ReadBackCase{"DcsInside16HexBlocks", 4, cs::kCMYK, 4, 16, 1, kHex, 3},
        ReadBackCase{"DcsBeside8Hex", 4, cs::kCMYK, 4, 8, 1, {{1, 1}, {3, 1}, {5, 2}}},
        ReadBackCase{"DcsBesideWithComposite16Binary",
                     4,
                     cs::kCMYK,
                     4,
                     16,
                     1,
                     {{1, 2}, {3, 1}, {5, 2}, {6, 2}}},
        ReadBackCase{"DcsHexaChromeInside8Binary", 4, cs::kHexaChrome, 6, 8, 1, kBinary},
        ReadBackCase{
            "DcsHexaChromeBeside16Hex", 4, cs::kHexaChrome, 6, 16, 1, {{1, 1}, {3, 1}, {5, 2}}}),
    [](const ::testing::TestParamInfo<ReadBackCase>& info) { return info.param.name; });

} // namespace
} // namespace kro::test
