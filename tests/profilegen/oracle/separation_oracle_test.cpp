// Separation through a printer tag imported from Ghostscript's default CMYK profile: the ink
// limits, the lightness that black generation keeps, the grey balance of neutrals, the modifier
// after a cancel, and the two array paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "kro311/core/runtime/library_context.h"
#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/profilegen/printer/printer_tag_attributes.h"
#include "tests/profilegen/oracle/separation_support.h"

namespace kro {
namespace {

using test::PrinterTagTest;

// Black generation set through the printer slots: the code, its parameter (the GCR amount, the
// Skeleton start) and the limits.
struct BlackCase {
    const char* name;
    uint32_t modifier;
    uint32_t parameter;
    uint32_t maxBlack;
    uint32_t maxTotal;
};

class SeparationLimitsTest : public PrinterTagTest,
                             public ::testing::WithParamInterface<BlackCase> {};

std::vector<std::array<float, 3>> LabTargets() {
    std::vector<std::array<float, 3>> targets;
    const float chroma[][2] = {{0, 0}, {4, -3}, {20, -30}, {-40, 20}, {45, 40}, {-10, -35}};
    for (float l : {22.0f, 35.0f, 50.0f, 65.0f, 80.0f, 92.0f})
        for (const auto& ab : chroma)
            targets.push_back({l, ab[0], ab[1]});
    return targets;
}

TEST_P(SeparationLimitsTest, InksWithinLimitsAndLightnessKept) {
    const BlackCase& c = GetParam();
    if (!ImportProfile()) GTEST_SKIP() << "default_cmyk.icc is not installed";
    const float maxBlack = c.maxBlack != 0 ? float(c.maxBlack) : 100.0f;
    const float maxTotal = c.maxTotal != 0 ? float(c.maxTotal) : 400.0f;
    Tag().inkCount = 4;
    InstallPrinterTagSlots(&tag_);
    ASSERT_EQ(kro311::SetAttributes(*kro_, &tag_, printer_key::kBlackSettings, c.modifier,
                                    c.parameter, c.maxBlack, c.maxTotal, 0),
              0)
        << LastError();
    int checked = 0;
    double worst = 0;
    for (const auto& target : LabTargets()) {
        SetModifier(0, 0, 0);
        const std::vector<float> plain = ToDevice(target.data());
        const float plainL = ToLab(plain)[0];
        SetModifier(c.modifier, c.maxBlack, c.maxTotal);
        const std::vector<float> inks = ToDevice(target.data());
        const float total = inks[0] + inks[1] + inks[2] + inks[3];
        EXPECT_LE(total, maxTotal + 0.01f) << c.name << " L " << target[0];
        EXPECT_LE(inks[3], maxBlack + 0.01f) << c.name << " L " << target[0];
        // The cap on black: the black limit shrinking towards paper, and the room the chromatic
        // inks leave.
        const float darkness = std::max(0.0f, 1.0f - plainL / 100.0f);
        const bool capped =
            inks[3] >= 0.95f * maxBlack * std::sqrt(darkness) - 0.5f || total >= maxTotal - 0.5f;
        // Black is only ever raised from the colour's own: a saturated colour whose chromatic
        // inks the black generation strengthens stays a little darker when it has no black to
        // give back.
        // A Skeleton black starts from its own curve, which may give more black than the
        // lightness needs: only "never lighter" holds there.
        const bool atOwnBlack = inks[3] <= plain[3] + 0.5f;
        const bool skeletonFloor = c.modifier == black_modifier::kSkeleton;
        if (capped) continue;
        const float l = ToLab(inks)[0];
        EXPECT_LE(l, plainL + 0.5f) << c.name << " L " << target[0] << " a " << target[1];
        if (atOwnBlack || skeletonFloor) continue;
        EXPECT_NEAR(l, plainL, 0.5f) << c.name << " L " << target[0] << " a " << target[1];
        worst = std::max(worst, double(std::fabs(l - plainL)));
        ++checked;
    }
    std::printf("%s: lightness kept within %.3f on %d targets\n", c.name, worst, checked);
    EXPECT_GE(checked, c.modifier == black_modifier::kSkeleton ? 0 : 8) << c.name;
    EXPECT_EQ(Codes()[0], c.modifier);
}

INSTANTIATE_TEST_SUITE_P(
    BlackGeneration, SeparationLimitsTest,
    ::testing::Values(BlackCase{"Gcr", black_modifier::kGcr, 60, 80, 280},
                      BlackCase{"GcrFull", black_modifier::kGcr, 90, 100, 240},
                      BlackCase{"Skeleton", black_modifier::kSkeleton, 30, 90, 300},
                      BlackCase{"ThirdCurve", black_modifier::kThirdCurve, 40, 70, 320}),
    [](const auto& info) { return std::string(info.param.name); });

// With grey blending and no black generation a neutral comes out on the grey balance: every ink
// at its grey-balance amount of one darkness.
TEST_F(PrinterTagTest, NeutralsComeOutAsTheGreyBalance) {
    if (!ImportProfile()) GTEST_SKIP() << "default_cmyk.icc is not installed";
    SetModifier(black_modifier::kDefaultBlack, 0, 0);
    for (float l : {30.0f, 50.0f, 70.0f, 88.0f}) {
        const float lab[3] = {l, 0.0f, 0.0f};
        const std::vector<float> inks = ToDevice(lab);
        kroobject* grey = Tag().curveBanks[kGreyCurveBank];
        ASSERT_TRUE(HoldsCurve(grey[0]) && HoldsCurve(grey[3]));
        // The darkness at which the cyan grey balance gives the cyan found.
        float best = 0, bestError = 1e9f;
        ASSERT_EQ(Run([&] {
                      for (int k = 0; k <= 1000; ++k) {
                          const float e = std::fabs(EvaluateCurve(&grey[0], k * 0.1f) - inks[0]);
                          if (e < bestError) {
                              bestError = e;
                              best = k * 0.1f;
                          }
                      }
                  }),
                  0);
        for (int i = 1; i < 4; ++i) {
            float amount = 0;
            ASSERT_EQ(Run([&] { amount = EvaluateCurve(&grey[i], best); }), 0);
            EXPECT_NEAR(inks[size_t(i)], amount, 0.5f) << "L " << l << " ink " << i;
        }
    }
}

// Limits of 0 stand for 100 % black and 400 % total ink.
TEST_F(PrinterTagTest, ZeroLimitsReadAsFullBlackAndFourHundredPercent) {
    if (!ImportProfile()) GTEST_SKIP() << "default_cmyk.icc is not installed";
    SetConstantBlackCurve(0, 70);
    for (const auto& target : LabTargets()) {
        SetModifier(black_modifier::kGcr, 0, 0);
        const std::vector<float> zero = ToDevice(target.data());
        SetModifier(black_modifier::kGcr, 100, 400);
        const std::vector<float> full = ToDevice(target.data());
        EXPECT_EQ(zero, full) << "L " << target[0];
    }
}

int32_t CancelAfter(void* data) {
    auto* left = static_cast<int*>(data);
    return --*left < 0 ? 1 : 0;
}

// A float array of n samples of four channels, each channel contiguous.
struct InkArray {
    std::vector<float> values;
    std::vector<void*> channels;
    std::vector<float> minima = std::vector<float>(4, 0.0f);
    std::vector<float> maxima = std::vector<float>(4, 100.0f);
    ArrayDescriptor descriptor{};
    explicit InkArray(int32_t n) : values(size_t(n) * 4) {
        for (int c = 0; c < 4; ++c)
            channels.push_back(values.data() + size_t(c) * size_t(n));
        descriptor.channels = 4;
        descriptor.samples = n;
        descriptor.stride = 1;
        descriptor.sampleType = kArrayFloat;
        descriptor.bits = 32;
        descriptor.minima = minima.data();
        descriptor.maxima = maxima.data();
        descriptor.channelPointers = channels.data();
    }
    std::vector<float> Sample(int32_t i) const {
        std::vector<float> s(4);
        for (int c = 0; c < 4; ++c)
            s[size_t(c)] = static_cast<const float*>(channels[size_t(c)])[i];
        return s;
    }
    void Set(int32_t i, const std::vector<float>& s) {
        for (int c = 0; c < 4; ++c)
            static_cast<float*>(channels[size_t(c)])[i] = s[size_t(c)];
    }
};

TEST_F(PrinterTagTest, ModifierComesBackAfterACancelInsideAnArray) {
    if (!ImportProfile()) GTEST_SKIP() << "default_cmyk.icc is not installed";
    SetConstantBlackCurve(0, 50);
    SetModifier(black_modifier::kGcr, 90, 300);
    InkArray array(200);
    for (int32_t i = 0; i < 200; ++i)
        array.Set(i, {float(i % 100), 40.0f, 30.0f, 10.0f});
    int left = 20;
    ASSERT_EQ(kro311::SetAttributes(*kro_, nullptr, kKroKeyCancelCallback, &CancelAfter,
                                    kKroKeyCallbackData, &left),
              0);
    EXPECT_EQ(Run([&] { SeparateTagInkArray(&array.descriptor, &tag_); }), 1);
    EXPECT_EQ(ContextErrorCode(context()), kKroErrorCancelled);
    EXPECT_EQ(Codes()[0], black_modifier::kGcr);
    kro311::SetAttributes(*kro_, nullptr, kKroKeyCancelCallback, nullptr, kKroKeyCallbackData,
                          nullptr);
}

// Below the threshold every sample is separated on its own; from it on the array goes through
// the grid of nine nodes per axis, which answers the separation near but not at the nodes.
TEST_F(PrinterTagTest, ArraysBelowAndAtTheGridThreshold) {
    if (!ImportProfile()) GTEST_SKIP() << "default_cmyk.icc is not installed";
    SetModifier(black_modifier::kDefaultBlack, 0, 0);
    auto input = [](int32_t i) {
        return std::vector<float>{30.0f + float(i % 7) * 0.9f, 40.0f + float(i % 11) * 0.8f,
                                  35.0f + float(i % 13) * 0.7f, 10.0f + float(i % 5) * 1.1f};
    };
    for (int32_t n : {kArraySeparationCubeSamples - 1, kArraySeparationCubeSamples}) {
        InkArray array(n);
        for (int32_t i = 0; i < n; ++i)
            array.Set(i, input(i));
        ASSERT_EQ(Run([&] { SeparateTagInkArray(&array.descriptor, &tag_); }), 0) << LastError();
        double largest = 0;
        for (int32_t i : {0, 1, 77, n / 2, n - 1}) {
            std::vector<float> one = input(i);
            ASSERT_EQ(Run([&] { SeparateTagInks(&tag_, one.data()); }), 0);
            const std::vector<float> got = array.Sample(i);
            for (int c = 0; c < 4; ++c)
                largest = std::max(largest, double(std::fabs(got[size_t(c)] - one[size_t(c)])));
        }
        std::printf("%d samples: largest difference from single separation %.4f\n", n, largest);
        if (n < kArraySeparationCubeSamples)
            EXPECT_EQ(largest, 0.0);
        else {
            EXPECT_GT(largest, 0.0);
            EXPECT_LT(largest, 2.0);
        }
    }
}

// A 33 x 33 x 33 Lab grid's device colours through the nine-node grid against the separation of
// every 61st of them on its own.
TEST_F(PrinterTagTest, LabGridThroughTheNineNodeGrid) {
    if (!ImportProfile()) GTEST_SKIP() << "default_cmyk.icc is not installed";
    SetConstantBlackCurve(0, 60);
    constexpr int32_t kSide = 33;
    const int32_t n = kSide * kSide * kSide;
    InkArray array(n);
    int32_t at = 0;
    for (int32_t l = 0; l < kSide; ++l)
        for (int32_t a = 0; a < kSide; ++a)
            for (int32_t b = 0; b < kSide; ++b) {
                const float lab[3] = {100.0f * float(l) / 32.0f, -128.0f + 8.0f * float(a),
                                      -128.0f + 8.0f * float(b)};
                array.Set(at++, ToDevice(lab));
            }
    std::vector<std::vector<float>> plain;
    for (int32_t i = 0; i < n; i += 61)
        plain.push_back(array.Sample(i));
    SetModifier(black_modifier::kGcr, 90, 300);
    ASSERT_EQ(Run([&] { SeparateTagInkArray(&array.descriptor, &tag_); }), 0) << LastError();
    double largest = 0, sum = 0;
    int32_t count = 0;
    for (int32_t i = 0, k = 0; i < n; i += 61, ++k) {
        std::vector<float> one = plain[size_t(k)];
        ASSERT_EQ(Run([&] { SeparateTagInks(&tag_, one.data()); }), 0);
        const std::vector<float> got = array.Sample(i);
        for (int c = 0; c < 4; ++c) {
            const double d = std::fabs(got[size_t(c)] - one[size_t(c)]);
            largest = std::max(largest, d);
            sum += d;
            ++count;
        }
    }
    std::printf("33^3 Lab grid through the 9-node grid: mean %.3f, largest %.3f ink percent\n",
                sum / count, largest);
    EXPECT_LT(sum / count, 3.0);
    EXPECT_EQ(Codes()[0], black_modifier::kGcr);
}

} // namespace
} // namespace kro
