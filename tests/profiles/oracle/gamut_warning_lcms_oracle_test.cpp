// The gamut warning of a link into an imported printer profile that carries no gamut table,
// against Little CMS's own gamut check of the same profile (a proofing transform with the
// gamut alarm): the nodes each side marks.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/cubes/cube_points.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/profiles/colortag/round_trip_warning.h"
#include "tests/profiles/installed_profiles.h"
#include "tests/profiles/oracle/installed_link_fixture.h"
#include "tests/transform/fasttables/fast_table3_fixture.h"

namespace kro {
namespace {

// Little CMS's alarm colour: a 16-bit value no conversion of the grid gives exactly.
constexpr cmsUInt16Number kAlarm[cmsMAXCHANNELS] = {1, 2, 3};

// Little CMS's gamut check of sRGB colours against the CMYK profile: a proofing transform that
// paints what the proof cannot print in the alarm colour.
class LittleCmsGamutCheck {
  public:
    LittleCmsGamutCheck()
        : rgb_(cmsOpenProfileFromFile(test::kSrgbProfile, "r")),
          cmyk_(cmsOpenProfileFromFile(test::kDefaultCmykProfile, "r")) {
        cmsSetAlarmCodes(kAlarm);
        if (rgb_ != nullptr && cmyk_ != nullptr)
            check_ = cmsCreateProofingTransform(
                rgb_, TYPE_RGB_8, rgb_, TYPE_RGB_16, cmyk_, INTENT_RELATIVE_COLORIMETRIC,
                INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_GAMUTCHECK | cmsFLAGS_SOFTPROOFING);
    }
    ~LittleCmsGamutCheck() {
        if (check_ != nullptr) cmsDeleteTransform(check_);
        for (cmsHPROFILE h : {rgb_, cmyk_})
            if (h != nullptr) cmsCloseProfile(h);
    }
    LittleCmsGamutCheck(const LittleCmsGamutCheck&) = delete;
    LittleCmsGamutCheck& operator=(const LittleCmsGamutCheck&) = delete;

    bool Ready() const { return check_ != nullptr; }
    bool OutOfGamut(const uint8_t* rgb) const {
        cmsUInt16Number out[3];
        cmsDoTransform(check_, rgb, out, 1);
        return out[0] == kAlarm[0] && out[1] == kAlarm[1] && out[2] == kAlarm[2];
    }

  private:
    cmsHPROFILE rgb_;
    cmsHPROFILE cmyk_;
    cmsHTRANSFORM check_ = nullptr;
};

class GamutWarningOracleTest : public test::InstalledLinkTest {};

TEST_F(GamutWarningOracleTest, RoundTripWarningMarksWhatLittleCmsMarks) {
    LinkInstalled(test::kSrgbProfile, test::kDefaultCmykProfile);
    if (Stopped()) return;
    const Table4dData& t = *Table4dDataOf(&link_);
    ASSERT_EQ(t.responseDimension, 5);
    const LittleCmsGamutCheck check;
    ASSERT_TRUE(check.Ready());
    const float low = t.responseMinima[4], high = t.responseMaxima[4];
    int64_t both = 0, onlyOurs = 0, onlyTheirs = 0, neither = 0;
    for (int64_t node = 0; node < t.arrayLength; ++node) {
        uint8_t device[3];
        int64_t rest = node;
        for (int32_t k = 0; k < 3; ++k) {
            device[k] = uint8_t(t.indexArrays[k][rest % t.stimuliNumbers[k]]);
            rest /= t.stimuliNumbers[k];
        }
        const bool theirs = check.OutOfGamut(device);
        const bool ours = (t.dataArrays[4][node] - low) / (high - low) > 0.0f;
        (ours ? (theirs ? both : onlyOurs) : (theirs ? onlyTheirs : neither)) += 1;
    }
    std::printf("gamut warning over %lld nodes: both %lld, ours only %lld, theirs only %lld\n",
                static_cast<long long>(t.arrayLength), static_cast<long long>(both),
                static_cast<long long>(onlyOurs), static_cast<long long>(onlyTheirs));
    // Both sides mark a good part of the sRGB cube, and inside and outside agree on nearly
    // every node (the two differ at the border by their tolerances).
    EXPECT_GT(both, t.arrayLength / 4);
    EXPECT_GT(neither, t.arrayLength / 20);
    EXPECT_LT(onlyOurs + onlyTheirs, t.arrayLength / 50);
}

// Through the interface: the cached link's evaluator marks the greens and cyans of the sRGB
// gamut's edge that Little CMS marks, and gives mid grey no warning.
TEST_F(GamutWarningOracleTest, EvaluatorOfTheLinkWarnsWhereLittleCmsDoes) {
    for (const char* path : {test::kSrgbProfile, test::kDefaultCmykProfile})
        if (!std::filesystem::exists(path)) {
            if (test::InCi()) FAIL() << path << " is not installed";
            GTEST_SKIP() << path << " is not installed";
        }
    const char* names[2] = {test::kSrgbProfile, test::kDefaultCmykProfile};
    const int32_t kinds[2] = {7, 7};
    test::Handle evaluator(kro_.get());
    ASSERT_EQ(kro_->GetCachedLink(2, names, kinds, &evaluator.object), 0) << LastError();
    constexpr int kWidth = 256;
    std::vector<uint8_t> greens(3 * kWidth), marked(3 * kWidth);
    for (int i = 0; i < kWidth; ++i) {
        greens[size_t(3 * i)] = 0;
        greens[size_t(3 * i + 1)] = 255;
        greens[size_t(3 * i + 2)] = uint8_t(i);
    }
    auto in = test::Interleaved(greens.data(), kWidth, 1, 3, 3, 3 * kWidth, color_space::kRGB);
    auto out = test::Interleaved(marked.data(), kWidth, 1, 3, 3, 3 * kWidth, color_space::kRGB);
    const uint8_t warning[3] = {255, 0, 255};
    ASSERT_EQ(kro_->DrawGamutWarning(&evaluator.object, &in, &out, nullptr, 1.0f, 1.0f, warning,
                                     0.0f, 100.0f, 0, 0),
              0)
        << LastError();
    const LittleCmsGamutCheck check;
    ASSERT_TRUE(check.Ready());
    int ours = 0, theirs = 0, agree = 0;
    for (int i = 0; i < kWidth; ++i) {
        const bool a = check.OutOfGamut(&greens[size_t(3 * i)]);
        const bool b = marked[size_t(3 * i)] == 255 && marked[size_t(3 * i + 1)] == 0 &&
                       marked[size_t(3 * i + 2)] == 255;
        theirs += a ? 1 : 0;
        ours += b ? 1 : 0;
        agree += a == b ? 1 : 0;
    }
    std::printf("greens marked: ours %d, theirs %d, agreeing %d of %d\n", ours, theirs, agree,
                kWidth);
    EXPECT_GT(theirs, kWidth / 2);
    EXPECT_GE(agree, kWidth - kWidth / 20);
    uint8_t value = 0;
    const uint8_t green[3] = {0, 255, 0}, grey[3] = {128, 128, 128};
    ASSERT_EQ(kro_->GetColorGamutValue(&evaluator.object, green, &value), 0) << LastError();
    EXPECT_GT(value, 25);
    ASSERT_EQ(kro_->GetColorGamutValue(&evaluator.object, grey, &value), 0) << LastError();
    EXPECT_EQ(value, 0);
}

// The bound that spares the Lab colours of a round trip inside the tolerance gives what the
// colours give, to the bit: pairs at the tolerance's edge, across 0, huge, NaN and infinite, and
// random pairs at every distance up to twice the tolerance.
TEST(RoundTripExcess, TheBoundAnswersWhatTheLabColoursAnswer) {
    const uint32_t xyz = color_space::kXYZ;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<std::array<float, 6>> pairs = {
        {0.4f, 0.5f, 0.3f, 0.4f, 0.5f, 0.3f},
        {0.4f, 0.5f, 0.3f, 0.41f, 0.5f, 0.3f},
        {0.0f, 0.0f, 0.0f, -0.0001f, 0.0f, 0.0f},
        {1e-6f, 1e-6f, 1e-6f, 2e-6f, 1e-6f, 1e-6f},
        {-0.1f, 0.2f, 0.1f, -0.1001f, 0.2f, 0.1f},
        {50.0f, 60.0f, 70.0f, 50.0f, 60.0f, 70.001f},
        {0.4f, 0.5f, 0.3f, nan, 0.5f, 0.3f},
        {0.4f, 0.5f, 0.3f, inf, 0.5f, 0.3f},
        {0.96402f, 1.0f, 0.82436f, 0.96402f, 1.0f, 0.8f},
        // Large colours a float's step apart (their Lab colours round coarsely).
        {1e6f, 1e6f, 1e6f, 1.0000001e6f, 1e6f, 1e6f},
        {16.0f, 15.0f, 14.0f, 16.001f, 15.0f, 14.0f},
        {3e4f, 2e4f, 1e4f, 3e4f, 2.0001e4f, 1e4f},
    };
    std::mt19937 random(118);
    std::uniform_real_distribution<float> colour(-0.05f, 1.2f), step(-0.02f, 0.02f);
    for (int i = 0; i < 200000; ++i) {
        const float scale = i % 4 == 0 ? 0.05f : 1.0f; // dark colours, where Lab is steepest
        std::array<float, 6> p{};
        for (int k = 0; k < 3; ++k) {
            p[size_t(k)] = colour(random) * scale;
            p[size_t(k + 3)] = p[size_t(k)] + step(random) * scale;
        }
        pairs.push_back(p);
    }
    int64_t spared = 0, outside = 0;
    for (const std::array<float, 6>& p : pairs) {
        const double fast = RoundTripExcess(xyz, p.data(), xyz, p.data() + 3, true);
        const double full = RoundTripExcess(xyz, p.data(), xyz, p.data() + 3, false);
        ASSERT_EQ(std::memcmp(&fast, &full, sizeof fast), 0)
            << p[0] << " " << p[1] << " " << p[2] << " / " << p[3] << " " << p[4] << " " << p[5];
        outside += full > 0 ? 1 : 0;
        spared += full == 0 ? 1 : 0;
    }
    // The random pairs reach both sides of the tolerance.
    EXPECT_GT(outside, 1000);
    EXPECT_GT(spared, 1000);
    // Lab pairs: 10 units apart, and either side of the tolerance's edge.
    const float a[3] = {50, 0, 0}, b[3] = {50, 10, 0};
    EXPECT_DOUBLE_EQ(RoundTripExcess(color_space::kLab, a, color_space::kLab, b), 7.0 / 50.0);
    const uint32_t lab = color_space::kLab;
    // The edges: the bound's 2.75 and 53.25, the tolerance's 3 and full scale's 53.
    for (const float apart : {0.0f, 1.0f, 2.7f, 2.75f, 2.76f, 2.99999f, 3.0f, 3.00001f, 4.0f,
                              52.99f, 53.0f, 53.01f, 53.24f, 53.25f, 53.26f, 100.0f, inf, nan}) {
        const float near[3] = {50, 20, -30}, far[3] = {50, 20 + apart, -30};
        const double fast = RoundTripExcess(lab, near, lab, far, true);
        const double full = RoundTripExcess(lab, near, lab, far, false);
        EXPECT_EQ(std::memcmp(&fast, &full, sizeof fast), 0) << apart;
    }
}

// The warning planes of real links with the bound and without it, to the bit: into the CMYK
// press (Lab PCS) and into sRGB (XYZ PCS, where the bound spares most nodes).
TEST_F(GamutWarningOracleTest, TheRoundTripBoundLeavesThePlanesAsTheyWere) {
    const char* const chains[][2] = {{test::kSrgbProfile, test::kDefaultCmykProfile},
                                     {test::kDefaultCmykProfile, test::kSrgbProfile},
                                     {test::kPostScriptCmykProfile, test::kAdobeRgbProfile}};
    for (const auto& chain : chains) {
        SCOPED_TRACE(chain[1]);
        std::vector<float> planes[2];
        for (const bool bounded : {true, false}) {
            UseRoundTripBound(bounded);
            LinkInstalled(chain[0], chain[1]);
            UseRoundTripBound(true);
            if (Stopped()) return;
            const Table4dData& t = *Table4dDataOf(&link_);
            ASSERT_EQ(t.responseDimension, 5);
            planes[bounded ? 0 : 1].assign(t.dataArrays[4], t.dataArrays[4] + t.arrayLength);
            for (kroobject* h : {&source_, &destination_, &link_})
                ReleaseObject(h, context());
        }
        ASSERT_EQ(planes[0].size(), planes[1].size());
        EXPECT_EQ(std::memcmp(planes[0].data(), planes[1].data(), planes[0].size() * sizeof(float)),
                  0);
        const float inside = *std::min_element(planes[1].begin(), planes[1].end());
        int64_t marked = 0;
        for (const float v : planes[1])
            marked += v != inside ? 1 : 0;
        std::printf("%s: %lld of %zu nodes warned\n", chain[1], static_cast<long long>(marked),
                    planes[1].size());
    }
}

// The cubes' many-point evaluation leaves every channel of real links as the one-colour slot
// makes it, the warning plane included, to the bit.
TEST_F(GamutWarningOracleTest, CubeBlocksLeaveTheLinksAsTheyWere) {
    const char* const chains[][2] = {{test::kSrgbProfile, test::kDefaultCmykProfile},
                                     {test::kDefaultCmykProfile, test::kSrgbProfile}};
    for (const auto& chain : chains) {
        SCOPED_TRACE(chain[1]);
        std::vector<std::vector<float>> tables[2];
        for (const bool blocks : {true, false}) {
            UseCubePointBlocks(blocks);
            LinkInstalled(chain[0], chain[1]);
            UseCubePointBlocks(true);
            if (Stopped()) return;
            const Table4dData& t = *Table4dDataOf(&link_);
            ASSERT_EQ(t.responseDimension, 5);
            for (int32_t c = 0; c < t.responseDimension; ++c)
                tables[blocks ? 0 : 1].emplace_back(t.dataArrays[c],
                                                    t.dataArrays[c] + t.arrayLength);
            for (kroobject* h : {&source_, &destination_, &link_})
                ReleaseObject(h, context());
        }
        ASSERT_EQ(tables[0].size(), tables[1].size());
        for (size_t c = 0; c < tables[0].size(); ++c)
            EXPECT_EQ(std::memcmp(tables[0][c].data(), tables[1][c].data(),
                                  tables[0][c].size() * sizeof(float)),
                      0)
                << "channel " << c;
    }
}

} // namespace
} // namespace kro
