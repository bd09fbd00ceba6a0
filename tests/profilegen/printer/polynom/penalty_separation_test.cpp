// The penalty separation of the polynom path: the black callbacks on a forward table whose L*
// falls linearly with every ink (so the black that meets a lightness has a closed form), and the
// separation of a measured-grid printer's Luv grid with each black option, checked by predicting
// the written inks through the forward table again.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "kro311/cubes/cube.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/objects/table4d/table4d_evaluate.h"
#include "kro311/objects/table4d/table4d_keys.h"
#include "kro311/profilegen/printer/polynom/penalty_separation.h"
#include "kro311/profilegen/printer/printer_table_builder.h"
#include "kro311/profilegen/printer/printer_work_table.h"
#include "kro311/profilegen/separation/separation_settings.h"
#include "tests/cubes/devicemodels/synthetic_printers.h"
#include "tests/objects/table4d/grid_fixture.h"
#include "tests/profilegen/printer/printer_tables_fixture.h"

namespace kro {
namespace {

namespace cs = color_space;
using test::PrinterCodes;

// L* of the linear forward table: paper 100, each ink at its full index value takes its share.
constexpr double kInkShares[4] = {20, 30, 10, 40};
double LinearLightness(const double* index) {
    double l = 100.0;
    for (int32_t i = 0; i < 4; ++i)
        l -= kInkShares[i] * index[i] / 255.0;
    return l;
}

class PenaltySeparationTest : public test::PrinterTablesTest {
  protected:
    void TearDown() override {
        ReleaseObject(&table_, context());
        test::PrinterTablesTest::TearDown();
    }
    // Nine nodes on four axes at the polynom path's index values; L*, a*, b* with a*, b* 0.
    void MakeLinearTable() {
        ASSERT_EQ(kro311::Create(*kro_, kTable4dTypeId, &table_, kTable4dStimulusDimensionKey, 4,
                                 kTable4dResponseDimensionKey, 3, kTable4dStimuliNumbersKey, 9, 9,
                                 9, 9),
                  0)
            << LastError();
        Table4dData* data = Table4dDataOf(&table_);
        const int32_t values[9] = {0, 32, 64, 96, 128, 160, 192, 224, 255};
        for (int32_t a = 0; a < 4; ++a)
            std::copy(values, values + 9, data->indexArrays[a]);
        for (int32_t k = 0; k < data->arrayLength; ++k) {
            double index[4];
            for (int32_t a = 0, rest = k; a < 4; ++a, rest /= 9)
                index[a] = values[rest % 9];
            data->dataArrays[0][k] = float(LinearLightness(index));
        }
    }
    kroobject table_{};
};

// A black of b >= 0 searches the index interval 0 .. 2.55 b, a negative one -2.55 b .. 255; the
// answer is the black whose L* meets the target, held to the interval.
TEST_F(PenaltySeparationTest, TheBlackSearchKeepsToItsInterval) {
    MakeLinearTable();
    const double inks[3] = {51, 102, 0}; // L* 84 without black
    const double noBlack[4] = {inks[0], inks[1], inks[2], 0};
    const double paper = LinearLightness(noBlack);
    // The target L* that black index k meets.
    const auto meets = [&](double k) { return paper - kInkShares[3] * k / 255.0; };
    const double tooLight = 200, tooDark = -50;
    const struct {
        double black, target;
    } cases[] = {
        {40, tooLight},      {40, tooDark},    {40, meets(51)},    {0, tooDark},
        {0, tooLight},       {-40, tooLight},  {-40, tooDark},     {-40, meets(153)},
        {100, meets(127.5)}, {-100, tooLight}, {-0.5, meets(102)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "black " << c.black << " target " << c.target);
        const double lo = c.black >= 0 ? 0.0 : -2.55 * c.black;
        const double hi = c.black >= 0 ? 2.55 * c.black : 255.0;
        const double solved = (paper - c.target) * 255.0 / kInkShares[3];
        const double expected = std::clamp(solved, lo, hi) / 2.55;
        const double target[3] = {c.target, 0, 0};
        double response[3] = {};
        double black = c.black;
        ASSERT_EQ(Run([&] { SolveBlackForLightness(target, response, inks, &black, &table_); }), 0)
            << LastError();
        // Sixteen halvings of the interval, in single precision.
        EXPECT_NEAR(black, expected, (hi - lo) / 65536.0 / 2.55 + 1e-4);
        EXPECT_GE(black, lo / 2.55 - 1e-6);
        EXPECT_LE(black, hi / 2.55 + 1e-6);
        const double withBlack[4] = {inks[0], inks[1], inks[2], black * 2.55};
        EXPECT_NEAR(response[0], LinearLightness(withBlack), 1e-3);
        if (c.black == 0) {
            EXPECT_EQ(black, 0.0);
        }
    }
}

TEST_F(PenaltySeparationTest, WithoutBlackTheTargetIsNotRead) {
    MakeLinearTable();
    const double target[3] = {std::numeric_limits<double>::quiet_NaN(), 0, 0};
    const double inks[3] = {255, 64, 32};
    double response[3] = {};
    double black = -60;
    ASSERT_EQ(Run([&] { EvaluateWithoutBlack(target, response, inks, &black, &table_); }), 0);
    EXPECT_EQ(black, 0.0);
    const double point[4] = {inks[0], inks[1], inks[2], 0};
    EXPECT_NEAR(response[0], LinearLightness(point), 1e-4);
}

// A measured-grid CMYK printer on the path's first steps: forward table, black and white, the
// Luv grid of the low quality; the grid's targets kept before the separation writes its inks.
class PenaltyGridTest : public test::PrinterTablesTest {
  protected:
    void MakePenaltyTag(uint32_t blackOption) {
        PrinterCodes codes;
        codes.target = kGridTarget;
        codes.model = kNoModel;
        codes.method = kPenaltyMethod;
        codes.quality = kLowQuality;
        codes.gridLevels = 5;
        codes.blackOption = blackOption;
        MakePrinterTag(test::ChartOf(test::EvenGrid(4, 5), test::AnalyticPrinter(4)), cs::kCMYK,
                       codes);
    }
    void Prepare(uint32_t blackOption) {
        MakePenaltyTag(blackOption);
        ColorTagData& d = Tag();
        ASSERT_EQ(Run([&] {
                      d.pcs2Signal.space = d.signal2Pcs.space = cs::kLuv;
                      BuildGridTableFromMeasurements(&d);
                      BuildPolynomForwardTable(&d, &d.forwardModel, &d.signal2Pcs.grid);
                      float black = 0, white = 0;
                      GetForwardTableBlackWhite(&d, &black, &white);
                      BuildPolynomSeparationGrid(&d, kLowQuality, black, white);
                  }),
                  0)
            << LastError();
        const Table4dData& grid = *Table4dDataOf(&d.pcs2Signal.grid);
        targets_.assign(3, {});
        for (int32_t r = 0; r < 3; ++r)
            targets_[size_t(r)].assign(grid.dataArrays[r], grid.dataArrays[r] + grid.arrayLength);
    }
    Table4dData& GridData() { return *Table4dDataOf(&Tag().pcs2Signal.grid); }
    // The forward table's L*, u*, v* at inks and black in percent.
    std::array<float, 3> Predict(const float* percent) {
        float out[5] = {};
        EXPECT_EQ(Run([&] {
                      EvaluateTable4dPoint(&Tag().signal2Pcs.grid, percent[0] * 2.55f,
                                           percent[1] * 2.55f, percent[2] * 2.55f,
                                           percent[3] * 2.55f, &out[0], &out[1], &out[2], &out[3],
                                           &out[4]);
                  }),
                  0);
        return {out[0], out[1], out[2]};
    }
    std::vector<std::vector<float>> targets_;
};

TEST_F(PenaltyGridTest, DefaultBlackMeetsTheNeutralLightnessWithBlackFallingAlongEachRow) {
    Prepare(kPenaltyDefaultBlack);
    ASSERT_EQ(Run([&] { SeparateByPenaltyMethod(&Tag()); }), 0) << LastError();
    const Table4dData& grid = GridData();
    const int32_t length = grid.stimuliNumbers[0];
    ASSERT_EQ(length, 9);
    double worstNeutral = 0;
    std::vector<int32_t> neutrals;
    for (int32_t k = 0; k < grid.arrayLength; ++k) {
        float inks[4];
        for (int32_t i = 0; i < 4; ++i) {
            inks[i] = grid.dataArrays[i][k];
            ASSERT_GE(inks[i], 0.0f) << k;
            ASSERT_LE(inks[i], 100.0f + 1e-3f) << k;
        }
        // The rows run from dark to light: black never grows toward the paper.
        if (k % length != length - 1) {
            EXPECT_GE(grid.dataArrays[3][k], grid.dataArrays[3][k + 1]) << k;
        }
        if (targets_[1][size_t(k)] != 0.0f || targets_[2][size_t(k)] != 0.0f) continue;
        // The neutral axis lies inside the gamut: the inks meet its lightness.
        const double miss = std::fabs(Predict(inks)[0] - targets_[0][size_t(k)]);
        worstNeutral = std::max(worstNeutral, miss);
        neutrals.push_back(k);
    }
    ASSERT_EQ(neutrals.size(), size_t(length));
    std::printf("neutral axis: worst L* miss %.4f, black %.2f %% at the darkest node\n",
                worstNeutral, grid.dataArrays[3][neutrals[0]]);
    EXPECT_LT(worstNeutral, 0.5);
    // The darkest neutral needs black; the paper none.
    EXPECT_GT(grid.dataArrays[3][neutrals.front()], 50.0f);
    EXPECT_LT(grid.dataArrays[3][neutrals.back()], 1.0f);
    EXPECT_EQ(Tag().tagInfo->modifierCodes[0], black_modifier::kDefaultBlack);
    EXPECT_EQ(grid.info.modifierCodes[0], black_modifier::kDefaultBlack);
}

TEST_F(PenaltyGridTest, NoBlackKeepsTheBlackChannelAtZero) {
    Prepare(kPenaltyNoBlack);
    ASSERT_EQ(Run([&] { SeparateByPenaltyMethod(&Tag()); }), 0) << LastError();
    const Table4dData& grid = GridData();
    for (int32_t k = 0; k < grid.arrayLength; ++k)
        ASSERT_EQ(grid.dataArrays[3][k], 0.0f) << k;
    EXPECT_EQ(Tag().tagInfo->modifierCodes[0], black_modifier::kNoBlack);
    EXPECT_EQ(grid.info.modifierCodes[0], black_modifier::kNoBlack);
}

// Another black option sets up no search: the grid keeps its targets.
TEST_F(PenaltyGridTest, AnotherBlackOptionIsRefused) {
    for (uint32_t option : {0u, 0xc02029u}) {
        SCOPED_TRACE(option);
        ReleaseObject(&tag_, context());
        Prepare(option);
        EXPECT_EQ(Run([&] { SeparateByPenaltyMethod(&Tag()); }), 1);
        EXPECT_EQ(LastError(), kKroErrorBadArgument);
        const Table4dData& grid = GridData();
        for (int32_t r = 0; r < 3; ++r)
            EXPECT_TRUE(std::equal(targets_[size_t(r)].begin(), targets_[size_t(r)].end(),
                                   grid.dataArrays[r]));
        EXPECT_EQ(Tag().tagInfo->modifierCodes[0], 0u);
    }
}

// A cancel inside the second row: the first row keeps its inks, the rows after it their targets,
// and the search's record goes (the sanitizer build would report it otherwise).
TEST_F(PenaltyGridTest, ACancelKeepsTheRowsSeparatedBeforeIt) {
    Prepare(kPenaltyDefaultBlack);
    test::CancelAfter cancel;
    // A node polls once and its black search once per halving.
    const int64_t firstRow = 9 * (1 + kBlackHalvings);
    ASSERT_EQ(test::CancelAfterPollsOn(kro_.get(), &cancel, firstRow + 20), 0);
    EXPECT_EQ(Run([&] { SeparateByPenaltyMethod(&Tag()); }), 1);
    EXPECT_EQ(LastError(), kKroErrorCancelled);
    ASSERT_EQ(test::CancelNeverOn(kro_.get()), 0);
    const Table4dData& grid = GridData();
    bool firstRowChanged = false;
    for (int32_t k = 0; k < 9; ++k)
        firstRowChanged = firstRowChanged || grid.dataArrays[0][k] != targets_[0][size_t(k)];
    EXPECT_TRUE(firstRowChanged);
    for (int32_t r = 0; r < 3; ++r)
        for (int32_t k = 3 * 9; k < grid.arrayLength; ++k)
            ASSERT_EQ(grid.dataArrays[r][k], targets_[size_t(r)][size_t(k)]) << r << ' ' << k;
}

// The whole path with the penalty method, and its refusal of another black option.
TEST_F(PenaltyGridTest, ThePathRunsTheSeparation) {
    MakePenaltyTag(kPenaltyNoBlack);
    ASSERT_EQ(Run([&] { ChoosePrinterTableBuilder(&Tag()); }), 0) << LastError();
    EXPECT_EQ(GridData().info.modifierCodes[0], black_modifier::kNoBlack);
    for (int32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(Tag().preVariants[k].typeId, kCubeTypeId) << k;
        EXPECT_EQ(Tag().postVariants[k].typeId, kCubeTypeId) << k;
    }
    ReleaseObject(&tag_, context());
    MakePenaltyTag(0);
    EXPECT_EQ(Run([&] { ChoosePrinterTableBuilder(&Tag()); }), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
    EXPECT_EQ(Tag().preVariants[0].typeId, 0u);
}

} // namespace
} // namespace kro
