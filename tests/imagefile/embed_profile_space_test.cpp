// EmbedProfile hands a profile only to a file whose image is of the tag's colour space: an RGB
// profile in a CMYK file (or the other way round) is refused with 8, naming why, before
// anything is written, and the file is then written without a profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/interface.h"
#include "kro311/core/runtime/library_context.h"
#include "tests/core/file_contents.h"
#include "tests/imagefile/eps/eps_support.h"
#include "tests/imagefile/instance.h"
#include "tests/profiles/icc/icc_test_profiles.h"

namespace kro::test {
namespace {

bool HoldsIccProfile(const std::vector<uint8_t>& bytes) {
    // Every carrier keeps the profile header's signature, hex-encoded in EPS comments.
    for (const std::string& mark : {std::string("acsp"), std::string("61637370")})
        if (std::search(bytes.begin(), bytes.end(), mark.begin(), mark.end()) != bytes.end())
            return true;
    return false;
}

TEST(EmbedProfileSpace, TagsOfAnotherSpaceAreRefusedBeforeAnythingIsWritten) {
    TestInstance kro;
    ASSERT_TRUE(kro);
    kroobject rgbTag{}, cmykTag{};
    const std::vector<uint8_t> rgb = MatrixTrcProfile().Build();
    const std::vector<uint8_t> cmyk = Lut8Profile().Build();
    ASSERT_EQ(kro->ConvertIccBlockToColorTag(rgb.data(), int32_t(rgb.size()), &rgbTag), 0);
    ASSERT_EQ(kro->ConvertIccBlockToColorTag(cmyk.data(), int32_t(cmyk.size()), &cmykTag), 0);
    struct Image {
        const char* name;
        uint32_t space;
        int32_t channels;
        kroobject* fitting;
        kroobject* other;
    };
    const Image images[] = {{"RGB", color_space::kRGB, 3, &rgbTag, &cmykTag},
                            {"CMYK", color_space::kCMYK, 4, &cmykTag, &rgbTag}};
    const int32_t formats[] = {0, 3, 4, 5};
    for (const Image& image : images) {
        for (int32_t format : formats) {
            // DCS files are separations: CMYK only.
            if (format == 4 && image.space != color_space::kCMYK) continue;
            for (const bool fits : {true, false}) {
                SCOPED_TRACE(std::string(image.name) + " format " + std::to_string(format) +
                             (fits ? " fitting tag" : " other tag"));
                EpsImage pixels = EpsImage::Make(
                    9, 5, image.channels, 8, image.space,
                    [](int32_t x, int32_t y, int32_t c) { return uint32_t(x * 20 + y * 9 + c); });
                const std::string path = kro.Folder() / ("out" + std::to_string(format));
                ImageFile file{};
                ImageBufferDescriptor d = pixels.Describe();
                ASSERT_EQ(kro->OpenImageWrite(path.c_str(), &d, format, &file), 0);
                const int32_t embedded =
                    kro->EmbedProfile(0, &file, fits ? image.fitting : image.other);
                if (fits) {
                    EXPECT_EQ(embedded, 0);
                } else {
                    EXPECT_EQ(embedded, 1);
                    EXPECT_EQ(kro->GetLastError(), kKroErrorNotSuitable);
                    EXPECT_EQ(LastRefusal(InstanceLibraryHandle(&*kro)->context),
                              Refusal::kEmbedProfileOtherSpace);
                }
                d.channel[0].data = pixels.bytes.data();
                ASSERT_EQ(kro->WriteImageLines(&file, &d), 0);
                ASSERT_EQ(kro->CloseImageWrite(&file, &d), 0);
                EXPECT_EQ(HoldsIccProfile(FileBytes(path)), fits);
            }
        }
    }
    kro->DestroyObject(&rgbTag);
    kro->DestroyObject(&cmykTag);
}

} // namespace
} // namespace kro::test
