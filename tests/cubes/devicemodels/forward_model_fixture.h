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
    // A measurement Table of the patches (fractions) and their XYZ in the colour space.
    void MakeMeasurements(kroobject* table, ColorSpaceCode space,
                          const std::vector<std::vector<float>>& patches,
                          const std::vector<std::array<double, 3>>& xyz) {
        const auto channels = int32_t(patches[0].size());
        ASSERT_EQ(kro311::Create(*kro_, kTableTypeId, table, kTableStimulusDimensionKey, channels,
                                 kTableResponseDimensionKey, 3, kTableArraylengthKey,
                                 int32_t(patches.size())),
                  0);
        TableData* d = TableDataOf(table);
        d->info.stimulusCodes[kColorInfoCodeCount - 1] = space;
        for (size_t i = 0; i < patches.size(); ++i) {
            for (int32_t c = 0; c < channels; ++c)
                d->stimulusArrays[c][i] = patches[i][size_t(c)];
            for (int32_t k = 0; k < 3; ++k)
                d->responseArrays[k][i] = float(xyz[i][size_t(k)]);
        }
    }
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
