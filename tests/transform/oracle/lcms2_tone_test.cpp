// The encoding curve against Little CMS 2's reversed sRGB curve (parametric type 4).
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <memory>

#include "kro311/transform/formulas/tone_functions.h"
#include "tests/transform/oracle/lcms2_tone_curve.h"

namespace kro {
namespace {

using test::OwnedToneCurve;

TEST(Lcms2Oracle, EncodingCurveMatchesReversedSrgbCurve) {
    const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    OwnedToneCurve decode(cmsBuildParametricToneCurve(nullptr, 4, srgb));
    ASSERT_TRUE(decode);
    OwnedToneCurve encode(cmsReverseToneCurve(decode.get()));
    ASSERT_TRUE(encode);
    for (int i = 0; i <= 1000; ++i) {
        const double x = i / 1000.0;
        // Away from the two thresholds (0.00304 here, 0.0031308 in the standard curve).
        if (x > 0.0025 && x < 0.0035) continue;
        const double ours = ApplyEncodingCurve(x, 1, 1 / 2.4);
        const double theirs = cmsEvalToneCurveFloat(encode.get(), static_cast<cmsFloat32Number>(x));
        EXPECT_NEAR(ours, theirs, 2e-4) << x;
    }
}

} // namespace
} // namespace kro
