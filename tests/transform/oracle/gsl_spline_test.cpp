// Natural cubic splines against GSL's cspline.
#include <gsl/gsl_errno.h>
#include <gsl/gsl_spline.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/library_context.h"
#include "kro311/objects/curves/curve_kernels.h"

namespace kro {
namespace {

struct SplineDeleter {
    void operator()(gsl_spline* spline) const { gsl_spline_free(spline); }
};
struct AccelDeleter {
    void operator()(gsl_interp_accel* accel) const { gsl_interp_accel_free(accel); }
};

TEST(GslOracle, NaturalSplineMatchesCspline) {
    // The node sets run from three nodes, the fewest GSL's cspline accepts, to seven uneven ones
    // with a negative start and two neighbours only 1 apart.
    const std::vector<std::vector<float>> xs = {
        {0, 128, 255}, {0, 30, 64, 128, 200, 255}, {-5, 0.5f, 2, 9, 40, 41, 100}};
    const std::vector<std::vector<float>> ys = {
        {0, 64, 255}, {0, 50, 70, 140, 180, 255}, {3, -2, 8, 1, 0, 5, 7}};
    LibraryContext context;
    for (size_t c = 0; c < xs.size(); ++c) {
        const auto& x = xs[c];
        const auto& y = ys[c];
        const auto n = static_cast<int32_t>(x.size());
        std::vector<float> y2(x.size());
        // Stops the test on failure, since the evaluation below reads y2.
        ASSERT_EQ(RunEntry(&context,
                           [&] {
                               SplineSecondDerivatives(&context, x.data(), y.data(), n, kNaturalEnd,
                                                       kNaturalEnd, y2.data());
                           }),
                  0);
        const std::vector<double> gx(x.begin(), x.end());
        const std::vector<double> gy(y.begin(), y.end());
        std::unique_ptr<gsl_spline, SplineDeleter> spline(
            gsl_spline_alloc(gsl_interp_cspline, x.size()));
        // The accelerator remembers the last interval found, so each node set gets its own: an
        // index kept from a longer set could lie past the end of a shorter one.
        std::unique_ptr<gsl_interp_accel, AccelDeleter> accel(gsl_interp_accel_alloc());
        ASSERT_EQ(gsl_spline_init(spline.get(), gx.data(), gy.data(), x.size()), GSL_SUCCESS);
        // The largest |y| sets the tolerance: 255 allows 8e-6 x 256 = 0.002, while 8 in the last
        // set allows 0.00007.
        double scale = 0;
        for (float v : y)
            scale = std::max(scale, std::fabs(double{v}));
        for (int step = 0; step <= 400; ++step) {
            const double v = gx.front() + (gx.back() - gx.front()) * step / 400;
            // Both sides evaluate at v rounded to float, so input rounding can't pass for a spline
            // difference. The end nodes are floats themselves, so rounding never leaves the node
            // range.
            const float ours = SplineValueAt(x.data(), y.data(), y2.data(), n, float(v));
            const double theirs = gsl_spline_eval(spline.get(), double(float(v)), accel.get());
            EXPECT_NEAR(ours, theirs, 2e-6 * (scale + 1) * 4) << c << " at " << v;
        }
    }
}

} // namespace
} // namespace kro
