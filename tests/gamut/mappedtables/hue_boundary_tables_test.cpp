// The sRGB source gamut with its primaries' levels, the cusp tables of the hue-table mappings and
// the two-stage mapping of one colour, on the synthetic CMYK printer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kro311/gamut/boundary/contour_geometry.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/mappedtables/hue_boundary_tables.h"
#include "kro311/gamut/mappedtables/two_stage_mapping.h"
#include "kro311/gamut/mapping/mapping_primitives.h"
#include "kro311/transform/formulas/color_formulas.h"
#include "tests/gamut/gamut_fixture.h"
#include "tests/gamut/mappedtables/hue_table_fixture.h"

namespace kro {
namespace {

std::vector<float> SliceLevels(kroobject* boundary) {
    const GamutBoundaryRecord* record = GamutBoundaryOf(boundary);
    const auto* stored = static_cast<const float*>(record->levels.channelPointers[0]);
    return {stored, stored + record->sliceCount};
}

// The sRGB primaries' lightnesses, rounded to hundredths.
std::vector<float> PrimaryLightnesses() {
    float table[kPrimariesTableFloats];
    SrgbPrimaryColors(table, true);
    std::vector<float> l;
    for (int32_t k = 0; k < kPrimaryColors; ++k)
        l.push_back(table[3 * k]);
    return l;
}

struct LevelCase {
    const char* name;
    int32_t count; // levels 0, 1, ..., count - 1
    int32_t slices;
};

class RgbGamutWithPrimariesTest : public test::GamutTest,
                                  public ::testing::WithParamInterface<LevelCase> {};

// Every primary whose L* lies below the last level lands in front of the first level above it;
// nothing beyond the list's own end is read or moved, however short the list is.
TEST_P(RgbGamutWithPrimariesTest, MergesThePrimariesBelowTheLastLevel) {
    const LevelCase& c = GetParam();
    std::vector<float> levels(size_t(c.count + kCornerLevels), -1.0f);
    for (int32_t i = 0; i < c.count; ++i)
        levels[size_t(i)] = float(i);
    test::Handle boundary(kro_.get());
    int32_t slices = 0;
    ASSERT_EQ(CodeOf([&] {
                  slices = BuildRgbGamutWithPrimaries(library_, c.count, levels.data(),
                                                      &boundary.object);
              }),
              0)
        << LastError();
    EXPECT_EQ(slices, c.slices);
    std::vector<float> expected;
    for (int32_t i = 0; i < c.count; ++i)
        expected.push_back(float(i));
    for (float l : PrimaryLightnesses())
        if (l < float(c.count - 1)) expected.push_back(l);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SliceLevels(&boundary.object), expected);
    for (int32_t s = 1; s + 1 < slices; ++s)
        EXPECT_GE(FindNeutralContour(&boundary.object, s), 0) << s;
}

INSTANTIATE_TEST_SUITE_P(Levels, RgbGamutWithPrimariesTest,
                         ::testing::Values(LevelCase{"all", 101, 107},
                                           LevelCase{"belowYellow", 95, 100},
                                           LevelCase{"blueOnly", 40, 41}),
                         [](const auto& info) { return std::string(info.param.name); });

class HueBoundaryTablesTest : public test::HueTableBuilderTest {
  protected:
    void Fill() {
        source_.kro = kro_.get();
        const HueTableSources sources{&tag_.object, &Data().forwardModel, Boundary(), Parameters()};
        ASSERT_EQ(CodeOf([&] { FillHueBoundaryTables(sources, &source_.object, &tables_); }), 0)
            << LastError();
    }
    test::Handle source_{nullptr};
    HueBoundaryTables tables_{};
};

// The default source lightness mapping is the linear scaling of 0..100 onto the printer's black
// to white: the source gamut's levels and T0 are the sRGB values scaled so, T1 the sRGB cusps.
TEST_F(HueBoundaryTablesTest, ScalesTheSourceSideOntoThePrinterRange) {
    Fill();
    auto scaled = [&](float l) { return black_ + (white_ - black_) * l / 100.0f; };
    const std::vector<float> levels = SliceLevels(&source_.object);
    ASSERT_EQ(levels.size(), 107u);
    EXPECT_NEAR(levels.front(), black_, 1e-4);
    EXPECT_NEAR(levels.back(), white_, 1e-4);
    for (float l : PrimaryLightnesses())
        EXPECT_TRUE(std::any_of(levels.begin(), levels.end(), [&](float v) {
            return std::fabs(v - scaled(l)) < 1e-3f;
        })) << l;
    float lightness[kHueDegrees], chroma[kHueDegrees];
    FillHueTableFromRgbCube(lightness, chroma);
    for (int32_t h = 0; h < kHueDegrees; ++h) {
        EXPECT_NEAR(tables_.sourceLightness[size_t(h)], scaled(lightness[h]), 1e-3) << h;
        EXPECT_EQ(tables_.sourceChroma[size_t(h)], chroma[h]) << h;
    }
}

// Where the blend weight is 2 (the yellow anchor) the destination cusps are the printer's own.
TEST_F(HueBoundaryTablesTest, BlendsToThePrinterCuspsAtWeightTwo) {
    Fill();
    float lightness[kHueDegrees], chroma[kHueDegrees];
    ASSERT_EQ(CodeOf([&] { FillHueTableFromDeviceModel(lightness, chroma, &Data().forwardModel); }),
              0);
    const auto yellow = size_t(Parameters()[351]);
    EXPECT_EQ(tables_.destinationLightness[yellow], lightness[yellow]);
    EXPECT_EQ(tables_.destinationChroma[yellow], chroma[yellow]);
}

// With the remapping sources at the sRGB primaries' hues, the primary hues are carried exactly
// onto the printer's anchor hues.
TEST_F(HueBoundaryTablesTest, CarriesThePrimaryHuesOntoTheAnchors) {
    float table[kPrimariesTableFloats];
    SrgbPrimaryColors(table, false);
    for (int32_t k = 0; k < kPrimaryColors; ++k) {
        double c = 0, h = 0;
        LabToLch(table[3 * k + 1], table[3 * k + 2], &c, &h);
        SetParameter(1041 + k, float(h));
    }
    Fill();
    for (int32_t k = 0; k < kPrimaryColors; ++k)
        EXPECT_NEAR(tables_.primaryHues[k], Parameters()[350 + k], 1e-3) << k;
}

// A colour inside the printer's gamut at the black-to-white scaling skips the first stage: the
// cusp tables it would read make no difference.
TEST_F(HueBoundaryTablesTest, InsideColoursSkipTheFirstStage) {
    Fill();
    HueBoundaryTables empty{};
    const HueTableMapping real =
        HueTableMappingOf(HueTableForm::kTwoStage, Parameters(), Boundary(), &source_.object,
                          &tables_, &Data().forwardModel);
    HueTableMapping blind = real;
    blind.tables = &empty;
    int32_t inside = 0, outside = 0;
    for (float l : {30.0f, 50.0f, 70.0f})
        for (float a : {-60.0f, -10.0f, 0.0f, 10.0f, 60.0f})
            for (float b : {-60.0f, -10.0f, 10.0f, 60.0f}) {
                float probe[3] = {black_ + (white_ - black_) * l / 100, a, b};
                const bool in = IsColorInGamut(Boundary(), probe) != 0;
                float first[3] = {l, a, b}, second[3] = {l, a, b};
                float e1[4] = {-1, 0, 0, 0}, e2[4] = {-1, 0, 0, 0};
                MapColorTwoStage(real, first, e1);
                MapColorTwoStage(blind, second, e2);
                (in ? inside : outside) += 1;
                if (!in) continue;
                for (int32_t k = 0; k < 3; ++k)
                    EXPECT_EQ(first[k], second[k]) << l << " " << a << " " << b;
            }
    EXPECT_GT(inside, 3);
    EXPECT_GT(outside, 3);
}

} // namespace
} // namespace kro
