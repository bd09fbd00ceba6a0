// The embedded-profile flag on files ImageMagick wrote, with and without an sRGB profile.
#include <filesystem>

#include "../imagefile_support.h"
#include "../instance.h"

namespace kro::test {
namespace {

// icc-profiles-free's sRGB profile.
constexpr const char* kSrgbProfile = "/usr/share/color/icc/sRGB.icc";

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

} // namespace
} // namespace kro::test
