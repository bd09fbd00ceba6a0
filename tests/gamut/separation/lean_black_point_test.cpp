// The leaned black point against what the model prints: on a press whose colour inks barely
// darken the full black the lean is known in closed form; on the analytic printer it is held to
// a brute-force search of the model over magenta and yellow; the row switches it, and bad
// models, black points and ranges are refused before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "kro311/gamut/separation/black_point_search.h"
#include "kro311/gamut/separation/lean_black_point.h"
#include "tests/gamut/separation/separation_fixture.h"

namespace kro {
namespace {

// Under full black the colour inks darken by 0.3 L* per unit of their sum and tint by half a
// unit per unit of imbalance: the full-ink corner is neutral, and leaning may drop magenta plus
// yellow by 0.1 / 0.3 before the black prints 0.1 L* lighter.
constexpr double kColourInkDarkening = 0.3;
test::DeviceColor FlatDarkPress() {
    return [](const double* d, double* lab) {
        const double colour = d[0] + d[1] + d[2], k = d[3];
        lab[0] = 95.0 - 75.0 * k - 5.0 * colour * (1.0 - k) - kColourInkDarkening * colour * k;
        lab[1] = 10.0 * (d[1] - d[0]) * (1.0 - 0.95 * k);
        lab[2] = 10.0 * (d[2] - d[1]) * (1.0 - 0.95 * k);
    };
}

// A press whose colour inks darken the black by 25 L* per unit of their sum: the search's finest
// step (0.005) lightens it past the band, and the black stays as found.
test::DeviceColor SteepDarkPress() {
    return [](const double* d, double* lab) {
        const double colour = d[0] + d[1] + d[2], k = d[3];
        lab[0] = 95.0 - 19.0 * k - 25.0 * colour;
        lab[1] = 10.0 * (d[1] - d[0]);
        lab[2] = 10.0 * (d[2] - d[1]);
    };
}

SeparationRange RangeOf(const std::array<float, 4>& black, float limit) {
    SeparationRange range{};
    for (int32_t c = 0; c < 4; ++c) {
        range.lowest[c] = 0.0f;
        range.highest[c] = 1.0f;
        range.blackPoint[c] = black[size_t(c)];
    }
    range.highestSum = limit;
    range.blackLightness = 0.0f;
    range.whiteLightness = 100.0f;
    return range;
}

class LeanBlackPointTest : public test::SeparationTest {
  protected:
    // Whether the mix prints within the lean's band of the found black.
    bool PrintsAsTheBlack(test::Handle* model, const float* found, const float* mix) {
        float from[3], at[3];
        ColourOf(model, found, from);
        ColourOf(model, mix, at);
        return at[0] >= from[0] - 1e-4f && at[0] <= from[0] + kLeanLighterBy + 1e-4f &&
               std::hypot(at[1] - from[1], at[2] - from[2]) <= kLeanChroma + 1e-4f;
    }
};

struct LeanCase {
    const char* name;
    uint32_t kind;
    bool flat; // FlatDarkPress, else the analytic printer
    float limit;
};
void PrintTo(const LeanCase& c, std::ostream* os) {
    *os << c.name;
}

class LeanBlackPointCases : public LeanBlackPointTest,
                            public ::testing::WithParamInterface<LeanCase> {};

// Black and cyan stay, magenta and yellow only fall, the leaned black prints within the band, its
// sum within the limit, and no mix on a lattice four times finer prints within the band with
// less magenta and yellow by more than two of the search's fine steps; on the flat press the
// lean is the closed form's.
TEST_P(LeanBlackPointCases, TakesTheLeastMagentaAndYellowThatPrintsAsTheBlack) {
    const LeanCase& c = GetParam();
    test::Handle model(kro_.get());
    ASSERT_EQ(BuildModel(&model, c.kind, 4, 5, c.flat ? FlatDarkPress() : test::AnalyticPrinter(4)),
              0)
        << LastError();
    const float lowest[4] = {}, highest[4] = {1, 1, 1, 1};
    float found[4] = {}, blackL = 0, whiteL = 0;
    ASSERT_EQ(CodeOf([&] {
                  FindSeparationBlackPointCmyk(library_, &model.object, lowest, highest, c.limit,
                                               found, &blackL, &whiteL, 1);
              }),
              0)
        << LastError();
    SeparationRange range = RangeOf({found[0], found[1], found[2], found[3]}, c.limit);
    ASSERT_EQ(CodeOf([&] { LeanBlackPoint(&model.object, &range, context()); }), 0) << LastError();
    const float* lean = range.blackPoint;
    EXPECT_EQ(lean[0], found[0]);
    EXPECT_EQ(lean[3], found[3]);
    EXPECT_LE(lean[1], found[1]);
    EXPECT_LE(lean[2], found[2]);
    EXPECT_TRUE(PrintsAsTheBlack(&model, found, lean));
    EXPECT_LE(lean[0] + lean[1] + lean[2] + lean[3], c.limit + 1e-5f);
    // The brute-force search of the model.
    constexpr float kBruteStep = 0.00125f;
    float least = found[1] + found[2];
    for (float m = std::max(0.0f, found[1] - 0.5f); m <= found[1] + 1e-6f; m += kBruteStep)
        for (float y = std::max(0.0f, found[2] - 0.5f); y <= found[2] + 1e-6f; y += kBruteStep) {
            const float mix[4] = {found[0], m, y, found[3]};
            if (m + y < least && found[0] + m + y + found[3] <= c.limit &&
                PrintsAsTheBlack(&model, found, mix))
                least = m + y;
        }
    std::printf("%s: found %.3f %.3f %.3f %.3f, leaned magenta %.3f yellow %.3f (least by brute "
                "force %.4f)\n",
                c.name, found[0], found[1], found[2], found[3], lean[1], lean[2], least);
    EXPECT_LE(lean[1] + lean[2], least + 0.01f);
    if (c.flat) {
        // Full ink is neutral and within the limit, so it is the found black; the band's upper
        // edge is 0.1 L* at 0.3 L* per unit.
        EXPECT_EQ(found[1] + found[2], 2.0f);
        EXPECT_NEAR(lean[1] + lean[2], 2.0 - kLeanLighterBy / kColourInkDarkening, 0.011);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Presses, LeanBlackPointCases,
    ::testing::Values(LeanCase{"flat_neugebauer", kDeviceModelNeugebauer, true, 4.0f},
                      LeanCase{"flat_linear", kDeviceModelLinear, true, 4.0f},
                      LeanCase{"analytic_neugebauer", kDeviceModelNeugebauer, false, 3.0f},
                      LeanCase{"analytic_linear", kDeviceModelLinear, false, 3.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// Where every leaner mix prints lighter than the band allows, the black stays as found, to the
// bit.
TEST_F(LeanBlackPointTest, StaysWhereNoLeanerMixPrintsAsTheBlack) {
    test::Handle model(kro_.get());
    ASSERT_EQ(BuildModel(&model, kDeviceModelNeugebauer, 4, 5, SteepDarkPress()), 0) << LastError();
    SeparationRange range = RangeOf({1, 1, 1, 1}, 4.0f);
    ASSERT_EQ(CodeOf([&] { LeanBlackPoint(&model.object, &range, context()); }), 0) << LastError();
    for (int32_t c = 0; c < 4; ++c)
        EXPECT_EQ(range.blackPoint[c], 1.0f) << c;
}

// The row switches the lean: at 1 the range's black is leaned, at 0 and NaN (a stored list
// without the row reads 0) it is the parameters' black point as given.
TEST_F(LeanBlackPointTest, TheRowSwitchesTheLean) {
    test::Handle model(kro_.get());
    ASSERT_EQ(BuildModel(&model, kDeviceModelNeugebauer, 4, 5, FlatDarkPress()), 0) << LastError();
    const float black[4] = {1, 1, 1, 1};
    for (const float row : {1.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(testing::Message() << "LeanBlack " << row);
        std::vector<float> p = test::DefaultParameters(4.0f, 19.1f, 95.0f, black);
        p[size_t(separation_entry::kLeanBlack)] = row;
        SeparationRange range{};
        ASSERT_EQ(CodeOf([&] {
                      range = CmykSeparationRangeOf({p.data(), int32_t(p.size()), 1}, &model.object,
                                                    context());
                  }),
                  0)
            << LastError();
        const bool leaned = row >= 0.5f;
        EXPECT_EQ(range.blackPoint[0], 1.0f);
        EXPECT_EQ(range.blackPoint[3], 1.0f);
        if (leaned)
            EXPECT_LT(range.blackPoint[1] + range.blackPoint[2], 1.8f);
        else
            EXPECT_EQ(range.blackPoint[1] + range.blackPoint[2], 2.0f);
    }
}

// Refused with 13 and nothing written: no model, a three-channel model, a black point that is
// not finite.
TEST_F(LeanBlackPointTest, RefusesBadModelsAndBlackPoints) {
    test::Handle four(kro_.get()), three(kro_.get());
    ASSERT_EQ(BuildModel(&four, kDeviceModelNeugebauer, 4, 5, FlatDarkPress()), 0) << LastError();
    ASSERT_EQ(BuildModel(&three, kDeviceModelLinear, 3, 3, test::AnalyticPrinter(3)), 0)
        << LastError();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Refusal {
        const char* name;
        kroobject* model;
        std::array<float, 4> black;
    } const cases[] = {{"no model", nullptr, {1, 1, 1, 1}},
                       {"three channels", &three.object, {1, 1, 1, 1}},
                       {"NaN magenta", &four.object, {1, nan, 1, 1}},
                       {"infinite black", &four.object, {1, 1, 1, HUGE_VALF}}};
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        SeparationRange range = RangeOf(c.black, 4.0f);
        EXPECT_EQ(CodeOf([&] { LeanBlackPoint(c.model, &range, context()); }),
                  kKroErrorBadArgument);
        for (int32_t k = 0; k < 4; ++k)
            EXPECT_TRUE(range.blackPoint[k] == c.black[size_t(k)] ||
                        (std::isnan(range.blackPoint[k]) && std::isnan(c.black[size_t(k)])))
                << k;
    }
}

} // namespace
} // namespace kro
