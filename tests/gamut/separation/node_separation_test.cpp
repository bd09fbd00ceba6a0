// The node builders on linear-kind models of the smooth printers (and an additive device for
// RGB): targets the device prints, from random device values within the ink limit, come back
// through the model within dE 1 with every sum within the limit; the ends of the neutral axis,
// the done marker, the yellow pass and a cancel as tables of cases; and the black generation's
// arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kro311/core/runtime/library_context.h"
#include "kro311/gamut/separation/black_generation.h"
#include "kro311/gamut/separation/black_point_search.h"
#include "kro311/gamut/separation/lean_black_point.h"
#include "kro311/gamut/separation/node_separation.h"
#include "tests/gamut/separation/separation_fixture.h"

namespace kro {
namespace {

enum class Builder { Cmyk, Cmy, CmyNoBlack, Rgb };

class NodeSeparationTest : public test::SeparationTest {
  protected:
    // A tag over a linear model of the builder's device, its black point found and written into
    // the parameters; `targets` nodes in a 1 x 1 x count grid table.
    void Prepare(Builder builder, float limit, int32_t count) {
        builder_ = builder;
        channels_ = builder == Builder::Cmyk ? 4 : 3;
        test::Handle model(kro_.get());
        ASSERT_EQ(BuildModel(&model, kDeviceModelLinear, channels_, channels_ == 4 ? 5 : 7,
                             builder == Builder::Rgb ? test::AdditiveDevice()
                                                     : test::AnalyticPrinter(channels_)),
                  0)
            << LastError();
        model_ = &model.object;
        MakePrinterTag(&tag_, &model);
        model_ = &TagData(&tag_.object).forwardModel;
        const float lowest[4] = {}, highest[4] = {1, 1, 1, 1};
        float black[4] = {}, blackL = 0, whiteL = 0;
        ASSERT_EQ(CodeOf([&] {
                      if (builder == Builder::Cmyk)
                          FindSeparationBlackPointCmyk(library_, model_, lowest, highest, limit,
                                                       black, &blackL, &whiteL, 1);
                      else if (builder == Builder::Rgb)
                          FindSeparationBlackPointRgb(library_, model_, 0.0f, black, &blackL,
                                                      &whiteL);
                      else
                          FindSeparationBlackPoint(library_, model_, lowest, highest, limit, black,
                                                   &blackL, &whiteL);
                  }),
                  0)
            << LastError();
        parameters_ = test::DefaultParameters(limit, blackL, whiteL, black);
        test::LabAxes axes{std::vector<float>(size_t(count), 50.0f), {0.0f}, {0.0f}};
        AddGrid(&tag_.object, axes);
    }
    SeparationParameterView View() const {
        return {parameters_.data(), int32_t(parameters_.size()), 1};
    }
    kroobject* Grid() { return &TagData(&tag_.object).pcs2Signal.grid; }
    int32_t Run(kroobject* table) {
        return CodeOf([&] {
            ColorTagData* tag = &TagData(&tag_.object);
            switch (builder_) {
            case Builder::Cmyk:
                SeparateTableByNodesCmyk(tag, model_, table, View(), kBlackSettingsGrid);
                break;
            case Builder::Cmy:
                SeparateTableByNodesCmy(tag, model_, table, View());
                break;
            case Builder::CmyNoBlack:
                SeparateTableByNodesCmyNoBlack(tag, model_, table, View());
                break;
            case Builder::Rgb:
                SeparateTableByNodesRgb(tag, model_, table, View());
                break;
            }
        });
    }

    Builder builder_ = Builder::Cmy;
    int32_t channels_ = 3;
    test::Handle tag_{nullptr};
    kroobject* model_ = nullptr;
    std::vector<float> parameters_;
};

struct ReproduceCase {
    const char* name;
    Builder builder;
    float limit;
};

class NodeReproduceTest : public NodeSeparationTest,
                          public ::testing::WithParamInterface<ReproduceCase> {};

// Targets the device prints within the limit come back within dE 1 (99 % of them), sums within
// the limit.
TEST_P(NodeReproduceTest, PrintableTargetsComeBack) {
    const ReproduceCase& c = GetParam();
    constexpr int32_t kTargets = 300;
    Prepare(c.builder, c.limit, kTargets);
    const SeparationTable nodes = Nodes(Grid(), 4);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<std::array<float, 3>> targets;
    for (int32_t n = 0; n < kTargets; ++n) {
        float device[4];
        float sum = 0.0f;
        do {
            sum = 0.0f;
            for (int32_t k = 0; k < channels_; ++k)
                sum += device[k] = unit(random);
        } while (c.builder != Builder::Rgb && sum > c.limit);
        float lab[3];
        EvaluateDeviceModel(model_, device, lab);
        targets.push_back({lab[0], lab[1], lab[2]});
        for (int32_t k = 0; k < 3; ++k)
            nodes.At(k, n) = lab[k];
    }
    ASSERT_EQ(Run(Grid()), 0) << LastError();
    const float lb = parameters_[310], lw = parameters_[311];
    int32_t checked = 0, close = 0;
    double worst = 0.0;
    for (int32_t n = 0; n < kTargets; ++n) {
        const auto& t = targets[size_t(n)];
        float device[4] = {}, sum = 0.0f;
        for (int32_t k = 0; k < channels_; ++k)
            sum += device[k] = nodes.At(k, n) / 100.0f;
        if (c.builder != Builder::Rgb) {
            EXPECT_LE(sum, c.limit + 0.005f) << n;
        }
        EXPECT_EQ(nodes.At(4, n), -9.0f);
        if (c.builder == Builder::CmyNoBlack) {
            EXPECT_EQ(nodes.At(3, n), 0.0f);
        }
        if (t[0] <= lb + 0.01f || t[0] >= lw - 0.01f) continue;
        float lab[3];
        EvaluateDeviceModel(model_, device, lab);
        const double d = test::ColourDistance(lab, t.data());
        worst = std::max(worst, d);
        ++checked;
        close += d <= 1.0;
    }
    std::printf("%s: %d of %d within dE 1, max dE %.3f\n", c.name, close, checked, worst);
    EXPECT_GT(checked, 0);
    EXPECT_GE(close, 0.99 * checked);
}

INSTANTIATE_TEST_SUITE_P(Builders, NodeReproduceTest,
                         ::testing::Values(ReproduceCase{"cmyk", Builder::Cmyk, 3.0f},
                                           ReproduceCase{"cmy", Builder::Cmy, 2.4f},
                                           ReproduceCase{"cmy_no_black", Builder::CmyNoBlack, 2.4f},
                                           ReproduceCase{"rgb", Builder::Rgb, 3.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

struct EndCase {
    const char* name;
    Builder builder;
    float lightness; // relative to the black point (< 50) or white (> 50) or absolute (>= 125)
    std::array<float, 4> expected; // percent; -7 where value 3 keeps its entry value
};

// The ends of the neutral axis and the done marker: exactly Lb + 0.01 gets the black point,
// exactly Lw - 0.01 the white values (RGB 100), a first value of 125 or more loses 255 and
// nothing else changes, CMYK without black writes 0 in value 3 at both ends.
TEST_F(NodeSeparationTest, EndsOfTheNeutralAxisAndTheDoneMarker) {
    const EndCase cases[] = {
        {"cmyk black", Builder::Cmyk, -1, {1, 1, 1, 1}},
        {"cmyk white", Builder::Cmyk, 101, {0, 0, 0, 0}},
        {"cmy black", Builder::Cmy, -1, {1, 1, 1, -7}},
        {"no black white", Builder::CmyNoBlack, 101, {0, 0, 0, 0}},
        {"no black black", Builder::CmyNoBlack, -1, {1, 1, 1, 0}},
        {"rgb white", Builder::Rgb, 101, {100, 100, 100, -7}},
        {"done", Builder::Cmyk, 255.0f + 40.0f, {40, 0, 0, -7}},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(c.builder, 3.0f, 1);
        const float lb = parameters_[310], lw = parameters_[311];
        const float lightness = c.lightness < 0     ? lb + 0.01f
                                : c.lightness < 125 ? lw - 0.01f
                                                    : c.lightness;
        const SeparationTable nodes = Nodes(Grid(), 4);
        nodes.At(0, 0) = lightness;
        ASSERT_EQ(Run(Grid()), 0) << LastError();
        for (int32_t v = 0; v < 4; ++v) {
            float expected = c.expected[size_t(v)];
            // A 1 stands for the black point's own value.
            if (c.lightness < 0 && expected == 1.0f)
                expected = 100.0f * parameters_[size_t(320 + v)];
            if (v > 0 && c.lightness >= 125) expected = v == 3 ? -7.0f : 0.0f;
            EXPECT_FLOAT_EQ(nodes.At(v, 0), expected) << v;
        }
    }
}

// With LeanBlack (346) at 1 the CMYK builder's black node holds the leaned black point: the
// range's, black and cyan as found, magenta and yellow below them; the three-channel builder
// keeps its black point as found.
TEST_F(NodeSeparationTest, TheRowLeansTheCmykBlackNode) {
    for (const Builder builder : {Builder::Cmyk, Builder::Cmy}) {
        SCOPED_TRACE(builder == Builder::Cmyk ? "cmyk" : "cmy");
        Prepare(builder, 3.0f, 1);
        parameters_[size_t(separation_entry::kLeanBlack)] = 1.0f;
        const SeparationTable nodes = Nodes(Grid(), 4);
        nodes.At(0, 0) = parameters_[310] + 0.01f;
        ASSERT_EQ(Run(Grid()), 0) << LastError();
        SeparationRange leaned{};
        if (builder == Builder::Cmyk) {
            ASSERT_EQ(CodeOf([&] { leaned = CmykSeparationRangeOf(View(), model_, context()); }), 0)
                << LastError();
        }
        const float* found = &parameters_[320];
        for (int32_t v = 0; v < channels_; ++v) {
            const float expected =
                100.0f * (builder == Builder::Cmyk ? leaned.blackPoint[v] : found[v]);
            EXPECT_FLOAT_EQ(nodes.At(v, 0), expected) << v;
        }
        if (builder != Builder::Cmyk) continue;
        EXPECT_EQ(leaned.blackPoint[0], found[0]);
        EXPECT_EQ(leaned.blackPoint[3], found[3]);
        EXPECT_LT(leaned.blackPoint[1] + leaned.blackPoint[2], found[1] + found[2] - 0.005f);
    }
}

// A cancel at the first step answers 21 and leaves no progress phase.
TEST_F(NodeSeparationTest, CancelAnswers21) {
    Prepare(Builder::Cmy, 2.4f, 4);
    context()->cancelCallback = [](void*) { return int32_t{1}; };
    EXPECT_EQ(Run(Grid()), kKroErrorCancelled);
    context()->cancelCallback = nullptr;
    EXPECT_EQ(context()->progressStack, nullptr);
}

TEST(BlackGenerationTest, TargetRampFadeAndSelectors) {
    BlackSettings ramp{0.2f, 0.6f, 0.1f, 50.0f, 20.0f, false, false, 120};
    const float neutralLow[3] = {10.0f, 0.0f, 0.0f}, neutralMid[3] = {30.0f, 0.0f, 0.0f},
                neutralHigh[3] = {70.0f, 0.0f, 0.0f}, atChroma[3] = {30.0f, 12.0f, 16.0f},
                halfChroma[3] = {30.0f, 6.0f, 8.0f};
    // Lk = 10 + 80 x 0.5 = 50: the ramp from P0 at Lb to P1 at Lk, then P1.
    EXPECT_FLOAT_EQ(BlackTarget(ramp, 10.0f, 90.0f, neutralLow), 0.2f);
    EXPECT_FLOAT_EQ(BlackTarget(ramp, 10.0f, 90.0f, neutralMid), 0.4f);
    EXPECT_FLOAT_EQ(BlackTarget(ramp, 10.0f, 90.0f, neutralHigh), 0.6f);
    // Chroma exactly P4 gives P2; half of it half way.
    EXPECT_FLOAT_EQ(BlackTarget(ramp, 10.0f, 90.0f, atChroma), 0.1f);
    EXPECT_FLOAT_EQ(BlackTarget(ramp, 10.0f, 90.0f, halfChroma), 0.25f);
    // Ends within 0.01 take their mean at every lightness.
    BlackSettings flat{0.505f, 0.5f, 0.0f, 100.0f, 20.0f, false, false, 120};
    EXPECT_FLOAT_EQ(BlackTarget(flat, 10.0f, 90.0f, neutralLow), 0.5025f);
    EXPECT_FLOAT_EQ(BlackTarget(flat, 10.0f, 90.0f, neutralHigh), 0.5025f);
    // The fade: untouched to 40 %, half at 50 %, none from 60 %.
    EXPECT_FLOAT_EQ(LightBlackFade(0.0f, 100.0f, 40.0f), 1.0f);
    EXPECT_FLOAT_EQ(LightBlackFade(0.0f, 100.0f, 50.0f), 0.5f);
    EXPECT_EQ(LightBlackFade(0.0f, 100.0f, 60.0f), 0.0f);
    EXPECT_FLOAT_EQ(LightBlackFade(0.0f, 100.0f, 61.0f), 0.0f);
    // Selector 2 reads block 1; the curve flag is a code (0.9 is 0).
    std::vector<float> rows(1200, 0.0f);
    rows[980] = 10.0f;
    rows[975] = 0.9f;
    rows[1175] = 1.0f;
    const SeparationParameterView view{rows.data(), 1200, 1};
    const BlackSettings two = BlackSettingsOf(view, kBlackSettingsAlias1, nullptr);
    EXPECT_FLOAT_EQ(two.start, 0.1f);
    EXPECT_FALSE(two.curve);
    EXPECT_EQ(two.curveIndex, 976);
    EXPECT_TRUE(BlackSettingsOf(view, kBlackSettingsPcs2Signal2, nullptr).curve);
    EXPECT_EQ(BlackSettingsOf(view, kBlackSettingsGrid, nullptr).curveIndex, 120);
}

} // namespace
} // namespace kro

namespace kro {
namespace {

// The yellow pass on the last L* plane of a 3^3 grid, its a*, b* read from the tag's axis Table
// (Table4d; the shaping-curve layout gives the very nodes of the one-array layout) or the Cube's
// own axes: the device's yellow is a custom primary at hue 1 degree,
// the width 30 and the gain 1. A node at 359 degrees is 2 degrees away (the difference folded),
// one at 30 degrees 29, one at the yellow's hue 0 (C, M, K vanish, Y is capped at 100); the
// nodes across the hue circle and the other planes are unchanged. Entry 204 at 0.3 or entry 380 at
// 0 runs no pass.
TEST_F(NodeSeparationTest, YellowPass) {
    constexpr float kSide = 40.0f;
    const float tilt = kSide * std::tan(float(M_PI) / 180.0f);
    const test::LabAxes axes{
        {50, 60, 70}, {kSide, -kSide, kSide}, {-tilt, tilt, kSide * std::tan(float(M_PI) / 6.0f)}};
    using L = test::AxisLayout;
    struct PassCase {
        const char* name;
        bool cube;
        L layout; // of a Table4d's axis Table
        float selector;
        float on;
        bool runs;
    };
    const PassCase cases[] = {
        {"table4d one array", false, L::kOneArray, 0.0f, 1.0f, true},
        {"table4d shaping curves", false, L::kShapingCurves, 0.0f, 1.0f, true},
        {"cube", true, L::kOneArray, 0.0f, 1.0f, true},
        {"selector 0.3", false, L::kShapingCurves, 0.3f, 1.0f, false},
        {"off", true, L::kOneArray, 0.0f, 0.0f, false}};
    std::vector<float> oneArrayNodes;
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(Builder::Cmyk, 3.0f, 1);
        kroobject* table = Grid();
        if (c.cube) {
            AddVariant(&tag_.object, PrinterTagVariant::kPcs2Signal1, axes);
            table = &TagData(&tag_.object).preVariants[0];
        } else {
            ReleaseObject(Grid(), context());
            ReleaseObject(&TagData(&tag_.object).pcs2Signal.inputCurves, context());
            AddGrid(&tag_.object, axes, c.layout);
        }
        parameters_[204] = c.selector;
        parameters_[271] = 8.0f;
        parameters_[365] = 90.0f;
        parameters_[366] = 50.0f * std::cos(float(M_PI) / 180.0f);
        parameters_[367] = 50.0f * std::sin(float(M_PI) / 180.0f);
        parameters_[380] = c.on;
        parameters_[381] = 30.0f;
        parameters_[382] = 1.0f;
        const SeparationTable nodes = Nodes(table, 4);
        for (int64_t n = 0; n < nodes.nodes; ++n) {
            nodes.At(0, n) = nodes.At(1, n) = nodes.At(3, n) = 50.0f;
            nodes.At(2, n) = 60.0f;
        }
        ASSERT_EQ(
            CodeOf([&] { RunYellowPass(&TagData(&tag_.object), model_, nodes, View(), true); }), 0)
            << LastError();
        for (int32_t k = 0; k < 3; ++k)
            for (int32_t j = 0; j < 3; ++j)
                for (int32_t i = 0; i < 3; ++i) {
                    const int64_t n = nodes.Node(i, j, k);
                    float f = 1.0f;
                    if (c.runs && i == 2 && j != 1)
                        f = k == 0 ? 2.0f / 30.0f : k == 1 ? 0.0f : 29.0f / 30.0f;
                    SCOPED_TRACE(n);
                    EXPECT_NEAR(nodes.At(0, n), 50.0f * f, 2e-3f);
                    EXPECT_NEAR(nodes.At(1, n), 50.0f * f, 2e-3f);
                    EXPECT_NEAR(nodes.At(3, n), 50.0f * f, 2e-3f);
                    EXPECT_NEAR(nodes.At(2, n), std::min(60.0f * (2.0f - f), 100.0f), 2e-3f);
                }
        if (c.cube || !c.runs) continue;
        std::vector<float> values;
        for (int64_t n = 0; n < nodes.nodes; ++n)
            for (int32_t v = 0; v < 4; ++v)
                values.push_back(nodes.At(v, n));
        if (c.layout == L::kOneArray)
            oneArrayNodes = values;
        else
            EXPECT_EQ(values, oneArrayNodes);
    }
}

// Which axis Tables the pass reads for a 3 x 3 x 4 Table4d grid: the shaping-curve layout needs
// three stimulus arrays each as long as its side (here 4, for b*), the one-array layout at least
// 3 + 3 + 4 values; a Table of neither layout, or none, answers 13 before a value is read.
TEST_F(NodeSeparationTest, YellowPassReadsOnlyAxisTablesLongEnough) {
    struct AxisTableCase {
        const char* name;
        int32_t stimuli, responses, length; // stimuli < 0: no axis Table
        int32_t code;
    };
    const AxisTableCase cases[] = {
        {"shaping curves as long as the longest side", 3, 3, 4, 0},
        {"shaping curves shorter than the b* side", 3, 3, 3, kKroErrorBadArgument},
        {"two stimulus arrays", 2, 1, 9, kKroErrorBadArgument},
        {"one array of exactly the three sides", 0, 1, 10, 0},
        {"one array a value short", 0, 1, 9, kKroErrorBadArgument},
        {"no response array", 0, 0, 10, kKroErrorBadArgument},
        {"no axis Table", -1, 0, 0, kKroErrorBadArgument},
    };
    const test::LabAxes axes{{50, 60, 70}, {-20, 0, 20}, {-20, 0, 20, 40}};
    for (const AxisTableCase& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(Builder::Cmyk, 3.0f, 1);
        ReleaseObject(Grid(), context());
        ReleaseObject(&TagData(&tag_.object).pcs2Signal.inputCurves, context());
        AddGrid(&tag_.object, axes);
        ReleaseObject(&TagData(&tag_.object).pcs2Signal.inputCurves, context());
        if (c.stimuli >= 0) {
            kroobject curves{};
            ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, &curves, kTableStimulusDimensionKey,
                                     c.stimuli, kTableResponseDimensionKey, c.responses,
                                     kTableArraylengthKey, c.length),
                      0)
                << LastError();
            Adopt(&curves, &TagData(&tag_.object).pcs2Signal.inputCurves);
        }
        parameters_[204] = 0.0f;
        parameters_[380] = 1.0f;
        parameters_[381] = 30.0f;
        parameters_[382] = 1.0f;
        const SeparationTable nodes = Nodes(Grid(), 4);
        EXPECT_EQ(
            CodeOf([&] { RunYellowPass(&TagData(&tag_.object), model_, nodes, View(), true); }),
            c.code);
    }
}

// A curve whose black drops from 100 to 0 half way makes the colour inks of the neutral rise
// there: those entries climb by 0.5 until the inks fall again, never above 100.
TEST_F(NodeSeparationTest, BlackCurveClimbsWhereTheColourInksRise) {
    Prepare(Builder::Cmyk, 3.0f, 1);
    for (int32_t s = 0; s < kBlackCurvePoints; ++s)
        parameters_[size_t(121 + s)] = s < 10 ? 100.0f : 0.0f;
    BlackCurve curve{};
    ASSERT_EQ(
        CodeOf([&] { BuildBlackCurve(&TagData(&tag_.object), model_, View(), 120, curve.data()); }),
        0)
        << LastError();
    int32_t raised = 0;
    for (int32_t n = 0; n < kBlackCurveEntries; ++n) {
        const float p0 = parameters_[size_t(121 + n / 5)];
        const float p1 = n / 5 + 1 < kBlackCurvePoints ? parameters_[size_t(122 + n / 5)] : p0;
        const float expanded = p0 + (p1 - p0) * float(n % 5) / 5.0f;
        EXPECT_LE(curve[size_t(n)], 100.0f) << n;
        EXPECT_GE(curve[size_t(n)], expanded) << n;
        const float steps = (curve[size_t(n)] - expanded) / 0.5f;
        if (curve[size_t(n)] < 100.0f) {
            EXPECT_NEAR(steps, std::round(steps), 1e-3f) << n;
        }
        raised += curve[size_t(n)] > expanded;
    }
    EXPECT_GT(raised, 0);
}

} // namespace
} // namespace kro
