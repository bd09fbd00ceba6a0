// TransformImageFile through the interface: a copy of an image file with a colour tag's profile
// embedded, from and to TIFF, EPS and DCS, 1-bit images included (their pixel stride is 0); the
// copy holds the source's samples and the tag's profile.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imagefile_support.h"
#include "kro311/core/image/color_space.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "tests/imagefile/eps/eps_support.h"
#include "tests/profiles/icc/icc_test_profiles.h"

namespace kro::test {
namespace {

namespace cs = color_space;

// A grey input profile: one lut from grey to Lab.
std::vector<uint8_t> GrayProfile() {
    IccFileBuilder b(Sig("scnr"), Sig("GRAY"), Sig("Lab "));
    b.Tag(Sig("desc"), DescElement("grey")).Tag(Sig("A2B0"), Lut8Element(1, 3, 2));
    return b.Build();
}

struct TransformCase {
    const char* name;
    int32_t sourceFormat;
    int32_t destinationFormat;
    uint32_t colorSpace;
    int32_t channels;
    int32_t bits;
    int32_t subtractive;
    int32_t width;
    int32_t height;
};

std::vector<uint8_t> ProfileFor(uint32_t space) {
    if (space == cs::kRGB) return MatrixTrcProfile().Build();
    if (space == cs::kCMYK) return Lut8Profile().Build();
    return GrayProfile();
}

const char* Extension(int32_t format) {
    return format == 0 ? ".tif" : format == 3 ? ".eps" : ".dcs";
}

class TransformImageFileTest : public ::testing::TestWithParam<TransformCase> {};

TEST_P(TransformImageFileTest, CopyHoldsTheSamplesAndTheTagsProfile) {
    const TransformCase& c = GetParam();
    TestInstance kro;
    ASSERT_TRUE(kro);
    const std::vector<uint8_t> icc = ProfileFor(c.colorSpace == cs::kBW ? cs::kGray : c.colorSpace);
    kroobject tag{};
    ASSERT_EQ(kro->ConvertIccBlockToColorTag(icc.data(), int32_t(icc.size()), &tag), 0)
        << kro->GetLastError();
    // ICC profiles have no bilevel space: a grey tag stands for one, as a host's own tag would.
    if (c.colorSpace == cs::kBW && c.sourceFormat == 0) ColorTagDataOf(&tag)->signalSpace = cs::kBW;
    EpsImage image = EpsImage::Make(c.width, c.height, c.channels, c.bits, c.colorSpace,
                                    [&](int32_t x, int32_t y, int32_t k) {
                                        const uint32_t v = uint32_t(x * 29 + y * 7 + k * 77);
                                        return c.bits == 1 ? (v >> 2) & 1 : v * 257u;
                                    });
    if (c.bits == 8)
        for (uint8_t& b : image.bytes)
            b = uint8_t(b * 3 + 1);
    image.subtractive = c.subtractive;
    EpsWrite how;
    how.format = c.sourceFormat;
    if (c.sourceFormat != 0) how.options = {{3, 1}};
    const std::string source = kro.Folder() / (std::string("source") + Extension(c.sourceFormat));
    WriteEpsFile(kro, source, image, how);
    ASSERT_EQ(how.close, 0) << how.error;

    const std::string copy = kro.Folder() / (std::string("copy") + Extension(c.destinationFormat));
    ASSERT_EQ(kro->TransformImageFile(source.c_str(), c.sourceFormat, copy.c_str(),
                                      c.destinationFormat, &tag),
              0)
        << kro->GetLastError();

    Samples expected, got;
    ImageBufferDescriptor d{}, e{};
    ASSERT_EQ(ReadImage(source, c.sourceFormat, &expected, &d, c.subtractive), 0);
    ASSERT_EQ(ReadImage(copy, c.destinationFormat, &got, &e, c.subtractive), 0);
    EXPECT_EQ(e.channel[0].bits, c.bits);
    // Both readers answer grey as ink or as light: compare as light.
    if (d.subtractive != e.subtractive && c.channels == 1) {
        const uint32_t top = c.bits == 1 ? 1 : c.bits == 16 ? 0xFFFF : 0xFF;
        for (uint32_t& v : got.values)
            v = top - v;
    }
    EXPECT_EQ(got, expected);

    kroobject back{};
    ASSERT_EQ(kro->ReadEmbeddedProfile(copy.c_str(), c.destinationFormat, &back), 0)
        << kro->GetLastError();
    const std::vector<uint8_t> embedded = ProfileBytes(kro, &tag);
    ASSERT_FALSE(embedded.empty());
    EXPECT_EQ(ProfileBytes(kro, &back), embedded);
    EXPECT_EQ(kro->DestroyObject(&back), 0);
    EXPECT_EQ(kro->DestroyObject(&tag), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TransformImageFileTest,
    ::testing::Values(
        // 1-bit lines of 300 pixels: more than one block's rows at 38 bytes a line.
        TransformCase{"Bw1EpsToTiff", 3, 0, cs::kBW, 1, 1, 1, 300, 3500},
        // A bilevel TIFF's lines have a pixel stride of 0: the block counts their bytes.
        TransformCase{"Bw1TiffToEps", 0, 3, cs::kBW, 1, 1, 1, 300, 3500},
        TransformCase{"Grey1EpsToEps", 3, 3, cs::kGray, 1, 1, 0, 37, 9},
        TransformCase{"Grey8EpsToEps", 3, 3, cs::kGray, 1, 8, 1, 21, 8},
        TransformCase{"Rgb8TiffToEps", 0, 3, cs::kRGB, 3, 8, 0, 19, 11},
        TransformCase{"Rgb16EpsToTiff", 3, 0, cs::kRGB, 3, 16, 0, 9, 5},
        TransformCase{"Cmyk8TiffToDcs", 0, 4, cs::kCMYK, 4, 8, 1, 12, 6},
        TransformCase{"Cmyk16DcsToTiff", 4, 0, cs::kCMYK, 4, 16, 1, 8, 40000}),
    [](const ::testing::TestParamInfo<TransformCase>& info) { return info.param.name; });

// A tag whose device space is not the image's is refused, and no copy is left.
TEST(TransformImageFile, TagOfAnotherSpaceIsRefused) {
    TestInstance kro;
    ASSERT_TRUE(kro);
    const std::vector<uint8_t> icc = MatrixTrcProfile().Build();
    kroobject tag{};
    ASSERT_EQ(kro->ConvertIccBlockToColorTag(icc.data(), int32_t(icc.size()), &tag), 0);
    EpsImage image = EpsImage::Make(4, 3, 1, 8, cs::kGray,
                                    [](int32_t x, int32_t, int32_t) { return uint32_t(x); });
    EpsWrite how;
    how.format = 0;
    const std::string source = kro.Folder() / "grey.tif";
    WriteEpsFile(kro, source, image, how);
    ASSERT_EQ(how.close, 0);
    const std::string copy = kro.Folder() / "copy.tif";
    EXPECT_EQ(kro->TransformImageFile(source.c_str(), 0, copy.c_str(), 0, &tag), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorNotSuitable);
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_EQ(kro->DestroyObject(&tag), 0);
}

} // namespace
} // namespace kro::test
