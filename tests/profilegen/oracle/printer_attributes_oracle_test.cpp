// The printer tag's attribute slots on a tag imported from Ghostscript's default CMYK profile:
// the separation limits under and outside Coverage, the curve banks, the black-generation
// settings and the lightness searches.
#include <gtest/gtest.h>

#include <cmath>

#include "kro311/objects/arrays/array_descriptor.h"
#include "kro311/objects/lists/var_list.h"
#include "kro311/profilegen/printer/printer_tag_attributes.h"
#include "kro311/profilegen/printer/separation_parameters.h"
#include "kro311/profiles/colortag/color_tag_commands.h"
#include "tests/profilegen/oracle/separation_support.h"

namespace kro {
namespace {

class PrinterSlotsTest : public test::PrinterTagTest {
  protected:
    bool Prepare() {
        if (!ImportProfile()) return false;
        Tag().inkCount = 4;
        InstallPrinterTagSlots(&tag_);
        return true;
    }
    // A ParameterModel list whose cells 281..284, 223 and 231 hold recognisable values.
    void AddParameters() {
        kroobject v{};
        ASSERT_EQ(kro311::Create(*kro_, kVarListClassId, &v, kVarCountKey, 1, kVarKeyKey, 0,
                                 color_space::kParameterModel, kVarChannelsKey, 0, 1, kVarLengthKey,
                                 0, kSeparationParameterRows, kVarTypeKey, 0, int32_t{kArrayFloat}),
                  0)
            << LastError();
        Tag().parameterList = v;
        for (int row : {223, 231, 281, 282, 283, 284})
            ASSERT_EQ(Run([&] { SetColorTagParameterCell(&tag_, row, double(row) / 100.0); }), 0);
    }
    float GetFloat(uint32_t key) {
        float value = -1;
        EXPECT_EQ(kro311::GetAttributes(*kro_, &tag_, key, &value), 0) << LastError();
        return value;
    }
};

TEST_F(PrinterSlotsTest, LimitsUnderAndOutsideCoverage) {
    if (!Prepare()) GTEST_SKIP() << "default_cmyk.icc is not installed";
    AddParameters();
    struct Case {
        uint32_t key;
        float outside, coverage;
    };
    const Case cases[] = {
        {kSeparationMaxTotalInkKey, 3.2f, 2.31f},
        {kSeparationMaxKKey, 0.85f, 2.23f},
        {kSeparationMinTotalInkLimitKey, 2.5f, 2.81f},
        {kSeparationMaxTotalInkLimitKey, 4.0f, 2.82f},
        {kSeparationMinKLimitKey, 0.7f, 2.83f},
        {kSeparationMaxKLimitKey, 1.0f, 2.84f},
    };
    SetModifier(black_modifier::kGcr, 85, 320);
    for (const Case& c : cases)
        EXPECT_NEAR(GetFloat(c.key), c.outside, 1e-6f) << std::hex << c.key;
    SetModifier(kCoverageSet, 85, 320);
    for (const Case& c : cases)
        EXPECT_NEAR(GetFloat(c.key), c.coverage, 1e-6f) << std::hex << c.key;
    // The two settable limits go into the parameters.
    ASSERT_EQ(kro311::SetAttributes(*kro_, &tag_, kSeparationMaxKKey, 0.5), 0) << LastError();
    EXPECT_NEAR(GetFloat(kSeparationMaxKKey), 0.5f, 1e-6f);
}

TEST_F(PrinterSlotsTest, CurveGetsAnswerTypesCountsAndArrays) {
    if (!Prepare()) GTEST_SKIP() << "default_cmyk.icc is not installed";
    const float x[3] = {0, 40, 100}, y[3] = {0, 30, 90};
    struct Case {
        int32_t type; // set at the interface
        int32_t answered;
        bool keepsInputs;
    };
    // Types 4, 5 and 6 name kinds without an evaluation, which a curve cannot be made of.
    const Case cases[] = {{7, 7, true}, {3, 3, true}, {2, 2, false}, {1, 1, false}};
    for (const Case& c : cases) {
        ASSERT_EQ(
            kro311::SetAttributes(*kro_, &tag_, printer_key::kOutputCurves, 1, c.type, 3, x, y), 0)
            << LastError();
        int32_t type = 0, count = 0;
        const float* in = nullptr;
        const float* out = nullptr;
        ASSERT_EQ(kro311::GetAttributes(*kro_, &tag_, printer_key::kOutputCurves, 1, &type, &count,
                                        &in, &out),
                  0)
            << LastError();
        EXPECT_EQ(type, c.answered);
        EXPECT_EQ(count, 3);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out[2], 90.0f);
        EXPECT_EQ(in != nullptr, c.keepsInputs);
        if (in != nullptr) {
            EXPECT_EQ(in[1], 40.0f);
        }
    }
    // An empty slot answers type 2 and no points; the object form copies the slot's curve. (The
    // import's setup gave every ink an identity output curve: this one is emptied.)
    ReleaseObject(&Tag().curveBanks[kOutputCurveBank][2], context());
    int32_t type = 0, count = -1;
    const float* in = nullptr;
    const float* out = nullptr;
    ASSERT_EQ(kro311::GetAttributes(*kro_, &tag_, printer_key::kOutputCurves, 2, &type, &count, &in,
                                    &out),
              0);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(count, 0);
    // The object form (slot and one address) is a list of the library's own.
    kroobject copy{};
    auto objectOf = [&](uint32_t key, int32_t index) {
        return Run([&] {
            AttributeArguments get(ListKind::Queries);
            get.Word(key).Int(index).Pointer(&copy);
            AttributeList list = get.List();
            GetObjectAttributes(&tag_, &list);
        });
    };
    ASSERT_EQ(objectOf(printer_key::kOutputCurves, 1), 0) << LastError();
    EXPECT_NE(copy.typeId, 0u);
    ReleaseObject(&copy, context());
    // Slots are counted by the tag's inks; negative indexes are refused as well.
    for (int32_t index : {4, -1}) {
        EXPECT_EQ(objectOf(printer_key::kInkCurves, index), 1);
        EXPECT_EQ(ContextErrorCode(context()), kKroErrorBadArgument);
        EXPECT_EQ(kro311::SetAttributes(*kro_, &tag_, printer_key::kInkCurves, index, 7, 3, x, y),
                  1);
    }
    EXPECT_EQ(kro311::SetAttributes(*kro_, &tag_, printer_key::kInkCurves, 0, 7, 1, x, y), 1);
    // The grey-balance bank is built when it is asked for.
    ASSERT_EQ(
        kro311::GetAttributes(*kro_, &tag_, printer_key::kGreyCurves, 0, &type, &count, &in, &out),
        0);
    EXPECT_EQ(type, 7);
    EXPECT_EQ(count, 21);
}

TEST_F(PrinterSlotsTest, SkeletonWithStartThirty) {
    if (!Prepare()) GTEST_SKIP() << "default_cmyk.icc is not installed";
    ASSERT_EQ(kro311::SetAttributes(*kro_, &tag_, printer_key::kBlackSettings,
                                    black_modifier::kSkeleton, 30, 80, 300, 0),
              0)
        << LastError();
    kroobject* skeleton = &Tag().curveBanks[kBlackCurveBank][0];
    float at70 = 0, at100 = 0;
    ASSERT_EQ(Run([&] {
                  at70 = EvaluateCurve(skeleton, 70);
                  at100 = EvaluateCurve(skeleton, 100);
              }),
              0);
    EXPECT_NEAR(at70, 10.0f, 1e-3f);
    EXPECT_NEAR(at100, 25.0f, 1e-3f);
    EXPECT_EQ(Codes()[0], black_modifier::kSkeleton);
    // The black curve is scaled to the maximum black and is the black ink curve too.
    const CurvePoints black = ReadCurvePoints(&Tag().curveBanks[kBlackCurveBank][1]);
    const CurvePoints ink = ReadCurvePoints(&Tag().curveBanks[kInkCurveBank][3]);
    ASSERT_FALSE(black.y.empty());
    EXPECT_NEAR(black.y.back(), 80.0f, 1e-3f);
    EXPECT_EQ(black.y, ink.y);
    // GCR of a parameter: a constant black-generation curve.
    ASSERT_EQ(kro311::SetAttributes(*kro_, &tag_, printer_key::kBlackSettings, black_modifier::kGcr,
                                    45, 90, 300, 0),
              0)
        << LastError();
    float gcr = 0;
    ASSERT_EQ(Run([&] { gcr = EvaluateCurve(&Tag().curveBanks[kBlackCurveBank][0], 12); }), 0);
    EXPECT_NEAR(gcr, 45.0f, 1e-4f);
    EXPECT_NEAR(GetFloat(kSeparationMaxKKey), 0.9f, 1e-6f);
}

TEST_F(PrinterSlotsTest, BlendToLightnessAmounts) {
    if (!Prepare()) GTEST_SKIP() << "default_cmyk.icc is not installed";
    const float colour[4] = {40, 30, 20, 10};
    struct Case {
        float amount;
        float target; // the lightness reached, or -1: unchanged
    };
    const float l0 = ToLab({40, 30, 20, 10})[0];
    const Case cases[] = {{0.0f, -1.0f}, {2.0f, 100.0f}, {1.0f, 100.0f}, {0.5f, 0.5f * l0 + 50}};
    for (const Case& c : cases) {
        float cmyk[4] = {colour[0], colour[1], colour[2], colour[3]};
        ASSERT_EQ(
            kro311::GetAttributes(*kro_, &tag_, printer_key::kBlendToLightness, cmyk, &c.amount), 0)
            << LastError();
        if (c.target < 0) {
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(cmyk[i], colour[i]);
            continue;
        }
        const float l = ToLab({cmyk[0], cmyk[1], cmyk[2], cmyk[3]})[0];
        EXPECT_NEAR(l, std::min(c.target, ToLab({0, 0, 0, 0})[0]), 0.6f) << c.amount;
    }
    // The grey balance of the colour's lightness keeps its black and its lightness.
    float cmyk[4] = {colour[0], colour[1], colour[2], colour[3]};
    ASSERT_EQ(kro311::GetAttributes(*kro_, &tag_, printer_key::kBalanceGrey, cmyk), 0)
        << LastError();
    EXPECT_EQ(cmyk[3], colour[3]);
    EXPECT_NEAR(ToLab({cmyk[0], cmyk[1], cmyk[2], cmyk[3]})[0], l0, 0.6f);
    float total = 0;
    ASSERT_EQ(kro311::GetAttributes(*kro_, &tag_, printer_key::kInkOfBlack, &total), 0)
        << LastError();
    EXPECT_GT(total, 200.0f);
}

} // namespace
} // namespace kro
