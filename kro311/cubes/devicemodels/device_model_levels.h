// Grid levels of a DeviceModel: setting up its level and line tables, locating a device value
// among the levels of an axis, and the forward evaluation of the model.
#ifndef KRO311_CUBES_DEVICEMODELS_DEVICE_MODEL_LEVELS_H
#define KRO311_CUBES_DEVICEMODELS_DEVICE_MODEL_LEVELS_H

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kro311/cubes/devicemodels/curved_axis.h"
#include "kro311/cubes/devicemodels/device_model.h"

namespace kro {

// The axis mode that linearises every axis by the lightness of its single-channel ramp, and the
// one that also curves the map inside each cell (curved_axis.h); any other mode keeps the device
// values as grid coordinates.
constexpr int32_t kLineariseAxes = 1002;
constexpr int32_t kCurveAxes = 1004;

// The fixed grid of the IT8.7/3 chart: six levels on each of four axes.
constexpr int32_t kIt873Levels = 6;
constexpr float kIt873ColorLevels[kIt873Levels] = {0.0f, 0.1f, 0.2f, 0.4f, 0.7f, 1.0f};
constexpr float kIt873BlackLevels[kIt873Levels] = {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
// Level l of axis a of the chart: the colour inks' levels on axes 0 to 2, black's on axis 3.
constexpr float It873LevelOf(int32_t axis, int32_t level) {
    return axis < 3 ? kIt873ColorLevels[level] : kIt873BlackLevels[level];
}

// What happens to a value beyond the first or last level of its axis.
enum class LevelEnds : uint8_t {
    ExtendEndCell, // the end cell's line goes on: the mapped value stays continuous
    KeepOutside,   // the value is passed unmapped (y = x) beyond the end levels
};

// The level table of an axis and the lines that map a value inside each of its cells: the
// levels with slopes and offsets map device values to response coordinates; the response
// levels with the inverse lines map back.
// On a curved model's forward lines a value inside a cell follows its axis's ramp knots.
struct AxisLines {
    const ArrayDescriptor* levels;
    const ArrayDescriptor* slopes;
    const ArrayDescriptor* offsets;
    const DeviceModelRecord* curved = nullptr;
};

inline AxisLines ForwardLines(const DeviceModelRecord& record) {
    return {&record.levels, &record.slopes, &record.offsets,
            record.linearised == kAxesCurved ? &record : nullptr};
}

// The ramp knots of an axis of a curved model, as curved_axis.h reads them.
inline auto RampKnotsOf(const DeviceModelRecord& record, int32_t axis) {
    const auto at = [axis](const ArrayDescriptor& table) {
        return [&table, axis](int32_t k) { return DeviceTableAt(table, k, axis); };
    };
    return RampKnots<decltype(at(record.rampKnots)), decltype(at(record.rampKnots)),
                     decltype(at(record.rampKnots))>{at(record.rampKnots), at(record.rampAlong),
                                                     at(record.rampTangents),
                                                     int32_t(record.rampKnotCounts[axis])};
}

// x's grid coordinate in `cell` of an axis of a curved model (x itself on an axis without knots).
inline double CurvedAxisCoordinate(const DeviceModelRecord& record, int32_t axis, int32_t cell,
                                   double x) {
    if (record.rampKnotCounts[axis] < 2) return x;
    return CurvedCoordinate(RampKnotsOf(record, axis), DeviceTableAt(record.levels, cell, axis),
                            DeviceTableAt(record.levels, cell + 1, axis), x);
}

// A single-channel patch of the measurements that lies between the levels of its axis: its
// device value (as the patches are placed) and colour (L*/10, a*/10, b*/10).
struct RampSample {
    float device;
    float color[3];
};
using RampSamples = std::array<std::vector<RampSample>, 4>;
inline AxisLines InverseLines(const DeviceModelRecord& record) {
    return {&record.responseLevels, &record.inverseSlopes, &record.inverseOffsets};
}

// The cell of x on an axis of `cells` cells: 0 at or below the first level, the last cell at or
// above the last level, else the cell below the first level not below x (so a value on an inner
// level belongs to the cell below it).
int32_t LocateOnLevels(const ArrayDescriptor& levels, int32_t axis, uint32_t cells, double x);

// x mapped through the line of its cell, or its curve on curved lines (`mapped` false: x
// itself); the cell is stored in *cell.
double MapOnAxis(const AxisLines& lines, int32_t axis, uint32_t cells, double x, bool mapped,
                 LevelEnds ends, int32_t* cell);

// An axis coordinate of the model (a response coordinate when it is linearised) mapped back to
// a device value through the inverse line of its cell among the response levels of `cells`
// cells; the end cells' lines go on beyond the end levels. Unchanged when not linearised.
double AxisCoordinateToDeviceValue(const DeviceModelRecord& record, int32_t axis, uint32_t cells,
                                   double coordinate);
// The same for one coordinate per channel of the model, on its own grid counts.
void AxisCoordinatesToDeviceValues(const DeviceModelRecord& record, const float* coordinates,
                                   float* device);

// Fills the level tables of a model whose cell counts are the level counts minus 1; levels lists
// every axis's levels one axis after the other. With kLineariseAxes the response levels of an
// axis are the lightness drop of its ramp in the measured Cube, from 0 at the origin node to 1 at
// the full level, and the lines map each cell; an axis whose ramp is unmeasured or does not rise
// keeps identity lines. With kCurveAxes the response levels are the device levels with identity
// lines, and the axis's ramp knots (curved_axis.h) bend it inside its cells. kKroErrorBadArgument
// for counts that differ from the model's, fewer than two levels, levels that are not finite and
// increasing, or a measured Cube of another shape. With kCurveAxes the ramps' samples between the
// levels (may be null) join the levels as knots.
void SetupGridLevels(DeviceModelRecord* record, kroobject* measured, int32_t mode,
                     const uint32_t* levelCounts, const float* levels, LibraryContext* context,
                     const RampSamples* samples = nullptr);
// The same on the fixed IT8.7/3 grid of a four-channel model; the response levels are rounded
// to four decimals afterwards, the lines keep the unrounded values.
void SetupGridLevelsIt873(DeviceModelRecord* record, kroobject* measured, int32_t mode,
                          LibraryContext* context, const RampSamples* samples = nullptr);

// The predicted L*, a*, b* of the device values (one per channel, fractions). A kind other than
// the two leaves the result untouched. kKroErrorNoDataBlock when the cell Cube was never filled;
// kKroErrorBadArgument for a cell Cube that does not fit the model. Allocates nothing.
void EvaluateDeviceModel(kroobject* model, const float* device, float* lab);
// The same model read step by step with general loops (a linear scan of the levels, every term
// and axis tested): the reference EvaluateDeviceModel must agree with to the bit.
void EvaluateDeviceModelPlain(kroobject* model, const float* device, float* lab);
// EvaluateDeviceModel for many points: device holds one value per channel a point, point after
// point, and lab receives three values a point; the colours are EvaluateDeviceModel's to the
// bit. Faster on many points: the records of a block of points are read ahead together.
// kKroErrorBadArgument, besides EvaluateDeviceModel's codes, when device is not a whole number
// of points or lab is shorter than three values a point; on a raise, the colours of the points
// before the failing one may or may not have been written.
void EvaluateDeviceModelPoints(kroobject* model, std::span<const float> device,
                               std::span<float> lab);

} // namespace kro

#endif
