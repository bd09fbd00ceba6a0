// The Lab grid axes: every count and the usual gammas in both forms, the edge cases of the
// plain and anchored spacing, the older integer form, and the hook the library opens with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kro311/core/runtime/library_context.h"
#include "kro311/core/runtime/separation_rows.h"
#include "kro311/cubes/devicemodels/dye_model.h"
#include "kro311/gamut/mapping/grid_axes.h"
#include "kro311/gamut/mapping/grid_axes_spacing.h"
#include "kro311/gamut/mapping/mapping_primitives.h"
#include "tests/gamut/mapping/mapping_fixture.h"

namespace kro {
namespace {

struct Axes {
    std::vector<float> l, a, b;
    explicit Axes(uint32_t nl, uint32_t na, uint32_t nb) : l(nl + 1), a(na + 1), b(nb + 1) {}
};

class GridAxesTest : public test::MappingTest {
  protected:
    void SetUp() override {
        MappingTest::SetUp();
        parameters_.assign(kSeparationParameterRows, 0.0f);
    }
    LabGridAxesRequest Request(Axes* axes, float gamma, int32_t useAnchors, int32_t mode = 4) {
        LabGridAxesRequest request{};
        request.counts[0] = uint32_t(axes->l.size() - 1);
        request.counts[1] = uint32_t(axes->a.size() - 1);
        request.counts[2] = uint32_t(axes->b.size() - 1);
        request.axes[0] = axes->l.data();
        request.axes[1] = axes->a.data();
        request.axes[2] = axes->b.data();
        request.gamma = gamma;
        request.rangeMode = mode;
        request.deviceModel = model_.typeId != 0 ? &model_ : nullptr;
        request.useAnchors = useAnchors;
        request.separationParameters = parameters_.data();
        request.separationParameterCount = int32_t(parameters_.size());
        return request;
    }
    int32_t Compute(const LabGridAxesRequest& request) {
        return CodeOf([&] { ComputeLabGridAxes(&request, context()); });
    }
    void TearDown() override {
        if (model_.typeId != 0) ReleaseObject(&model_, context());
        MappingTest::TearDown();
    }
    kroobject model_{};
    std::vector<float> parameters_;
};

void ExpectAxisShape(const std::vector<float>& axis, float first, float last, const char* name,
                     uint32_t count, float gamma) {
    ASSERT_EQ(axis.front(), first) << name << ' ' << count << ' ' << gamma;
    ASSERT_EQ(axis.back(), last) << name << ' ' << count << ' ' << gamma;
    for (size_t i = 1; i < axis.size(); ++i)
        ASSERT_LT(axis[i - 1], axis[i]) << name << ' ' << count << ' ' << gamma << " node " << i;
}

TEST_F(GridAxesTest, EveryCountGivesIncreasingAxesFromEndToEnd) {
    for (float gamma : {1.0f, 1.5f, 2.2f})
        for (uint32_t count = 3; count <= kMostGridIntervals; ++count) {
            Axes axes(count, count, count);
            ASSERT_EQ(Compute(Request(&axes, gamma, 0)), 0);
            ExpectAxisShape(axes.l, 0.0f, 100.0f, "L", count, gamma);
            ExpectAxisShape(axes.a, -127.5f, 127.5f, "a", count, gamma);
            EXPECT_EQ(axes.a, axes.b);
            if (count % 2 == 0) {
                EXPECT_EQ(axes.a[count / 2], 0.0f) << count;
                for (uint32_t i = 0; i <= count; ++i)
                    ASSERT_EQ(axes.a[i], -axes.a[count - i]) << count << " node " << i;
            }
        }
}

// The plain a* spacing as first laid down: each search scans its rates one step at a time up to
// the first landing (counts from 4 land; 3 is left out, its search never does).
std::vector<double> ScannedChromaAxis(int32_t n) {
    auto grow = [](double x, double r) { return (x * (1 + 0.05 * r) + 1.4 * r) / (1 - 0.05 * r); };
    auto scan = [&](double unit, int32_t steps, double from) {
        for (int32_t j = 1;; ++j) {
            const double r = unit * j / (1000.0 * n);
            double x = from;
            for (int32_t s = 0; s < steps; ++s)
                x = grow(x, r);
            if (std::fabs(x - 127.5) <= 0.5) return r;
        }
    };
    const int32_t half = n / 2;
    double c0 = 0;
    if (n % 2 != 0) {
        const double r = scan(8.0, n, 0.0);
        c0 = 1.4 * r / (1 - 0.05 * r);
    }
    const double r = (scan(16.0, half, -c0) + scan(16.0, half, c0)) / 2;
    std::vector<double> nodes(size_t(n) + 1, 0.0);
    if (n % 2 != 0) {
        nodes[size_t(half)] = -c0;
        nodes[size_t(half) + 1] = c0;
    }
    double x = c0;
    for (int32_t k = 1; k < half; ++k) {
        x = grow(x, r);
        nodes[size_t(half - k)] = -x;
        nodes[size_t(n % 2 != 0 ? half + 1 + k : half + k)] = x;
    }
    nodes.front() = -127.5;
    nodes.back() = 127.5;
    return nodes;
}

TEST_F(GridAxesTest, TheRateSearchesFindTheFirstLandingStep) {
    for (int32_t n = 4; n <= 64; ++n)
        EXPECT_EQ(PlainChromaAxis(n, ChromaRange::Signed), ScannedChromaAxis(n)) << n;
}

// Each primary's L*, a* and b* lies on a node, unless it lies nearer than half an even interval
// to an anchor kept before it (the black, the white, an end, the neutral, another primary): then
// it lies within that of a node, and no interval of the axis is narrower than half an even one.
// Before, two primaries of nearly one lightness (or a primary's a* beside the neutral) made
// cells a few tenths wide whose steep tables 8-bit transforms missed by over 1 dE00.
TEST_F(GridAxesTest, AnchoredAxesPutThePrimariesOnNodes) {
    ASSERT_EQ(CodeOf([&] { BuildDyeModelTable(library_, &model_, 0.0f); }), 0);
    parameters_[separation_entry::kAxisRangeMode] = 2; // the model's RGB corners
    float primaries[kPrimariesTableFloats] = {};
    EvaluateDevicePrimaries(primaries, &model_, {parameters_.data(), 1200});
    const float black[4] = {1, 1, 1, 0};
    float lab[3] = {};
    EvaluateDeviceModel(&model_, black, lab);
    const double blackL = lab[0];
    const float white[4] = {0, 0, 0, 0};
    EvaluateDeviceModel(&model_, white, lab);
    const double whiteL = lab[0];
    const auto nearestOf = [](const std::vector<double>& axis, double v) {
        return *std::min_element(axis.begin(), axis.end(), [&](double x, double y) {
            return std::fabs(x - v) < std::fabs(y - v);
        });
    };
    const auto narrowest = [](const std::vector<double>& axis) {
        double least = 1e9;
        for (size_t i = 1; i < axis.size(); ++i)
            least = std::min(least, axis[i] - axis[i - 1]);
        return least;
    };
    const double companded = 2.0 * std::pow(kChromaEnd, double(0.6666666865f));
    int32_t onNodes = 0, merged = 0;
    for (float gamma : {1.0f, 1.5f, 2.2f})
        for (uint32_t count = kLeastAnchoredIntervals; count <= kMostGridIntervals; ++count) {
            // The spacing before the rounding, as ComputeLabGridAxes lays it out.
            const std::vector<double> l = AnchoredLightnessAxis(
                int32_t(count), gamma, float(blackL), float(whiteL), primaries);
            const double leastL = 0.5 * 100.0 / count;
            for (int32_t i = 0; i < kPrimaryColors; ++i) {
                const double relative = 100.0 * (primaries[3 * i] - blackL) / (whiteL - blackL);
                const double away = std::fabs(nearestOf(l, relative) - relative);
                // The half interval is leastL on the gamma scale, at most gamma times that in L*.
                ASSERT_LT(away, leastL * gamma) << count << ' ' << gamma << ' ' << i;
                ++(away < 1e-4 ? onNodes : merged);
            }
            if (gamma == 1.0f) {
                EXPECT_GE(narrowest(l), leastL - 1e-9) << count;
            }
            // The a*, b* spacing does not depend on the gamma.
            for (int32_t k = 1; k < 3 && gamma == 1.0f; ++k) {
                std::vector<double> anchors = {-kChromaEnd, 0.0, kChromaEnd};
                for (int32_t i = 0; i < kPrimaryColors; ++i)
                    anchors.push_back(primaries[3 * i + k]);
                const std::vector<double> axis =
                    AnchoredChromaAxis(int32_t(count), anchors, false, ChromaRange::Signed);
                const double least = 0.5 * companded / count;
                for (int32_t i = 0; i < kPrimaryColors; ++i) {
                    // A primary beyond the axis range sits on its end.
                    const double v =
                        std::clamp(double(primaries[3 * i + k]), -kChromaEnd, kChromaEnd);
                    const double nearest = nearestOf(axis, v);
                    const auto compand = [](double x) {
                        return std::copysign(std::pow(std::fabs(x), double(0.6666666865f)), x);
                    };
                    const double away = std::fabs(compand(nearest) - compand(v));
                    ASSERT_LT(away, least) << count << ' ' << k << ' ' << i;
                    ++(away < 1e-4 ? onNodes : merged);
                }
                std::vector<double> onScale;
                for (double x : axis)
                    onScale.push_back(std::copysign(std::pow(std::fabs(x), 0.6666666865), x));
                EXPECT_GE(narrowest(onScale), least - 1e-6) << count << ' ' << k;
            }
            Axes axes(count, count, count);
            ASSERT_EQ(Compute(Request(&axes, gamma, 1, 2)), 0);
            ExpectAxisShape(axes.l, 0.0f, 100.0f, "anchored L", count, gamma);
            ExpectAxisShape(axes.a, -127.5f, 127.5f, "anchored a", count, gamma);
            ExpectAxisShape(axes.b, -127.5f, 127.5f, "anchored b", count, gamma);
        }
    // Most primaries stay on their nodes.
    EXPECT_GT(onNodes, 3 * merged);
}

// Anchors nearer each other than half an even interval: the movable one gives way, the fixed
// ones (the ends and the neutral on a* and b*; the black and white in L*) stay on nodes.
TEST_F(GridAxesTest, AnchorsTooNearAnotherGiveWay) {
    const int32_t count = 16;
    // a*: a primary at 0.8 beside the neutral, two primaries 1 apart.
    const std::vector<double> axis = AnchoredChromaAxis(
        count, {-kChromaEnd, 0.0, kChromaEnd, 0.8, 40.0, 41.0, -60.0}, false, ChromaRange::Signed);
    // The companding there and back moves a node by a few millionths.
    const auto has = [&](double v) {
        return std::any_of(axis.begin(), axis.end(),
                           [&](double x) { return std::fabs(x - v) < 1e-4; });
    };
    EXPECT_TRUE(has(0.0));
    EXPECT_TRUE(has(-kChromaEnd));
    EXPECT_TRUE(has(kChromaEnd));
    EXPECT_FALSE(has(0.8));
    EXPECT_TRUE(has(40.0));
    EXPECT_FALSE(has(41.0));
    EXPECT_TRUE(has(-60.0));
    // L*: the black at 20 and a primary 1 above it; the white at 90 and a primary at 89.
    float primaries[kPrimariesTableFloats] = {};
    const float lightnesses[kPrimaryColors] = {21, 89, 50, 60, 30, 45};
    for (int32_t i = 0; i < kPrimaryColors; ++i)
        primaries[3 * i] = lightnesses[i];
    const std::vector<double> l = AnchoredLightnessAxis(count, 1.0, 20.0f, 90.0f, primaries);
    for (size_t i = 1; i < l.size(); ++i)
        EXPECT_GE(l[i] - l[i - 1], 0.5 * 100.0 / count - 1e-9) << i;
    const auto lHas = [&](double v) {
        return std::any_of(l.begin(), l.end(), [&](double x) { return std::fabs(x - v) < 1e-6; });
    };
    EXPECT_TRUE(lHas(0.0));   // the black
    EXPECT_TRUE(lHas(100.0)); // the white
    EXPECT_TRUE(lHas(100.0 * (50 - 20) / 70.0));
    EXPECT_FALSE(lHas(100.0 * (21 - 20) / 70.0));
    EXPECT_FALSE(lHas(100.0 * (89 - 20) / 70.0));
}

TEST_F(GridAxesTest, EdgeCases) {
    // The plain form's published nodes.
    {
        Axes axes(4, 2, 3);
        ASSERT_EQ(Compute(Request(&axes, 1.0f, 0)), 0);
        EXPECT_EQ(axes.l, (std::vector<float>{0, 25.005f, 50.005f, 75.005f, 100}));
        EXPECT_EQ(axes.a, (std::vector<float>{-127.5f, 0, 127.5f}));
        EXPECT_EQ(axes.b.size(), 4u);
        EXPECT_LT(axes.b[1], 0.0f);
        EXPECT_GT(axes.b[2], 0.0f);
        EXPECT_FLOAT_EQ(axes.b[1], -axes.b[2]);
    }
    // Anchors that coincide: the extra anchor at 0 beside the 0 anchor, custom primaries with
    // a* 0 and out of range, a mode no table names, a gamma that is no number.
    struct Case {
        const char* name;
        int32_t mode;
        float gamma;
        float extraSwitch, extra;
        float custom;
    };
    const Case cases[] = {
        {"extra anchor at 0", 8, 1.0f, 1.0f, 0.0f, 0.0f},
        {"custom primaries at 0", 8, 1.5f, 0.0f, 0.0f, 0.0f},
        {"custom primaries beyond the range", 8, 2.2f, 1.0f, 300.0f, 400.0f},
        {"mode outside 0..8", 12, 1.0f, 0.0f, 0.0f, 20.0f},
        {"gamma no number", 4, NAN, 0.0f, 0.0f, 20.0f},
        {"white below black", 8, 1.0f, 0.0f, 0.0f, 50.0f},
    };
    for (const Case& c : cases) {
        std::fill(parameters_.begin(), parameters_.end(), 0.0f);
        parameters_[separation_entry::kAxisRangeMode] = 8;
        parameters_[separation_entry::kExtraAnchorSwitch] = c.extraSwitch;
        parameters_[separation_entry::kExtraAnchor] = c.extra;
        for (int32_t k = 0; k < kPrimariesTableFloats; ++k)
            parameters_[size_t(separation_entry::kCustomPrimaries + k)] =
                k % 3 == 0 ? 50 : c.custom;
        parameters_[separation_entry::kAxisLightnessRange] =
            std::string(c.name) == "white below black" ? 90.0f : 10.0f;
        parameters_[separation_entry::kAxisLightnessRange + 1] =
            std::string(c.name) == "white below black" ? 20.0f : 95.0f;
        Axes axes(16, 16, 17);
        ASSERT_EQ(Compute(Request(&axes, c.gamma, 1, c.mode)), 0) << c.name;
        ExpectAxisShape(axes.l, 0.0f, 100.0f, c.name, 16, c.gamma);
        ExpectAxisShape(axes.a, -127.5f, 127.5f, c.name, 16, c.gamma);
        ExpectAxisShape(axes.b, -127.5f, 127.5f, c.name, 17, c.gamma);
        for (float v : axes.l)
            ASSERT_TRUE(std::isfinite(v)) << c.name;
    }
    // A count past the working room or a missing axis is refused.
    Axes big(256, 4, 4);
    EXPECT_EQ(Compute(Request(&big, 1.0f, 0)), kKroErrorBadArgument);
    Axes small(4, 4, 4);
    LabGridAxesRequest missing = Request(&small, 1.0f, 0);
    missing.axes[2] = nullptr;
    EXPECT_EQ(Compute(missing), kKroErrorBadArgument);
    // A short stored parameter entry reads 0 beyond its end: selector 0 without a model leaves
    // the primaries at 0, which the anchors drop as duplicates of the neutral axis.
    parameters_.assign(100, 0.0f);
    Axes anchored(20, 20, 20);
    ASSERT_EQ(Compute(Request(&anchored, 1.0f, 1, 4)), 0);
    ExpectAxisShape(anchored.a, -127.5f, 127.5f, "short entry", 20, 1.0f);
}

TEST_F(GridAxesTest, TheIntegerFormSpansTheByteScale) {
    for (uint32_t count = 3; count <= kMostGridIntervals8Bit; ++count)
        for (int32_t anchors : {0, 1}) {
            std::vector<int32_t> l(count + 1), a(count + 1), b(count + 1);
            const uint32_t counts[3] = {count, count, count};
            ASSERT_EQ(CodeOf([&] {
                          ComputeLabGridAxes8Bit(counts, l.data(), a.data(), b.data(), 1.0f,
                                                 nullptr, anchors, context());
                      }),
                      0);
            EXPECT_EQ(l.front(), 0);
            EXPECT_EQ(l.back(), 255);
            EXPECT_EQ(a.front(), 0);
            EXPECT_EQ(a.back(), 255);
            if (anchors == 0 || count < kLeastAnchoredIntervals)
                EXPECT_EQ(a[count / 2], 128) << count;
            else
                EXPECT_NE(std::find(a.begin(), a.end(), 128), a.end()) << count;
            for (size_t i = 1; i <= count; ++i) {
                ASSERT_LE(l[i - 1], l[i]) << count;
                ASSERT_LT(a[i - 1], a[i]) << count << " node " << i;
            }
        }
    const uint32_t tooMany[3] = {33, 4, 4};
    int32_t room[34];
    EXPECT_EQ(CodeOf([&] {
                  ComputeLabGridAxes8Bit(tooMany, room, room, room, 1.0f, nullptr, 0, context());
              }),
              kKroErrorBadArgument);
}

TEST_F(GridAxesTest, TheLibraryOpensWithTheGamutsFiller) {
    EXPECT_EQ(context()->hooks.computeLabGridAxes, &ComputeLabGridAxes);
}

} // namespace
} // namespace kro
