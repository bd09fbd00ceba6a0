// The level builders on Neugebauer-kind models of the smooth printers, on device boundaries of
// chosen levels: which level takes a node (thresholds half way, inclusive), the lightness target
// of the CMYK member, the ends of the walk, the light-black fade, the three-channel members'
// pull toward neutral under the limit, and a boundary too short to walk.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kro311/gamut/separation/black_generation.h"
#include "kro311/gamut/separation/black_point_search.h"
#include "kro311/gamut/separation/lean_black_point.h"
#include "kro311/gamut/separation/level_separation.h"
#include "kro311/gamut/slices/gamut_slices.h"
#include "tests/gamut/separation/separation_fixture.h"

namespace kro {
namespace {

class LevelSeparationTest : public test::SeparationTest {
  protected:
    // A tag over a Neugebauer-kind model of the printer with a device boundary at the levels,
    // and a 1 x 1 x n grid of the targets.
    void MakeTag(int32_t channels, const std::vector<float>& levels,
                 const std::vector<std::array<float, 3>>& targets, float limit) {
        channels_ = channels;
        test::Handle model(kro_.get());
        ASSERT_EQ(BuildModel(&model, kDeviceModelNeugebauer, channels, channels == 4 ? 5 : 7,
                             test::AnalyticPrinter(channels)),
                  0)
            << LastError();
        const float lowest[4] = {}, highest[4] = {1, 1, 1, 1};
        float black[4] = {}, blackL = 0, whiteL = 0;
        ASSERT_EQ(CodeOf([&] {
                      if (channels == 4)
                          FindSeparationBlackPointCmyk(library_, &model.object, lowest, highest,
                                                       limit, black, &blackL, &whiteL, 0);
                      else
                          FindSeparationBlackPoint(library_, &model.object, lowest, highest, limit,
                                                   black, &blackL, &whiteL);
                  }),
                  0)
            << LastError();
        kroobject boundary{};
        std::vector<float> room(levels);
        room.resize(levels.size() + kCornerLevels);
        ASSERT_EQ(CodeOf([&] {
                      BuildModelGamutBoundary(library_, &model.object, int32_t(levels.size()),
                                              room.data(), lowest, highest, 0.0f, limit, &boundary,
                                              0, 0);
                  }),
                  0)
            << LastError();
        MakePrinterTag(&tag_, &model);
        Adopt(&boundary, &TagData(&tag_.object).reserved);
        test::LabAxes axes{std::vector<float>(targets.size(), 50.0f), {0.0f}, {0.0f}};
        AddGrid(&tag_.object, axes);
        const SeparationTable nodes = Nodes(Grid(), 4);
        for (size_t n = 0; n < targets.size(); ++n)
            for (int32_t v = 0; v < 3; ++v)
                nodes.At(v, int64_t(n)) = targets[n][size_t(v)];
        rows_ = test::DefaultParameters(limit, blackL, whiteL, black);
    }
    kroobject* Grid() { return &TagData(&tag_.object).pcs2Signal.grid; }
    SeparationParameterView View() const { return {rows_.data(), int32_t(rows_.size()), 1}; }
    int32_t RunCmyk() {
        return CodeOf([&] {
            SeparateTableByLevelsCmyk(&TagData(&tag_.object), &TagData(&tag_.object).forwardModel,
                                      Grid(), View(), kBlackSettingsGrid);
        });
    }
    std::array<float, 3> ColourOfNode(int64_t n) {
        const SeparationTable nodes = Nodes(Grid(), 4);
        float device[4] = {}, lab[3];
        for (int32_t v = 0; v < channels_; ++v)
            device[v] = nodes.At(v, n) / 100.0f;
        EvaluateDeviceModel(&TagData(&tag_.object).forwardModel, device, lab);
        return {lab[0], lab[1], lab[2]};
    }

    int32_t channels_ = 4;
    test::Handle tag_{nullptr};
    std::vector<float> rows_;
};

// Levels 0, 20, 40, 41, 42, 60, 80, 100 (thresholds 10, 30, 40.5, 41.5, 51, 70, 90): L* 40.6 and
// 41.4 are both taken at level 41 and get its lightness, 41.5 lies on the threshold and is taken
// there too, 5 is at or below the first threshold and gets the black point, 95 is lighter than
// the last threshold and ends as paper.
TEST_F(LevelSeparationTest, ThresholdsPickTheLevelAndItsLightness) {
    MakeTag(4, {0, 20, 40, 41, 42, 60, 80, 100},
            {{{40.6f, 0, 0}},
             {{41.4f, 0, 0}},
             {{41.5f, 0, 0}},
             {{5.0f, 0, 0}},
             {{95.0f, 0, 0}},
             {{41.6f, 0, 0}}},
            3.0f);
    ASSERT_EQ(RunCmyk(), 0) << LastError();
    EXPECT_EQ(context()->progressStack, nullptr);
    for (int64_t n : {0, 1, 2})
        EXPECT_NEAR(ColourOfNode(n)[0], 41.0f, 0.2f) << n;
    EXPECT_NEAR(ColourOfNode(5)[0], 42.0f, 0.2f);
    const SeparationTable nodes = Nodes(Grid(), 4);
    for (int32_t v = 0; v < 4; ++v) {
        EXPECT_FLOAT_EQ(nodes.At(v, 3), 100.0f * rows_[size_t(320 + v)]) << v;
        EXPECT_EQ(nodes.At(v, 4), 0.0f) << v;
        EXPECT_EQ(nodes.At(4, v), -9.0f);
    }
}

// With LeanBlack (346) at 1 the node at or below the first threshold holds the leaned black
// point, the range's: black and cyan as found, magenta and yellow below them.
TEST_F(LevelSeparationTest, TheRowLeansTheBlackNode) {
    MakeTag(4, {0, 20, 40, 41, 42, 60, 80, 100}, {{{5.0f, 0, 0}}}, 3.0f);
    rows_[size_t(separation_entry::kLeanBlack)] = 1.0f;
    ASSERT_EQ(RunCmyk(), 0) << LastError();
    SeparationRange leaned{};
    ASSERT_EQ(CodeOf([&] {
                  leaned =
                      CmykSeparationRangeOf(View(), &TagData(&tag_.object).forwardModel, context());
              }),
              0)
        << LastError();
    const SeparationTable nodes = Nodes(Grid(), 4);
    const float* found = &rows_[320];
    for (int32_t v = 0; v < 4; ++v)
        EXPECT_FLOAT_EQ(nodes.At(v, 0), 100.0f * leaned.blackPoint[v]) << v;
    EXPECT_EQ(leaned.blackPoint[0], found[0]);
    EXPECT_EQ(leaned.blackPoint[3], found[3]);
    EXPECT_LT(leaned.blackPoint[1] + leaned.blackPoint[2], found[1] + found[2] - 0.005f);
}

// With the fade flag and Lb 0, Lw 100: black untouched at 40, halved at 50, none from 60.
TEST_F(LevelSeparationTest, LightBlackFade) {
    const std::vector<std::array<float, 3>> targets = {
        {{40.0f, 0, 0}}, {{50.0f, 0, 0}}, {{60.0f, 0, 0}}, {{70.0f, 0, 0}}};
    std::vector<float> blackOf[2];
    for (const bool fade : {false, true}) {
        MakeTag(4, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, targets, 3.0f);
        rows_[310] = 0.0f;
        rows_[311] = 100.0f;
        rows_[295] = fade ? 1.0f : 0.0f;
        ASSERT_EQ(RunCmyk(), 0) << LastError();
        const SeparationTable nodes = Nodes(Grid(), 4);
        for (int64_t n = 0; n < 4; ++n)
            blackOf[fade].push_back(nodes.At(3, n));
    }
    EXPECT_GT(blackOf[0][1], 1.0f);
    EXPECT_FLOAT_EQ(blackOf[1][0], blackOf[0][0]);
    EXPECT_NEAR(blackOf[1][1], 0.5f * blackOf[0][1], 1e-4f);
    EXPECT_EQ(blackOf[1][2], 0.0f);
    EXPECT_EQ(blackOf[1][3], 0.0f);
}

// CMY under a limit of 2.0: saturated dark targets are pulled toward neutral until their sum
// fits; every sum is within the limit and the hue of a pulled target stays.
TEST_F(LevelSeparationTest, ThreeChannelsPullTowardNeutralUnderTheLimit) {
    std::vector<float> levels;
    for (int32_t l = 0; l <= 100; l += 5)
        levels.push_back(float(l));
    const std::vector<std::array<float, 3>> targets = {
        {{45.0f, 40.0f, 30.0f}}, {{55.0f, -30.0f, -40.0f}}, {{60.0f, 5.0f, 5.0f}}};
    MakeTag(3, levels, targets, 2.0f);
    ASSERT_EQ(CodeOf([&] {
                  SeparateTableByLevelsCmy(&TagData(&tag_.object),
                                           &TagData(&tag_.object).forwardModel, Grid(), View());
              }),
              0)
        << LastError();
    const SeparationTable nodes = Nodes(Grid(), 3);
    for (int64_t n = 0; n < 3; ++n) {
        const float sum = nodes.At(0, n) + nodes.At(1, n) + nodes.At(2, n);
        EXPECT_LE(sum, 200.0f + 0.5f) << n;
        EXPECT_GT(sum, 1.0f) << n;
        const auto lab = ColourOfNode(n);
        const auto& t = targets[size_t(n)];
        // The hue stays while the chroma is pulled in.
        EXPECT_LT(std::fabs(std::atan2(lab[2], lab[1]) - std::atan2(t[2], t[1])), 0.1) << n;
        EXPECT_LE(std::hypot(lab[1], lab[2]), std::hypot(t[1], t[2]) + 1.0f) << n;
    }
}

// A boundary of fewer than three slices cannot be walked: 13, the table untouched.
TEST_F(LevelSeparationTest, TwoLevelsRaise13) {
    MakeTag(4, {0, 100}, {{{50.0f, 0, 0}}}, 3.0f);
    EXPECT_EQ(RunCmyk(), kKroErrorBadArgument);
    EXPECT_EQ(Nodes(Grid(), 4).At(0, 0), 50.0f);
    EXPECT_EQ(context()->progressStack, nullptr);
}

TEST(LevelThresholdsTest, HalfWayBetweenLevels) {
    const float levels[] = {0.0f, 1.0f, 40.0f, 41.0f, 42.0f};
    const std::vector<float> t = LevelThresholds(levels, 1, 5);
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0], 0.5f);
    EXPECT_EQ(t[1], 20.5f);
    EXPECT_EQ(t[2], 40.5f);
    EXPECT_EQ(t[3], 41.5f);
}

} // namespace
} // namespace kro
