// The tests of everything built on a forward device model: the synthetic printers with known
// answers (synthetic_printers.h) and measurement Tables of their patches.
#ifndef KRO311_TESTS_CUBES_DEVICEMODELS_FORWARD_MODEL_FIXTURE_H
#define KRO311_TESTS_CUBES_DEVICEMODELS_FORWARD_MODEL_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
#include "tests/cubes/devicemodels/device_model_fixture.h"
#include "tests/cubes/devicemodels/synthetic_printers.h"

namespace kro::test {

class ForwardModelTest : public DeviceModelTest {
  protected:
    using DeviceModelTest::MakeMeasurements;
    // A measurement Table of the patches with the XYZ the synthetic printer gives them.
    void MakeMeasurements(kroobject* table, const std::vector<std::vector<float>>& patches,
                          const DeviceColor& device) {
        MakeMeasurements(table, patches[0].size() == 4 ? kCMYK : kCMY, patches,
                         MeasurePatches(patches, device));
    }
};

// The tests that run ArgyllCMS on measured charts: a temporary folder of their own for the
// charts, profiles and colour lists, removed afterwards.
class ArgyllChartTest : public ForwardModelTest {
  protected:
    void SetUp() override {
        ForwardModelTest::SetUp();
        folder_ = (std::filesystem::temp_directory_path() / "kro-argyll-XXXXXX").string();
        ASSERT_NE(mkdtemp(folder_.data()), nullptr);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        ForwardModelTest::TearDown();
    }
    std::string folder_;
};

} // namespace kro::test

#endif
