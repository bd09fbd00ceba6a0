// Device models and the Cubes around them made through the interface for the device-model
// tests.
#ifndef KRO311_TESTS_CUBES_DEVICEMODELS_DEVICE_MODEL_FIXTURE_H
#define KRO311_TESTS_CUBES_DEVICEMODELS_DEVICE_MODEL_FIXTURE_H

#include <cstdint>
#include <vector>

#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "tests/cubes/cube_fixture.h"

namespace kro::test {

// The record-container form of a Cube: records independent of the grid, and a cell index.
constexpr uint32_t kCubeRecordContainer = 10240;

// Entry e of record (or node) r of a Cube's table.
inline float& CubeEntry(kroobject* cube, int32_t e, int64_t r) {
    ArrayDescriptor& table = CubeDataOf(cube)->stages[kCubeGrid].arrays;
    return static_cast<float*>(table.channelPointers[e])[r * table.stride];
}
inline uint32_t* CellIndexOf(kroobject* cube) {
    return static_cast<uint32_t*>(CubeDataOf(cube)->nodeRecords.channelPointers[0]);
}

class DeviceModelTest : public CubeTest {
  public:
    template <class... A> int32_t MakeModel(kroobject* model, A... keys) {
        return kro_->Create(int32_t(sizeof...(keys) + 2), kDeviceModelTypeId, model, keys...);
    }
    int32_t MakeModelOf(kroobject* model, std::vector<uint32_t>& cells, uint32_t kind) {
        return MakeModel(model, kDeviceModelKindKey, kind, kDeviceModelGridKey,
                         int32_t(cells.size()), cells.data());
    }
    // A cell Cube of `records` records of `entries` floats over the cells, its index all 0.
    int32_t MakeCellCube(kroobject* cube, std::vector<int32_t> cells, int32_t records,
                         int32_t entries) {
        int32_t product = 1;
        for (int32_t c : cells)
            product *= c;
        return Make(cube, kCubeStimulusDimensionKey, int32_t(cells.size()),
                    kCubeResponseDimensionKey, entries, kCubeLutTypeKey, kCubeRecordContainer,
                    kCubeSidesKey, int32_t(cells.size()), cells.data(), kCubeLutLengthKey, records,
                    kCubeNodeRecordCountKey, product);
    }
    // A linear four-channel model of one box on levels 0 and 1 whose corner colours are the
    // affine function constant[j] + sum of slope[j][a] over the axes at their upper level.
    void MakeAffineModel(kroobject* model, const double* constant, const double (*slope)[4]) {
        std::vector<uint32_t> cells = {1, 1, 1, 1};
        ASSERT_EQ(MakeModelOf(model, cells, kDeviceModelLinear), 0);
        DeviceModelRecord* record = DeviceModelOf(model);
        const uint32_t counts[4] = {2, 2, 2, 2};
        const float levels[8] = {0, 1, 0, 1, 0, 1, 0, 1};
        ASSERT_EQ(
            CodeOf([&] { SetupGridLevels(record, nullptr, 1003, counts, levels, context()); }), 0);
        ASSERT_EQ(MakeCellCube(&record->cube, {1, 1, 1, 1}, 1, 70), 0);
        record->cubePresent = 1;
        for (int32_t a = 0; a < 4; ++a) {
            CubeEntry(&record->cube, 8 + 2 * a, 0) = 0.0f;
            CubeEntry(&record->cube, 9 + 2 * a, 0) = 1.0f;
        }
        for (int32_t j = 0; j < 3; ++j)
            for (int32_t v = 0; v < 16; ++v) {
                double corner = constant[j];
                for (int32_t a = 0; a < 4; ++a)
                    if (v & (1 << a)) corner += slope[j][a];
                CubeEntry(&record->cube, 16 + 16 * j + v, 0) = float(corner);
            }
    }
    // A measured grid: four values per node (L*/10, a*/10, b*/10, status), statuses 0.
    int32_t MakeNodeGrid(kroobject* cube, std::vector<int32_t> levels) {
        int32_t product = 1;
        for (int32_t c : levels)
            product *= c;
        return Make(cube, kCubeStimulusDimensionKey, int32_t(levels.size()),
                    kCubeResponseDimensionKey, 4, kCubeSidesKey, int32_t(levels.size()),
                    levels.data(), kCubeLutLengthKey, product);
    }
};

} // namespace kro::test

#endif
