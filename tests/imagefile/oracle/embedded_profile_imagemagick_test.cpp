// The embedded-profile flag on files ImageMagick wrote, with and without an sRGB profile; the
// profile EmbedProfile embeds from one colour tag into TIFF, JPEG and EPS files, as ImageMagick
// (TIFF, JPEG) and our EPS reader take it out again.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "../imagefile_support.h"
#include "../instance.h"
#include "kro311/imagefile/eps/eps_reader.h"
#include "tests/core/file_contents.h"
#include "tests/imagefile/eps/eps_support.h"
#include "tests/profiles/icc/icc_test_profiles.h"
#include "tests/profiles/installed_profiles.h"

namespace kro::test {
namespace {

TEST(EmbeddedProfileImageMagick, FlagFollowsTheProfileConvertGave) {
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick not installed";
    if (!std::filesystem::exists(kSrgbProfile)) {
        if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true")
            ADD_FAILURE() << kSrgbProfile << " is missing";
        GTEST_SKIP() << "no sRGB profile";
    }
    TestInstance kro;
    ASSERT_TRUE(kro);
    std::string base = kro.Folder() / "base.ppm";
    std::string with = kro.Folder() / "with.tif";
    std::string without = kro.Folder() / "without.tif";
    ASSERT_EQ(RunTool("convert -size 8x5 gradient:red-blue " + base), 0);
    ASSERT_EQ(RunTool("convert " + base + " -profile " + kSrgbProfile + " " + with), 0);
    ASSERT_EQ(RunTool("convert " + base + " -strip " + without), 0);
    int32_t flag = -1;
    EXPECT_EQ(kro->HasEmbeddedProfile(with.c_str(), &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(kro->HasEmbeddedProfile(without.c_str(), &flag), 0);
    EXPECT_EQ(flag, 0);
    // The profile's bytes come back whole.
    ImageFile file{};
    ImageBufferDescriptor d{};
    ASSERT_EQ(kro->OpenImageRead(with.c_str(), &d, 0, &file), 0);
    const void* values = nullptr;
    int32_t count = 0, type = 0;
    ASSERT_EQ(kro->GetTiffTag(&file, 34675, &values, &count, &type), 0);
    EXPECT_EQ(uint64_t(count), std::filesystem::file_size(kSrgbProfile));
    EXPECT_EQ(kro->CloseImageRead(&file, &d), 0);
}

// One tag into TIFF, JPEG and EPS gives the same profile bytes in each (the tag's own, as
// ConvertColorTagToIccBlock hands them over); PSD carries none and answers 1.
TEST(EmbeddedProfileImageMagick, OneTagGivesTheSameProfileInEveryFormat) {
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick not installed";
    TestInstance kro;
    ASSERT_TRUE(kro);
    const std::vector<uint8_t> icc = MatrixTrcProfile().Build();
    kroobject tag{};
    ASSERT_EQ(kro->ConvertIccBlockToColorTag(icc.data(), int32_t(icc.size()), &tag), 0);
    const std::vector<uint8_t> expected = ProfileBytes(kro, &tag);
    ASSERT_FALSE(expected.empty());

    EpsImage image =
        EpsImage::Make(6, 4, 3, 8, color_space::kRGB, [](int32_t x, int32_t y, int32_t c) {
            return uint32_t(x * 40 + y * 20 + c * 60);
        });
    struct Output {
        const char* name;
        int32_t format;
        int32_t embedAnswer;
    };
    const Output outputs[] = {
        {"out.tif", 0, 0}, {"out.jpg", 5, 0}, {"out.eps", 3, 0}, {"out.psd", 1, 1}};
    for (const Output& o : outputs) {
        SCOPED_TRACE(o.name);
        EpsWrite how;
        how.format = o.format;
        how.embed = &tag;
        const std::string path = kro.Folder() / o.name;
        WriteEpsFile(kro, path, image, how);
        EXPECT_EQ(how.set, o.embedAnswer);
        ASSERT_EQ(how.close, 0) << how.error;
    }
    for (const char* name : {"out.tif", "out.jpg"}) {
        SCOPED_TRACE(name);
        const std::string icc = kro.Folder() / (std::string(name) + ".icc");
        ASSERT_EQ(RunTool("convert " + std::string(kro.Folder() / name) + " " + icc), 0);
        EXPECT_EQ(FileBytes(icc), expected);
    }
    // The EPS comments decoded by our reader.
    LibraryContext context{};
    ImageFile file{};
    ImageBufferDescriptor d{};
    const std::string eps = kro.Folder() / "out.eps";
    ASSERT_TRUE(RunInFrame(&context, [&] {
        OpenImageFileForReading(eps.c_str(), &d, &file, 3, &context);
        EXPECT_EQ(IccProfileOfReader(&file, &context).bytes, expected);
    }));
    CloseImageFileAfterReading(&file, &d, &context);
    // The PSD file holds no profile.
    const std::string psdIcc = kro.Folder() / "psd.icc";
    RunTool("convert " + std::string(kro.Folder() / "out.psd") + " " + psdIcc);
    EXPECT_FALSE(std::filesystem::exists(psdIcc) && std::filesystem::file_size(psdIcc) > 0);
    EXPECT_EQ(kro->DestroyObject(&tag), 0);
}

} // namespace
} // namespace kro::test
