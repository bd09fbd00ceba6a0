// The black point searches against a brute-force search of the model itself (every 0.01 of
// three channels, every 0.05 of four: the darkest neutral colour within the limit), on models
// of both kinds, and the edge cases of the searches as one table.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "kro311/gamut/separation/black_point_search.h"
#include "tests/gamut/separation/separation_fixture.h"

namespace kro {
namespace {

// What counts as neutral in the brute-force search (chroma): on a grid of 0.01 a neutral colour
// is met this close.
constexpr double kBruteNeutralChroma = 1.5;

struct BruteBlack {
    double lightness = 1000.0;
    std::array<float, 4> device{};
};

// The darkest grid point of the model whose chroma is within kBruteNeutralChroma and whose sum is
// within the limit.
BruteBlack BruteForceBlack(kroobject* model, int32_t channels, float step, float limit) {
    BruteBlack best;
    const auto n = int32_t(std::lround(1.0f / step));
    std::array<int32_t, 4> at{};
    const int32_t total =
        channels == 4 ? (n + 1) * (n + 1) * (n + 1) * (n + 1) : (n + 1) * (n + 1) * (n + 1);
    for (int32_t i = 0; i < total; ++i) {
        int32_t rest = i;
        float device[4] = {};
        float sum = 0.0f;
        for (int32_t c = 0; c < channels; ++c) {
            at[size_t(c)] = rest % (n + 1);
            rest /= n + 1;
            device[c] = float(at[size_t(c)]) / float(n);
            sum += device[c];
        }
        if (sum > limit + 1e-4f) continue;
        float lab[3];
        EvaluateDeviceModel(model, device, lab);
        if (std::hypot(lab[1], lab[2]) > kBruteNeutralChroma || lab[0] >= best.lightness) continue;
        best.lightness = lab[0];
        std::copy(device, device + 4, best.device.begin());
    }
    return best;
}

struct BlackPointCase {
    const char* name;
    uint32_t kind;
    int32_t channels;
    float limit;
    float step;      // of the brute-force grid
    float tolerance; // on L*
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const BlackPointCase& c, std::ostream* os) {
    *os << c.name;
}

class BlackPointSearchTest : public test::SeparationTest,
                             public ::testing::WithParamInterface<BlackPointCase> {};

TEST_P(BlackPointSearchTest, MatchesTheDarkestNeutralWithinTheLimit) {
    const BlackPointCase& c = GetParam();
    test::Handle model(kro_.get());
    ASSERT_EQ(BuildModel(&model, c.kind, c.channels, c.channels == 4 ? 5 : 7,
                         test::AnalyticPrinter(c.channels)),
              0)
        << LastError();
    const float lowest[4] = {0, 0, 0, 0}, highest[4] = {1, 1, 1, 1};
    float black[4] = {-1, -1, -1, -1}, blackL = -1, whiteL = -1;
    ASSERT_EQ(CodeOf([&] {
                  if (c.channels == 4)
                      FindSeparationBlackPointCmyk(library_, &model.object, lowest, highest,
                                                   c.limit, black, &blackL, &whiteL, 1);
                  else
                      FindSeparationBlackPoint(library_, &model.object, lowest, highest, c.limit,
                                               black, &blackL, &whiteL);
              }),
              0)
        << LastError();
    const BruteBlack brute = BruteForceBlack(&model.object, c.channels, c.step, c.limit);
    float lab[3], paper[3];
    const float zero[4] = {};
    ColourOf(&model, black, lab);
    ColourOf(&model, zero, paper);
    float sum = 0.0f;
    for (int32_t k = 0; k < c.channels; ++k)
        sum += black[k];
    std::printf("%s: black L* %.3f (brute force %.3f), sum %.4f, a* %.3f b* %.3f\n", c.name, blackL,
                brute.lightness, sum, lab[1], lab[2]);
    EXPECT_NEAR(blackL, brute.lightness, c.tolerance);
    EXPECT_LE(sum, c.limit + 1e-3f);
    EXPECT_FLOAT_EQ(blackL, lab[0]);
    EXPECT_FLOAT_EQ(whiteL, paper[0]);
    EXPECT_LT(std::hypot(lab[1], lab[2]), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    BothKinds, BlackPointSearchTest,
    ::testing::Values(
        BlackPointCase{"neugebauer_cmy", kDeviceModelNeugebauer, 3, 2.4f, 0.01f, 0.5f},
        BlackPointCase{"linear_cmy", kDeviceModelLinear, 3, 2.4f, 0.01f, 0.5f},
        BlackPointCase{"neugebauer_cmyk", kDeviceModelNeugebauer, 4, 3.0f, 0.05f, 1.0f},
        BlackPointCase{"linear_cmyk", kDeviceModelLinear, 4, 3.0f, 0.05f, 1.0f}),
    [](const auto& info) { return std::string(info.param.name); });

// A subtractive device whose full ink is neutral (a* and b* cancel at (1, 1, 1)).
test::DeviceColor NeutralPrinter() {
    return [](const double* d, double* lab) {
        lab[0] = 95.0 - 25.0 * (d[0] + d[1] + d[2]);
        lab[1] = 20.0 * (d[1] - d[0]);
        lab[2] = 20.0 * (d[2] - d[1]);
    };
}

enum class Search { Subtractive, Rgb };

struct BlackPointEdge {
    const char* name;
    Search search;
    test::DeviceColor device;
    float limit;
    int32_t code;               // of the search
    std::array<float, 3> black; // expected when the code is 0
};

class BlackPointEdgeTest : public test::SeparationTest {};

// The edge cases: a neutral full ink within the limit (also exactly at it) needs no search; no
// neutral within the limit raises 16 and writes nothing; an RGB device with a neutral (0, 0, 0)
// has that as its black point without a search. (A model built from measurements is relative to
// its first patch, so an RGB model's (0, 0, 0) is always neutral.)
TEST_F(BlackPointEdgeTest, EdgeCases) {
    const BlackPointEdge cases[] = {
        {"neutral full ink", Search::Subtractive, NeutralPrinter(), 3.5f, 0, {1, 1, 1}},
        {"limit equals full ink", Search::Subtractive, NeutralPrinter(), 3.0f, 0, {1, 1, 1}},
        {"no ink allowed", Search::Subtractive, NeutralPrinter(), 0.0f, kKroErrorOutOfRange, {}},
        {"rgb neutral zero", Search::Rgb, test::AdditiveDevice(), 0.0f, 0, {0, 0, 0}},
    };
    for (const BlackPointEdge& c : cases) {
        SCOPED_TRACE(c.name);
        test::Handle model(kro_.get());
        ASSERT_EQ(BuildModel(&model, kDeviceModelLinear, 3, 5, c.device), 0) << LastError();
        const float lowest[3] = {0, 0, 0}, highest[3] = {1, 1, 1};
        float black[3] = {-1, -1, -1}, blackL = -1, whiteL = -1;
        const int32_t code = CodeOf([&] {
            if (c.search == Search::Rgb)
                FindSeparationBlackPointRgb(library_, &model.object, c.limit, black, &blackL,
                                            &whiteL);
            else
                FindSeparationBlackPoint(library_, &model.object, lowest, highest, c.limit, black,
                                         &blackL, &whiteL);
        });
        ASSERT_EQ(code, c.code) << LastError();
        if (code != 0) {
            EXPECT_EQ(black[0], -1.0f);
            EXPECT_EQ(blackL, -1.0f);
            EXPECT_EQ(whiteL, -1.0f);
            continue;
        }
        float lab[3];
        ColourOf(&model, black, lab);
        EXPECT_FLOAT_EQ(blackL, lab[0]);
        const float paperDevice[3] = {c.search == Search::Rgb ? 1.0f : 0.0f,
                                      c.search == Search::Rgb ? 1.0f : 0.0f,
                                      c.search == Search::Rgb ? 1.0f : 0.0f};
        float paper[3];
        ColourOf(&model, paperDevice, paper);
        EXPECT_FLOAT_EQ(whiteL, paper[0]);
        for (int32_t k = 0; k < 3; ++k)
            EXPECT_EQ(black[k], c.black[size_t(k)]);
    }
}

// A model of another channel count is refused before anything is written.
TEST_F(BlackPointEdgeTest, WrongChannelCountRaises13) {
    test::Handle model(kro_.get());
    ASSERT_EQ(BuildModel(&model, kDeviceModelLinear, 3, 3, test::AnalyticPrinter(3)), 0);
    const float lowest[4] = {}, highest[4] = {1, 1, 1, 1};
    float black[4] = {-1, -1, -1, -1}, blackL = -1, whiteL = -1;
    EXPECT_EQ(CodeOf([&] {
                  FindSeparationBlackPointCmyk(library_, &model.object, lowest, highest, 3.0f,
                                               black, &blackL, &whiteL, 0);
              }),
              kKroErrorBadArgument);
    EXPECT_EQ(blackL, -1.0f);
}

} // namespace
} // namespace kro
