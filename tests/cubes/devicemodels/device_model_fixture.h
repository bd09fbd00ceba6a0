// Device models and the Cubes around them made through the interface for the device-model
// tests.
#ifndef KRO311_TESTS_CUBES_DEVICEMODELS_DEVICE_MODEL_FIXTURE_H
#define KRO311_TESTS_CUBES_DEVICEMODELS_DEVICE_MODEL_FIXTURE_H

#include <cstdint>
#include <vector>

#include "kro311/cubes/devicemodels/device_model.h"
#include "tests/cubes/cube_fixture.h"

namespace kro::test {

// The record-container form of a Cube: records independent of the grid, and a cell index.
constexpr uint32_t kCubeRecordContainer = 10240;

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

// Entry e of record (or node) r of a Cube's table.
inline float& CubeEntry(kroobject* cube, int32_t e, int64_t r) {
    ArrayDescriptor& table = CubeDataOf(cube)->stages[kCubeGrid].arrays;
    return static_cast<float*>(table.channelPointers[e])[r * table.stride];
}
inline uint32_t* CellIndexOf(kroobject* cube) {
    return static_cast<uint32_t*>(CubeDataOf(cube)->nodeRecords.channelPointers[0]);
}

} // namespace kro::test

#endif
