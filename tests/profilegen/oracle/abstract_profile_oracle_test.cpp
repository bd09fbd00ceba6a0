// Abstract tags against Little CMS's brightness/saturation abstract profile between D50 Lab
// profiles: constant lightness and chroma curves are its brightness and saturation; the tag
// written as ICC evaluates in Little CMS as the tag does; zero curves give the identity.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/profilegen/abstract_profile.h"
#include "kro311/profilegen/separation/curve_cubes.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "kro311/transform/correction_grid.h"
#include "kro311/transform/pointops/point_ops.h"
#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

// Checks abstract colour tags by sending the same Lab probes along separate paths and comparing
// the results as CIEDE2000 differences. The fixture holds one tag, which a test fills first and
// then evaluates, saves or opens up, and which is released at teardown. The parameterized test
// takes the tag itself as the common reference, against Little CMS's own abstract profile and
// against the tag's saved ICC file. The remaining tests cover the identity, the range of curve
// slots and the wrapping of hue in the tag's grid.
class AbstractTagTest : public test::LibraryTest {
  protected:
    // The tag goes before the base fixture is torn down, because its release still needs the
    // context.
    void TearDown() override {
        ReleaseObject(&tag_, context());
        test::LibraryTest::TearDown();
    }
    // An Abstract tag over Lab whose lightness and chroma curves are the constants.
    int32_t MakeAbstract(float lightness, float chroma) {
        // Two points of equal height make a flat curve over 0..100, so every lightness or chroma
        // is shifted by the same amount: MakeAbstract(5, 10) gives l = {5, 5} and c = {10, 10}.
        const float x[2] = {0, 100};
        const float l[2] = {lightness, lightness};
        const float c[2] = {chroma, chroma};
        return kro311::CreateColorTag(*kro_, kColorTagClassId, &tag_, kDeviceClassKey,
                                      device_class::kAbstract, 0xb1a131u, 0, 2, 2, x, l, 0xb1a131u,
                                      1, 2, 2, x, c, 0xc00003u, color_space::kLab);
    }
    // Evaluates one Lab colour through the tag. Both buffers have the full kColorTagResultFloats
    // length although Lab fills three values, and the result is cut to those three. A failure is
    // recorded with EXPECT, since ASSERT cannot be used in a function that returns a value.
    std::vector<float> Through(float l, float a, float b) {
        float in[kColorTagResultFloats] = {l, a, b};
        std::vector<float> out(kColorTagResultFloats, 0.0f);
        EXPECT_EQ(RunEntry(context(),
                           [&] {
                               EvaluateColorTag(&tag_, 0x1004, color_space::kLab, in,
                                                color_space::kLab, out.data());
                           }),
                  0)
            << LastError();
        out.resize(3);
        return out;
    }
    kroobject tag_{};
};

// Lab colours of L* 10..90 and chroma 20..80 round the hue circle.
std::vector<cmsCIELab> Probes() {
    // 9 lightnesses, 4 chromas and 12 hues give 432 probes; chroma 20 at hue 30 becomes a = 17.32,
    // b = 10.
    std::vector<cmsCIELab> probes;
    for (double l = 10; l <= 90; l += 10)
        for (double c = 20; c <= 80; c += 20)
            for (double h = 0; h < 360; h += 30) {
                const double r = h * 3.14159265358979323846 / 180.0;
                probes.push_back({l, c * std::cos(r), c * std::sin(r)});
            }
    return probes;
}

struct DeltaSpread {
    double mean = 0, p95 = 0, max = 0;
};
// Takes its own copy because it sorts. The list must not be empty: d.back() and the index from
// d.size() - 1 rely on that.
DeltaSpread SpreadOf(std::vector<double> d) {
    std::sort(d.begin(), d.end());
    DeltaSpread s;
    for (double v : d)
        s.mean += v / double(d.size());
    // The index is cut to a whole number: for 432 values, 431 * 0.95 = 409.45 picks element 409.
    s.p95 = d[size_t(double(d.size() - 1) * 0.95)];
    s.max = d.back();
    return s;
}

// The Lab profile serves as both ends of the chain and is closed here, as the finished transform
// no longer needs it. The caller still owns `abstract` and must delete the returned transform.
cmsHTRANSFORM LabThrough(cmsHPROFILE abstract) {
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHPROFILE chain[3] = {lab, abstract, lab};
    cmsHTRANSFORM t = cmsCreateMultiprofileTransform(chain, 3, TYPE_Lab_DBL, TYPE_Lab_DBL,
                                                     INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    cmsCloseProfile(lab);
    return t;
}

struct BchswCase {
    float brightness;
    float saturation;
};

class AbstractBchswTest : public AbstractTagTest,
                          public ::testing::WithParamInterface<BchswCase> {};

TEST_P(AbstractBchswTest, MatchesLittleCmsBrightnessAndSaturation) {
    const BchswCase& c = GetParam();
    ASSERT_EQ(MakeAbstract(c.brightness, c.saturation), 0) << LastError();
    // Contrast 1, hue 0 and equal source and destination temperatures are neutral, which leaves
    // brightness and saturation as the only changes to compare.
    cmsHPROFILE bchsw =
        cmsCreateBCHSWabstractProfile(17, c.brightness, 1, 0, c.saturation, 5000, 5000);
    ASSERT_NE(bchsw, nullptr);
    cmsHTRANSFORM lcms = LabThrough(bchsw);
    ASSERT_NE(lcms, nullptr);
    // Our tag written as ICC, in Little CMS.
    const std::string path = root_.Path() + "abstract.icc";
    ASSERT_EQ(kro_->SaveObjectAs(&tag_, 3, path.c_str()), 0) << LastError();
    cmsHPROFILE written = cmsOpenProfileFromFile(path.c_str(), "r");
    ASSERT_NE(written, nullptr);
    cmsHTRANSFORM ours = LabThrough(written);
    ASSERT_NE(ours, nullptr);
    std::vector<double> againstLcms, writtenAgainstTag;
    for (const cmsCIELab& p : Probes()) {
        const std::vector<float> got = Through(float(p.L), float(p.a), float(p.b));
        const cmsCIELab mine{got[0], got[1], got[2]};
        cmsCIELab theirs{}, asWritten{};
        cmsDoTransform(lcms, &p, &theirs, 1);
        cmsDoTransform(ours, &p, &asWritten, 1);
        againstLcms.push_back(cmsCIE2000DeltaE(&mine, &theirs, 1, 1, 1));
        writtenAgainstTag.push_back(cmsCIE2000DeltaE(&mine, &asWritten, 1, 1, 1));
    }
    const DeltaSpread s = SpreadOf(againstLcms);
    const DeltaSpread w = SpreadOf(writtenAgainstTag);
    std::printf("abstract b %g s %g against lcms BCHSW: dE00 mean %.3f p95 %.3f max %.3f; "
                "written ICC against the tag: mean %.3f max %.3f\n",
                c.brightness, c.saturation, s.mean, s.p95, s.max, w.mean, w.max);
    // Only the 95th percentile is bounded, so up to 22 of the 432 probes may lie above 0.5; mean
    // and maximum are just printed.
    EXPECT_LE(s.p95, 0.5);
    EXPECT_LE(w.p95, 0.5);
    cmsDeleteTransform(ours);
    cmsDeleteTransform(lcms);
    cmsCloseProfile(written);
    cmsCloseProfile(bchsw);
}

// The shifts keep the probes away from clipping: lightness stays within 2..95 and chroma within
// 8..90, so no colour is pushed through black or the neutral axis.
INSTANTIATE_TEST_SUITE_P(Curves, AbstractBchswTest,
                         ::testing::Values(BchswCase{5, 10}, BchswCase{-8, 0}, BchswCase{0, -12}));

TEST_F(AbstractTagTest, ZeroCurvesGiveTheIdentity) {
    ASSERT_EQ(MakeAbstract(0, 0), 0) << LastError();
    double worst = 0;
    for (const cmsCIELab& p : Probes()) {
        const std::vector<float> got = Through(float(p.L), float(p.a), float(p.b));
        const cmsCIELab mine{got[0], got[1], got[2]};
        // Here the worst probe counts, not a percentile, since no probe should move.
        worst = std::max(worst, cmsCIE2000DeltaE(&mine, &p, 1, 1, 1));
    }
    EXPECT_LE(worst, 0.5);
    EXPECT_EQ(ColorTagDataOf(&tag_)->deviceClass, device_class::kAbstract);
}

TEST_F(AbstractTagTest, SlotFifteenIsTheLastOne) {
    const float x[2] = {0, 100}, y[2] = {0, 0};
    ASSERT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, &tag_, kDeviceClassKey,
                                     device_class::kAbstract, 0xb18131u, 15, 2, 2, x, y, 0xb1a131u,
                                     0, 2, 2, x, y, 0xc00003u, color_space::kLab),
              0)
        << LastError();
    EXPECT_EQ(ColorTagDataOf(&tag_)->inkCount, 16);
    // The values just past either end of 0..15. Each try gets a fresh handle, so a typeId of 0
    // shows that the refused call left nothing in it.
    for (int32_t slot : {16, -1}) {
        kroobject refused{};
        EXPECT_EQ(kro311::CreateColorTag(*kro_, kColorTagClassId, &refused, kDeviceClassKey,
                                         device_class::kAbstract, 0xb18131u, slot, 2, 2, x, y),
                  1);
        EXPECT_EQ(LastError(), kKroErrorBadArgument);
        EXPECT_EQ(refused.typeId, 0u);
    }
}

// The hue is wrapped by whole turns, however far it is pushed.
TEST_F(AbstractTagTest, HueWrapsIntoItsRange) {
    ASSERT_EQ(MakeAbstract(0, 0), 0) << LastError();
    kroobject* table = &ColorTagDataOf(&tag_)->pcs2Pcs.grid;
    ASSERT_EQ(RunEntry(context(),
                       [&] {
                           // The conversion comes before the data pointer is taken, so that array
                           // 2 holds hue when the test writes to it.
                           ConvertResponseColorSpace(table, color_space::kLch);
                           ScopedObjectLock lock(table);
                           Table4dData& t = *Table4dDataOf(table);
                           // Two whole turns come off 725 to leave 5, and one is added to -30 to
                           // give 330. Infinity has no remainder after whole turns, so it is
                           // expected to land on the response minimum.
                           t.dataArrays[2][0] = 725.0f;
                           t.dataArrays[2][1] = -30.0f;
                           t.dataArrays[2][2] = INFINITY;
                           ApplyAbstractCurves(ColorTagDataOf(&tag_)->curveBanks[kInkCurveBank],
                                               nullptr, table);
                           EXPECT_NEAR(t.dataArrays[2][0], 5.0f, 1e-3f);
                           EXPECT_NEAR(t.dataArrays[2][1], 330.0f, 1e-3f);
                           EXPECT_EQ(t.dataArrays[2][2], t.responseMinima[2]);
                       }),
              0)
        << LastError();
}

} // namespace
} // namespace kro
