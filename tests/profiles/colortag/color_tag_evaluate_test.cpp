// One colour through a ColorTag: the PCS conversions, clamping, and both directions of an
// imported gamma display against its closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/profiles/colortag/color_tag.h"
#include "kro311/profiles/colortag/color_tag_evaluate.h"
#include "tests/objects/library_fixture.h"
#include "tests/profiles/icc/icc_test_profiles.h"

namespace kro {
namespace {

using test::Sig;
namespace cs = color_space;

// Each pair goes out and back from one Lab colour. There is no reference table: an error that
// cancels itself on the way back shows only in the Lch check.
TEST(ColorTagPcs, ConversionsRoundTripAndUnknownPairsLeaveTheOutput) {
    const float lab[3] = {50, 20, -30};
    for (uint32_t via : {cs::kXYZ, cs::kLuv, cs::kLch}) {
        // Prefilled with a value no conversion here gives, so a pair that writes nothing fails the
        // comparison instead of passing on leftovers.
        float there[3] = {-1, -1, -1};
        float back[3] = {-1, -1, -1};
        ConvertPcsColor(cs::kLab, lab, via, there);
        ConvertPcsColor(via, there, cs::kLab, back);
        if (via == cs::kLch) {
            // The second Lch component is the chroma, the length of (a, b): for 20 and -30 it is
            // about 36.06.
            EXPECT_NEAR(there[1], std::hypot(20.0f, 30.0f), 1e-3);
        }
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(back[k], lab[k], 2e-3) << via << " " << k;
    }
    float out[3] = {7, 8, 9};
    // Lch to Luv has no direct conversion, so the call must leave out as it was. The Lab numbers
    // serve only as filler input.
    ConvertPcsColor(cs::kLch, lab, cs::kLuv, out);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(out[2], 9);
}

TEST(ColorTagPcs, ClampingFollowsTheSpace) {
    struct Case {
        uint32_t space;
        std::vector<float> in, out;
    };
    // Components past those of the space must survive: RGB keeps its fourth value 120 and grey its
    // second value 150. HexaChrome bounds its first two values to -100..100 and the next two to
    // 0..100, while YCC has no range and passes through.
    const Case cases[] = {
        {cs::kCMYK, {-5, 50, 101, 120}, {0, 50, 100, 100}},
        {cs::kRGB, {-5, 150, 50, 120}, {0, 100, 50, 120}},
        {cs::kGray, {130, 150, 0, 0}, {100, 150, 0, 0}},
        {cs::kXYZ, {2.5f, -1, 1, 9}, {2, 0, 1, 9}},
        // Lab keeps a and b: wide-gamut colours lie beyond -128..127.
        {cs::kLab, {120, -200, 200, 9}, {100, -200, 200, 9}},
        {cs::kHexaChrome, {-120, 120, -5, 105}, {-100, 100, 0, 100}},
        {cs::kYCC, {-120, 120, -5, 105}, {-120, 120, -5, 105}},
    };
    for (const Case& c : cases) {
        std::vector<float> v = c.in;
        ClampToColorSpace(c.space, v.data());
        EXPECT_EQ(v, c.out) << std::hex << c.space;
    }
}

class ColorTagEvaluateTest : public test::LibraryTest {
  protected:
    // The tag goes first because releasing it needs the context, which the base teardown may end.
    void TearDown() override {
        ReleaseObject(&tag_, context());
        test::LibraryTest::TearDown();
    }
    kroobject tag_{};
};

// A display of gamma 2 with primaries whose matrix is known: device to XYZ is the gamma and
// the row-normalised matrix, and PCS to device inverts it.
TEST_F(ColorTagEvaluateTest, GammaDisplayRoundTripsAndKeepsItsInput) {
    const std::vector<uint8_t> bytes = test::GammaDisplay();
    ASSERT_EQ(kro_->ConvertIccBlockToColorTag(bytes.data(), int32_t(bytes.size()), &tag_), 0)
        << LastError();
    float in[kColorTagResultFloats] = {100, 100, 100};
    float xyz[kColorTagResultFloats] = {};
    // The last digit of the code picks the direction: 2 is device to PCS, 3 is PCS to device and
    // 4, further down, is PCS to PCS.
    ASSERT_EQ(
        RunEntry(context(), [&] { EvaluateColorTag(&tag_, 0x2002, cs::kRGB, in, cs::kXYZ, xyz); }),
        0)
        << LastError();
    EXPECT_EQ(in[0], 100);
    EXPECT_NEAR(xyz[0], 0.96402, 1e-4);
    EXPECT_NEAR(xyz[1], 1.0, 1e-4);
    EXPECT_NEAR(xyz[2], 0.82436, 1e-4);
    float half[kColorTagResultFloats] = {50, 50, 50};
    ASSERT_EQ(RunEntry(context(),
                       [&] { EvaluateColorTag(&tag_, 0x2002, cs::kRGB, half, cs::kXYZ, xyz); }),
              0);
    // Half drive at gamma 2 gives 0.5 * 0.5 = 0.25 of white's Y, which is 1.
    EXPECT_NEAR(xyz[1], 0.25, 1e-4);
    float device[kColorTagResultFloats] = {};
    const float start[3] = {30, 60, 90};
    float lab[kColorTagResultFloats] = {};
    // The evaluation gets its own copy, so start stays the reference for the comparison below.
    float copy[kColorTagResultFloats] = {start[0], start[1], start[2]};
    ASSERT_EQ(RunEntry(context(),
                       [&] {
                           EvaluateColorTag(&tag_, 0x2002, cs::kRGB, copy, cs::kLab, lab);
                           EvaluateColorTag(&tag_, 0x2003, cs::kLab, lab, cs::kRGB, device);
                       }),
              0)
        << LastError();
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(device[k], start[k], 0.05) << k;
    // Out of the device's range: clamped in the caller's output space.
    float bright[kColorTagResultFloats] = {1.5f, 1.5f, 1.5f};
    // 1.5 lies above white in X, Y and Z, so each channel would need more than 100 percent.
    ASSERT_EQ(
        RunEntry(context(),
                 [&] { EvaluateColorTag(&tag_, 0x2003, cs::kXYZ, bright, cs::kRGB, device); }),
        0);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(device[k], 100.0f);
    // The proofing round trip of a tag without a PCS-to-PCS set.
    float labIn[kColorTagResultFloats] = {50, 10, 10};
    float proof[kColorTagResultFloats] = {};
    // With no set of its own for this, the colour goes to the device and back. Lab 50, 10, 10 is
    // within the display's range, so the clamp between the two steps leaves it alone.
    ASSERT_EQ(RunEntry(context(),
                       [&] { EvaluateColorTag(&tag_, 0x4004, cs::kLab, labIn, cs::kLab, proof); }),
              0);
    EXPECT_NEAR(proof[0], 50, 0.05);
    EXPECT_NEAR(proof[1], 10, 0.1);
}

} // namespace
} // namespace kro
