// The black-range inversion on a Neugebauer-kind model of the smooth CMYK printer (five levels
// per axis, with and without linearised axes): colours the model prints are reproduced at every
// black fraction, black rises with the fraction, both ends agree with a black range found by
// walking the model's own solution curve with Newton steps, the ink limit holds, and the chroma
// reduction and the neutral axis behave as stated. The variant and the older approaches are run
// on the same model.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/gamut/blackrange/black_range_inversion.h"
#include "kro311/gamut/blackrange/slice_cube_cache.h"
#include "kro311/gamut/slices/gamut_slices.h"
#include "tests/gamut/slices/model_slice_fixture.h"

namespace kro {
namespace {

using RangeLab = std::array<float, 3>;
using RangeInk = std::array<double, 4>;

double RangeDistance(const float* a, const float* b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// The device points whose colours are the targets: light to dark, neutral-ish to saturated.
constexpr RangeInk kRangePoints[] = {{0.3, 0.4, 0.35, 0.3},
                                     {0.6, 0.2, 0.1, 0.4},
                                     {0.1, 0.5, 0.6, 0.2},
                                     {0.45, 0.45, 0.45, 0.5},
                                     {0.7, 0.6, 0.3, 0.1}};
constexpr float kRangeFractions[] = {0.0f, 0.25f, 0.5f, 1.0f, 100.0f};

class BlackRangeTest : public test::ModelSliceTest {
  protected:
    void Build(int32_t axisMode) {
        ASSERT_EQ(BuildModel(&model_, kDeviceModelNeugebauer, 4, 5, test::AnalyticPrinter(4),
                             kBuildCubes, axisMode),
                  0)
            << LastError();
    }
    RangeLab ColourOf(const double* ink) {
        float device[4], lab[3];
        for (int32_t c = 0; c < 4; ++c)
            device[c] = float(ink[c]);
        EvaluateDeviceModel(&model_.object, device, lab);
        return {lab[0], lab[1], lab[2]};
    }
    // The eight facet boundaries at the lightness, owned by `held`.
    void FacetBoundaries(float lightness, std::vector<test::Handle>* held, kroobject* out) {
        held->assign(kCmykFacets, test::Handle(kro_.get()));
        std::fill(out, out + kCmykFacets, kroobject{});
        ASSERT_EQ(CodeOf([&] { BuildCmykGamutBoundary(library_, &model_.object, lightness, out); }),
                  0)
            << LastError();
        for (int32_t k = 0; k < kCmykFacets; ++k)
            (*held)[size_t(k)].object = out[k];
    }
    int32_t Invert(bool alt, float* target, float fraction, float limit, float* out) {
        std::vector<test::Handle> held;
        kroobject facets[kCmykFacets];
        if (!alt) FacetBoundaries(target[0], &held, facets);
        int32_t result = -1;
        EXPECT_EQ(CodeOf([&] {
                      result = alt ? InvertColorWithBlackRangeAlt(library_, &model_.object, target,
                                                                  3, fraction, limit, out)
                                   : InvertColorWithBlackRange(library_, &model_.object, facets,
                                                               target, 3, fraction, limit, out);
                  }),
                  0)
            << LastError();
        return result;
    }
    // The colour inks at black k that give the target, by Newton steps from `inks`; false when
    // they do not converge.
    bool InksAtBlack(const RangeLab& target, double k, double* inks) {
        for (int32_t step = 0; step < 40; ++step) {
            const double point[4] = {inks[0], inks[1], inks[2], k};
            const RangeLab at = ColourOf(point);
            double r[3], j[3][3];
            double norm = 0;
            for (int32_t m = 0; m < 3; ++m) {
                r[m] = at[size_t(m)] - target[size_t(m)];
                norm += r[m] * r[m];
            }
            if (norm < 1e-6) return true;
            for (int32_t a = 0; a < 3; ++a) {
                double moved[4] = {inks[0], inks[1], inks[2], k};
                moved[a] += 1e-3;
                const RangeLab next = ColourOf(moved);
                for (int32_t m = 0; m < 3; ++m)
                    j[m][a] = (next[size_t(m)] - at[size_t(m)]) / 1e-3;
            }
            auto det = [](const double(&c)[3][3]) {
                return c[0][0] * (c[1][1] * c[2][2] - c[1][2] * c[2][1]) -
                       c[0][1] * (c[1][0] * c[2][2] - c[1][2] * c[2][0]) +
                       c[0][2] * (c[1][0] * c[2][1] - c[1][1] * c[2][0]);
            };
            const double d = det(j);
            if (std::fabs(d) < 1e-12) return false;
            for (int32_t i = 0; i < 3; ++i) {
                double c[3][3];
                for (int32_t m = 0; m < 3; ++m)
                    for (int32_t a = 0; a < 3; ++a)
                        c[m][a] = a == i ? r[m] : j[m][a];
                inks[i] -= det(c) / d;
            }
        }
        return false;
    }
    // The black range of the target through the device point: the curve of solutions followed
    // from the point's black in steps of 0.002 until a colour ink leaves 0..1 or black its range.
    void BruteForceRange(const RangeInk& point, double* low, double* high) {
        const RangeLab target = ColourOf(point.data());
        constexpr double kStep = 0.002;
        for (const double direction : {-1.0, 1.0}) {
            double inks[3] = {point[0], point[1], point[2]};
            double k = point[3];
            for (;;) {
                const double next = k + direction * kStep;
                if (next < 0.0 || next > 1.0) break;
                double trial[3] = {inks[0], inks[1], inks[2]};
                if (!InksAtBlack(target, next, trial)) break;
                if (*std::min_element(trial, trial + 3) < 0.0 ||
                    *std::max_element(trial, trial + 3) > 1.0)
                    break;
                std::copy(trial, trial + 3, inks);
                k = next;
            }
            (direction < 0 ? *low : *high) = k;
        }
    }
    test::Handle model_{nullptr};
};

struct InversionCase {
    const char* name;
    int32_t axisMode;
    bool alt;
};
// GoogleTest prints a case by its name; its fallback prints the bytes, padding never written.
void PrintTo(const InversionCase& c, std::ostream* os) {
    *os << c.name;
}

class BlackRangeCaseTest : public BlackRangeTest,
                           public ::testing::WithParamInterface<InversionCase> {};

// Every fraction reproduces the target, black rises with the fraction, and the ends (fractions
// 0 and 100) are those of the brute-force range.
TEST_P(BlackRangeCaseTest, ReproducesTargetsAlongTheRange) {
    Build(GetParam().axisMode);
    ASSERT_FALSE(HasFatalFailure());
    // The linearised and curved models' axes are grid coordinates: every result is mapped back.
    const int32_t mode = GetParam().axisMode;
    ASSERT_EQ(DeviceModelOf(&model_.object)->linearised, mode == kLineariseAxes ? 1u
                                                         : mode == kCurveAxes   ? 2u
                                                                                : 0u);
    for (const RangeInk& point : kRangePoints) {
        const RangeLab target = ColourOf(point.data());
        double low = 0, high = 0;
        BruteForceRange(point, &low, &high);
        float previousBlack = -1.0f;
        for (const float f : kRangeFractions) {
            RangeLab t = target;
            float out[4] = {-1, -1, -1, -1};
            const int32_t result = Invert(GetParam().alt, t.data(), f, 4.0f, out);
            ASSERT_EQ(result, 1) << point[0] << " f " << f;
            EXPECT_EQ(t, target) << "an in-gamut target keeps its colour";
            const double ink[4] = {out[0], out[1], out[2], out[3]};
            const RangeLab reproduced = ColourOf(ink);
            EXPECT_LE(RangeDistance(reproduced.data(), target.data()), 0.5)
                << point[0] << " f " << f;
            EXPECT_GE(out[3], previousBlack) << point[0] << " f " << f;
            previousBlack = out[3];
            if (f == 0.0f) {
                EXPECT_NEAR(out[3], low, 0.02) << point[0];
            }
            if (f == 100.0f) {
                EXPECT_NEAR(out[3], high, 0.02) << point[0];
            }
        }
    }
}

// Under a total limit of 250% every result keeps it and reproduces its target, which the
// chroma reduction may have moved toward the neutral axis at constant hue.
TEST_P(BlackRangeCaseTest, EveryFractionKeepsTheInkLimit) {
    Build(GetParam().axisMode);
    ASSERT_FALSE(HasFatalFailure());
    constexpr float kLimit = 2.5f;
    for (const RangeInk& point : kRangePoints) {
        const RangeLab target = ColourOf(point.data());
        for (const float f : kRangeFractions) {
            RangeLab t = target;
            float out[4] = {-1, -1, -1, -1};
            ASSERT_EQ(Invert(GetParam().alt, t.data(), f, kLimit, out), 1)
                << point[0] << " f " << f;
            EXPECT_LE(out[0] + out[1] + out[2] + out[3], kLimit + 1e-4f) << point[0] << " f " << f;
            EXPECT_NEAR(std::atan2(t[2], t[1]), std::atan2(target[2], target[1]), 1e-3);
            const double ink[4] = {out[0], out[1], out[2], out[3]};
            EXPECT_LE(RangeDistance(ColourOf(ink).data(), t.data()), 0.5) << point[0] << " f " << f;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Searches, BlackRangeCaseTest,
    ::testing::Values(InversionCase{"FacetBoundaries", kKeepAxes, false},
                      InversionCase{"FacetBoundariesLinearised", kLineariseAxes, false},
                      InversionCase{"FacetBoundariesCurved", kCurveAxes, false},
                      InversionCase{"EveryFacetRecord", kKeepAxes, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Under a limit between the ends' sums the low end rises until it meets the limit; under one
// below the highest-black end the chroma shrinks at constant hue until a solution fits.
TEST_F(BlackRangeTest, TheInkLimitHoldsAndChromaShrinksAtConstantHue) {
    Build(kKeepAxes);
    ASSERT_FALSE(HasFatalFailure());
    const RangeInk point = {0.7, 0.6, 0.3, 0.1};
    const RangeLab target = ColourOf(point.data());
    float ends[2][4];
    for (int32_t e = 0; e < 2; ++e) {
        RangeLab t = target;
        ASSERT_EQ(Invert(false, t.data(), e == 0 ? 0.0f : 100.0f, 4.0f, ends[e]), 1);
    }
    auto sum = [](const float* p) { return p[0] + p[1] + p[2] + p[3]; };
    ASSERT_GT(sum(ends[0]), sum(ends[1]) + 0.2f);
    for (const float f : {0.0f, 0.25f, 0.5f}) {
        const float limit = sum(ends[1]) + 0.1f;
        RangeLab t = target;
        float out[4];
        ASSERT_EQ(Invert(false, t.data(), f, limit, out), 1) << f;
        EXPECT_LE(sum(out), limit + 0.01f) << f;
        const double ink[4] = {out[0], out[1], out[2], out[3]};
        EXPECT_LE(RangeDistance(ColourOf(ink).data(), target.data()), 0.5) << f;
    }
    RangeLab t = target;
    float out[4];
    const float limit = sum(ends[1]) - 0.3f;
    ASSERT_EQ(Invert(false, t.data(), 100.0f, limit, out), 1);
    EXPECT_EQ(t[0], target[0]);
    EXPECT_LT(std::hypot(t[1], t[2]), std::hypot(target[1], target[2]) - 0.5f);
    EXPECT_NEAR(std::atan2(t[2], t[1]), std::atan2(target[2], target[1]), 1e-3);
    EXPECT_LE(sum(out), limit + 1e-4f);
    const double ink[4] = {out[0], out[1], out[2], out[3]};
    EXPECT_LE(RangeDistance(ColourOf(ink).data(), t.data()), 0.5);
}

// A neutral target that no ink amount within the limit reproduces ends on the axis at once: 0,
// its lightness raised by 0.1, the output untouched. A white beyond L* 100 that no facet holds
// gives 0 and leaves the output alone as well (it is not filled with full ink).
TEST_F(BlackRangeTest, NeutralAndWhiteTargetsWithoutRangeWriteNothing) {
    Build(kKeepAxes);
    ASSERT_FALSE(HasFatalFailure());
    struct Case {
        RangeLab target;
        float limit;
        RangeLab after;
    };
    const Case cases[] = {{{40.0f, 0.0f, 0.0f}, 0.3f, {40.1f, 0.0f, 0.0f}},
                          {{100.5f, 0.0f, 0.0f}, 4.0f, {100.5f, 0.0f, 0.0f}}};
    for (bool alt : {false, true})
        for (const Case& c : cases) {
            if (alt && c.target[0] < 100.0f) continue; // the variant has no early return
            RangeLab t = c.target;
            float out[4] = {-1, -1, -1, -1};
            EXPECT_EQ(Invert(alt, t.data(), 0.5f, c.limit, out), 0) << c.target[0];
            EXPECT_NEAR(t[0], c.after[0], 1e-4);
            EXPECT_EQ(t[1], 0.0f);
            EXPECT_EQ(t[2], 0.0f);
            for (float v : out)
                EXPECT_EQ(v, -1.0f) << c.target[0] << " alt " << alt;
        }
}

TEST_F(BlackRangeTest, AModelWithoutFacetsIsRefused) {
    ASSERT_EQ(BuildModel(&model_, kDeviceModelNeugebauer, 4, 3, test::AnalyticPrinter(4), 0), 0)
        << LastError();
    RangeLab t = {50.0f, 0.0f, 0.0f};
    float out[4];
    kroobject facets[kCmykFacets] = {};
    EXPECT_EQ(CodeOf([&] {
                  InvertColorWithBlackRange(library_, &model_.object, facets, t.data(), 3, 0.5f,
                                            4.0f, out);
              }),
              kKroErrorBadArgument);
}

// Cuts held by a cache give bit for bit the results of cuts built for every search: levels,
// colours in and out of gamut, a placed black and the lowest-black end, and two limits (the low
// end rises along black under the tighter one), through a small cache that evicts and a large one
// that only reuses. A cache of another model is refused.
TEST_F(BlackRangeTest, HeldCutsGiveTheResultsOfFreshOnes) {
    Build(kKeepAxes);
    ASSERT_FALSE(HasFatalFailure());
    SliceCubeCache small(library_, &model_.object, 3), large(library_, &model_.object);
    for (const float lightness : {30.0f, 60.0f}) {
        std::vector<test::Handle> held;
        kroobject facets[kCmykFacets];
        FacetBoundaries(lightness, &held, facets);
        ASSERT_FALSE(HasFatalFailure());
        // No cache: every cut built for its search and released, the reference.
        auto invert = [&](SliceCubeCache* cuts, float f, float limit, RangeLab* t, float* out) {
            int32_t result = -1;
            EXPECT_EQ(CodeOf([&] {
                          result = InvertColorWithBlackRange(library_, &model_.object, facets,
                                                             t->data(), 3, f, limit, out, cuts);
                      }),
                      0);
            return result;
        };
        for (const float a : {-30.0f, 0.0f, 45.0f})
            for (const float b : {-20.0f, 50.0f})
                for (const float f : {0.0f, 0.4f})
                    for (const float limit : {2.2f, 3.0f}) {
                        RangeLab reference = {lightness, a, b};
                        float expected[4] = {-1, -1, -1, -1};
                        const int32_t expectedResult =
                            invert(nullptr, f, limit, &reference, expected);
                        for (SliceCubeCache* cuts : {&small, &large}) {
                            RangeLab t = {lightness, a, b};
                            float out[4] = {-1, -1, -1, -1};
                            const int32_t result = invert(cuts, f, limit, &t, out);
                            EXPECT_EQ(result, expectedResult);
                            EXPECT_EQ(std::memcmp(t.data(), reference.data(), sizeof t), 0);
                            EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0)
                                << lightness << ' ' << a << ' ' << b << " f " << f << " limit "
                                << limit;
                        }
                    }
    }
    EXPECT_GT(large.Asks(), 100);
    EXPECT_LT(large.Builds(), large.Asks()) << "cuts are asked for again";
    EXPECT_GT(small.Builds(), large.Builds()) << "the small cache evicts";
    kroobject other{};
    SliceCubeCache foreign(library_, &other);
    RangeLab t = {50.0f, 10.0f, 10.0f};
    float out[4];
    kroobject facets[kCmykFacets] = {};
    EXPECT_EQ(CodeOf([&] {
                  InvertColorWithBlackRange(library_, &model_.object, facets, t.data(), 3, 0.5f,
                                            4.0f, out, &foreign);
              }),
              kKroErrorBadArgument);
}

// The chroma walk's budget over one cache: saturated colours far outside a tight ink limit walk
// toward neutral until the budget is spent; each walk after that ends on the neutral axis at
// once, its target neutral, its output within the limit and of that neutral colour (or, with
// none there, nothing written and the lightness raised). Before the budget runs out every
// result is the uncached walk's.
TEST_F(BlackRangeTest, ASpentWalkBudgetEndsTheWalkOnTheNeutralAxis) {
    Build(kKeepAxes);
    ASSERT_FALSE(HasFatalFailure());
    constexpr float kLightness = 45.0f, kLimit = 1.6f;
    std::vector<test::Handle> held;
    kroobject facets[kCmykFacets];
    FacetBoundaries(kLightness, &held, facets);
    ASSERT_FALSE(HasFatalFailure());
    SliceCubeCache cuts(library_, &model_.object);
    auto invert = [&](SliceCubeCache* cache, RangeLab* t, float* out) {
        int32_t result = -1;
        EXPECT_EQ(CodeOf([&] {
                      result = InvertColorWithBlackRange(library_, &model_.object, facets,
                                                         t->data(), 3, 0.5f, kLimit, out, cache);
                  }),
                  0);
        return result;
    };
    int32_t inversions = 0, shortcuts = 0;
    for (int32_t i = 0; i < 400 && shortcuts < 3; ++i) {
        const double hue = 0.7 * i;
        const RangeLab target = {kLightness, float(70 * std::cos(hue)), float(70 * std::sin(hue))};
        RangeLab t = target, reference = target;
        float out[4] = {-1, -1, -1, -1}, expected[4] = {-1, -1, -1, -1};
        const int64_t before = cuts.WalkShortcuts();
        const int32_t result = invert(&cuts, &t, out);
        ++inversions;
        if (cuts.WalkShortcuts() == before) {
            EXPECT_EQ(result, invert(nullptr, &reference, expected));
            EXPECT_EQ(std::memcmp(t.data(), reference.data(), sizeof t), 0) << i;
            EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0) << i;
            continue;
        }
        ++shortcuts;
        EXPECT_EQ(t[1], 0.0f);
        EXPECT_EQ(t[2], 0.0f);
        if (result == 0) {
            EXPECT_NEAR(t[0], kLightness + 0.1f, 1e-4f);
            EXPECT_EQ(out[0], -1.0f);
            continue;
        }
        EXPECT_EQ(t[0], kLightness);
        EXPECT_LE(out[0] + out[1] + out[2] + out[3], kLimit + 1e-4f);
        const double ink[4] = {out[0], out[1], out[2], out[3]};
        EXPECT_LE(RangeDistance(ColourOf(ink).data(), t.data()), 0.5);
    }
    EXPECT_EQ(shortcuts, 3) << "the walks never spent the budget";
    EXPECT_LE(cuts.WalkSteps(), SliceCubeCache::kWalkStepsFloor +
                                    SliceCubeCache::kWalkStepsPerInversion * inversions);
}

// Equal blacks on two facets: the smaller residual makes the end; within the tolerance the
// residual decides, beyond it the black does.
TEST(MergeFacetSolutionTest, TheToleranceAndTheResidualDecide) {
    const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
    struct Step {
        int32_t facet;
        float solution[3];
        float residual;
        float lowestBlack, highestBlack;
    };
    // Facet 6 pins black at 0, facet 7 at 1; facet 0 leaves black free at position 2.
    const Step steps[] = {{0, {0.2f, 0.3f, 0.5f}, 0.02f, 0.5f, 0.5f},
                          {0, {0.25f, 0.3f, 0.503f}, 0.03f, 0.5f, 0.5f},
                          {0, {0.25f, 0.3f, 0.502f}, 0.01f, 0.502f, 0.502f},
                          {0, {0.3f, 0.3f, 0.51f}, 0.5f, 0.502f, 0.51f},
                          {6, {0.1f, 0.1f, 0.1f}, 0.5f, 0.0f, 0.51f},
                          {6, {0.2f, 0.2f, 0.2f}, 0.6f, 0.0f, 0.51f},
                          {7, {0.0f, 0.0f, 0.0f}, 0.1f, 0.0f, 1.0f}};
    FacetBlackRange range;
    range.Restart();
    for (const Step& s : steps) {
        MergeFacetSolution(s.solution, PlaceFacet(s.facet, 3, minima, maxima), s.residual, &range);
        EXPECT_FLOAT_EQ(range.lowestBlack, s.lowestBlack) << s.facet;
        EXPECT_FLOAT_EQ(range.highestBlack, s.highestBlack) << s.facet;
    }
    EXPECT_EQ(range.lowest, (DevicePoint{0.1f, 0.1f, 0.1f, 0.0f}));
    EXPECT_EQ(range.highest, (DevicePoint{0.0f, 0.0f, 0.0f, 1.0f}));
}

// The older approaches on the same model: the facet extremes in device values at black
// percentages 0 and 100 are the brute-force ends; the boxes' facets (six tetrahedra, linear in
// each box) give ends near them and inks at a black fraction that reproduce the target.
TEST_F(BlackRangeTest, OlderApproachesFindTheSameEnds) {
    Build(kKeepAxes);
    ASSERT_FALSE(HasFatalFailure());
    for (const RangeInk& point : kRangePoints) {
        const RangeLab target = ColourOf(point.data());
        double low = 0, high = 0;
        BruteForceRange(point, &low, &high);
        for (const float p : {0.0f, 100.0f}) {
            float out[4] = {-1, -1, -1, -1};
            ASSERT_EQ(CodeOf([&] {
                          FindBlackExtremesOnFacets(library_, &model_.object, p, 3, target.data(),
                                                    out);
                      }),
                      0);
            EXPECT_NEAR(out[3], p == 0.0f ? low : high, 0.02) << point[0];
            const double ink[4] = {out[0], out[1], out[2], out[3]};
            EXPECT_LE(RangeDistance(ColourOf(ink).data(), target.data()), 0.5) << point[0];
        }
        for (const float f : {0.0f, 0.5f, 1.0f}) {
            float out[4] = {-1, -1, -1, -1};
            int32_t result = -1;
            ASSERT_EQ(
                CodeOf([&] { result = InvertColorInBoxes(&model_.object, f, target.data(), out); }),
                0);
            ASSERT_EQ(result, 1) << point[0] << " f " << f;
            if (f == 0.0f) {
                EXPECT_NEAR(out[3], low, 0.05) << point[0];
            }
            if (f == 1.0f) {
                EXPECT_NEAR(out[3], high, 0.05) << point[0];
            }
            const double ink[4] = {out[0], out[1], out[2], out[3]};
            EXPECT_LE(RangeDistance(ColourOf(ink).data(), target.data()), 2.0)
                << point[0] << " f " << f;
        }
    }
    // A colour no box holds writes nothing.
    float out[4] = {-1, -1, -1, -1};
    const float outside[3] = {20.0f, 120.0f, 0.0f};
    EXPECT_EQ(InvertColorInBoxes(&model_.object, 0.5f, outside, out), 0);
    EXPECT_EQ(out[0], -1.0f);
}

} // namespace
} // namespace kro
