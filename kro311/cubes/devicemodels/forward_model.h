// Forward model building: a measurement Table of device values and measured XYZ turned into a
// complete DeviceModel of either kind (measured Cube, grid levels, filled nodes, cell Cube and
// face Cubes), on an explicit grid or on the IT8.7/3 grid with the ink limits as extra levels.
#ifndef KRO311_CUBES_DEVICEMODELS_FORWARD_MODEL_H
#define KRO311_CUBES_DEVICEMODELS_FORWARD_MODEL_H

#include <cstdint>
#include <span>

#include "kro311/cubes/devicemodels/measured_cube.h"
#include "kro311/kro311.h"

namespace kro {

// Option words: kBuildCubes builds the face (facet) Cubes, any other value none; callers pass
// kSkipCubes. Axis modes: kLineariseAxes (device_model_levels.h) or kKeepAxes.
constexpr int32_t kBuildCubes = 1001;
constexpr int32_t kSkipCubes = 1000;
constexpr int32_t kKeepAxes = 1003;

// The explicit-grid target of the measured Cube (any value other than the IT8.7/3 chart).
constexpr int32_t kTargetExplicitGrid = 101;

// Every builder checks its arguments before the Table is touched and raises kKroErrorBadArgument
// for a channel count other than 3 or 4 (the IT8.7/3 builders: other than 4, or level counts
// other than six per axis), a missing array, a level count below 2, levels that are not finite
// and increasing, an ink limit that is not finite or outside 0..1, a minimum not below its
// maximum, or adjustment mode 5 without a parameter array that holds its tables. An error
// raised later releases what the builder made, the model included, and leaves the handle empty.
//
// What every builder takes beside its handles, its kind and its grid, in the order the builders'
// argument lists give it: the ink limits (one each per channel), the face and facet options, the
// axis mode, the demotion tolerance and the seven measurement parameters.
struct ForwardCubeSettings {
    const float* inkMinima;
    const float* inkMaxima;
    int32_t faceOption;
    int32_t facetOption;
    int32_t axisMode;
    float demotionTolerance;
    MeasurementParameters measurement;
};

// The explicit-grid builder of a Neugebauer-kind or a linear model (`kind`, kDeviceModelNeugebauer
// or kDeviceModelLinear; another kind raises kKroErrorBadArgument). `parameters` is the separation
// parameter array that adjustment mode 5 reads; it may be empty.
void BuildForwardCubeOnExplicitGrid(int32_t kind, kroobject* library, kroobject* model,
                                    kroobject* table, int32_t channels, const uint32_t* levelCounts,
                                    const float* levels, const ForwardCubeSettings& settings,
                                    std::span<const float> parameters = {});

// The IT8.7/3 builder of a Neugebauer-kind or a linear model (`kind`, as above): four channels;
// the model's grid is the chart's six levels per axis, the given levels only place the
// measurements. The linear one inserts ink limits that are not end
// levels as levels of their own, through a temporary Neugebauer-kind model on the chart's grid.
void BuildForwardCubeOnChartGrid(int32_t kind, kroobject* library, kroobject* model,
                                 std::span<const float> parameters, kroobject* table,
                                 const uint32_t* levelCounts, const float* levels,
                                 const ForwardCubeSettings& settings);

// The dispatcher: kind 0 or 1 (DeviceModelKind), target kTargetIt873 for the chart's grid, any
// other for the explicit grid. kKroErrorBadArgument for another kind.
void BuildForwardCube(kroobject* library, kroobject* model, std::span<const float> parameters,
                      kroobject* table, int32_t kind, int32_t target, int32_t channels,
                      const uint32_t* levelCounts, const float* levels,
                      const ForwardCubeSettings& settings);
// The IT8.7/3 builder of the kind with the chart's own levels.
void BuildForwardCubeIt873(kroobject* library, kroobject* model, std::span<const float> parameters,
                           kroobject* table, int32_t kind, const ForwardCubeSettings& settings);

// Room InsertLimitLevels may add to an axis: one level per limit.
constexpr int32_t kLimitLevelsPerAxis = 2;

// The levels of four axes with every ink limit that is not an end level inserted; an old level
// within kLimitLevelMatch of a limit is replaced by it. gridCounts are the level counts minus 1;
// newLevels holds room for every old level plus kLimitLevelsPerAxis per axis. Answers 1 when any
// limit differs from its end level, else 0. New minima and maxima are the new end levels.
constexpr float kLimitLevelMatch = 0.0001f;
int32_t InsertLimitLevels(const uint32_t* gridCounts, const float* levels, const float* inkMinima,
                          const float* inkMaxima, uint32_t* newLevelCounts, float* newLevels,
                          float* newMinima, float* newMaxima);

} // namespace kro

#endif
