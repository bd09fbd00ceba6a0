// Colours through imported profiles against Little CMS 2 on the same files, with D50 Lab on
// its side: device to Lab compared directly, Lab to device compared after taking both device
// colours back to Lab through lcms. Prints mean and largest dE00 per profile and direction.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/profiles/icc/icc_import.h"
#include "tests/core/ci_run.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/installed_profiles.h"
#include "tests/profiles/oracle/written_profile_support.h"

namespace kro {
namespace {

using test::InCi;

// One row of the parameter table. A direction code of 0 switches that half of the test off. The
// intent has to match the codes: in the table 0x1xxx codes go with the perceptual intent and
// 0x2xxx codes with relative colorimetric, otherwise the two engines would be asked for different
// renderings.
struct OracleCase {
    const char* path;
    uint32_t ourForward; // direction codes of our evaluation
    uint32_t ourBackward;
    cmsUInt32Number intent;
    uint32_t selector; // the import's transform selector
};

// Points per axis for both grids, so a device axis steps by 100 / 16 = 6.25. Cost grows with the
// channel count: 17^3 = 4913 colours for three channels, 17^4 = 83521 for four.
constexpr int32_t kGrid = 17;

using test::written::Stats;

class ColorTagOracleTest : public test::LibraryTest,
                           public ::testing::WithParamInterface<OracleCase> {
  protected:
    // The tag is a member, released here, so it is freed even when a fatal assertion leaves the
    // test body early. It goes before the base tear-down, while the library and its context are
    // still up.
    void TearDown() override {
        ReleaseObject(&tag_, context());
        test::LibraryTest::TearDown();
    }
    kroobject tag_{};
};

cmsCIELab Lab(const float* v) {
    return cmsCIELab{v[0], v[1], v[2]};
}

TEST_P(ColorTagOracleTest, ColoursMatchLittleCms) {
    const OracleCase& c = GetParam();
    const std::string name = std::filesystem::path(c.path).filename().string();
    if (!std::filesystem::exists(c.path)) {
        if (InCi()) FAIL() << c.path << " is not installed";
        GTEST_SKIP() << c.path << " is not installed";
    }
    std::ifstream file(c.path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                     std::istreambuf_iterator<char>()};
    ASSERT_EQ(RunEntry(context(),
                       [&] {
                           // Selector 0 takes the plain import. Any other value takes the stream
                           // import below, where the selector travels in the ObjectIo.
                           if (c.selector == 0) {
                               DeserializeColorTagProfile(library_, bytes.data(),
                                                          int64_t(bytes.size()), &tag_);
                               return;
                           }
                           // The order matters: InitObject gives the object its class, create then
                           // builds the empty tag, and only after that can the import fill it.
                           InitObject(library_, &tag_, kColorTagClassId);
                           StreamPtr stream(NewBufferStream(const_cast<uint8_t*>(bytes.data()),
                                                            int64_t(bytes.size()), context()),
                                            StreamCloser(context()));
                           ObjectIo io{
                               stream.get(), nullptr, kFormBinary, 7, 0, 0, c.selector, 0, 0};
                           tag_.create(&tag_, nullptr);
                           ImportIccProfileStream(&tag_, &io);
                       }),
              0)
        << name << " error " << LastError();
    ColorTagData* d = ColorTagDataOf(&tag_);
    cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    // A version 2 Lab profile, because with a version 4 one Little CMS adds black point
    // compensation to perceptual transforms, and the figures would no longer compare like with
    // like.
    cmsHPROFILE lab = cmsCreateLab2Profile(cmsD50_xyY());
    ASSERT_NE(profile, nullptr);
    double scale = 0;
    // The low four bits of a code name the direction. A PCS to PCS profile takes Lab in, so its
    // input space, channel count and pixel type come from Lab and not from the tag's signalSpace.
    const bool abstract = (c.ourForward & 0xF) == direction_code::kPcs2Pcs;
    const cmsUInt32Number deviceType =
        test::written::LcmsPixelType(abstract ? color_space::kLab : d->signalSpace, &scale);
    ASSERT_NE(deviceType, 0u) << name;
    const int32_t channels = abstract ? 3 : ChannelCountOfSpace(d->signalSpace);
    // Built even when the forward half is off, because the backward half takes both engines'
    // device colours back to Lab through it.
    cmsHTRANSFORM toLab =
        cmsCreateTransform(profile, deviceType, lab, TYPE_Lab_FLT, c.intent, cmsFLAGS_NOCACHE);
    ASSERT_NE(toLab, nullptr) << name;
    // Device to Lab over the device grid.
    Stats forward;
    std::vector<int32_t> index(size_t(channels), 0);
    // Ranges in our units: 0 to 100 on each axis, except that the second and third axes of Lab run
    // from -128 to 127.
    float lo[4] = {0, 0, 0, 0}, hi[4] = {100, 100, 100, 100};
    if (abstract || d->signalSpace == color_space::kLab) {
        lo[1] = lo[2] = -128;
        hi[1] = hi[2] = 127;
    }
    // Walks the grid with one index per channel, like an odometer. With no forward code the body
    // never runs.
    for (bool more = c.ourForward != 0; more;) {
        float in[kColorTagResultFloats] = {};
        float ours[kColorTagResultFloats] = {};
        float theirs[4] = {};
        float device[4] = {};
        for (int32_t k = 0; k < channels; ++k) {
            // Index 8 of 0 to 16 gives 50 on a percent axis and -128 + 255 * 8 / 16 = -0.5 on a
            // Lab a or b axis. The scale then turns our units into those of the lcms pixel type; a
            // scale of 0.01 would make 50 into 0.5.
            in[k] = lo[k] + (hi[k] - lo[k]) * float(index[size_t(k)]) / float(kGrid - 1);
            device[k] = float(in[k] * scale);
        }
        ASSERT_EQ(RunEntry(context(),
                           [&] {
                               EvaluateColorTag(&tag_, c.ourForward,
                                                abstract ? color_space::kLab : d->signalSpace, in,
                                                color_space::kLab, ours);
                           }),
                  0)
            << name << " error " << LastError();
        cmsDoTransform(toLab, device, theirs, 1);
        const cmsCIELab a = Lab(ours), b = Lab(theirs);
        forward.Add(cmsCIE2000DeltaE(&a, &b, 1, 1, 1));
        more = false;
        // The last channel moves fastest. An index that reaches 17 goes back to 0 and carries to
        // the channel before it, so {0, 16} is followed by {1, 0}. When every channel wraps, more
        // stays false and the walk ends.
        for (int32_t k = channels - 1; k >= 0; --k) {
            if (++index[size_t(k)] < kGrid) {
                more = true;
                break;
            }
            index[size_t(k)] = 0;
        }
    }
    if (c.ourForward != 0) {
        std::printf("%s device to Lab: mean dE00 %.4f, max %.4f over %lld colours\n", name.c_str(),
                    forward.Mean(), forward.max, static_cast<long long>(forward.n));
        // Expectations, not assertions, so a miss here still lets the Lab to device half run and
        // print its figures.
        EXPECT_LT(forward.Mean(), 0.3) << name;
        EXPECT_LT(forward.max, 1.5) << name;
    }
    if (c.ourBackward != 0) {
        cmsHTRANSFORM fromLab =
            cmsCreateTransform(lab, TYPE_Lab_FLT, profile, deviceType, c.intent, cmsFLAGS_NOCACHE);
        ASSERT_NE(fromLab, nullptr) << name;
        // Every colour counts in backward, which is only printed; the limits below are applied to
        // inGamut.
        Stats backward;
        Stats inGamut; // colours lcms's device colour reproduces
        for (int32_t l = 0; l < kGrid; ++l)
            for (int32_t a = 0; a < kGrid; ++a)
                for (int32_t b = 0; b < kGrid; ++b) {
                    const float labIn[3] = {100.0f * float(l) / (kGrid - 1),
                                            -128.0f + 255.0f * float(a) / (kGrid - 1),
                                            -128.0f + 255.0f * float(b) / (kGrid - 1)};
                    // A separate working copy for our evaluation. Little CMS and the gamut check
                    // read labIn, so they see the colour that was asked for whatever happens to
                    // this buffer.
                    float in[kColorTagResultFloats] = {labIn[0], labIn[1], labIn[2]};
                    float ours[kColorTagResultFloats] = {};
                    ASSERT_EQ(RunEntry(context(),
                                       [&] {
                                           EvaluateColorTag(&tag_, c.ourBackward, color_space::kLab,
                                                            in, d->signalSpace, ours);
                                       }),
                              0)
                        << name;
                    float theirs[4] = {};
                    cmsDoTransform(fromLab, labIn, theirs, 1);
                    float oursDevice[4] = {};
                    bool inside = true;
                    for (int32_t k = 0; k < channels; ++k) {
                        const float top = float(100 * scale);
                        // Float output from lcms can leave the device range, so it is cut to 0 to
                        // 100 in our units, scaled. A lower bound of 0 would destroy negative a
                        // and b, so this half suits device spaces only, not Lab.
                        theirs[k] = std::clamp(theirs[k], 0.0f, top);
                        oursDevice[k] = float(ours[k] * scale);
                    }
                    float labOurs[3], labTheirs[3];
                    // Both answers return through the same lcms transform, so any error in that
                    // step is shared and the difference measures the two device colours alone.
                    cmsDoTransform(toLab, oursDevice, labOurs, 1);
                    cmsDoTransform(toLab, theirs, labTheirs, 1);
                    const cmsCIELab x = Lab(labOurs), y = Lab(labTheirs);
                    const double e = cmsCIE2000DeltaE(&x, &y, 1, 1, 1);
                    const cmsCIELab asked = Lab(labIn);
                    // Gamut membership is judged by lcms alone: if its device colour comes back at
                    // dE00 0.4 from the Lab asked for, the colour is held to the limits; at 5 it
                    // counts only in backward. Our own answer has no say, so a wrong one cannot
                    // excuse itself.
                    inside = cmsCIE2000DeltaE(&asked, &y, 1, 1, 1) < 1.0;
                    backward.Add(e);
                    if (inside) inGamut.Add(e);
                    // Setting KRO_ORACLE_WORST to anything lists the colours further apart than
                    // dE00 20, in and out of gamut alike.
                    if (e > 20 && std::getenv("KRO_ORACLE_WORST") != nullptr)
                        std::printf("Lab %g %g %g ours %g %g %g theirs %g %g %g\n", labIn[0],
                                    labIn[1], labIn[2], oursDevice[0], oursDevice[1], oursDevice[2],
                                    theirs[0], theirs[1], theirs[2]);
                }
        std::printf("%s Lab to device: mean dE00 %.4f, max %.4f over %lld colours; in gamut "
                    "mean %.4f, max %.4f over %lld\n",
                    name.c_str(), backward.Mean(), backward.max, static_cast<long long>(backward.n),
                    inGamut.Mean(), inGamut.max, static_cast<long long>(inGamut.n));
        // Out of gamut the two clip in different places (ours the linear values after the
        // matrix, lcms the device values), so only colours inside the gamut, those lcms's own
        // device colour reproduces within dE00 1, are held to the goal.
        EXPECT_LT(inGamut.Mean(), 0.3) << name;
        EXPECT_LT(inGamut.max, 1.5) << name;
        cmsDeleteTransform(fromLab);
    }
    cmsDeleteTransform(toLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(profile);
}

// The CMYK profile appears three times: once through the plain import with both directions, then
// once per colorimetric direction, where the selector equals the one code that is evaluated.
INSTANTIATE_TEST_SUITE_P(
    Profiles, ColorTagOracleTest,
    ::testing::Values(
        OracleCase{test::kSrgbProfile, 0x2002, 0x2003, INTENT_RELATIVE_COLORIMETRIC, 0},
        OracleCase{test::kAdobeRgbProfile, 0x2002, 0x2003, INTENT_RELATIVE_COLORIMETRIC, 0},
        OracleCase{test::kDefaultCmykProfile, 0x1002, 0x1003, INTENT_PERCEPTUAL, 0},
        OracleCase{test::kDefaultCmykProfile, 0x2002, 0, INTENT_RELATIVE_COLORIMETRIC, 0x2002},
        OracleCase{test::kDefaultCmykProfile, 0, 0x2003, INTENT_RELATIVE_COLORIMETRIC, 0x2003},
        OracleCase{test::kGhostscriptLabProfile, 0x1004, 0, INTENT_PERCEPTUAL, 0},
        OracleCase{test::kArgyllLabProfile, 0x1002, 0, INTENT_PERCEPTUAL, 0}),
    [](const auto& info) {
        // The codes print in decimal, so 0x2002 and 0x2003 become _8194_8195. They keep the three
        // CMYK cases apart, which share a file stem, and test names must be unique.
        std::string n = std::filesystem::path(info.param.path).stem().string() + "_" +
                        std::to_string(info.param.ourForward) + "_" +
                        std::to_string(info.param.ourBackward);
        // GoogleTest accepts only letters, digits and underscores in a parameter name, and a file
        // stem may hold spaces, dots or hyphens.
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

} // namespace
} // namespace kro
