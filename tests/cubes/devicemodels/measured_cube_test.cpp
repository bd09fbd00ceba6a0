// Measured Cubes from measurement Tables: conversion and placement, the white and reference
// patches, the grey-balance modes under both black treatments, and the monotonicity passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kro311/core/runtime/separation_rows.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/measured_cube.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "tests/cubes/devicemodels/device_model_fixture.h"

namespace kro {
namespace {

using test::CubeEntry;
using test::DeviceModelTest;

// The colour is XYZ relative to a white of luminance 1, except where a test fills the Table with
// colours that are already converted.
struct Patch {
    std::vector<float> stimuli;
    double x, y, z;
};

// L* of a luminance relative to a white of Y 1, and its stored form: +0.05, to 0.01, tenths.
double LightnessOf(double y) {
    // The CIELAB lightness: a cube root above the threshold and a straight line below it. A
    // luminance of 0.18 gives 116 * 0.5646 - 16, about 49.50.
    return y > 216.0 / 24389.0 ? 116.0 * std::cbrt(y) - 16.0 : y * 24389.0 / 27.0;
}
// For 49.496 the rounding gives 49.50, the offset 49.55 and the division 4.955. White reaches
// 100.05 and is cut to 100, stored as 10. There is no lower limit.
float StoredLightness(double l) {
    return float(std::min(0.05 + std::floor(100 * l + 0.5) / 100, 100.0)) / 10.0f;
}

class MeasuredCubeTest : public DeviceModelTest {
  protected:
    // Splits the patches into the two parallel lists that MakeMeasurements takes; the order is
    // kept, so patch n of a test is row n of the Table.
    void MakeTable(kroobject* table, ColorSpaceCode space, const std::vector<Patch>& patches) {
        std::vector<std::vector<float>> stimuli;
        std::vector<std::array<double, 3>> xyz;
        for (const Patch& patch : patches) {
            stimuli.push_back(patch.stimuli);
            xyz.push_back({patch.x, patch.y, patch.z});
        }
        MakeMeasurements(table, space, stimuli, xyz);
    }
    // Returns 0 or the error code, so that tests of refusals and of successes share one call. The
    // levels of the axes follow one another in one list, counts[a] of them for axis a. The grid
    // merely points into both vectors, which have to live through the build.
    int32_t Build(kroobject* table, kroobject* cube, const std::vector<uint32_t>& counts,
                  const std::vector<float>& levels, const MeasurementParameters& m,
                  int32_t target = 101) {
        const LevelGrid grid{int32_t(counts.size()), counts.data(), levels.data()};
        return CodeOf([&] { BuildMeasuredCube(library_, table, cube, {}, target, grid, m); });
    }
};

// A grey of luminance y on the white of the chart below (chromaticity of D50).
Patch Grey(std::vector<float> stimuli, double y) {
    // X, Y and Z stand in the same ratio to the white's, so a and b come out as zero and a test
    // can reason about lightness alone.
    return {std::move(stimuli), 0.9642 * y, y, 0.8249 * y};
}

TEST_F(MeasuredCubeTest, ConvertsRoundsAndPlacesThePatches) {
    test::Handle table(kro_.get()), cube(kro_.get());
    // Two patches on node (1, 0, 0): the later one is kept; one patch off the levels is left out.
    MakeTable(&table.object, kCMY,
              {Grey({0, 0, 0}, 1.0),
               Grey({1, 0, 0}, 0.5),
               Grey({1, 0, 0}, 0.18),
               Grey({0.5f, 1, 1}, 0.3),
               {{1, 1, 1}, 0.05, 0.04, 0.02}});
    ASSERT_EQ(Build(&table.object, &cube.object, {2, 2, 2}, {0, 1, 0, 1, 0, 1}, {}), 0)
        << LastError();
    // Channels 0 to 2 of an entry hold the colour in tenths and channel 3 the state of the node.
    // Nodes run fastest along axis 0, so node 1 is (1, 0, 0) and node 7 is (1, 1, 1).
    EXPECT_EQ(CubeEntry(&cube.object, 0, 0), 10.0f); // paper white: 100.05 clipped
    EXPECT_EQ(CubeEntry(&cube.object, 1, 0), 0.0f);
    EXPECT_EQ(CubeEntry(&cube.object, 3, 0), kNodeMeasured);
    EXPECT_FLOAT_EQ(CubeEntry(&cube.object, 0, 1), StoredLightness(LightnessOf(0.18)));
    EXPECT_NEAR(CubeEntry(&cube.object, 1, 1), 0.0f, 1e-6);
    // Node 6 is (0, 1, 1), next to the patch at (0.5, 1, 1); it stays empty because a patch off
    // the levels is not moved to a neighbour.
    for (int32_t node : {2, 3, 4, 5, 6})
        EXPECT_EQ(CubeEntry(&cube.object, 3, node), kNodeEmpty) << node;
    EXPECT_EQ(CubeEntry(&cube.object, 3, 7), kNodeMeasured);
    // The Table's responses now hold the converted colours.
    EXPECT_EQ(TableDataOf(&table.object)->responseArrays[0][0], 10.0f);
    // Row 2 is the second patch on node (1, 0, 0). The conversion is done in place and per patch,
    // so the Table keeps duplicates of which the Cube holds one.
    EXPECT_FLOAT_EQ(TableDataOf(&table.object)->responseArrays[0][2],
                    StoredLightness(LightnessOf(0.18)));
}

// The Table's CMYK stimuli are percentages while the levels of the grid are fractions, so 100 has
// to meet level 1.
TEST_F(MeasuredCubeTest, PercentCmykIsPlacedAsFractions) {
    test::Handle table(kro_.get()), cube(kro_.get());
    MakeTable(&table.object, kCMYK,
              {Grey({0, 0, 0, 0}, 1.0), Grey({100, 0, 0, 100}, 0.1), Grey({49.8f, 0, 0, 0}, 0.5)});
    ASSERT_EQ(Build(&table.object, &cube.object, {3, 2, 2, 2}, {0, 0.5f, 1, 0, 1, 0, 1, 0, 1}, {}),
              0)
        << LastError();
    EXPECT_EQ(CubeEntry(&cube.object, 3, 0), kNodeMeasured);
    // Axis 0 has three levels and the others two, so the last axis has a stride of 3 * 2 * 2 = 12,
    // and level 2 of axis 0 adds 2: node 14.
    EXPECT_EQ(CubeEntry(&cube.object, 3, 2 + 3 * 2 * 2), kNodeMeasured); // (1, 0, 0, 1)
    EXPECT_EQ(CubeEntry(&cube.object, 3, 1), kNodeMeasured);             // 49.8 rounds to 50 %
}

TEST_F(MeasuredCubeTest, ChoosesWhiteAndReferencePatches) {
    // RGB on 0..255: white is the first patch of full light, the reference the first of none;
    // black treatment 2 with mode 0 leaves the reference at L* 0, a* 0, b* 0.
    test::Handle table(kro_.get()), cube(kro_.get());
    // The first patch has full blue but is neither white nor reference, so taking the first row or
    // testing one channel would choose wrongly. Later patches repeat white and black with other
    // luminances, which shows that the first match is the one used.
    MakeTable(&table.object, kRGB,
              {Grey({0, 0, 255}, 0.2),
               Grey({255, 255, 255}, 0.9),
               {{0, 0, 0}, 0.03, 0.02, 0.01},
               Grey({255, 255, 255}, 0.5),
               Grey({0, 0, 0}, 0.001)});
    MeasurementParameters m;
    m.blackTreatment = kBlackRescaleL;
    ASSERT_EQ(Build(&table.object, &cube.object, {2, 2, 2}, {0, 255, 0, 255, 0, 255}, m), 0)
        << LastError();
    // The white patch is the first full-light patch (Y 0.9 of a white of luminance 1): the
    // rescale keeps its lightness.
    float* l = TableDataOf(&table.object)->responseArrays[0];
    float* a = TableDataOf(&table.object)->responseArrays[1];
    float* b = TableDataOf(&table.object)->responseArrays[2];
    // The luminance is given as a float because the Table holds single precision, and the rounding
    // to 0.01 should start from the same number.
    EXPECT_FLOAT_EQ(l[1], StoredLightness(LightnessOf(0.9f)));
    for (float* channel : {l, a, b})
        EXPECT_NEAR(channel[2], 0.0f, 1e-6); // the reference: the first patch of no light
    // Later duplicates hold the nodes of black (0) and white (7).
    EXPECT_EQ(CubeEntry(&cube.object, 0, 0), l[4]);
    EXPECT_EQ(CubeEntry(&cube.object, 0, 7), l[3]);
    // A luminance of 0.001 has a lightness of about 0.9, darker than the reference at about 15.5.
    // The rescale brings the reference to 0 and so takes this patch below 0, where it is not
    // clipped.
    EXPECT_LT(l[4], 0.0f);

    test::Handle noWhite(kro_.get()), none(kro_.get());
    // Neither patch is free of ink, so no white can be chosen. The build has to fail before it
    // creates the Cube, whose type stays 0.
    MakeTable(&noWhite.object, kCMY, {Grey({1, 0, 0}, 0.5), Grey({1, 1, 1}, 0.1)});
    EXPECT_EQ(Build(&noWhite.object, &none.object, {2, 2, 2}, {0, 1, 0, 1, 0, 1}, {}),
              kKroErrorBadArgument);
    EXPECT_EQ(none.object.typeId, 0u);
}

TEST_F(MeasuredCubeTest, RefusesWhatItCannotPlace) {
    using R = Refusal;
    // Each case spoils one input of a chart that otherwise could be built. Since they share one
    // error code, the recorded cause tells which check refused them.
    struct Case {
        const char* what;
        ColorSpaceCode space;
        int32_t channels;
        std::vector<uint32_t> counts;
        std::vector<float> levels;
        double whiteY;
        int32_t target;
        Refusal cause;
    } cases[] = {
        // clang-format off
        {"unknown space", 0xc0b003, 3, {2, 2, 2}, {0, 1, 0, 1, 0, 1}, 1, 101,
         R::kPatchesColorSpace},
        {"RGB with four channels", kRGB, 4, {2, 2, 2, 2}, {0, 1, 0, 1, 0, 1, 0, 1}, 1, 101,
         R::kPatchesColorSpace},
        {"a level count of 1", kCMY, 3, {2, 1, 2}, {0, 1, 0, 0, 1}, 1, 101,
         R::kLevelGridTooFewLevels},
        {"falling levels", kCMY, 3, {2, 2, 2}, {0, 1, 1, 0, 0, 1}, 1, 101,
         R::kLevelGridNotRising},
        {"a NaN level", kCMY, 3, {2, 2, 2}, {0, 1, 0, NAN, 0, 1}, 1, 101,
         R::kLevelGridNotFinite},
        {"a white of no luminance", kCMY, 3, {2, 2, 2}, {0, 1, 0, 1, 0, 1}, 0, 101,
         R::kMeasuredWhiteNotLuminous},
        {"a chart short of its white", kCMYK, 4, {2, 2, 2, 2}, {0, 1, 0, 1, 0, 1, 0, 1}, 1, 100,
         R::kMeasuredChartShortOfItsWhite},
        // clang-format on
    };
    for (const Case& c : cases) {
        // New handles for each case: the check that no Cube was made means something only if the
        // handle started empty.
        test::Handle table(kro_.get()), cube(kro_.get());
        // A chart of two patches, one with zero on each channel and the case's luminance, the
        // other with one on each channel.
        MakeTable(&table.object, c.space,
                  {Grey(std::vector<float>(size_t(c.channels), 0), c.whiteY),
                   Grey(std::vector<float>(size_t(c.channels), 1), 0.1)});
        EXPECT_EQ(Build(&table.object, &cube.object, c.counts, c.levels, {}, c.target),
                  kKroErrorBadArgument)
            << c.what;
        EXPECT_EQ(LastCause(), c.cause) << c.what << ": " << RefusalName(LastCause());
        EXPECT_EQ(cube.object.typeId, 0u) << c.what;
    }
}

// Patches in tenths: white (10, 0.1, -0.2), reference (2, 0.5, 0.3), a middle grey
// (6, 0.2, 0.1) and one above the mode-5 tables (13, 0, 0). Expected values by hand.
struct AdjustCase {
    int32_t treatment, mode;
    float alpha, beta, gamma;
    double l, a, b; // the middle patch afterwards
};

TEST_F(MeasuredCubeTest, AdjustsByEveryModeUnderBothTreatments) {
    // In modes 4 and 5 alpha is the black's lightness on the full scale: 40 is 4 in tenths. Mode 4
    // then weights by (10 - 6) / (10 - 4) = 2/3, with beta and gamma also divided by 10, and
    // treatment 2 gives a lightness of (6 - 4) / (10 - 4) * 10. Mode 9 leaves a and b as measured.
    const AdjustCase cases[] = {
        {1, 0, 0, 0, 0, 6, -0.05, -0.05},
        {2, 0, 0, 0, 0, 5, -0.05, -0.05},
        {1, 1, 0.75f, 2, 0.5f, 6, 0.2 - 0.25 / 9, 0.1 - 0.15 / 9},
        {2, 1, 0.75f, 2, 0.5f, 5, 0.2 - 0.5 / 9, 0.1 - 0.3 / 9},
        {1, 1, 0, 2, 0.5f, 6, 0.2, 0.1}, // no threshold above the reference
        {1, 2, 0.4f, -0.2f, 0, 6, 0.0, 0.2},
        {2, 2, 0.4f, -0.2f, 0, 5, -0.05, -0.05},
        {1, 3, 0.4f, -0.2f, 0, 6, -0.25, 0.05},
        {2, 3, 0.4f, -0.2f, 0, 5, -0.05, -0.05},
        {1, 4, 40, 2, -1, 6, 0.2 - 0.2 * 2 / 3, 0.1 + 0.1 * 2 / 3},
        {2, 4, 40, 2, -1, 2 * 10 / 6.0, 0.2 - 0.2 * 2 / 3, 0.1 + 0.1 * 2 / 3},
        {1, 5, 30, 2, -1, 6, -1.3, 0.85},
        {2, 5, 30, 2, -1, 3 * 10 / 7.0, -1.3, 0.85},
        {1, 9, 0, 0, 0, 6, 0.2, 0.1},
        {2, 9, 0, 0, 0, 5, 0.2, 0.1},
    };
    std::vector<float> parameters(600, 0.0f);
    // The tables are straight lines, a being a quarter of the lightness and b minus an eighth.
    // Lightness 6 reads 1.5 and -0.75, and subtracting them gives -1.3 and 0.85. Both treatments
    // expect the same a and b, so the lookup uses the lightness from before the rescale.
    for (int32_t k = 0; k < kMode5Entries; ++k) {
        parameters[size_t(separation_entry::kGreyAxisL + k)] = 2.0f * k;
        parameters[size_t(separation_entry::kGreyAxisA + k)] = 0.5f * k;
        parameters[size_t(separation_entry::kGreyAxisB + k)] = -0.25f * k;
    }
    for (const AdjustCase& c : cases) {
        // The adjustment writes into these arrays, so each case starts from new ones.
        std::vector<float> l = {10, 2, 6, 13}, a = {0.1f, 0.5f, 0.2f, 0},
                           b = {-0.2f, 0.3f, 0.1f, 0};
        MeasurementPatches patches{4, 3, kCMY, {}, {l.data(), a.data(), b.data()}, 1.0};
        MeasurementParameters m;
        m.blackTreatment = c.treatment, m.mode = c.mode;
        m.alpha = c.alpha, m.beta = c.beta, m.gamma = c.gamma;
        ASSERT_EQ(
            CodeOf([&] { AdjustMeasurementsByMode(patches, parameters, 1, 0, m, context()); }), 0);
        const std::string what =
            "treatment " + std::to_string(c.treatment) + " mode " + std::to_string(c.mode);
        EXPECT_NEAR(l[2], c.l, 1e-5) << what;
        EXPECT_NEAR(a[2], c.a, 1e-5) << what;
        EXPECT_NEAR(b[2], c.b, 1e-5) << what;
        EXPECT_NEAR(l[0], 10.0, 1e-5) << what; // the white keeps its lightness
        // The fourth patch, at lightness 13, lies above the last table entry. Holding that entry,
        // rather than extending the line, gives 0 - 3 and 0 + 1.5.
        if (c.mode == 5) {
            EXPECT_NEAR(a[3], -3.0, 1e-5) << "above the tables: their last entry";
            EXPECT_NEAR(b[3], 1.5, 1e-5);
        }
    }
    // Mode 5 without its tables, and a white no lighter than the reference, are refused.
    std::vector<float> l = {10, 2, 6}, a = {0, 0, 0}, b = {0, 0, 0};
    MeasurementPatches patches{3, 3, kCMY, {}, {l.data(), a.data(), b.data()}, 1.0};
    MeasurementParameters m;
    m.blackTreatment = 1, m.mode = 5, m.alpha = 30;
    EXPECT_EQ(CodeOf([&] { AdjustMeasurementsByMode(patches, {}, 1, 0, m, context()); }),
              kKroErrorBadArgument);
    // An alpha of 100 is lightness 10 in tenths, equal to the white's, so the rescale would divide
    // by 10 - 10 = 0. The tables are passed this time, leaving alpha as the reason for the
    // refusal.
    m.mode = 4, m.alpha = 100;
    EXPECT_EQ(CodeOf([&] { AdjustMeasurementsByMode(patches, parameters, 1, 0, m, context()); }),
              kKroErrorBadArgument);
}

TEST_F(MeasuredCubeTest, BothPassesMendOneNonMonotonePatch) {
    // A 2 x 2 x 2 CMY chart in fractions: white 1.0, one ink 0.6, two inks 0.3, three 0.1; but
    // cyan + magenta measures 0.65, lighter than cyan and magenta alone. Pass 1 lifts those two
    // to 1.05 x 0.65; pass 2 then finds every pair within its margin.
    std::vector<Patch> patches;
    for (int32_t n = 0; n < 8; ++n) {
        // Bits 0, 1 and 2 of n are cyan, magenta and yellow, the same order as the Cube's nodes,
        // so patch n lands on node n. Patch 3 is cyan with magenta.
        const std::vector<float> s = {float(n & 1), float((n >> 1) & 1), float((n >> 2) & 1)};
        const int32_t inks = (n & 1) + ((n >> 1) & 1) + ((n >> 2) & 1);
        const double y = n == 3 ? 0.65
                                : (inks == 0   ? 1.0
                                   : inks == 1 ? 0.6
                                   : inks == 2 ? 0.3
                                               : 0.1);
        patches.push_back(Grey(s, y));
    }
    test::Handle table(kro_.get()), cube(kro_.get());
    MakeTable(&table.object, kCMY, patches);
    MeasurementParameters m;
    m.corrections = 1;
    ASSERT_EQ(Build(&table.object, &cube.object, {2, 2, 2}, {0, 1, 0, 1, 0, 1}, m), 0);
    // The Table stores 0.65 in single precision, so the factor is applied to that value and the
    // product is rounded again. The result is about 0.6825; against it pass 2 asks for no more
    // than about 1.025 * 0.65 = 0.666.
    const float lifted = float(1.05 * double(0.65f));
    for (int32_t n = 0; n < 8; ++n) {
        const double y = n == 1 || n == 2 ? lifted : patches[size_t(n)].y;
        EXPECT_FLOAT_EQ(CubeEntry(&cube.object, 0, n), StoredLightness(LightnessOf(float(y)))) << n;
        // X and Z have to be multiplied by the same factor as Y. If Y alone were lifted, the two
        // mended greys would take on a colour.
        EXPECT_NEAR(CubeEntry(&cube.object, 1, n), 0.0f, 2e-3) << "scaled as a grey " << n;
    }
}

TEST_F(MeasuredCubeTest, ThroughTableEvaluatesTheLimitPlanesWithTheModel) {
    // A linear four-channel model of one box whose corners are affine in the device values.
    const double constant[3] = {9.0, 0.1, 0.2};
    // Only the lightness depends on the inks; the empty rows are zero slopes, so a and b stay at
    // their constants.
    const double slope[3][4] = {{-2, -1.5, -1, -3}, {}, {}};
    test::Handle model(kro_.get()), table(kro_.get()), cube(kro_.get());
    MakeAffineModel(&model.object, constant, slope);
    // Converted patches at the sixteen corners of the caller's grid.
    std::vector<Patch> patches;
    // The values 1 + v differ from the model's own colours at the corners: at v = 0 the model
    // gives 9 and the patch 1. A node therefore shows whether it was filled from a patch or from
    // the model.
    for (int32_t v = 0; v < 16; ++v)
        patches.push_back(
            {{float(v & 1), float((v >> 1) & 1), float((v >> 2) & 1), float((v >> 3) & 1)},
             1.0 + v,
             0.5,
             -0.5});
    MakeTable(&table.object, kCMYK, patches);
    // The new grid adds one level, 0.9, to the fourth axis, where the maximum also lies. The
    // caller's patches have no row there, so these eight nodes depend on the model.
    const uint32_t callerCounts[4] = {2, 2, 2, 2}, newCounts[4] = {2, 2, 2, 3};
    const float callerLevels[8] = {0, 1, 0, 1, 0, 1, 0, 1};
    const float newLevels[9] = {0, 1, 0, 1, 0, 1, 0, 0.9f, 1};
    const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 0.9f};
    ASSERT_EQ(CodeOf([&] {
                  BuildMeasuredCubeThroughTable(library_, &table.object, &model.object,
                                                &cube.object, {4, callerCounts, callerLevels},
                                                {4, newCounts, newLevels}, minima, maxima);
              }),
              0)
        << LastError();
    for (int32_t v = 0; v < 8; ++v) {
        // With 0.9 of the fourth ink the lightness is 9 - 2.7 = 6.3 before the other inks; with
        // all three of them, v = 7, it is 6.3 - 4.5 = 1.8.
        double l = 9.0 + 0.9 * slope[0][3];
        for (int32_t a = 0; a < 3; ++a)
            if (v & (1 << a)) l += slope[0][a];
        EXPECT_NEAR(CubeEntry(&cube.object, 0, 8 + v), l, 1e-5) << "the plane at 0.9, " << v;
        EXPECT_NEAR(CubeEntry(&cube.object, 2, 8 + v), 0.2, 1e-6);
        EXPECT_EQ(CubeEntry(&cube.object, 3, 8 + v), kNodeMeasured);
        EXPECT_EQ(CubeEntry(&cube.object, 0, v), float(1.0 + v)) << "patches with K 0";
        // Nodes 16 to 23 are the plane at 1 in the new grid. In the caller's two-level grid that
        // plane was patches 8 to 15, whose values are 1 + 8 + v.
        EXPECT_EQ(CubeEntry(&cube.object, 0, 16 + v), float(9.0 + v)) << "patches with K 1";
    }
}

// The passes resume their sweep after a change instead of restarting it; the changes must be
// those of the plain restarted sweep. The reference below restarts from the first pair.
void RestartedPasses(std::vector<std::vector<float>>& s, std::vector<double>& y) {
    const auto n = int32_t(y.size());
    // True if patch i has at least as much of each ink as j and more of at least one. This is a
    // partial order: (0.5, 0, 0) and (0, 0.5, 0) are not comparable, and equal stimuli never form
    // a pair.
    auto darker = [&](int32_t i, int32_t j) {
        bool differs = false;
        for (int32_t c = 0; c < 3; ++c) {
            if (s[size_t(i)][size_t(c)] < s[size_t(j)][size_t(c)]) return false;
            differs = differs || s[size_t(i)][size_t(c)] != s[size_t(j)][size_t(c)];
        }
        return differs;
    };
    // A corner has each ink either absent or full; pass 1 looks at no other patches.
    auto corner = [&](int32_t i) {
        for (float v : s[size_t(i)])
            if (v != 0.0f && v != 1.0f) return false;
        return true;
    };
    // A change ends both loops and the scan begins again at the first pair, until one whole scan
    // changes nothing. The callback must return true only if it altered a value, and must leave
    // its pair within the margin, or the loop would not end.
    auto sweep = [&](auto&& pair) {
        for (bool changed = true; changed;) {
            changed = false;
            for (int32_t i = 0; i < n && !changed; ++i)
                for (int32_t j = 0; j < n && !changed; ++j)
                    changed = i != j && darker(i, j) && pair(i, j);
        }
    };
    // Pass 1 lifts the lighter patch j and leaves i alone. The test's factor lies a little under
    // the 1.05 that is applied, so a pair just mended does not qualify again through rounding.
    sweep([&](int32_t i, int32_t j) {
        if (!corner(i) || !corner(j) || !(y[size_t(j)] < 1.0489999523162843 * y[size_t(i)]))
            return false;
        // The library's arrays are single precision. Rounding each result the same way here is
        // what allows the comparison for exact equality later.
        y[size_t(j)] = float(1.05 * y[size_t(i)]);
        return true;
    });
    // Pass 2 lowers the patch with more ink instead. The required ratio grows with the ink between
    // the two: half an ink gives 1 + 0.5 / 40 = 1.0125, and from one full ink on it stays at
    // 1.025. Testing 99 % of that margin keeps a mended pair from qualifying again.
    sweep([&](int32_t i, int32_t j) {
        double apart = 0;
        for (int32_t c = 0; c < 3; ++c)
            apart += s[size_t(i)][size_t(c)] - s[size_t(j)][size_t(c)];
        const auto f = float(std::min(1 + apart / 40, 1.025));
        if (!(y[size_t(j)] < y[size_t(i)] * (1 + 0.99 * (double(f) - 1)))) return false;
        y[size_t(i)] = float(y[size_t(j)] / f);
        return true;
    });
}

TEST_F(MeasuredCubeTest, ResumedSweepsChangeWhatRestartedSweepsChange) {
    int32_t changes = 0;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> noise(0.8, 1.25);
        std::vector<std::vector<float>> stimuli;
        std::vector<double> y;
        std::vector<float> x, yf, z;
        // Three levels per ink, axis 0 running fastest: n = 5 is (1, 0.5, 0). Half steps matter
        // because pass 1 skips them and pass 2 does not.
        for (int32_t n = 0; n < 27; ++n) {
            stimuli.push_back({0.5f * (n % 3), 0.5f * (n / 3 % 3), 0.5f * (n / 9)});
            const double inks = stimuli.back()[0] + stimuli.back()[1] + stimuli.back()[2];
            // Half an ink darkens by a factor of about 0.74, while the noise of two patches can
            // differ by up to 1.25 / 0.8 = 1.56, enough to reverse their order. The white stays
            // exactly 1.
            y.push_back(float(n == 0 ? 1.0 : std::pow(0.55, inks) * noise(random)));
            x.push_back(float(0.9642 * y.back()));
            yf.push_back(float(y.back()));
            z.push_back(float(0.8249 * y.back()));
        }
        std::vector<float*> columns = {nullptr, nullptr, nullptr, nullptr};
        // The planes get their full size before pointers to them are taken, so the column pointers
        // stay valid. The fourth column is null as the chart has three channels.
        std::vector<std::vector<float>> planes(3, std::vector<float>(27));
        for (int32_t c = 0; c < 3; ++c) {
            for (int32_t n = 0; n < 27; ++n)
                planes[size_t(c)][size_t(n)] = stimuli[size_t(n)][size_t(c)];
            columns[size_t(c)] = planes[size_t(c)].data();
        }
        MeasurementPatches patches{27,
                                   3,
                                   kCMY,
                                   {columns[0], columns[1], columns[2], nullptr},
                                   {x.data(), yf.data(), z.data()},
                                   1.0};
        // The correction works in place on yf, so the copy is needed to count what it changed.
        const std::vector<float> before = yf;
        CorrectMonotonicity(patches, 101, 0);
        RestartedPasses(stimuli, y);
        for (int32_t n = 0; n < 27; ++n)
            changes += before[size_t(n)] != yf[size_t(n)];
        // The values must be identical, not merely close: a different order of changes would show
        // in the last digits or in which patches moved.
        for (int32_t n = 0; n < 27; ++n)
            EXPECT_EQ(yf[size_t(n)], float(y[size_t(n)])) << "seed " << seed << " patch " << n;
    }
    // Without this check the test would also pass on charts that neither sweep had to alter.
    EXPECT_GT(changes, 20) << "the charts need mending";
}

} // namespace
} // namespace kro
