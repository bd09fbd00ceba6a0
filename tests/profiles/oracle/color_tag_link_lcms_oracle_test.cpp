// Links of two real profiles against Little CMS 2: every sampled node of LinkColorTags, taken to
// Lab through lcms, against lcms's own conversion of the node's colour, perceptual.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_sampling.h"
#include "tests/core/ci_run.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/installed_profiles.h"
#include "tests/profiles/oracle/installed_link_fixture.h"
#include "tests/profiles/oracle/written_profile_support.h"

namespace kro {
namespace {

using test::InCi;
using test::kDefaultCmykProfile;
using test::kGhostscriptGrayProfile;
using test::kGhostscriptLabProfile;
using test::kGrayLabProfile;
using test::kGrayProfile;
using test::kSrgbProfile;

// The label serves as the test's name suffix as well as in the printed line, so it must be unique
// and made of letters, digits or underscores.
struct LinkCase {
    const char* source;
    const char* destination;
    const char* label;
};

class LinkOracleTest : public test::InstalledLinkTest,
                       public ::testing::WithParamInterface<LinkCase> {};

// Compares in the destination's device space by way of Lab: the link's stored value and lcms's
// answer for the same node both pass through the destination profile in lcms, and the dE00 between
// the two Lab colours is judged.
TEST_P(LinkOracleTest, NodesMatchLittleCms) {
    const LinkCase& c = GetParam();
    LinkInstalled(c.source, c.destination);
    // A fatal failure or a skip inside a helper ends only the helper, so the test has to ask and
    // leave by itself before it touches the link.
    if (Stopped()) return;
    const Table4dData& t = *Table4dDataOf(&link_);
    const uint32_t in = ColorTagDataOf(&source_)->signalSpace;
    const uint32_t out = ColorTagDataOf(&destination_)->signalSpace;
    EXPECT_EQ(t.info.responseCodes[4], out);
    double inScale = 0, outScale = 0;
    const cmsUInt32Number inType = test::written::LcmsPixelType(in, &inScale);
    const cmsUInt32Number outType = test::written::LcmsPixelType(out, &outScale);
    cmsHPROFILE a = cmsOpenProfileFromFile(c.source, "r");
    cmsHPROFILE b = cmsOpenProfileFromFile(c.destination, "r");
    cmsHPROFILE lab = cmsCreateLab2Profile(cmsD50_xyY());
    cmsHTRANSFORM link = cmsCreateTransform(a, inType, b, outType, INTENT_PERCEPTUAL, 0);
    cmsHTRANSFORM toLab = cmsCreateTransform(b, outType, lab, TYPE_Lab_FLT, INTENT_PERCEPTUAL, 0);
    ASSERT_NE(link, nullptr);
    ASSERT_NE(toLab, nullptr);
    const int32_t channels = t.stimulusDimension;
    const int32_t outputs = ChannelCountOfSpace(out);
    double sum = 0, worst = 0;
    int64_t n = 0;
    // Every third node is sampled, which keeps the run short on four-channel tables.
    for (int64_t node = 0; node < t.arrayLength; node += 3) {
        float device[4] = {};
        int64_t rest = node;
        for (int32_t k = 0; k < channels; ++k) {
            // Splits the flat node number into one grid index per channel, the first channel
            // fastest. With 9 points an axis, node 30 gives 30 % 9 = 3 and then 30 / 9 = 3, so the
            // indices are 3, 3, 0 and so on.
            const int32_t count = t.stimuliNumbers[k];
            // The axis positions run to 255, so dividing by 2.55 gives percent: 127.5 becomes 50
            // and 255 becomes 100. inScale then takes percent to the units of the lcms pixel type.
            device[k] = float(t.indexArrays[k][rest % count] / 2.55 * inScale);
            rest /= count;
        }
        float theirs[4] = {}, ours[4] = {};
        cmsDoTransform(link, device, theirs, 1);
        for (int32_t k = 0; k < outputs; ++k) {
            // Device values from lcms are cut to the range a device colour can have. Lab is left
            // alone, since its a and b may be negative.
            if (out != color_space::kLab)
                theirs[k] = std::clamp(theirs[k], 0.0f, float(100 * outScale));
            ours[k] = float(t.dataArrays[k][node] * outScale);
        }
        float labOurs[3], labTheirs[3];
        cmsDoTransform(toLab, ours, labOurs, 1);
        cmsDoTransform(toLab, theirs, labTheirs, 1);
        const cmsCIELab x{labOurs[0], labOurs[1], labOurs[2]};
        const cmsCIELab y{labTheirs[0], labTheirs[1], labTheirs[2]};
        const double e = cmsCIE2000DeltaE(&x, &y, 1, 1, 1);
        sum += e;
        worst = std::max(worst, e);
        ++n;
    }
    std::printf("%s link nodes: mean dE00 %.4f, max %.4f over %lld nodes\n", c.label,
                sum / double(n), worst, static_cast<long long>(n));
    // A table without nodes would make the mean 0 / 0, which is not a number and fails this
    // comparison, so an empty link cannot pass unnoticed.
    EXPECT_LT(sum / double(n), 0.5);
    EXPECT_LT(worst, 3.0);
    cmsDeleteTransform(link);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
}

// The sources cover three, four and one channels, and the destinations RGB, CMYK and Lab, so the
// index split and both branches of the clamping are exercised.
INSTANTIATE_TEST_SUITE_P(
    Profiles, LinkOracleTest,
    ::testing::Values(LinkCase{kSrgbProfile, kDefaultCmykProfile, "RgbToCmyk"},
                      LinkCase{kDefaultCmykProfile, kSrgbProfile, "CmykToRgb"},
                      // Grey monochrome profiles, one curve each, to every kind of destination.
                      LinkCase{kGrayProfile, kSrgbProfile, "GrayToRgb"},
                      LinkCase{kGrayLabProfile, kDefaultCmykProfile, "GrayLabToCmyk"},
                      LinkCase{kGhostscriptGrayProfile, kGhostscriptLabProfile, "GrayToLab"}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace kro

namespace kro {
namespace {

// A six-colour printer profile as Little CMS writes it: a lut16 each way, Lab to six inks and
// back, a CLUT stage of two points an axis.
bool WriteSixColourProfile(const std::string& path) {
    cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
    if (h == nullptr) return false;
    // Set before any tag is written, because Little CMS picks the table type from the profile
    // version: below 4 a 16-bit pipeline is stored as a lut16.
    cmsSetProfileVersion(h, 2.1);
    cmsSetDeviceClass(h, cmsSigOutputClass);
    cmsSetColorSpace(h, cmsSig6colorData);
    cmsSetPCS(h, cmsSigLabData);
    bool good = cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ()) != 0;
    // Two points an axis give 2^3 = 8 nodes of 6 inks one way and 2^6 = 64 nodes of 3 Lab values
    // the other. The ramps below only need to fit 16 bits: they end at 47 * 1000 = 47000 and 191 *
    // 300 = 57300.
    std::vector<cmsUInt16Number> toInks(8 * 6), toLab(64 * 3);
    for (size_t i = 0; i < toInks.size(); ++i)
        toInks[i] = cmsUInt16Number(i * 1000);
    for (size_t i = 0; i < toLab.size(); ++i)
        toLab[i] = cmsUInt16Number(i * 300);
    cmsPipeline* b2a = cmsPipelineAlloc(nullptr, 3, 6);
    cmsPipeline* a2b = cmsPipelineAlloc(nullptr, 6, 3);
    // The chain stops at the first step that fails, so neither pipeline is used when its
    // allocation failed and no file is saved after a failed tag. An inserted stage belongs to its
    // pipeline and is freed with it.
    good = good && b2a != nullptr && a2b != nullptr &&
           cmsPipelineInsertStage(b2a, cmsAT_END,
                                  cmsStageAllocCLut16bit(nullptr, 2, 3, 6, toInks.data())) &&
           cmsPipelineInsertStage(a2b, cmsAT_END,
                                  cmsStageAllocCLut16bit(nullptr, 2, 6, 3, toLab.data())) &&
           cmsWriteTag(h, cmsSigBToA0Tag, b2a) && cmsWriteTag(h, cmsSigAToB0Tag, a2b) &&
           cmsSaveProfileToFile(h, path.c_str());
    // cmsWriteTag stores its own copy of a pipeline, so both are still ours to free, on success
    // and on failure alike.
    if (b2a != nullptr) cmsPipelineFree(b2a);
    if (a2b != nullptr) cmsPipelineFree(a2b);
    cmsCloseProfile(h);
    return good;
}

class SixColourTest : public test::LibraryTest {};

// The library's HexaChrome is four signed axes (two pairs of opposite inks, then yellow and
// black), not six inks, so a six-colour device profile has no import: it is refused with 25, by
// itself and in a chain, and nothing is stored.
TEST_F(SixColourTest, SixColourLutProfilesAreRefusedByTheImport) {
    // The sRGB profile is needed only as the first member of the chain at the end, but without it
    // the whole test is skipped, or fails in CI.
    if (!std::filesystem::exists(kSrgbProfile)) {
        if (InCi()) FAIL() << kSrgbProfile << " is missing";
        GTEST_SKIP() << kSrgbProfile << " is not installed";
    }
    const std::string path = root_ / "six.icc";
    ASSERT_TRUE(WriteSixColourProfile(path));
    // Little CMS must open the file and see six colours first; otherwise a refusal below could
    // come from a broken file and not from its colour space.
    cmsHPROFILE check = cmsOpenProfileFromFile(path.c_str(), "r");
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(cmsGetColorSpace(check), cmsSig6colorData);
    cmsCloseProfile(check);
    // Zeroed, so a typeId that is still 0 after the call shows that the refused import left
    // nothing in the object.
    kroobject tag{};
    EXPECT_EQ(kro_->LoadColorTag(3, path.c_str(), &tag), 1);
    EXPECT_EQ(LastError(), kKroStatusNewerVersion);
    EXPECT_EQ(tag.typeId, 0u);
    ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyRootPath, root_.Path().c_str()), 0);
    // The six-colour profile comes second, after one that the link test above uses as a source, so
    // the refusal has to come from the chain's other member.
    const char* names[2] = {kSrgbProfile, path.c_str()};
    const int32_t kinds[2] = {7, 7};
    kroobject evaluator{};
    EXPECT_EQ(kro_->GetCachedLink(2, names, kinds, &evaluator), 1);
    EXPECT_EQ(LastError(), kKroStatusNewerVersion);
    EXPECT_EQ(evaluator.typeId, 0u);
}

} // namespace
} // namespace kro
