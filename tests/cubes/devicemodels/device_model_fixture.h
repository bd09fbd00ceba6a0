// Device models and the Cubes around them made through the interface for the device-model
// tests.
#ifndef KRO311_TESTS_CUBES_DEVICEMODELS_DEVICE_MODEL_FIXTURE_H
#define KRO311_TESTS_CUBES_DEVICEMODELS_DEVICE_MODEL_FIXTURE_H

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"
#include "kro311/cubes/devicemodels/measured_cube.h"
#include "kro311/objects/tables/table.h"
#include "kro311/objects/tables/table_keys.h"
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
        return kro311::Create(*kro_, kDeviceModelTypeId, model, keys...);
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
    // A model of the kind over the first `axes` level lists (its positions are the levels), and
    // a measured grid holding the device's colour, device(levels of the node, lab), at the nodes
    // a random mask picks with the probability `fraction` (every grid corner always).
    template <class Device>
    void MakeMaskedModel(Handle* model, Handle* grid,
                         const std::vector<std::vector<float>>& levelLists, int32_t axes,
                         uint32_t kind, Device&& device, double fraction, uint32_t seed) {
        model->kro = kro_.get();
        grid->kro = kro_.get();
        std::vector<uint32_t> cells, counts;
        std::vector<int32_t> sides;
        std::vector<float> levels;
        for (int32_t a = 0; a < axes; ++a) {
            const std::vector<float>& axis = levelLists[size_t(a)];
            cells.push_back(uint32_t(axis.size()) - 1);
            counts.push_back(uint32_t(axis.size()));
            sides.push_back(int32_t(axis.size()));
            levels.insert(levels.end(), axis.begin(), axis.end());
        }
        ASSERT_EQ(MakeModelOf(&model->object, cells, kind), 0);
        DeviceModelRecord* record = DeviceModelOf(&model->object);
        ASSERT_EQ(CodeOf([&] {
                      SetupGridLevels(record, nullptr, 1003, counts.data(), levels.data(),
                                      context());
                  }),
                  0);
        ASSERT_EQ(MakeNodeGrid(&grid->object, sides), 0);
        std::mt19937 random(seed);
        std::bernoulli_distribution measured(fraction);
        int64_t nodes = 1;
        for (int32_t side : sides)
            nodes *= side;
        for (int64_t n = 0; n < nodes; ++n) {
            double p[4] = {}, lab[3];
            bool corner = true;
            int64_t rest = n;
            for (int32_t a = 0; a < axes; ++a) {
                const auto l = int32_t(rest % sides[size_t(a)]);
                rest /= sides[size_t(a)];
                p[a] = levelLists[size_t(a)][size_t(l)];
                corner = corner && (l == 0 || l == sides[size_t(a)] - 1);
            }
            device(p, lab);
            const bool on = corner || measured(random);
            for (int32_t k = 0; k < 3; ++k)
                CubeEntry(&grid->object, k, n) = on ? float(lab[k]) : 0.0f;
            CubeEntry(&grid->object, 3, n) = on ? kNodeMeasured : kNodeEmpty;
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
};

} // namespace kro::test

#endif
