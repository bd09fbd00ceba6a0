// Forward models from charts whose patches lie off the grid's levels: every node fitted to all
// the patches. A printer multilinear in CIELAB is one the grid's cells hold exactly and whose
// second differences along every axis vanish, so the fit must give it back everywhere, in a
// region no patch reaches (beyond an ink limit) too; charts too thin for the fit are refused
// with their cause.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/forward_model.h"
#include "kro311/cubes/devicemodels/node_fit.h"
#include "tests/cubes/devicemodels/forward_model_fixture.h"
#include "tests/cubes/devicemodels/synthetic_printers.h"

namespace kro {
namespace {

using KeepPatch = std::function<bool(const std::vector<float>&)>;

constexpr float kFitLevels[4] = {0.0f, 0.3f, 0.6f, 1.0f};
// The patches' colours are stored to a hundredth of CIELAB, L* 0.05 up; the fit spreads the
// rounding, and spreads it further where it extrapolates.
constexpr double kStoredLightnessOffset = 0.05;
constexpr double kFitRecovered = 0.05;
constexpr double kFitExtrapolated = 0.1; // where no patch is: up to 150 % of ink beyond the last

// Node i of the 5^4 grid of the printers' CMYK (levels 0, 25, .. 100 %), cyan changing fastest.
std::array<float, 4> NodeOfFiveLevelGrid(int32_t i) {
    return {0.25f * float(i % 5), 0.25f * float(i / 5 % 5), 0.25f * float(i / 25 % 5),
            0.25f * float(i / 125)};
}

class NodeFitTest : public test::ForwardModelTest {
  protected:
    // The paper, then random patches (fractions) that `keep` takes.
    static std::vector<std::vector<float>> Chart(size_t count, const KeepPatch& keep = {}) {
        std::mt19937 random(115);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<std::vector<float>> patches = {{0, 0, 0, 0}};
        while (patches.size() < count) {
            std::vector<float> v = {unit(random), unit(random), unit(random), unit(random)};
            if (!keep || keep(v)) patches.push_back(v);
        }
        return patches;
    }
    // A fresh model from a fresh Table of the patches.
    int32_t Build(const std::vector<std::vector<float>>& patches, const test::DeviceColor& device,
                  int32_t axisMode = kKeepAxes) {
        for (kroobject* handle : {&table_, &model_})
            if (handle->typeId != 0) kro_->DestroyObject(handle);
        MakeMeasurements(&table_, patches, device);
        const uint32_t counts[4] = {4, 4, 4, 4};
        float levels[16];
        for (int32_t a = 0; a < 4; ++a)
            for (int32_t l = 0; l < 4; ++l)
                levels[4 * a + l] = kFitLevels[l];
        const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
        return CodeOf([&] {
            BuildForwardCubeOnExplicitGrid(
                kDeviceModelNeugebauer, library_, &model_, &table_, 4, counts, levels,
                ForwardCubeSettings{minima, maxima, kSkipCubes, kSkipCubes, axisMode, 0.5f, {}});
        });
    }
    std::array<double, 3> Lab(const std::array<float, 4>& device) {
        float lab[3];
        EvaluateDeviceModel(&model_, device.data(), lab);
        return {lab[0], lab[1], lab[2]};
    }
    void TearDown() override {
        for (kroobject* handle : {&table_, &model_})
            if (handle->typeId != 0) kro_->DestroyObject(handle);
        test::ForwardModelTest::TearDown();
    }
    kroobject table_{}, model_{};
};

// Patches within a 250 % ink limit (and the paper): the multilinear printer comes back at every
// point of a 5^4 grid, the 400 % corner, 150 % beyond the limit, among them.
TEST_F(NodeFitTest, MultilinearPrinterComesBackBeyondTheInkLimit) {
    const KeepPatch underLimit = [](const std::vector<float>& v) {
        return v[0] + v[1] + v[2] + v[3] <= 2.5f;
    };
    const test::DeviceColor printer = test::MultilinearPrinter(4, false);
    for (int32_t axisMode : {kKeepAxes, kCurveAxes}) {
        ASSERT_EQ(Build(Chart(400, underLimit), printer, axisMode), 0)
            << LastError() << " " << RefusalName(LastCause());
        double within = 0.0, beyond = 0.0;
        for (int32_t i = 0; i < 625; ++i) {
            const std::array<float, 4> device = NodeOfFiveLevelGrid(i);
            const double d[4] = {device[0], device[1], device[2], device[3]};
            double truth[3];
            printer(d, truth);
            truth[0] += kStoredLightnessOffset;
            const std::array<double, 3> lab = Lab(device);
            double e = 0.0;
            for (size_t c = 0; c < 3; ++c)
                e = std::max(e, std::fabs(lab[c] - truth[c]));
            double& worst = d[0] + d[1] + d[2] + d[3] > 2.5 ? beyond : within;
            worst = std::max(worst, e);
        }
        EXPECT_LT(within, kFitRecovered) << axisMode;
        EXPECT_LT(beyond, kFitExtrapolated) << axisMode;
    }
}

// A smooth printer charted within 300 %: beyond the limit, where no patch is, the nodes follow
// the smoothness (each axis's colours go on along their last steps), so the colours there stay
// near the printer's but are not held to the chart's accuracy (CIELAB distances on a 5^4 grid:
// within 0.37 mean, 2.10 max; the 35 points beyond 0.81 mean, 2.70 max).
TEST_F(NodeFitTest, SmoothPrinterBeyondTheInkLimitStaysNear) {
    const KeepPatch underLimit = [](const std::vector<float>& v) {
        return v[0] + v[1] + v[2] + v[3] <= 3.0f;
    };
    const test::DeviceColor printer = test::AnalyticPrinter(4);
    ASSERT_EQ(Build(Chart(800, underLimit), printer, kCurveAxes), 0)
        << LastError() << " " << RefusalName(LastCause());
    std::array<double, 2> mean{}, worst{};
    std::array<int32_t, 2> count{};
    for (int32_t i = 0; i < 625; ++i) {
        const std::array<float, 4> device = NodeOfFiveLevelGrid(i);
        const double d[4] = {device[0], device[1], device[2], device[3]};
        double truth[3];
        printer(d, truth);
        const std::array<double, 3> lab = Lab(device);
        const double e = std::hypot(lab[0] - truth[0], lab[1] - truth[1], lab[2] - truth[2]);
        const size_t side = d[0] + d[1] + d[2] + d[3] > 3.0 ? 1 : 0;
        mean[side] += e;
        worst[side] = std::max(worst[side], e);
        ++count[side];
    }
    std::printf("within 300 %%: mean %.2f max %.2f; beyond (%d points): mean %.2f max %.2f\n",
                mean[0] / count[0], worst[0], count[1], mean[1] / count[1], worst[1]);
    EXPECT_LT(mean[0] / count[0], 0.6);
    EXPECT_LT(mean[1] / count[1], 1.5);
    EXPECT_LT(worst[1], 4.0);
}

// The linear chart model with an ink maximum inserted as a level of its own takes its nodes from
// the fitted Neugebauer-kind model: a scattered chart of a smooth printer gives the model it
// gives without the limit, not one filled from the chart's 16 corners.
TEST_F(NodeFitTest, InkLimitLevelsKeepTheFittedColours) {
    const test::DeviceColor printer = test::AnalyticPrinter(4);
    std::vector<std::vector<float>> patches = Chart(500);
    for (int32_t corner = 0; corner < 16; ++corner)
        patches.push_back({float(corner & 1), float(corner >> 1 & 1), float(corner >> 2 & 1),
                           float(corner >> 3 & 1)});
    const float minima[4] = {0, 0, 0, 0};
    const float limited[4] = {0.9f, 1, 1, 1}, full[4] = {1, 1, 1, 1};
    std::array<double, 2> meanError{};
    double apart = 0.0;
    std::vector<std::array<double, 3>> first;
    for (size_t run = 0; run < 2; ++run) {
        for (kroobject* handle : {&table_, &model_})
            if (handle->typeId != 0) kro_->DestroyObject(handle);
        MakeMeasurements(&table_, patches, printer);
        const ForwardCubeSettings settings{
            minima, run == 0 ? full : limited, kSkipCubes, kSkipCubes, kCurveAxes, 0.5f, {}};
        ASSERT_EQ(CodeOf([&] {
                      BuildForwardCubeIt873(library_, &model_, {}, &table_, kDeviceModelLinear,
                                            settings);
                  }),
                  0)
            << LastError() << " " << RefusalName(LastCause());
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (size_t i = 0; i < 300; ++i) {
            const std::array<float, 4> device = {0.9f * unit(random), unit(random), unit(random),
                                                 unit(random)};
            const double d[4] = {device[0], device[1], device[2], device[3]};
            double truth[3];
            printer(d, truth);
            const std::array<double, 3> lab = Lab(device);
            meanError[run] +=
                std::hypot(lab[0] - truth[0], lab[1] - truth[1], lab[2] - truth[2]) / 300.0;
            if (run == 0)
                first.push_back(lab);
            else
                apart = std::max(apart, std::hypot(lab[0] - first[i][0], lab[1] - first[i][1],
                                                   lab[2] - first[i][2]));
        }
    }
    std::printf("ink limit levels: mean error %.2f (no limit %.2f), apart at most %.2f\n",
                meanError[1], meanError[0], apart);
    // The new grid is sampled from the Neugebauer-kind model on straight axes: 0.41 against 0.28
    // mean, 1.15 apart at most (filled from the placed corners instead: 4.82 mean, 8.92 apart).
    EXPECT_LT(meanError[1], meanError[0] + 0.25);
    EXPECT_LT(apart, 1.5);
}

// A chart the fit cannot carry: too few patches, no patch in a span of cyan (black) between two
// levels, the refusal naming the channel; no patch holding cyan and magenta together (the CM
// mode of the ink cube is free).
TEST_F(NodeFitTest, ThinChartsAreRefusedWithTheirCause) {
    struct Case {
        const char* what;
        size_t patches;
        KeepPatch keep;
        Refusal cause;
    };
    const Case cases[] = {
        {"63 patches", size_t(kNodeFitFewestPatches) - 1, {}, Refusal::kNodeFitTooFewPatches},
        {"no cyan between 30 and 60 %", 300,
         [](const std::vector<float>& v) { return v[0] < 0.28f || v[0] > 0.62f; },
         Refusal::kNodeFitAxisGap1},
        {"no black between 30 and 60 %", 300,
         [](const std::vector<float>& v) { return v[3] < 0.28f || v[3] > 0.62f; },
         Refusal::kNodeFitAxisGap4},
        {"never cyan with magenta", 300,
         [](const std::vector<float>& v) { return v[0] < 0.02f || v[1] < 0.02f; },
         Refusal::kNodeFitFreeMode},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<float>> patches = Chart(c.patches, c.keep);
        if (c.cause == Refusal::kNodeFitFreeMode)
            for (std::vector<float>& p : patches)
                (p[0] < 0.02f ? p[0] : p[1]) = 0.0f; // exactly none of the other
        EXPECT_EQ(Build(patches, test::MultilinearPrinter(4, true)), kKroErrorTooFewPatches)
            << c.what;
        EXPECT_EQ(LastCause(), c.cause) << c.what << ": " << RefusalName(LastCause());
        EXPECT_EQ(model_.typeId, 0u) << c.what; // the failed build leaves no model
    }
}

} // namespace
} // namespace kro
