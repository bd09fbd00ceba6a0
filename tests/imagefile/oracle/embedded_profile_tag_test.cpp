// The colour tag embedded in a TIFF that ImageMagick wrote with an sRGB profile converts as the
// tag imported from that profile does; files without a profile, of another format or of a
// colour space other than the tag's are refused.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "../imagefile_support.h"
#include "../instance.h"
#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "tests/profiles/installed_profiles.h"

namespace kro::test {
namespace {

bool HaveOracleInputs() {
    const bool ci = std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true";
    if (!HaveTool("convert") || !std::filesystem::exists(kSrgbProfile) ||
        !std::filesystem::exists(kDefaultCmykProfile)) {
        if (ci) ADD_FAILURE() << "ImageMagick or the installed profiles are missing";
        return false;
    }
    return true;
}

// Device to PCS through the tag, for a grid of RGB colours.
std::vector<float> ToPcs(KROInstance* kro, kroobject* tag) {
    std::vector<float> out;
    kroobject* library = InstanceLibraryHandle(kro);
    EXPECT_EQ(RunEntry(library->context,
                       [&] {
                           for (int i = 0; i < 27; ++i) {
                               float in[16] = {float(i % 3) * 50.0f, float(i / 3 % 3) * 50.0f,
                                               float(i / 9) * 50.0f};
                               float pcs[16] = {};
                               EvaluateColorTag(tag, 0x1002, color_space::kRGB, in,
                                                color_space::kLab, pcs);
                               out.insert(out.end(), pcs, pcs + 3);
                           }
                       }),
              0);
    return out;
}

TEST(EmbeddedProfileTag, TiffFromImageMagickConvertsAsItsProfile) {
    if (!HaveOracleInputs()) GTEST_SKIP() << "ImageMagick or the profiles are not installed";
    TestInstance kro;
    ASSERT_TRUE(kro);
    const std::string base = kro.Folder() / "in.tif";
    const std::string with = kro.Folder() / "out.tif";
    const std::string without = kro.Folder() / "plain.tif";
    ASSERT_EQ(RunTool("convert -size 8x5 gradient:red-blue " + base), 0);
    ASSERT_EQ(RunTool("convert " + base + " -profile " + kSrgbProfile + " " + with), 0);
    ASSERT_EQ(RunTool("convert " + base + " -strip " + without), 0);

    kroobject embedded{}, reference{};
    ASSERT_EQ(kro->ReadEmbeddedProfile(with.c_str(), 0, &embedded), 0) << kro->GetLastError();
    std::ifstream file(kSrgbProfile, std::ios::binary);
    const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(file), {});
    ASSERT_EQ(kro->ConvertIccBlockToColorTag(bytes.data(), int32_t(bytes.size()), &reference), 0);
    const std::vector<float> a = ToPcs(kro.operator->(), &embedded);
    const std::vector<float> b = ToPcs(kro.operator->(), &reference);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_FLOAT_EQ(a[i], b[i]) << i;
    EXPECT_EQ(kro->DestroyObject(&embedded), 0);
    EXPECT_EQ(kro->DestroyObject(&reference), 0);

    // The image matches the sRGB tag, not a CMYK one.
    EXPECT_EQ(kro->CheckImageMatchesTag(with.c_str(), kSrgbProfile, 7), 0) << kro->GetLastError();
    EXPECT_EQ(kro->CheckImageMatchesTag(with.c_str(), kDefaultCmykProfile, 7), 1);
    EXPECT_EQ(kro->GetLastError(), kKroErrorNotSuitable);

    struct Refusal {
        std::string file;
        int32_t format;
        int32_t code;
    };
    const Refusal refusals[] = {
        {without, 0, kKroErrorTiffTagNoValue},
        // A TIFF named as PSD or JPEG is a file of another format than named.
        {with, 1, kKroErrorNotSuitable},
        {with, 5, kKroErrorNotSuitable},
        // Sun rasters carry no profile.
        {with, 2, kKroErrorNotSupported},
        {with, 3, kKroErrorNotSuitable},
        {kro.Folder() / "missing.tif", 0, kKroErrorFileOpen},
    };
    for (const Refusal& r : refusals) {
        kroobject tag{};
        EXPECT_EQ(kro->ReadEmbeddedProfile(r.file.c_str(), r.format, &tag), 1) << r.file;
        EXPECT_EQ(kro->GetLastError(), r.code) << r.file << " " << r.format;
        EXPECT_EQ(tag.typeId, 0u);
    }
}

} // namespace
} // namespace kro::test
