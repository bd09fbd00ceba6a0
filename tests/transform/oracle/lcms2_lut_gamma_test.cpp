// Gamma curves of LUT sets run over an 8-bit image against Little CMS 2's cmsBuildGamma curves.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <memory>

#include "tests/transform/luts/lut_set_fixture.h"
#include "tests/transform/oracle/lcms2_tone_curve.h"

namespace kro {
namespace {

using test::OwnedToneCurve;

class Lcms2LutGamma : public test::LutSetTest {};

TEST_F(Lcms2LutGamma, GammaCurvesAgreeWithinOneLevel) {
    const double gammas[] = {0.45, 1 / 1.8, 1.0, 1.8, 2.2, 2.6};
    // Every level in each of the three channels, several lines.
    test::TestImage in(256, 3, 3, 8);
    for (size_t i = 0; i < in.samples; ++i)
        in.Put(i, uint32_t((i / 3 + 85 * (i % 3)) % 256));
    for (const double gamma : gammas) {
        OwnedToneCurve curve(cmsBuildGamma(nullptr, gamma));
        ASSERT_TRUE(curve);
        // Kind 6 takes the reciprocal of the exponent: y = 255 (x / 255)^(1 / x[1]).
        const auto reciprocal = static_cast<float>(1 / gamma);
        for (const bool master : {true, false}) {
            test::Handle set(kro_.get());
            if (master)
                ASSERT_EQ(MakeSet(set, {test::Gamma(reciprocal)}), 0) << LastError();
            else
                ASSERT_EQ(MakeSet(set, {test::Identity(), test::Gamma(reciprocal),
                                        test::Gamma(reciprocal), test::Gamma(reciprocal)}),
                          0);
            test::TestImage out(256, 3, 3, 8);
            ASSERT_EQ(RunEntry(context(), [&] { ApplyLutSet(&set.object, &in.d, &out.d); }), 0)
                << LastError();
            for (size_t i = 0; i < in.samples; ++i) {
                const auto x = static_cast<cmsUInt16Number>(in.At(i) * 257);
                const double theirs = cmsEvalToneCurve16(curve.get(), x) / 257.0;
                ASSERT_NEAR(double(out.At(i)), theirs, 1.0)
                    << "gamma " << gamma << " level " << in.At(i) << (master ? " master" : "");
            }
        }
    }
}

} // namespace
} // namespace kro
