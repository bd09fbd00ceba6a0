// Device models with their face Cubes built from a device's patches, for the gamut-slice tests,
// and the contours of a boundary read back as plane points.
#ifndef KRO311_TESTS_GAMUT_SLICES_MODEL_SLICE_FIXTURE_H
#define KRO311_TESTS_GAMUT_SLICES_MODEL_SLICE_FIXTURE_H

#include <vector>

#include "kro311/cubes/devicemodels/forward_model.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "tests/gamut/gamut_fixture.h"
#include "tests/gamut/slices/slice_geometry.h"

namespace kro::test {

// The measured Cube raises every L* by 0.05 (forward model building).
constexpr double kModelLightnessRaise = 0.05;

// The a*, b* of a boundary's contour in link order.
inline std::vector<PlanePoint> ContourRing(kroobject* boundary, int32_t contour) {
    const GamutBoundaryRecord& record = *GamutBoundaryOf(boundary);
    std::vector<PlanePoint> ring;
    for (int32_t entry : GamutTest::Forward(boundary, contour))
        ring.push_back({PointAOf(record, entry), PointBOf(record, entry)});
    return ring;
}

inline int32_t SliceOf(kroobject* boundary, int32_t contour) {
    return ContourWordsOf(GamutBoundaryOf(boundary), contour, nullptr)[kContourSlice];
}

class ModelSliceTest : public ForwardModelTest {
  public:
    using CubeTest::CodeOf;
    using LibraryTest::kro_;
    using LibraryTest::LastCause;
    using LibraryTest::LastError;
    using LibraryTest::library_;

    // A model of the kind from the device's patches on `count` even levels per axis, with its
    // face, square-face and facet Cubes; its axes linearised with kLineariseAxes.
    int32_t BuildModel(Handle* model, uint32_t kind, int32_t channels, int32_t count,
                       const DeviceColor& device, int32_t faces = kBuildCubes,
                       int32_t axisMode = kKeepAxes) {
        model->kro = kro_.get();
        std::vector<std::vector<float>> axes(static_cast<size_t>(channels), EvenLevels(count));
        std::vector<uint32_t> counts(static_cast<size_t>(channels), uint32_t(count));
        std::vector<float> levels;
        for (const auto& axis : axes)
            levels.insert(levels.end(), axis.begin(), axis.end());
        Handle table(kro_.get());
        MakeMeasurements(&table.object, GridPatches(axes), device);
        const float minima[4] = {0, 0, 0, 0}, maxima[4] = {1, 1, 1, 1};
        return CodeOf([&] {
            BuildForwardCubeOnExplicitGrid(
                kind, library_, &model->object, &table.object, channels, counts.data(),
                levels.data(),
                ForwardCubeSettings{minima, maxima, faces, faces, axisMode, 0.0f, {}}, {});
        });
    }
};

} // namespace kro::test

#endif
