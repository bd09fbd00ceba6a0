// The printer table builders on synthetic printers with known answers: the builder by model
// code, the measured-grid and polynomial paths with their forward table, ink cost, separation
// grid and lightness Cubes, the forward model from measurements with its run counts, the
// grey-axis table, the save of a built tag, and the parameters a run refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <span>
#include <vector>

#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/progress.h"
#include "kro311/cubes/cube.h"
#include "kro311/cubes/devicemodels/inversion/device_values.h"
#include "kro311/gamut/separation/separation_table.h"
#include "kro311/objects/polynomials/polynom.h"
#include "kro311/objects/table4d/table4d.h"
#include "kro311/profilegen/printer/modelled/black_generation_table.h"
#include "kro311/profilegen/printer/modelled/forward_model_from_measurements.h"
#include "kro311/profilegen/printer/modelled/output_tables.h"
#include "kro311/profilegen/printer/printer_table_builder.h"
#include "kro311/profilegen/printer/printer_work_table.h"
#include "tests/cubes/devicemodels/synthetic_printers.h"
#include "tests/profilegen/printer/printer_tables_fixture.h"

namespace kro {
namespace {

namespace cs = color_space;
namespace e = separation_entry;
using test::ChartOf;
using test::EvenGrid;
using test::PrinterChart;
using test::PrinterCodes;

// An RGB device: full drive is paper white.
test::DeviceColor RgbPrinter() {
    return [cmy = test::AnalyticPrinter(3)](const double* rgb, double* lab) {
        const double inks[3] = {1.0 - rgb[0], 1.0 - rgb[1], 1.0 - rgb[2]};
        cmy(inks, lab);
    };
}
// The darkest inks are stored in percent; these are their defaults and the device values the
// model is to be read at.
constexpr float kDefaultDarkestPercent[4] = {100.0f, 90.0f, 90.0f, 100.0f};
constexpr GreyAxisInks kDefaultDarkest = {1.0f, 0.9f, 0.9f, 1.0f};
void ExpectDefaultDarkestInks(const float* p) {
    for (int32_t c = 0; c < 4; ++c)
        EXPECT_EQ(p[e::kDarkestInks + c], kDefaultDarkestPercent[c]) << c;
}

Table4dData& Grid(kroobject* handle) {
    return *static_cast<Table4dData*>(handle->lockedData != nullptr ? handle->lockedData
                                                                    : handle->data);
}

TEST(GridIndexValueTest, LevelsRoundUpOnTheByteScale) {
    const struct {
        int32_t n;
        std::vector<int32_t> values;
    } cases[] = {{6, {0, 51, 102, 153, 204, 255}}, {4, {0, 85, 170, 255}}, {2, {0, 255}}};
    for (const auto& c : cases) {
        std::vector<int32_t> got;
        for (int32_t k = 0; k < c.n; ++k)
            got.push_back(GridIndexValue(k, c.n));
        EXPECT_EQ(got, c.values) << c.n;
    }
}

TEST(OutputTableStepsTest, TheDerivedBoundaryTakesOneMoreStep) {
    const struct {
        float method, shrink;
        int32_t steps;
    } cases[] = {{0, 0.99995f, 7}, {0, 1.0f, 6}, {1, 0.99995f, 9}, {1, 1.0f, 8}, {0, 0.5f, 7}};
    std::vector<float> p(kSeparationParameterRows, 0.0f);
    for (const auto& c : cases) {
        p[e::kSeparationMethod] = c.method;
        p[e::kGamutShrink] = c.shrink;
        EXPECT_EQ(OutputTableSteps(p.data()), c.steps) << c.method << ' ' << c.shrink;
    }
}

using PrinterTablesTest = test::PrinterTablesTest;

// The measured grid holds the prepared measurements on its nodes, and the path goes on to the
// Luv forward table, the separation grid and the six lightness Cubes.
TEST_F(PrinterTablesTest, MeasuredGridHoldsTheMeasurementsAndThePathCompletes) {
    const PrinterChart chart = ChartOf(EvenGrid(4, 6), test::AnalyticPrinter(4));
    PrinterCodes codes;
    codes.target = 0xc05007;
    codes.model = kNoModel;
    codes.gridLevels = 6;
    MakePrinterTag(chart, cs::kCMYK, codes);
    ASSERT_EQ(Run([&] { ChoosePrinterTableBuilder(&Tag()); }), 0) << LastError();
    ColorTagData& d = Tag();
    ASSERT_EQ(d.forwardModel.typeId, kTable4dTypeId);
    const Table4dData& model = Grid(&d.forwardModel);
    ASSERT_EQ(model.arrayLength, 1296);
    kroobject work{};
    ASSERT_EQ(Run([&] { PrepareMeasurementWorkTable(&d, &work, WorkTableSteps{}); }), 0);
    const TableData& w = *TableDataOf(&work);
    for (int32_t i = 0; i < w.arraylength; ++i) {
        int64_t node = 0;
        for (int32_t c = 3; c >= 0; --c)
            node = node * 6 + std::lround(w.stimulusArrays[c][i] * 5);
        for (int32_t o = 0; o < 3; ++o)
            ASSERT_EQ(model.dataArrays[o][node], w.responseArrays[o][i]) << i;
    }
    ReleaseObject(&work, context());
    EXPECT_EQ(d.pcs2Signal.space, cs::kLuv);
    EXPECT_EQ(d.signal2Pcs.space, cs::kLuv);
    // The forward table is the grid in Luv, without a cost output, its white neutral.
    const Table4dData& forward = Grid(&d.signal2Pcs.grid);
    EXPECT_EQ(forward.arrayLength, 1296);
    EXPECT_EQ(forward.responseDimension, 3);
    EXPECT_EQ(forward.dataArrays[1][0], 0.0f);
    EXPECT_EQ(forward.dataArrays[2][0], 0.0f);
    const Table4dData& grid = Grid(&d.pcs2Signal.grid);
    EXPECT_EQ(grid.responseDimension, 5);
    EXPECT_EQ(grid.stimuliNumbers[0], 17);
    EXPECT_EQ(grid.stimuliNumbers[1], 17);
    for (int32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(d.preVariants[k].typeId, kCubeTypeId) << k;
        EXPECT_EQ(d.postVariants[k].typeId, kCubeTypeId) << k;
    }
    EXPECT_EQ(d.preVariants[3].typeId, 0u);
    // The straight lightness Cubes carry their curves: each post Cube lifts 0..100 onto the
    // device's range, its pre twin brings it back, a* and b* pass.
    for (int32_t k = 0; k < 2; ++k)
        for (float l : {0.0f, 25.0f, 60.0f, 100.0f}) {
            float in[3] = {l, 10.0f, -20.0f}, device[3] = {}, back[3] = {};
            ASSERT_EQ(Run([&] {
                          EvaluateObjectColor(&d.postVariants[k], 0, 3, intptr_t(in), 3,
                                              intptr_t(device));
                          EvaluateObjectColor(&d.preVariants[k], 0, 3, intptr_t(device), 3,
                                              intptr_t(back));
                      }),
                      0);
            if (l == 0.0f) {
                EXPECT_GT(device[0], 1.0f) << k;
            }
            if (l == 100.0f && k == 0) {
                EXPECT_NEAR(device[0], 100.0f, 1e-3);
            }
            for (int32_t c = 0; c < 3; ++c)
                EXPECT_NEAR(back[c], in[c], 1e-2) << k << " " << l << " " << c;
        }
}

// A chart without black: every black level of the grid repeats level 0.
TEST_F(PrinterTablesTest, AChartWithoutBlackRepeatsBlackLevelZero) {
    std::vector<std::vector<float>> device;
    for (auto p : EvenGrid(3, 4)) {
        p.push_back(0.0f);
        device.push_back(p);
    }
    PrinterCodes codes;
    codes.model = kNoModel;
    codes.gridLevels = 4;
    PrinterChart chart = ChartOf(device, test::AnalyticPrinter(4));
    // A sample past the device range has no node: it changes nothing.
    chart.device.push_back({1.5f, 0.0f, 0.0f, 0.0f});
    chart.xyz.push_back({0.5, 0.5, 0.5});
    MakePrinterTag(chart, cs::kCMYK, codes);
    TableData* measured = TableDataOf(&Tag().measurements[0]);
    for (int32_t c = 0; c < 4; ++c)
        measured->stimulusMaxima[c] = 100.0f;
    ASSERT_EQ(Run([&] { BuildGridTableFromMeasurements(&Tag()); }), 0) << LastError();
    EXPECT_NE(Grid(&Tag().forwardModel).dataArrays[1][3], 0.5f);
    const Table4dData& grid = Grid(&Tag().forwardModel);
    ASSERT_EQ(grid.arrayLength, 256);
    for (int32_t level = 1; level < 4; ++level)
        for (int32_t i = 0; i < 64; ++i)
            for (int32_t o = 0; o < 3; ++o)
                ASSERT_EQ(grid.dataArrays[o][level * 64 + i], grid.dataArrays[o][i]);
}

// The quality code picks the separation grid; a code outside the five gets the regular one.
// The node filling fills the chart's unmeasured nodes, but every fill runs between measured
// grid corners: a chart without one is refused as having too few patches, before any model. A
// chart printed under an ink limit lacks the corners past it: the model carries them, and the
// limit becomes the separation's.
TEST_F(PrinterTablesTest, AChartWithoutACornerOfTheCubeHasTooFewPatches) {
    const struct {
        const char* what;
        std::vector<float> dropped; // none: the whole chart
        float limit;                // no patch of more ink is kept
        int32_t result, code;
        float separationLimit; // the total-ink limit the build leaves
    } cases[] = {
        {"every corner", {}, 4, 0, 0, 4},
        {"the 400 % patch: a chart within 380 %", {1, 1, 1, 1}, 4, 0, 0, 3.8f},
        {"every patch past 300 %", {}, 3, 0, 0, 3},
        {"every patch past 200 %", {}, 2, 0, 0, 2},
        {"cyan alone", {1, 0, 0, 0}, 4, 1, kKroErrorTooFewPatches, 4},
        {"cyan, magenta and yellow", {1, 1, 1, 0}, 4, 1, kKroErrorTooFewPatches, 4},
        {"cyan and magenta within 300 %", {1, 1, 0, 0}, 3, 1, kKroErrorTooFewPatches, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<float>> device = test::It873Chart();
        std::erase(device, c.dropped);
        std::erase_if(device, [&](const std::vector<float>& d) {
            return d[0] + d[1] + d[2] + d[3] > c.limit + 1e-4f;
        });
        ReleaseObject(&tag_, context());
        MakePrinterTag(ChartOf(device, test::AnalyticPrinter(4)), cs::kCMYK, PrinterCodes{});
        float* p = Working();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[e::kMaxTotalInk], 4);
        EXPECT_EQ(Run([&] { BuildForwardModelFromMeasurements(&Tag(), 0); }), c.result);
        if (c.result != 0) {
            EXPECT_EQ(LastError(), c.code);
            continue;
        }
        EXPECT_NEAR(p[e::kMaxTotalInk], c.separationLimit, 1e-5f);
        // The 400 % corner holds a colour darker than the corners the chart printed around it.
        const std::array<float, 3> full = ModelLab({1, 1, 1, 1});
        for (const std::array<float, 4>& printed :
             {std::array<float, 4>{1, 1, 0, 0}, {0, 1, 0, 1}, {1, 0, 0, 1}})
            EXPECT_LT(full[0], ModelLab(printed)[0]);
        EXPECT_TRUE(std::isfinite(full[1]) && std::isfinite(full[2]));
    }
}

TEST_F(PrinterTablesTest, QualityChoosesTheSeparationGrid) {
    PrinterCodes codes;
    codes.model = kNoModel;
    codes.gridLevels = 4;
    MakePrinterTag(ChartOf(EvenGrid(4, 4), test::AnalyticPrinter(4)), cs::kCMYK, codes);
    ASSERT_EQ(Run([&] { BuildPolynomPrinterTables(&Tag()); }), 0) << LastError();
    const struct {
        uint32_t quality;
        int32_t l, ab;
    } cases[] = {{0xc0100a, 9, 9},   {0xc0200a, 17, 9},  {0xc0300a, 17, 17},
                 {0xc0400a, 33, 17}, {0xc0500a, 33, 33}, {0x1234, 17, 17}};
    for (const auto& c : cases) {
        ASSERT_EQ(Run([&] { BuildPolynomSeparationGrid(&Tag(), c.quality, 20.0f, 95.0f); }), 0);
        const Table4dData& grid = Grid(&Tag().pcs2Signal.grid);
        EXPECT_EQ(grid.stimuliNumbers[0], c.l) << std::hex << c.quality;
        EXPECT_EQ(grid.stimuliNumbers[1], c.ab) << std::hex << c.quality;
        EXPECT_EQ(grid.indexArrays[0][c.l - 1], 255);
        EXPECT_EQ(grid.indexArrays[1][1], 256 / (c.ab - 1));
    }
}

// The polynomial of an RGB printer: three inputs, the nine-node table, white at node 728.
TEST_F(PrinterTablesTest, PolynomModelOfAnRgbPrinter) {
    PrinterCodes codes;
    codes.model = kPolynomModel;
    MakePrinterTag(ChartOf(EvenGrid(3, 6), RgbPrinter()), cs::kRGB, codes);
    ASSERT_EQ(Run([&] { ChoosePrinterTableBuilder(&Tag()); }), 0) << LastError();
    ColorTagData& d = Tag();
    ASSERT_EQ(d.forwardModel.typeId, kPolynomTypeId);
    EXPECT_EQ(PolynomDataOf(&d.forwardModel)->terms, 64);
    EXPECT_EQ(d.signal2Pcs.inputCurves.typeId, 0u); // device curves only for CMYK
    const Table4dData& forward = Grid(&d.signal2Pcs.grid);
    ASSERT_EQ(forward.arrayLength, 6561);
    EXPECT_EQ(forward.dataArrays[1][728], 0.0f);
    EXPECT_EQ(forward.dataArrays[2][728], 0.0f);
    EXPECT_NE(forward.dataArrays[1][727], 0.0f);
    float black = 0, white = 0;
    ASSERT_EQ(Run([&] { GetForwardTableBlackWhite(&d, &black, &white); }), 0);
    EXPECT_GT(white, 95.0f);
    EXPECT_LT(black, 40.0f);
}

// A CMYK polynomial: four inputs, identity device curves and their side exchange, and the ink
// cost output when the tag has cost tables, against the cost computed here from the node.
TEST_F(PrinterTablesTest, PolynomModelOfACmykPrinterWithAndWithoutInkCost) {
    for (bool costs : {false, true}) {
        SCOPED_TRACE(costs);
        ReleaseObject(&tag_, context());
        PrinterCodes codes;
        codes.model = kPolynomModel;
        MakePrinterTag(ChartOf(test::It873Chart(), test::AnalyticPrinter(4)), cs::kCMYK, codes);
        ColorTagData& d = Tag();
        const float hueWeights[4] = {0.5f, 1.0f, 1.5f, 2.0f};
        const float chromaWeights[4] = {0.25f, 0.0f, 0.75f, 1.0f};
        if (costs)
            for (auto [slot, weights, top] :
                 {std::tuple{&d.inkPerHueCost, hueWeights, 360.0f},
                  std::tuple{&d.inkPerChromaCost, chromaWeights, 128.0f}}) {
                kroobject t{};
                ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &t, kTableArraylengthKey, 2,
                                         kTableStimulusDimensionKey, 4, kTableResponseDimensionKey,
                                         4),
                          0);
                TableData* table = TableDataOf(&t);
                for (int32_t c = 0; c < 4; ++c) {
                    table->stimulusMaxima[c] = top;
                    table->responseMaxima[c] = 10.0f;
                    table->stimulusArrays[c][0] = 0.0f;
                    table->stimulusArrays[c][1] = top;
                    table->responseArrays[c][0] = table->responseArrays[c][1] = weights[c];
                }
                Adopt(&t, slot);
            }
        ASSERT_EQ(Run([&] { ChoosePrinterTableBuilder(&d); }), 0) << LastError();
        EXPECT_EQ(PolynomDataOf(&d.forwardModel)->terms, 81);
        EXPECT_EQ(d.signal2Pcs.inputCurves.typeId, kTableTypeId);
        EXPECT_EQ(d.pcs2Signal.outputCurves.typeId, kTableTypeId);
        const Table4dData& forward = Grid(&d.signal2Pcs.grid);
        ASSERT_EQ(forward.responseDimension, costs ? 4 : 3);
        if (!costs) continue;
        for (int64_t node : {int64_t{0}, int64_t{1234}, int64_t{6560}, int64_t{3000}}) {
            int32_t in[4];
            int64_t rest = node;
            for (int32_t& v : in) {
                v = forward.indexArrays[&v - in][rest % 9];
                rest /= 9;
            }
            const double a = forward.dataArrays[1][node], b = forward.dataArrays[2][node];
            const double chroma = std::min(std::hypot(a, b), 128.0);
            double hue = std::atan2(b, a) * 180.0 / std::numbers::pi;
            if (hue < 0) hue += 360.0;
            double sum = 0.0;
            for (int32_t k = 0; k < 4; ++k)
                sum += in[k] * chromaWeights[k] + in[k] * hueWeights[k] * chroma / 128.0;
            EXPECT_NEAR(forward.dataArrays[3][node], sum / 10.2, 1e-3 * (1 + sum)) << node;
        }
    }
}

// The forward model of an IT8.7/3 tag, the probe's runs counted, and what the probe reads at
// the stored darkest inks (percent): the reference colour is the unadjusted model's at those
// inks as device values, and mode 5's grey axis runs from the probe model's black there to its
// paper. Both models are made again here, one by one, as the oracle.
TEST_F(PrinterTablesTest, AdjustmentModesBuildTheModelTwiceAndThreeTimes) {
    const PrinterChart chart = ChartOf(test::It873Chart(), test::AnalyticPrinter(4));
    const auto curve = [](float* p) {
        for (int32_t k = 0; k < 21; ++k)
            p[e::kMethod2Block + e::kBlockBlackCurve + 1 + k] = 5.0f * k;
    };
    // The model the probe builds with these edits: its colour at the darkest inks and at paper.
    const auto probeModel = [&](const std::function<void(float*)>& edit) {
        ReleaseObject(&tag_, context());
        MakePrinterTag(chart, cs::kCMYK, PrinterCodes{}, edit);
        EXPECT_NE(Working(), nullptr);
        EXPECT_EQ(Run([&] { BuildForwardModelFromMeasurements(&Tag(), 0); }), 0) << LastError();
        return std::array{ModelLab(kDefaultDarkest), ModelLab({0, 0, 0, 0})};
    };
    const struct {
        float mode;
        int64_t builds;
    } cases[] = {{0, 1}, {4, 2}, {5, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ReleaseObject(&tag_, context());
        MakePrinterTag(chart, cs::kCMYK, PrinterCodes{}, [&](float* p) {
            p[e::kMeasuredAdjustMode] = c.mode;
            curve(p);
        });
        ExpectDefaultDarkestInks(Stored());
        const int64_t before = ForwardModelBuildsSoFar();
        // The unspecified method's run goes through: device-to-Lab grid, boundary, Lab grid
        // and its separation.
        EXPECT_EQ(Run([&] { ChoosePrinterTableBuilder(&Tag()); }), 0) << LastError();
        EXPECT_EQ(Tag().signal2Pcs.grid.typeId, kTable4dTypeId);
        EXPECT_EQ(Tag().pcs2Signal.grid.typeId, kTable4dTypeId);
        EXPECT_NE(Tag().reserved.typeId, 0u);
        EXPECT_EQ(ForwardModelBuildsSoFar() - before, c.builds);
        const float* p = WorkingParametersOf(&Tag());
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[e::kMeasuredAdjustMode], c.mode);
        EXPECT_EQ(p[e::kAdjustMeasured], 1.0f);
        EXPECT_EQ(Tag().forwardModel.typeId, kDeviceModelTypeId);
        if (c.mode < 4) continue;
        const std::vector<float> run(p, p + kSeparationParameterRows);
        const std::array<float, 3> reference =
            probeModel([](float* q) { q[e::kAdjustMeasured] = 0.0f; })[0];
        EXPECT_LT(reference[0], 30.0f);
        for (int32_t k = 0; k < 3; ++k)
            EXPECT_NEAR(run[size_t(e::kAdjustReferenceLab + k)], reference[size_t(k)], 1e-3) << k;
        if (c.mode < 5) continue;
        const auto [black, paper] = probeModel([&](float* q) {
            q[e::kMeasuredAdjustMode] = 4.0f;
            for (int32_t k = 0; k < 3; ++k)
                q[e::kAdjustReferenceLab + k] = run[size_t(e::kAdjustReferenceLab + k)];
            curve(q);
        });
        const double lblack = black[0], lpaper = paper[0];
        EXPECT_EQ(run[size_t(e::kGreyAxisL)], run[size_t(e::kAdjustReferenceLab)]);
        for (int32_t i = 1; i < kGreyAxisSteps - 1; ++i)
            EXPECT_NEAR(run[size_t(e::kGreyAxisL + i)], lblack + i * (lpaper - lblack) / 60.0, 0.5)
                << i;
        EXPECT_NEAR(run[size_t(e::kGreyAxisL + 60)], lpaper, 1e-3);
        EXPECT_EQ(run[size_t(e::kGreyAxisA + 60)], 0.0f);
    }
}

class GreyAxisTest : public test::PrinterTablesTest {
  protected:
    // The IT8.7/3 model of the synthetic printer in tag_, with the working copy in p_.
    void BuildModel(float normalised) {
        MakePrinterTag(ChartOf(test::It873Chart(), test::AnalyticPrinter(4)), cs::kCMYK,
                       PrinterCodes{}, [&](float* p) { p[e::kNormalisedLevels] = normalised; });
        p_ = Working();
        ASSERT_NE(p_, nullptr);
        ExpectDefaultDarkestInks(p_);
        ASSERT_EQ(Run([&] { BuildForwardModelFromMeasurements(&Tag(), 0); }), 0) << LastError();
        lpaper_ = ModelLab({0, 0, 0, 0})[0];
        lblack_ = ModelLab(kDefaultDarkest)[0];
    }
    int32_t Build(std::span<GreyAxisInks> inks) {
        return Run([&] {
            BuildBlackGenerationTable(&Tag(), &Tag().forwardModel, p_,
                                      e::kMethod2Block + e::kBlockBlackCurve, lblack_, lpaper_,
                                      inks);
        });
    }
    float* p_ = nullptr;
    float lblack_ = 0, lpaper_ = 0;
};

TEST_F(GreyAxisTest, StepsRiseToPaperAlongTheNeutralAxis) {
    for (float normalised : {0.0f, 1.0f}) {
        SCOPED_TRACE(normalised);
        ReleaseObject(&tag_, context());
        BuildModel(normalised);
        for (int32_t k = 0; k < 21; ++k)
            p_[e::kMethod2Block + e::kBlockBlackCurve + 1 + k] = 60.0f - 3.0f * k;
        std::vector<GreyAxisInks> inks(kGreyAxisSteps);
        ASSERT_EQ(Build(inks), 0) << LastError();
        // The solves start from the stored darkest inks as device values.
        EXPECT_EQ(inks[0], kDefaultDarkest);
        const double d = lpaper_ - lblack_;
        for (int32_t i = 1; i < kGreyAxisSteps - 1; ++i) {
            const double target = lblack_ + i * d / 60.0;
            EXPECT_NEAR(p_[e::kGreyAxisL + i], target, 0.5) << i;
            EXPECT_GT(p_[e::kGreyAxisL + i], p_[e::kGreyAxisL + i - 1] - 0.01f) << i;
            // The model at the step's inks is the table's colour.
            const std::array<float, 3> lab = ModelLab(inks[size_t(i)]);
            EXPECT_NEAR(lab[0], p_[e::kGreyAxisL + i], 1e-4) << i;
            for (int32_t c = 0; c < 3; ++c)
                EXPECT_GE(inks[size_t(i - 1)][size_t(c)], inks[size_t(i)][size_t(c)] - 1e-3)
                    << i << ' ' << c;
        }
        EXPECT_EQ(p_[e::kGreyAxisL + 60], lpaper_);
        EXPECT_EQ(p_[e::kGreyAxisA + 60], 0.0f);
        EXPECT_EQ(p_[e::kGreyAxisB + 60], 0.0f);
    }
}

// A curve at 100 percent keeps full black at every step: no raising, one solve each.
TEST_F(GreyAxisTest, ACurveAtFullBlackSkipsTheRaising) {
    BuildModel(0.0f);
    for (int32_t k = 0; k < 21; ++k)
        p_[e::kMethod2Block + e::kBlockBlackCurve + 1 + k] = 100.0f;
    std::vector<GreyAxisInks> inks(kGreyAxisSteps);
    ASSERT_EQ(Build(inks), 0) << LastError();
    const int32_t others[3] = {0, 1, 2};
    for (int32_t i = 1; i < kGreyAxisSteps - 1; ++i) {
        const float target[3] = {float(lblack_ + i * (lpaper_ - lblack_) / 60.0), 0, 0};
        float direct[4] = {inks[size_t(i - 1)][0], inks[size_t(i - 1)][1], inks[size_t(i - 1)][2],
                           inks[size_t(i - 1)][3]};
        ASSERT_EQ(Run([&] {
                      FindDeviceValuesInCubeAlt(&Tag().forwardModel, &p_[e::kInkMinima],
                                                &p_[e::kInkMaxima], p_[e::kMinTotalInk],
                                                p_[e::kMaxTotalInk], 1.0f, 3, others, target,
                                                direct);
                  }),
                  0);
        for (int32_t c = 0; c < 4; ++c)
            EXPECT_NEAR(inks[size_t(i)][size_t(c)], direct[c], 1e-5) << i << ' ' << c;
    }
    EXPECT_EQ(p_[e::kGreyAxisL + 60], lpaper_);
}

TEST_F(GreyAxisTest, EqualBlackAndPaperLeaveNoAxis) {
    BuildModel(0.0f);
    lblack_ = lpaper_;
    EXPECT_EQ(Build({}), 1);
    EXPECT_EQ(LastError(), kKroErrorBadArgument);
}

// The colour lists of one printer seen as CMY and as RGB: the corner orders of the two modes
// name the same colours, the offsets become absolute, the black targets follow the device's
// lightness range and the black point keeps the ink limit.
TEST_F(PrinterTablesTest, ColorListsOfTheSamePrinterAsCmyAndAsRgb) {
    const std::vector<float> levels = {0.0f, 0.1f, 0.2f, 0.4f, 0.7f, 1.0f};
    const std::vector<std::vector<float>> grid = test::GridPatches({levels, levels, levels});
    std::vector<std::vector<float>> rgb;
    for (const auto& p : grid)
        rgb.push_back({1.0f - p[0], 1.0f - p[1], 1.0f - p[2]});
    struct Case {
        float mode;
        uint32_t space;
        PrinterChart chart;
    };
    const Case cases[] = {{1, cs::kCMY, ChartOf(grid, test::AnalyticPrinter(3))},
                          {2, cs::kRGB, ChartOf(rgb, RgbPrinter())}};
    std::vector<std::array<float, 6>> hues;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ReleaseObject(&tag_, context());
        PrinterCodes codes;
        codes.target = 0xc05007;
        MakePrinterTag(c.chart, c.space, codes, [&](float* p) {
            p[e::kSeparationMode] = c.mode;
            p[e::kMaxTotalInk] = 2.5f;
            p[e::kMinTotalInk] = 0.3f;
            if (c.mode == 2)
                for (int32_t axis = 0; axis < 3; ++axis)
                    for (int32_t k = 0; k < 6; ++k)
                        p[e::kGridLevels + 6 * axis + k] = 1.0f - levels[size_t(5 - k)];
            for (int32_t b = 0; b < 3; ++b) {
                p[e::kTableBlocks[b] + e::kBlockBlackTarget] = 50.0f * float(b + 1);
                for (int32_t k = 0; k < 6; ++k)
                    p[e::kTableBlocks[b] + e::kBlockHueOffsets + k] = float(b - k);
            }
        });
        float* p = Working();
        ASSERT_EQ(Run([&] { BuildForwardModelFromMeasurements(&Tag(), 0); }), 0) << LastError();
        ASSERT_EQ(Run([&] { SeparateColorLists(&tag_, &Tag().forwardModel, p); }), 0)
            << LastError();
        const float black = p[e::kBlackPointL], white = p[e::kWhitePointL];
        EXPECT_NEAR(white, 100.0f, 0.1f);
        EXPECT_LT(black, white - 30.0f);
        // The black point is the model's neutral at its inks.
        const std::array<float, 3> at = ModelLab(
            {p[e::kBlackPointInks], p[e::kBlackPointInks + 1], p[e::kBlackPointInks + 2], 0.0f});
        EXPECT_NEAR(at[0], black, 0.05f);
        EXPECT_NEAR(at[1], 0.0f, 0.5f);
        EXPECT_NEAR(at[2], 0.0f, 0.5f);
        std::array<float, 6> h{};
        for (int32_t k = 0; k < 6; ++k) {
            h[size_t(k)] = p[e::kPrimaryHues + k];
            for (int32_t b = 0; b < 3; ++b)
                EXPECT_EQ(p[e::kTableBlocks[b] + e::kBlockHueOffsets + k],
                          float(b - k) + h[size_t(k)]);
        }
        hues.push_back(h);
        const double r = 100.0 * black / white;
        EXPECT_NEAR(p[600 + e::kBlockBlackTarget], 50.0 * black / white, 1e-3);
        EXPECT_NEAR(p[800 + e::kBlockBlackTarget], r, 1e-3);
        EXPECT_NEAR(p[1000 + e::kBlockBlackTarget], r + 0.5 * (white - r), 1e-3);
        if (c.mode == 1) {
            float sum = 0;
            for (int32_t k = 0; k < 3; ++k)
                sum += p[e::kBlackPointInks + k];
            EXPECT_LE(sum, 2.5f + 1e-4f);
        }
    }
    // Red, yellow, green, cyan, blue and magenta in both orders: the same hues.
    for (size_t k = 0; k < 6; ++k)
        EXPECT_NEAR(hues[0][k], hues[1][k], 1.0) << k;
    EXPECT_LT(hues[0][0], 60.0f);  // red
    EXPECT_GT(hues[0][3], 180.0f); // cyan
}

// A built tag saved in both forms: the in-memory device model is left out, the rest comes back.
TEST_F(PrinterTablesTest, ABuiltTagSavesWithoutItsDeviceModel) {
    MakePrinterTag(ChartOf(test::It873Chart(), test::AnalyticPrinter(4)), cs::kCMYK,
                   PrinterCodes{});
    ASSERT_NE(Working(), nullptr);
    ASSERT_EQ(Run([&] { BuildForwardModelFromMeasurements(&Tag(), 0); }), 0) << LastError();
    ASSERT_EQ(Tag().forwardModel.typeId, kDeviceModelTypeId);
    ASSERT_EQ(Tag().signal2Pcs.inputCurves.typeId, kTableTypeId);
    for (int32_t form : {int32_t{kFormBinary}, int32_t{kFormText}}) {
        SCOPED_TRACE(form);
        ASSERT_EQ(kro311::SaveObject(*kro_, &tag_, kObjectNameKey, "built", kObjectKindKey,
                                     kKindTags, kFileFormKey, form),
                  0)
            << LastError();
        kroobject back{};
        ASSERT_EQ(kro311::LoadObject(*kro_, &back, kObjectNameKey, "built", kObjectKindKey,
                                     kKindTags, kFileFormKey, form),
                  0)
            << LastError();
        ColorTagData& b = *ColorTagDataOf(&back);
        EXPECT_EQ(b.forwardModel.typeId, 0u);
        for (auto [ours, theirs] :
             {std::pair{&Tag().measurements[0], &b.measurements[0]},
              std::pair{&Tag().signal2Pcs.inputCurves, &b.signal2Pcs.inputCurves}}) {
            ScopedObjectLock a(ours), c(theirs);
            const TableData& x = *TableDataOf(ours);
            const TableData& y = *TableDataOf(theirs);
            ASSERT_EQ(x.arraylength, y.arraylength);
            ASSERT_EQ(x.stimulusDimension, y.stimulusDimension);
            // The text form keeps six significant digits.
            const double tolerance = form == kFormText ? 1e-5 : 0.0;
            for (int32_t ch = 0; ch < x.stimulusDimension; ++ch)
                for (int32_t i = 0; i < x.arraylength; ++i) {
                    ASSERT_NEAR(x.stimulusArrays[ch][i], y.stimulusArrays[ch][i],
                                tolerance * (1 + std::fabs(x.stimulusArrays[ch][i])));
                    const float r = x.responseArrays[ch % x.responseDimension][i];
                    ASSERT_NEAR(r, y.responseArrays[ch % y.responseDimension][i],
                                tolerance * (1 + std::fabs(r)));
                }
        }
        ReleaseObject(&back, context());
    }
}

// A polynomial model has a file form and is still written.
TEST_F(PrinterTablesTest, APolynomModelIsStillSaved) {
    PrinterCodes codes;
    codes.model = kPolynomModel;
    MakePrinterTag(ChartOf(EvenGrid(3, 5), RgbPrinter()), cs::kRGB, codes);
    ASSERT_EQ(Run([&] { ChoosePrinterTableBuilder(&Tag()); }), 0) << LastError();
    ASSERT_EQ(kro311::SaveObject(*kro_, &tag_, kObjectNameKey, "poly", kObjectKindKey, kKindTags,
                                 kFileFormKey, int32_t{kFormBinary}),
              0)
        << LastError();
    kroobject back{};
    ASSERT_EQ(kro311::LoadObject(*kro_, &back, kObjectNameKey, "poly", kObjectKindKey, kKindTags,
                                 kFileFormKey, int32_t{kFormBinary}),
              0)
        << LastError();
    EXPECT_EQ(ColorTagDataOf(&back)->forwardModel.typeId, kPolynomTypeId);
    ReleaseObject(&back, context());
}

// Parameters and codes a run cannot build from: kKroErrorBadArgument, the model untouched.
struct HostileCase {
    const char* name;
    PrinterCodes codes;
    std::function<void(float*)> edit;
};

TEST_F(PrinterTablesTest, HostileParametersRaiseBadArgument) {
    PrinterCodes grid;
    grid.target = 0xc05007;
    const auto counts = [](float c0) { return [c0](float* p) { p[e::kGridLevelCounts] = c0; }; };
    const auto noModel = [](uint32_t n) {
        PrinterCodes c;
        c.model = kNoModel;
        c.gridLevels = n;
        return c;
    };
    const HostileCase cases[] = {
        {"GridLevelCounts 0", grid, counts(0)},
        {"GridLevelCounts 1", grid, counts(1)},
        {"GridLevelCounts 300", grid, counts(300)},
        {"80 levels passed", grid,
         [](float* p) {
             for (int32_t c = 0; c < 4; ++c)
                 p[e::kGridLevelCounts + c] = 21;
         }},
        {"falling GridLevels", grid, [](float* p) { p[e::kGridLevels + 2] = 0.05f; }},
        {"GridLevels above 1", grid, [](float* p) { p[e::kGridLevels + 5] = 1.5f; }},
        {"NoModel n 0", noModel(0), {}},
        {"NoModel n 1", noModel(1), {}},
        {"NoModel n 1000", noModel(1000), {}},
        {"NoModel node unreached", noModel(7), {}},
        {"SeparationMethod 2", PrinterCodes{}, [](float* p) { p[e::kSeparationMethod] = 2; }},
        {"SeparationMethod -1", PrinterCodes{}, [](float* p) { p[e::kSeparationMethod] = -1; }},
        {"SeparationMode 4", PrinterCodes{}, [](float* p) { p[e::kSeparationMode] = 4; }},
        {"SeparationMode NaN", PrinterCodes{}, [](float* p) { p[e::kSeparationMode] = NAN; }},
        {"MeasuredAdjustMode 6", PrinterCodes{}, [](float* p) { p[e::kMeasuredAdjustMode] = 6; }},
    };
    const PrinterChart chart = ChartOf(EvenGrid(4, 6), test::AnalyticPrinter(4));
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseObject(&tag_, context());
        MakePrinterTag(chart, cs::kCMYK, c.codes, c.edit);
        EXPECT_EQ(Run([&] { ChoosePrinterTableBuilder(&Tag()); }), 1);
        EXPECT_EQ(LastError(), kKroErrorBadArgument);
        EXPECT_EQ(Tag().forwardModel.typeId, 0u);
        EXPECT_EQ(Tag().reserved.typeId, 0u);
    }
}

// The host's progress callback: the outermost phase's size, and the most steps it had taken
// while work of a later step ran in a phase of its own. Its closing report counts as all steps
// taken whatever the run did, so only the inner phases' reports show the steps really taken.
struct OutermostPhase {
    LibraryContext* context = nullptr;
    int32_t steps = 0, taken = -1;
    static int32_t Report(void* data, int32_t, int32_t) {
        auto* self = static_cast<OutermostPhase*>(data);
        const ProgressPhase* inner = self->context->progressStack;
        const ProgressPhase* phase = inner;
        while (phase != nullptr && phase->outer != nullptr)
            phase = phase->outer;
        if (phase == nullptr) return 0;
        self->steps = phase->steps;
        if (phase != inner) self->taken = std::max(self->taken, phase->step);
        return 0;
    }
};

// Whole generation runs of both methods, with the model's own and a derived boundary: the run
// opens the phase its step rule counts and takes every one of its steps before the last one's
// work.
TEST_F(PrinterTablesTest, WholeRunsTakeTheStepsTheyCount) {
    const PrinterChart chart = ChartOf(test::It873Chart(), test::AnalyticPrinter(4));
    const struct {
        uint32_t method;
        float shrink;
        int32_t steps;
    } cases[] = {{kUnspecifiedMethod, 0.99995f, 7},
                 {kUnspecifiedMethod, 1.0f, 6},
                 {kAnalyticalMethod, 0.99995f, 9},
                 {kAnalyticalMethod, 1.0f, 8}};
    OutermostPhase phase;
    phase.context = context();
    ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyProgressCallback,
                                    &OutermostPhase::Report, kKroKeyCallbackData, &phase),
              0);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.method << std::dec << ' ' << c.shrink);
        ReleaseObject(&tag_, context());
        PrinterCodes codes;
        codes.method = c.method;
        codes.quality = kLowQuality;
        MakePrinterTag(chart, cs::kCMYK, codes, [&](float* p) {
            p[e::kSeparationMethod] = c.method == kAnalyticalMethod ? 1.0f : 0.0f;
            p[e::kGamutShrink] = c.shrink;
        });
        phase.steps = 0;
        phase.taken = -1;
        EXPECT_EQ(Run([&] { GenerateOutputProfileTables(&Tag()); }), 0) << LastError();
        EXPECT_EQ(phase.steps, c.steps);
        // The separation driver, the last step's work, runs in a phase of its own.
        EXPECT_EQ(phase.taken, c.steps - 1);
        EXPECT_EQ(context()->progressStack, nullptr);
        EXPECT_NE(Tag().reserved.typeId, 0u);
    }
    EXPECT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyProgressCallback,
                                    KROProgressCallback{nullptr}),
              0);
}

// A whole run's separated grid with its a*, b* axis values: the unspecified method's Lab grid
// (its axes on the shaping curves' stimulus arrays) or the analytical method's PCS2Signal1 Cube
// (its own input curves). Inks per node in grid order, C, M, Y, K.
struct SeparatedGrid {
    int32_t sides[3] = {};
    std::vector<std::array<float, 4>> inks;
    std::vector<float> a, b;
};

SeparatedGrid SeparatedGridOf(ColorTagData& d, bool analytical, LibraryContext* context) {
    SeparatedGrid grid;
    kroobject* table =
        analytical ? &d.preVariants[int32_t(PrinterTagVariant::kPcs2Signal1)] : &d.pcs2Signal.grid;
    kroobject* curves = &d.pcs2Signal.inputCurves;
    ScopedObjectLock lockTable(table);
    std::unique_ptr<ScopedObjectLock> lockCurves;
    if (!analytical) lockCurves = std::make_unique<ScopedObjectLock>(curves);
    const int32_t code = RunEntry(context, [&] {
        const SeparationTable nodes = SeparationTableOf(table, 4, context);
        std::copy(nodes.sides, nodes.sides + 3, grid.sides);
        for (int64_t n = 0; n < nodes.nodes; ++n)
            grid.inks.push_back({nodes.At(0, n), nodes.At(1, n), nodes.At(2, n), nodes.At(3, n)});
        const float *a = nullptr, *b = nullptr;
        int64_t step = 1;
        if (analytical) {
            const ArrayDescriptor& axes = CubeDataOf(table)->stages[kCubeInputCurves].arrays;
            a = static_cast<const float*>(axes.channelPointers[1]);
            b = static_cast<const float*>(axes.channelPointers[2]);
            step = axes.stride;
        } else {
            a = TableDataOf(curves)->stimulusArrays[1];
            b = TableDataOf(curves)->stimulusArrays[2];
        }
        for (int32_t j = 0; j < grid.sides[1]; ++j)
            grid.a.push_back(a[j * step]);
        for (int32_t k = 0; k < grid.sides[2]; ++k)
            grid.b.push_back(b[k * step]);
    });
    EXPECT_EQ(code, 0);
    return grid;
}

// Whole LowQuality runs of both methods with the yellow pass on (entry 380 1, solver 204 0.0,
// width 30 degrees, gain 1) against the same run with it off: on the lightest L* plane a node
// whose axis hue lies within the width of the model's own yellow (its colour at full yellow ink)
// has C, M and K times f = (hue difference) / 30 and Y times 2 - f (at most 100); every other node
// is unchanged; in both methods' grids some nodes near yellow do take more yellow (the lightest
// plane holds the nearest printable colours, which carry ink, not the paper).
TEST_F(PrinterTablesTest, YellowPassOverAWholeRunsGrid) {
    constexpr float kWidth = 30.0f;
    const PrinterChart chart = ChartOf(test::It873Chart(), test::AnalyticPrinter(4));
    const struct {
        uint32_t method;
        bool yellowRises;
    } cases[] = {{kUnspecifiedMethod, true}, {kAnalyticalMethod, true}};
    for (const auto& c : cases) {
        const uint32_t method = c.method;
        const bool analytical = method == kAnalyticalMethod;
        SCOPED_TRACE(analytical ? "analytical" : "unspecified");
        SeparatedGrid runs[2];
        for (const bool pass : {false, true}) {
            ReleaseObject(&tag_, context());
            PrinterCodes codes;
            codes.method = method;
            codes.quality = kLowQuality;
            MakePrinterTag(chart, cs::kCMYK, codes, [&](float* p) {
                p[e::kSeparationMethod] = analytical ? 1.0f : 0.0f;
                p[e::kInversionVariant] = 0.0f;
                p[380] = pass ? 1.0f : 0.0f;
                p[381] = kWidth;
                p[382] = 1.0f;
            });
            ASSERT_EQ(Run([&] { GenerateOutputProfileTables(&Tag()); }), 0) << LastError();
            runs[pass] = SeparatedGridOf(Tag(), analytical, context());
        }
        const SeparatedGrid& off = runs[0];
        const SeparatedGrid& on = runs[1];
        ASSERT_EQ(on.inks.size(), off.inks.size());
        ASSERT_FALSE(on.inks.empty());
        const std::array<float, 3> yellow = ModelLab({0, 0, 1, 0});
        const double yellowHue = std::atan2(yellow[2], yellow[1]) * 180.0 / std::numbers::pi;
        int32_t nearYellow = 0, moreYellow = 0;
        const int32_t s0 = on.sides[0], s1 = on.sides[1];
        for (int32_t k = 0; k < on.sides[2]; ++k)
            for (int32_t j = 0; j < s1; ++j)
                for (int32_t i = 0; i < s0; ++i) {
                    const size_t n = size_t(i + s0 * (j + s1 * k));
                    SCOPED_TRACE(testing::Message() << i << ' ' << j << ' ' << k);
                    double difference = std::fabs(std::atan2(on.b[size_t(k)], on.a[size_t(j)]) *
                                                      180.0 / std::numbers::pi -
                                                  yellowHue);
                    if (difference > 180.0) difference = 360.0 - difference;
                    const double f = difference / kWidth;
                    const auto& was = off.inks[n];
                    const auto& got = on.inks[n];
                    if (i != s0 - 1 || !(f < 1.0)) {
                        EXPECT_EQ(got, was);
                        continue;
                    }
                    ++nearYellow;
                    for (int32_t v : {0, 1, 3})
                        EXPECT_NEAR(got[size_t(v)], was[size_t(v)] * f, 1e-3) << v;
                    EXPECT_NEAR(got[2], std::min(was[2] * (2.0 - f), 100.0), 1e-3);
                    moreYellow += got[2] > was[2];
                }
        std::printf("%s: %d nodes near yellow on the lightest plane, %d with more yellow\n",
                    analytical ? "analytical" : "unspecified", nearYellow, moreYellow);
        EXPECT_GT(nearYellow, 0);
        EXPECT_EQ(moreYellow > 0, c.yellowRises);
    }
}

// A model code outside the five leaves the tag as it was.
TEST_F(PrinterTablesTest, AnUnknownModelBuildsNothing) {
    PrinterCodes codes;
    codes.model = 0xc07008;
    MakePrinterTag(ChartOf(EvenGrid(4, 3), test::AnalyticPrinter(4)), cs::kCMYK, codes);
    ASSERT_EQ(Run([&] { ChoosePrinterTableBuilder(&Tag()); }), 0) << LastError();
    EXPECT_EQ(Tag().forwardModel.typeId, 0u);
    EXPECT_EQ(Tag().signal2Pcs.grid.typeId, 0u);
    EXPECT_EQ(Tag().buildParameters.typeId, 0u);
}

} // namespace
} // namespace kro
