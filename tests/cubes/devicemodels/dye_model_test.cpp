// The three-dye medium: its spectral model at the corners, and the device model built from its
// 9 x 9 x 9 samples reproducing the samples and the points between them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "kro311/cubes/devicemodels/dye_model.h"
#include "tests/cubes/devicemodels/device_model_fixture.h"

namespace kro {
namespace {

class DyeModelTest : public test::DeviceModelTest {
  protected:
    std::array<float, 4 * kDyeSamples> densities_ = PrepareDyeDensities();
    std::array<double, 3> white_ = DyeMediumWhite();

    std::array<float, 3> Dye(float c, float m, float y) const {
        std::array<float, 3> lab{};
        EvaluateDyeModel(c, m, y, &lab[0], &lab[1], &lab[2], kDyeColorMatching.data(),
                         densities_.data(), white_.data());
        return lab;
    }
    static double Difference(const std::array<float, 3>& p, const float* q) {
        return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                         (p[2] - q[2]) * (p[2] - q[2]));
    }
};

TEST_F(DyeModelTest, TheSpectraAbsorbWhereTheirDyesDo) {
    // Each dye's lowest transmission lies at its absorption peak, and the curves keep the
    // medium's own samples at the telling wavelengths.
    constexpr int32_t kPeaks[3] = {660, 550, 450};
    for (int32_t d = 0; d < 3; ++d) {
        const float* s = kDyeSpectra.data() + d * kDyeSamples;
        const auto lowest = int32_t(std::min_element(s, s + kDyeSamples) - s);
        EXPECT_EQ(kDyeFirstWavelength + kDyeWavelengthStep * lowest, kPeaks[d]) << d;
    }
    EXPECT_FLOAT_EQ(kDyeSpectra[(550 - 380) / 10], 0.84403235f);
    EXPECT_FLOAT_EQ(kDyeSpectra[kDyeSamples + (660 - 380) / 10], 1.0199692f);
    EXPECT_FLOAT_EQ(kDyeSpectra[2 * kDyeSamples + (450 - 380) / 10], 0.3237022f);
    // The observer's functions balance over the visible range: equal-energy sums within 2 %.
    double sums[3] = {};
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t k = 0; k < kDyeSamples; ++k)
            sums[c] += kDyeColorMatching[size_t(c * kDyeSamples + k)];
    EXPECT_NEAR(sums[0] / sums[1], 1.0, 0.02);
    EXPECT_NEAR(sums[2] / sums[1], 1.0, 0.02);
    EXPECT_NEAR(sums[1], 10.68, 0.05);
}

TEST_F(DyeModelTest, TheCornersHaveTheirDyesColours) {
    const std::array<float, 3> paper = Dye(0, 0, 0);
    EXPECT_NEAR(paper[0], 100.0f, 0.01f);
    EXPECT_NEAR(paper[1], 0.0f, 0.01f);
    EXPECT_NEAR(paper[2], 0.0f, 0.01f);
    const std::array<float, 3> cyan = Dye(1, 0, 0), magenta = Dye(0, 1, 0), yellow = Dye(0, 0, 1);
    EXPECT_LT(cyan[1], 0.0f);
    EXPECT_LT(cyan[2], 0.0f);
    EXPECT_GT(magenta[1], std::fabs(magenta[2]));
    EXPECT_GT(yellow[2], std::fabs(yellow[1]));
    // More dye is darker.
    EXPECT_LT(Dye(1, 1, 1)[0], Dye(0.5f, 0.5f, 0.5f)[0]);
    EXPECT_LT(Dye(0.5f, 0.5f, 0.5f)[0], paper[0]);
}

// The model's cells interpolate the 729 samples; between them it does as well as trilinear
// interpolation of the same samples in Lab, an independent reference. (A grid of nine levels
// cannot follow the dyes' exponential response closer: that reference itself misses by up to
// 2.3 near the low ends of the dye axes.)
TEST_F(DyeModelTest, TheModelReproducesTheSamplesAndThePointsBetween) {
    test::Handle model(kro_.get());
    ASSERT_EQ(CodeOf([&] { BuildDyeModelTable(library_, &model.object, 0.0f); }), 0);
    ASSERT_EQ(model.object.typeId, kDeviceModelTypeId);
    // The measured grid keeps L* 0.05 above the measured value and rounds to hundredths.
    constexpr double kNodeTolerance = 0.06;
    double worstNode = 0;
    for (int32_t i0 = 0; i0 < kDyeLevels; ++i0)
        for (int32_t i1 = 0; i1 < kDyeLevels; ++i1)
            for (int32_t i2 = 0; i2 < kDyeLevels; ++i2) {
                const float device[3] = {i0 / 8.0f, i1 / 8.0f, i2 / 8.0f};
                float lab[3] = {};
                EvaluateDeviceModel(&model.object, device, lab);
                const std::array<float, 3> dye = Dye(device[0], device[1], device[2]);
                worstNode = std::max(worstNode, Difference(dye, lab));
                const std::array<float, 3> lifted = {std::min(dye[0] + 0.05f, 100.0f), dye[1],
                                                     dye[2]};
                EXPECT_LT(Difference(lifted, lab), 0.01) << i0 << ' ' << i1 << ' ' << i2;
            }
    EXPECT_LT(worstNode, kNodeTolerance);
    std::mt19937 random(60);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    double modelSum = 0, modelWorst = 0, referenceSum = 0, referenceWorst = 0;
    constexpr int32_t kPoints = 400;
    for (int32_t n = 0; n < kPoints; ++n) {
        const float device[3] = {unit(random), unit(random), unit(random)};
        float lab[3] = {};
        EvaluateDeviceModel(&model.object, device, lab);
        const std::array<float, 3> dye = Dye(device[0], device[1], device[2]);
        float reference[3] = {};
        int32_t cell[3];
        float t[3];
        for (int32_t k = 0; k < 3; ++k) {
            cell[k] = std::min(kDyeLevels - 2, int32_t(device[k] * 8));
            t[k] = device[k] * 8 - float(cell[k]);
        }
        for (int32_t v = 0; v < 8; ++v) {
            float weight = 1;
            float corner[3];
            for (int32_t k = 0; k < 3; ++k) {
                const int32_t up = (v >> k) & 1;
                weight *= up ? t[k] : 1 - t[k];
                corner[k] = float(cell[k] + up) / 8.0f;
            }
            const std::array<float, 3> at = Dye(corner[0], corner[1], corner[2]);
            for (int32_t k = 0; k < 3; ++k)
                reference[k] += weight * at[k];
        }
        const double miss = Difference(dye, lab), referenceMiss = Difference(dye, reference);
        modelSum += miss;
        modelWorst = std::max(modelWorst, miss);
        referenceSum += referenceMiss;
        referenceWorst = std::max(referenceWorst, referenceMiss);
    }
    EXPECT_LT(modelSum / kPoints, 1.0);
    EXPECT_LT(modelSum, 1.1 * referenceSum);
    EXPECT_LT(modelWorst, 1.1 * referenceWorst);
}

} // namespace
} // namespace kro
