// Separation edges that need no device: tags that ask for none, the refusals, the HexaChrome
// channel folding and the curve operations of the separation's banks.
#include <gtest/gtest.h>

#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/profilegen/separation/curve_cubes.h"
#include "kro311/profilegen/separation/separation.h"
#include "tests/profilegen/profilegen_fixture.h"

namespace kro {
namespace {

// One tag, one curve and one ColorInfo serve each test. The tag only borrows info_, which is a
// member of the fixture, so tagInfo has to be set back to null before every ReleaseObject of the
// tag; otherwise the release would meet a pointer to memory the tag does not own.
class SeparationEdgeTest : public test::ProfileGenTest {
  protected:
    // A test may end before it makes a tag, and a zeroed tag_ has no data to reach through, hence
    // the check of typeId. Both objects go before the base TearDown because their release still
    // needs context().
    void TearDown() override {
        if (tag_.typeId != 0) {
            Data(&tag_).tagInfo = nullptr;
            ReleaseObject(&tag_, context());
        }
        ReleaseObject(&curve_, context());
        test::ProfileGenTest::TearDown();
    }
    // A bare tag of the space whose describing ColorInfo is the test's own.
    void MakeBareTag(uint32_t space, uint32_t modifier, int32_t inks = 0) {
        ASSERT_EQ(MakeTag(&tag_), 0) << LastError();
        Data(&tag_).signalSpace = space;
        Data(&tag_).inkCount = inks;
        info_.modifierCodes[0] = modifier;
        Data(&tag_).tagInfo = &info_;
    }
    // Answers RunEntry's code: 0 for a curve made, 1 for a refusal. The point count comes from x
    // alone, so y must hold at least as many values.
    int32_t MakeCurve(const std::vector<float>& x, const std::vector<float>& y,
                      uint32_t type = kBezierCurveType) {
        return RunEntry(context(), [&] {
            MakeCurveCube(&tag_, &curve_, kCurveBankKeys[kInkCurveBank], type, int32_t(x.size()),
                          x.data(), y.data());
        });
    }
    // A failed evaluation is reported here but does not stop the test; the caller then compares
    // against 0.
    float At(float x) {
        float y = 0;
        EXPECT_EQ(RunEntry(context(), [&] { y = EvaluateCurve(&curve_, x); }), 0);
        return y;
    }

    ColorInfo info_{};
    kroobject tag_{};
    kroobject curve_{};
};

// Modifier 0 asks for no separation, so the call succeeds and the fourth value stays 40, on CMYK
// and RGB alike.
TEST_F(SeparationEdgeTest, TagsThatAskForNoSeparationAreLeftAlone) {
    for (uint32_t space : {color_space::kCMYK, color_space::kRGB}) {
        MakeBareTag(space, 0);
        float values[4] = {10, 20, 30, 40};
        EXPECT_EQ(RunEntry(context(), [&] { SeparateTagInks(&tag_, values); }), 0);
        EXPECT_EQ(values[3], 40.0f);
        Data(&tag_).tagInfo = nullptr; // no describing ColorInfo at all
        // Three channels with null pointers would be refused if a separation were asked for, as
        // the ThreeChannelArray case below shows. The answer 0 here means that a tag without
        // ColorInfo is left alone before the array is judged.
        ArrayDescriptor three{};
        three.channels = 3;
        EXPECT_EQ(RunEntry(context(), [&] { SeparateTagInkArray(&three, &tag_); }), 0);
        ReleaseObject(&tag_, context());
    }
}

// Every case sets kGcr, so a separation is really asked for and one other property causes the
// refusal. The modifier must survive it unchanged.
TEST_F(SeparationEdgeTest, RefusalsLeaveTheModifier) {
    struct Case {
        const char* name;
        uint32_t space;
        int32_t inks;
        bool array;
        int32_t channels;
    };
    const Case cases[] = {
        {"RgbColour", color_space::kRGB, 0, false, 4},
        {"ThreeChannelArray", color_space::kCMYK, 0, true, 3},
        {"BlackWithThreeInks", color_space::kCMY, 0, true, 4},
        {"MoreInksThanABank", color_space::kCMYK, 17, true, 4},
    };
    for (const Case& c : cases) {
        MakeBareTag(c.space, black_modifier::kGcr, c.inks);
        // Two samples per channel, one channel after another: with four channels, channel 3 starts
        // at element 6 of 8. The vector is not resized afterwards, so the pointers into it stay
        // valid.
        std::vector<float> data(size_t(c.channels) * 2, 10.0f);
        std::vector<void*> channels;
        for (int32_t k = 0; k < c.channels; ++k)
            channels.push_back(data.data() + 2 * k);
        ArrayDescriptor a{};
        a.channels = c.channels;
        a.samples = 2;
        a.stride = 1;
        a.channelPointers = channels.data();
        float values[4] = {10, 20, 30, 40};
        const int32_t rc = RunEntry(context(), [&] {
            if (c.array)
                SeparateTagInkArray(&a, &tag_);
            else
                SeparateTagInks(&tag_, values);
        });
        EXPECT_EQ(rc, 1) << c.name;
        EXPECT_EQ(LastError(), kKroErrorBadArgument) << c.name;
        EXPECT_EQ(info_.modifierCodes[0], black_modifier::kGcr) << c.name;
        Data(&tag_).tagInfo = nullptr;
        ReleaseObject(&tag_, context());
    }
}

// Four signed channels open into six inks, none negative: {-30, 40, 0, 10} gives 30 in ink 4 and 0
// in ink 5, while {20, -70, 5, 0} gives 0 and 70. Folding must return the signed values exactly,
// so the comparison has no tolerance.
TEST_F(SeparationEdgeTest, HexaChromeChannelsOpenAndFold) {
    const float cases[][4] = {{30, 40, 50, 60}, {-30, 40, 0, 10}, {20, -70, 5, 0}, {-1, -2, 3, 4}};
    for (const auto& ch : cases) {
        float inks[6];
        OpenHexaChromeChannels(ch, inks);
        for (float v : inks)
            EXPECT_GE(v, 0.0f);
        EXPECT_EQ(inks[4], ch[0] < 0 ? -ch[0] : 0.0f);
        EXPECT_EQ(inks[5], ch[1] < 0 ? -ch[1] : 0.0f);
        float back[4];
        FoldHexaChromeInks(inks, back);
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(back[c], ch[c]);
    }
}

TEST_F(SeparationEdgeTest, CurvesScaleToTheirEndValue) {
    MakeBareTag(color_space::kCMYK, 0);
    ASSERT_EQ(MakeCurve({0, 50, 100}, {0, 20, 50}), 0) << LastError();
    EXPECT_NEAR(At(100), 50.0f, 1e-4f);
    // The end value goes from 50 to 80, a factor of 1.6, so the middle point moves from 20 to 32.
    // Only y is scaled; the x positions read back below are the ones given.
    ASSERT_EQ(RunEntry(context(), [&] { ScaleCurveToEndValue(&curve_, 80.0f); }), 0);
    EXPECT_NEAR(At(100), 80.0f, 1e-4f);
    EXPECT_NEAR(At(50), 32.0f, 1e-4f);
    CurvePoints points;
    ASSERT_EQ(RunEntry(context(), [&] { points = ReadCurvePoints(&curve_); }), 0);
    EXPECT_EQ(points.x, (std::vector<float>{0, 50, 100}));
    // A curve ending at 0 has no scale: it stays.
    ASSERT_EQ(MakeCurve({0, 50, 100}, {0, 20, 0}), 0);
    ASSERT_EQ(RunEntry(context(), [&] { ScaleCurveToEndValue(&curve_, 80.0f); }), 0);
    EXPECT_NEAR(At(50), 20.0f, 1e-4f);
    EXPECT_NEAR(At(100), 0.0f, 1e-4f);
    // An object that holds no curve is accepted and nothing is scaled.
    kroobject empty{};
    EXPECT_EQ(RunEntry(context(), [&] { ScaleCurveToEndValue(&empty, 80.0f); }), 0);
    EXPECT_EQ(MakeCurve({0}, {0}), 1); // one point is no curve
}

// The source is slot 3 of the ink bank. The first copy meets an empty curve_ and fills it, so 70
// is read at 100; the second meets a flat curve of 5 and must leave it.
TEST_F(SeparationEdgeTest, DefaultBlackCurveCopiedOnlyIntoAnEmptySlot) {
    MakeBareTag(color_space::kCMYK, 0);
    kroobject* black = &Data(&tag_).curveBanks[kInkCurveBank][3];
    const float x[2] = {0, 100}, y[2] = {0, 70}, z[2] = {5, 5};
    ASSERT_EQ(RunEntry(context(),
                       [&] {
                           MakeCurveCube(&tag_, black, kCurveBankKeys[kInkCurveBank],
                                         kBezierCurveType, 2, x, y);
                           CopyDefaultBlackCurve(&tag_, &curve_);
                       }),
              0)
        << LastError();
    EXPECT_NEAR(At(100), 70.0f, 1e-4f);
    uint32_t info = 0;
    GetObjectAttributes(3, &curve_, kInfoCodeKey, &info);
    // The source was made with the ink bank's key, so the copy has to be given the black bank's
    // key instead of keeping the one it came with.
    EXPECT_EQ(info, kCurveBankKeys[kBlackCurveBank]);
    ASSERT_EQ(MakeCurve({0, 100}, {5, 5}), 0);
    ASSERT_EQ(RunEntry(context(), [&] { CopyDefaultBlackCurve(&tag_, &curve_); }), 0);
    EXPECT_NEAR(At(100), z[1], 1e-4f);
}

} // namespace
} // namespace kro
