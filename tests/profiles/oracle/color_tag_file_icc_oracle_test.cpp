// Every installed profile that the library imports, written as a profile twice: straight after
// the import (the profile read, written again) and after a trip through the tag file (SaveObjectAs
// mode 5, LoadColorTag; the tag file carries the imported profile as its last member).
// Judged by Little CMS 2: the second profile has the direct write's tag signatures,
// description, device class and colour spaces, every transform the direct write allows is made
// from it, and it evaluates within 0.1 dE00 of the direct write (worst case, both ways); the
// figures are printed.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/icc/icc_v2_check.h"
#include "tests/profiles/oracle/written_profile_support.h"

namespace kro {
namespace {

namespace cs = color_space;
using namespace test::written;
using test::InCi;

constexpr const char* kProfileFolders[] = {"/usr/share/color/icc", "/usr/share/color/argyll/ref"};
constexpr double kMaxDeltaE = 0.1;
constexpr int32_t kLevelsPerChannel = 9;

bool IsProfileName(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".icc" || ext == ".icm";
}

std::vector<std::string> InstalledProfiles() {
    std::vector<std::string> paths;
    for (const char* folder : kProfileFolders) {
        std::error_code error;
        if (!std::filesystem::is_directory(folder, error)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
            if (entry.is_regular_file() && IsProfileName(entry.path()))
                paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The tags that say what a profile converts and how: its text, its media white, its curves and
// colorants, its named colours, and of its luts the directions (A2B, B2A, pre, gamt) rather than
// each intent, since a rebuilt profile carries every intent of a direction it has.
std::set<std::string> ColourTagsOf(const Written& w) {
    static const std::set<std::string> kOwn = {"desc", "wtpt", "rXYZ", "gXYZ", "bXYZ",
                                               "rTRC", "gTRC", "bTRC", "kTRC", "ncl2"};
    std::set<std::string> tags;
    for (const auto& [signature, place] : w.tags) {
        const std::string name = Name(signature);
        if (kOwn.count(name) != 0) tags.insert(name);
        for (const char* direction : {"A2B", "B2A", "pre"})
            if (name.rfind(direction, 0) == 0) tags.insert(direction);
    }
    return tags;
}

std::string Description(cmsHPROFILE p) {
    char text[512] = "";
    cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", text, sizeof text);
    return text;
}

// Little CMS's float pixel type of a device space, and the factor from its units to ours
// (percent for RGB and grey; CMYK, Lab and XYZ as they are). 0 for a space the test has none for.
cmsUInt32Number PixelType(cmsColorSpaceSignature space, double* scale) {
    *scale = 1.0;
    switch (space) {
    case cmsSigRgbData:
        *scale = 0.01;
        return TYPE_RGB_FLT;
    case cmsSigGrayData:
        *scale = 0.01;
        return TYPE_GRAY_FLT;
    case cmsSigCmykData:
        return TYPE_CMYK_FLT;
    case cmsSigLabData:
        return TYPE_Lab_FLT;
    case cmsSigXYZData:
        return TYPE_XYZ_FLT;
    default:
        return 0;
    }
}

// A grid over a device space in Little CMS's units: kLevelsPerChannel levels per channel (Lab over
// L 0..100, a and b -100..100; XYZ up to the D50 white).
std::vector<std::vector<float>> DeviceGrid(cmsColorSpaceSignature space) {
    const int32_t channels = int32_t(cmsChannelsOf(space));
    std::vector<std::vector<float>> grid;
    std::vector<int32_t> index(size_t(channels), 0);
    for (bool more = true; more;) {
        std::vector<float> colour(static_cast<size_t>(channels));
        for (int32_t k = 0; k < channels; ++k) {
            const float t = float(index[size_t(k)]) / float(kLevelsPerChannel - 1);
            switch (space) {
            case cmsSigLabData:
                colour[size_t(k)] = k == 0 ? 100.0f * t : -100.0f + 200.0f * t;
                break;
            case cmsSigXYZData:
                colour[size_t(k)] = 0.96f * t;
                break;
            case cmsSigCmykData:
                colour[size_t(k)] = 100.0f * t;
                break;
            default:
                colour[size_t(k)] = t;
            }
        }
        grid.push_back(colour);
        more = false;
        for (int32_t k = channels - 1; k >= 0 && !more; --k) {
            if (++index[size_t(k)] < kLevelsPerChannel)
                more = true;
            else
                index[size_t(k)] = 0;
        }
    }
    return grid;
}

double DeltaE(const float* x, const float* y) {
    const cmsCIELab a{x[0], x[1], x[2]}, b{y[0], y[1], y[2]};
    return cmsCIE2000DeltaE(&a, &b, 1, 1, 1);
}

class ColorTagFileIccOracle : public test::LibraryTest,
                              public ::testing::WithParamInterface<std::string> {
  protected:
    void TearDown() override {
        for (kroobject* h : {&tag_, &reloaded_})
            ReleaseObject(h, context());
        test::LibraryTest::TearDown();
    }
    kroobject tag_{}, reloaded_{};
};

TEST(ColorTagFileIccOracleProfiles, AreInstalled) {
    if (InstalledProfiles().empty()) {
        if (InCi()) FAIL() << "no profiles under /usr/share/color";
        GTEST_SKIP() << "no profiles under /usr/share/color";
    }
}

TEST_P(ColorTagFileIccOracle, TagFileKeepsTheProfilesNameKindAndColours) {
    const std::string path = GetParam();
    // Named by folder as well: two installed folders hold an sRGB profile, and the written
    // folder is shared by the test processes that run side by side.
    const std::filesystem::path file(path);
    const std::string name = file.parent_path().filename().string() + "-" + file.stem().string();
    if (kro_->LoadColorTag(3, path.c_str(), &tag_) != 0)
        GTEST_SKIP() << path << " is not imported (" << LastError() << ")";
    const std::string folder = WrittenFolder();
    const std::string directPath = folder + "/" + name + "-direct.icc";
    const std::string viaPath = folder + "/" + name + "-tag-file.icc";
    ASSERT_EQ(kro_->SaveObjectAs(&tag_, 3, directPath.c_str()), 0) << LastError();
    ASSERT_EQ(kro_->SaveObjectAs(&tag_, 5, (name + ".tag").c_str()), 0) << LastError();
    ASSERT_EQ(kro_->LoadColorTag(0, (name + ".tag").c_str(), &reloaded_), 0) << LastError();
    const ColorTagData &d = *ColorTagDataOf(&tag_), &r = *ColorTagDataOf(&reloaded_);
    EXPECT_EQ(r.deviceClass, d.deviceClass);
    EXPECT_EQ(r.signalSpace, d.signalSpace);
    ASSERT_NE(d.tagInfo, nullptr);
    ASSERT_NE(r.tagInfo, nullptr);
    EXPECT_STREQ(r.tagInfo->responseName, d.tagInfo->responseName);
    ASSERT_EQ(kro_->SaveObjectAs(&reloaded_, 3, viaPath.c_str()), 0) << LastError();

    const Written direct(directPath), via(viaPath);
    // Both are version 2 whole, or keep only what the installed file itself has.
    const Written installed(path);
    for (const Written* w : {&direct, &via})
        EXPECT_EQ(test::IccV2Report(test::IccV2ProblemsBeyond(w->bytes, installed.bytes)), "")
            << w->path;
    for (size_t at : {12, 16, 20})
        EXPECT_EQ(Name(via.Word(at)), Name(direct.Word(at))) << "header word at " << at;
    EXPECT_EQ(ColourTagsOf(via), ColourTagsOf(direct));
    std::string viaTags, directTags;
    for (const auto& [signature, place] : via.tags)
        viaTags += " " + Name(signature);
    for (const auto& [signature, place] : direct.tags)
        directTags += " " + Name(signature);
    EXPECT_EQ(viaTags, directTags);

    cmsHPROFILE original = cmsOpenProfileFromFile(directPath.c_str(), "r");
    cmsHPROFILE rebuilt = cmsOpenProfileFromFile(viaPath.c_str(), "r");
    ASSERT_NE(original, nullptr);
    ASSERT_NE(rebuilt, nullptr) << "Little CMS refuses the profile of the tag file";
    EXPECT_EQ(Description(rebuilt), Description(original));
    cmsHPROFILE lab = cmsCreateLab2Profile(cmsD50_xyY());
    double scale = 0;
    const cmsColorSpaceSignature space = cmsGetColorSpace(original);
    const cmsUInt32Number type = PixelType(space, &scale);
    ASSERT_NE(type, 0u) << "no pixel type for the device space";
    Stats forward, backward;
    // Intents as the original answers them; the first one it has for a direction is compared.
    bool comparedForward = false, comparedBackward = false;
    for (cmsUInt32Number intent = 0; intent < 4; ++intent) {
        for (const bool input : {true, false}) {
            const cmsUInt32Number direction = input ? LCMS_USED_AS_INPUT : LCMS_USED_AS_OUTPUT;
            if (!cmsIsIntentSupported(original, intent, direction)) continue;
            auto make = [&](cmsHPROFILE p) {
                return input ? cmsCreateTransform(p, type, lab, TYPE_Lab_FLT, intent, 0)
                             : cmsCreateTransform(lab, TYPE_Lab_FLT, p, type, intent, 0);
            };
            cmsHTRANSFORM theirs = make(original), ours = make(rebuilt);
            EXPECT_NE(ours, nullptr) << "intent " << intent << (input ? " to Lab" : " from Lab");
            const bool compare = theirs != nullptr && ours != nullptr &&
                                 !(input ? comparedForward : comparedBackward);
            if (compare && input) {
                comparedForward = true;
                for (const auto& colour : DeviceGrid(space)) {
                    float a[3] = {}, b[3] = {};
                    cmsDoTransform(theirs, colour.data(), a, 1);
                    cmsDoTransform(ours, colour.data(), b, 1);
                    forward.Add(DeltaE(a, b));
                }
            }
            if (compare && !input) {
                comparedBackward = true;
                // Lab colours inside the original's gamut (its own answers on the device grid),
                // taken to the device by each profile and back to Lab by the original.
                cmsHTRANSFORM toLab =
                    cmsCreateTransform(original, type, lab, TYPE_Lab_FLT, intent, 0);
                if (toLab == nullptr)
                    toLab =
                        cmsCreateTransform(original, type, lab, TYPE_Lab_FLT, INTENT_PERCEPTUAL, 0);
                ASSERT_NE(toLab, nullptr);
                for (const auto& colour : DeviceGrid(space)) {
                    float target[3] = {}, a[16] = {}, b[16] = {}, la[3] = {}, lb[3] = {};
                    cmsDoTransform(toLab, colour.data(), target, 1);
                    cmsDoTransform(theirs, target, a, 1);
                    cmsDoTransform(ours, target, b, 1);
                    cmsDoTransform(toLab, a, la, 1);
                    cmsDoTransform(toLab, b, lb, 1);
                    backward.Add(DeltaE(la, lb));
                }
                cmsDeleteTransform(toLab);
            }
            if (theirs != nullptr) cmsDeleteTransform(theirs);
            if (ours != nullptr) cmsDeleteTransform(ours);
        }
    }
    std::printf("%s:%s; to Lab max dE00 %.4f over %lld, from Lab max %.4f over %lld\n",
                name.c_str(), viaTags.c_str(), forward.max, static_cast<long long>(forward.n),
                backward.max, static_cast<long long>(backward.n));
    EXPECT_GT(forward.n, 0) << "no transform to Lab compared";
    EXPECT_LT(forward.max, kMaxDeltaE) << "device to Lab";
    EXPECT_LT(backward.max, kMaxDeltaE) << "Lab to device";
    cmsCloseProfile(lab);
    cmsCloseProfile(rebuilt);
    cmsCloseProfile(original);
}

INSTANTIATE_TEST_SUITE_P(Installed, ColorTagFileIccOracle, ::testing::ValuesIn(InstalledProfiles()),
                         [](const auto& info) {
                             std::string n = std::filesystem::path(info.param).stem().string();
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n + "_" + std::to_string(info.index);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ColorTagFileIccOracle);

} // namespace
} // namespace kro
