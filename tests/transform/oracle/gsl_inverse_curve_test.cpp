// The interface's spline evaluation of caller nodes against GSL's natural cubic spline.
#include <gsl/gsl_errno.h>
#include <gsl/gsl_spline.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/objects/library_fixture.h"

namespace kro {
namespace {

struct SplineFree {
    void operator()(gsl_spline* spline) const { gsl_spline_free(spline); }
};
struct AccelFree {
    void operator()(gsl_interp_accel* accel) const { gsl_interp_accel_free(accel); }
};

class GslInverseCurve : public test::LibraryTest {};

// Despite the call's name, the results are compared with y as a function of x, not with x as a
// function of y.
TEST_F(GslInverseCurve, ThreeNodesAgreeWithTheNaturalSpline) {
    const float x[] = {0, 128, 255};
    const float y[] = {0, 64, 255};
    std::vector<float> inputs;
    // The 256 whole inputs include all three nodes and both ends, and stay inside the node range,
    // outside which gsl_spline_eval reports a domain error.
    for (int v = 0; v <= 255; ++v)
        inputs.push_back(float(v));
    std::vector<float> ours(inputs.size());
    ASSERT_EQ(
        kro_->EvaluateInverseCurve(x, y, 3, inputs.data(), ours.data(), int32_t(inputs.size())), 0)
        << LastError();
    // GSL takes doubles; these node values are exact in float too, so both sides fit the same
    // curve.
    const double gx[] = {0, 128, 255};
    const double gy[] = {0, 64, 255};
    std::unique_ptr<gsl_spline, SplineFree> spline(gsl_spline_alloc(gsl_interp_cspline, 3));
    std::unique_ptr<gsl_interp_accel, AccelFree> accel(gsl_interp_accel_alloc());
    ASSERT_EQ(gsl_spline_init(spline.get(), gx, gy, 3), GSL_SUCCESS);
    // The tolerance is absolute, on values that reach 255.
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_NEAR(ours[i], gsl_spline_eval(spline.get(), inputs[i], accel.get()), 1e-3)
            << inputs[i];
}

} // namespace
} // namespace kro
