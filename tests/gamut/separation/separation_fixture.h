// Device models for the separation tests: the smooth printers of the model tests on even grids
// of either kind, and a colour sum that says how far two colours lie apart.
#ifndef KRO311_TESTS_GAMUT_SEPARATION_SEPARATION_FIXTURE_H
#define KRO311_TESTS_GAMUT_SEPARATION_SEPARATION_FIXTURE_H

#include <cmath>

#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "tests/gamut/slices/model_slice_fixture.h"

namespace kro::test {

inline double ColourDistance(const float* a, const float* b) {
    double sum = 0.0;
    for (int32_t k = 0; k < 3; ++k)
        sum += double(a[k] - b[k]) * double(a[k] - b[k]);
    return std::sqrt(sum);
}

class SeparationTest : public ModelSliceTest {
  public:
    using LibraryTest::context;
    // The model's colour of device values (fractions).
    void ColourOf(Handle* model, const float* device, float* lab) {
        EvaluateDeviceModel(&model->object, device, lab);
    }
};

} // namespace kro::test

#endif
