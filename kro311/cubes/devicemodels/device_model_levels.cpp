// Setting up the level and line tables of a DeviceModel, and locating values among them.
#include <algorithm>
#include <cmath>
#include <vector>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/cubes/cube.h"
#include "kro311/cubes/devicemodels/curved_axis.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"

namespace kro {

namespace {

// A node whose status is below this holds no colour (empty or demoted).
constexpr float kKnownNode = 1.5f;

// Views into the measured Cube's own arrays, nothing copied. Node i of the grid sits at element i
// * stride of each pointer.
struct RampNodes {
    const float* lightness;
    const float* status;
    int64_t stride;
    const float* a;
    const float* b;
};

// Checks that the measured Cube has the shape of the model before its channels are read by node
// index. No ramp is read here; the axis functions below step through the returned pointers.
RampNodes MeasuredRamps(kroobject* measured, const DeviceModelRecord& record,
                        const uint32_t* levelCounts, LibraryContext* context) {
    CubeData* cube = measured != nullptr ? CubeDataOf(measured) : nullptr;
    // A null measured object and one without Cube data raise the same error. The code below
    // dereferences cube, so it relies on RaiseError not returning.
    if (cube == nullptr) RaiseError(kKroErrorNoDataBlock, context);
    const CubeStage& grid = cube->stages[kCubeGrid];
    if (uint32_t(cube->stimulusDimension) != record.channels || grid.sides == nullptr ||
        grid.arrays.channels < 4 || grid.arrays.channelPointers == nullptr)
        RaiseError(kKroErrorBadArgument, context);
    // Node indexes are later built from levelCounts, so each side of the grid must equal them or
    // the ramps would be read at the wrong nodes.
    for (uint32_t a = 0; a < record.channels; ++a)
        if (uint32_t(grid.sides[a]) != levelCounts[a]) RaiseError(kKroErrorBadArgument, context);
    // Planar channels hold neighbouring nodes side by side; otherwise a whole node record lies
    // between two values of one channel.
    const int64_t step = (grid.word & kCubePlanar) != 0 ? 1 : grid.arrays.stride;
    return {static_cast<const float*>(grid.arrays.channelPointers[0]),
            static_cast<const float*>(grid.arrays.channelPointers[3]), step,
            static_cast<const float*>(grid.arrays.channelPointers[1]),
            static_cast<const float*>(grid.arrays.channelPointers[2])};
}

// With slope 1 and offset 0 both ways, a mapped lookup on this axis returns its input, so an axis
// that could not be linearised needs no special case in MapOnAxis.
void SetIdentityLines(DeviceModelRecord* record, int32_t axis, uint32_t cells) {
    for (uint32_t c = 0; c < cells; ++c) {
        DeviceTableAt(record->slopes, int32_t(c), axis) = 1.0f;
        DeviceTableAt(record->offsets, int32_t(c), axis) = 0.0f;
        DeviceTableAt(record->inverseSlopes, int32_t(c), axis) = 1.0f;
        DeviceTableAt(record->inverseOffsets, int32_t(c), axis) = 0.0f;
    }
}

// An axis whose grid coordinates are its device values.
void KeepDeviceValues(DeviceModelRecord* record, int32_t axis, uint32_t count) {
    for (uint32_t l = 0; l < count; ++l)
        DeviceTableAt(record->responseLevels, int32_t(l), axis) =
            DeviceTableAt(record->levels, int32_t(l), axis);
    // Lines belong to cells, and count levels bound count - 1 of them.
    SetIdentityLines(record, axis, count - 1);
}

// Needs levels and response levels that both rise strictly, since each difference is a divisor.
// For a cell from x 0.2 to 0.4 and y 0.3 to 0.7, the slope is 2 and the offset 0.3 - 2 * 0.2 =
// -0.1; the inverse slope is 0.5 and its offset 0.2 - 0.5 * 0.3 = 0.05.
void SetCellLines(DeviceModelRecord* record, int32_t axis, uint32_t cells) {
    for (uint32_t c = 0; c < cells; ++c) {
        const float x0 = DeviceTableAt(record->levels, int32_t(c), axis);
        const float x1 = DeviceTableAt(record->levels, int32_t(c) + 1, axis);
        const float y0 = DeviceTableAt(record->responseLevels, int32_t(c), axis);
        const float y1 = DeviceTableAt(record->responseLevels, int32_t(c) + 1, axis);
        const float slope = (y1 - y0) / (x1 - x0);
        const float inverse = (x1 - x0) / (y1 - y0);
        DeviceTableAt(record->slopes, int32_t(c), axis) = slope;
        DeviceTableAt(record->offsets, int32_t(c), axis) = y0 - slope * x0;
        DeviceTableAt(record->inverseSlopes, int32_t(c), axis) = inverse;
        DeviceTableAt(record->inverseOffsets, int32_t(c), axis) = x0 - inverse * y0;
    }
}

// The response levels of one axis from its ramp: false when the ramp is unmeasured or the
// levels it gives do not rise (the axis then keeps its device values).
bool LineariseAxis(DeviceModelRecord* record, const RampNodes& ramps, int32_t axis, uint32_t count,
                   int64_t nodeStride) {
    // On the ramp all other axes stay at level 0, so only this axis's stride counts. With six
    // levels an axis, level 2 of axis 1 is grid node 2 * 6 = 12.
    auto node = [&](int64_t level) { return level * nodeStride * ramps.stride; };
    // The negated comparison also turns away a NaN status.
    for (uint32_t l = 0; l < count; ++l)
        if (!(ramps.status[node(l)] >= kKnownNode)) return false;
    const float origin = ramps.lightness[node(0)];
    // The range keeps its sign, so a ramp that darkens still gives rising fractions: from 9.5 down
    // to 1.5, a node at 5.5 yields -4 / -8 = 0.5.
    const float range = ramps.lightness[node(count - 1)] - origin;
    float previous = 0.0f;
    DeviceTableAt(record->responseLevels, 0, axis) = 0.0f;
    for (uint32_t l = 1; l + 1 < count; ++l) {
        const float y = (ramps.lightness[node(l)] - origin) / range;
        // Every inner level must lie strictly between its predecessor and 1, which keeps the
        // divisors of SetCellLines from being zero. A zero range ends here too, as the division
        // gives NaN or infinity. Returning false can leave some response levels written; the
        // caller overwrites them.
        if (!std::isfinite(y) || !(y > previous) || !(y < 1.0f)) return false;
        DeviceTableAt(record->responseLevels, int32_t(l), axis) = y;
        previous = y;
    }
    // With only two levels the loop above never runs, so the range needs its own test.
    if (!(range != 0.0f) || !std::isfinite(range)) return false;
    DeviceTableAt(record->responseLevels, int32_t(count) - 1, axis) = 1.0f;
    return true;
}

// A measured point of an axis's ramp: its device value and colour (tenths of CIELAB).
struct RampPoint {
    double device, l, a, b;
};

// The knots of a curved axis: its levels with the ramp nodes' colours and the samples between
// them (those within kKnotApart of a level or of one another are left out, and those past the
// table's room), each with the ramp's path length from the origin node, and their tangents.
// False when a ramp node is unmeasured
// or the ramp stands still between two levels (the axis then keeps its device values).
constexpr double kKnotApart = 1e-3;

// Collects the points, sorts them by device value, then stores path lengths and tangents. A false
// return may leave knot tables partly written, but the knot count is set only after every step has
// passed.
bool CurveAxis(DeviceModelRecord* record, const RampNodes& ramps, int32_t axis, uint32_t count,
               int64_t nodeStride, const std::vector<RampSample>* samples) {
    auto node = [&](int64_t level) { return level * nodeStride * ramps.stride; };
    std::vector<RampPoint> points;
    // Levels go in before any sample, so a sample close to a level gives way to it.
    for (uint32_t l = 0; l < count; ++l) {
        if (!(ramps.status[node(l)] >= kKnownNode)) return false;
        points.push_back({DeviceTableAt(record->levels, int32_t(l), axis), ramps.lightness[node(l)],
                          ramps.a[node(l)], ramps.b[node(l)]});
    }
    const double first = points.front().device, last = points.back().device;
    const auto room = size_t(record->rampKnots.channels);
    // Samples are tried in the order given, and the earlier ones win when room runs out.
    for (size_t i = 0; samples != nullptr && i < samples->size() && points.size() < room; ++i) {
        const RampSample& sample = (*samples)[i];
        // The test covers samples already accepted as well as levels. Beside a level at 0.4, a
        // sample at 0.4004 is dropped and one at 0.402 stays.
        const bool apart = std::none_of(points.begin(), points.end(), [&](const RampPoint& p) {
            return std::fabs(p.device - sample.device) < kKnotApart;
        });
        // Strict bounds keep the first and last levels as the end knots. One sum tests all three
        // colour values, since a NaN or infinity in any of them makes it non-finite.
        if (apart && sample.device > first && sample.device < last &&
            std::isfinite(sample.color[0] + sample.color[1] + sample.color[2]))
            points.push_back({sample.device, sample.color[0], sample.color[1], sample.color[2]});
    }
    // Samples were appended behind the levels, and the path length only makes sense in device
    // order.
    std::sort(points.begin(), points.end(),
              [](const RampPoint& x, const RampPoint& y) { return x.device < y.device; });
    double along = 0.0;
    for (size_t k = 0; k < points.size(); ++k) {
        if (k > 0) {
            const RampPoint &p = points[k], &q = points[k - 1];
            // Distance between neighbouring colours: from (9.5, 0, 0) to (6.5, 4, 0) it is sqrt(9
            // + 16) = 5, added to the length so far.
            const double step = std::sqrt((p.l - q.l) * (p.l - q.l) + (p.a - q.a) * (p.a - q.a) +
                                          (p.b - q.b) * (p.b - q.b));
            if (!(step > 0.0) || !std::isfinite(step)) return false;
            along += step;
        }
        DeviceTableAt(record->rampKnots, int32_t(k), axis) = float(points[k].device);
        DeviceTableAt(record->rampAlong, int32_t(k), axis) = float(along);
    }
    const auto knots = int32_t(points.size());
    record->rampKnotCounts[axis] = uint32_t(knots);
    // These read back the stored floats, so the tangents are built from the same values that
    // RampKnotsOf hands out later.
    const auto knot = [&](int32_t k) { return DeviceTableAt(record->rampKnots, k, axis); };
    const auto length = [&](int32_t k) { return DeviceTableAt(record->rampAlong, k, axis); };
    // A separate pass, because KnotTangent is given access to the whole knot and length tables,
    // which must be complete first.
    for (int32_t k = 0; k < knots; ++k)
        DeviceTableAt(record->rampTangents, k, axis) = float(KnotTangent(knot, length, knots, k));
    // The bend is the knots' alone: the grid coordinates are the device values at every level,
    // with identity lines.
    KeepDeviceValues(record, axis, count);
    return true;
}

// At least two levels guarantee one cell on each axis, which the count - 1 arithmetic and the cell
// lookups depend on. A model with 5 cells on an axis takes exactly 6 levels.
void CheckLevelCounts(const DeviceModelRecord& record, const uint32_t* levelCounts,
                      LibraryContext* context) {
    if (levelCounts == nullptr) RaiseError(kKroErrorBadArgument, context);
    for (uint32_t a = 0; a < record.channels; ++a)
        if (levelCounts[a] < 2 || levelCounts[a] != record.gridCounts[a] + 1)
            RaiseError(kKroErrorBadArgument, context);
}

// Expects record->levels to be filled, and linearised and the knot counts to be cleared. In the
// plain modes the measured Cube is not looked at, so it may be null.
void FillResponseLevels(DeviceModelRecord* record, kroobject* measured, int32_t mode,
                        const uint32_t* levelCounts, LibraryContext* context,
                        const RampSamples* samples) {
    if (mode != kLineariseAxes && mode != kCurveAxes) {
        for (uint32_t a = 0; a < record->channels; ++a)
            KeepDeviceValues(record, int32_t(a), levelCounts[a]);
        return;
    }
    const RampNodes ramps = MeasuredRamps(measured, *record, levelCounts, context);
    // Set after MeasuredRamps has accepted the Cube, so a raise there leaves the model marked as
    // not linearised. The mark covers the whole model even when single axes fall back to device
    // values.
    record->linearised = mode == kCurveAxes ? kAxesCurved : kAxesLinearised;
    // Distance in nodes between two levels of the current axis: the product of the level counts of
    // the axes before it, such as 1, 6, 36, 216 for six levels each.
    int64_t nodeStride = 1;
    for (uint32_t a = 0; a < record->channels; ++a) {
        const auto axis = int32_t(a);
        if (mode == kCurveAxes) {
            if (!CurveAxis(record, ramps, axis, levelCounts[a], nodeStride,
                           samples != nullptr ? &(*samples)[a] : nullptr)) {
                // A count below 2 makes both the forward and the backward mapping pass values on
                // this axis through unchanged.
                record->rampKnotCounts[a] = 0;
                KeepDeviceValues(record, axis, levelCounts[a]);
            }
        } else if (LineariseAxis(record, ramps, axis, levelCounts[a], nodeStride)) {
            SetCellLines(record, axis, levelCounts[a] - 1);
        } else {
            // Also replaces response levels that LineariseAxis wrote before it gave up.
            KeepDeviceValues(record, axis, levelCounts[a]);
        }
        // Advances for axes that fell back too, since they still take up their place in the grid.
        nodeStride *= levelCounts[a];
    }
}

} // namespace

int32_t LocateOnLevels(const ArrayDescriptor& levels, int32_t axis, uint32_t cells, double x) {
    const auto n = int32_t(cells);
    // Written as a negation so that NaN lands in cell 0 instead of reaching the scan.
    if (!(x > DeviceTableAt(levels, 0, axis))) return 0;
    if (!(x < DeviceTableAt(levels, n, axis))) return n - 1;
    // The scan needs no bound because x is below level n here. On levels 0, 0.25, 0.5, 1, x = 0.25
    // stops at k = 1 and gives cell 0, while 0.3 stops at k = 2 and gives cell 1.
    int32_t k = 1;
    while (DeviceTableAt(levels, k, axis) < x)
        ++k;
    return k - 1;
}

double MapOnAxis(const AxisLines& lines, int32_t axis, uint32_t cells, double x, bool mapped,
                 LevelEnds ends, int32_t* cell) {
    *cell = LocateOnLevels(*lines.levels, axis, cells, x);
    // The cell is stored before any early return, so callers get it even for unmapped values.
    if (!mapped) return x;
    // A value exactly on the first or last level also counts as outside and comes back as it is.
    if (ends == LevelEnds::KeepOutside &&
        (!(x > DeviceTableAt(*lines.levels, 0, axis)) ||
         !(x < DeviceTableAt(*lines.levels, int32_t(cells), axis))))
        return x;
    // Only ForwardLines sets curved; lines from InverseLines always reach the straight-line
    // formula below.
    if (lines.curved != nullptr) return CurvedAxisCoordinate(*lines.curved, axis, *cell, x);
    return double(DeviceTableAt(*lines.slopes, *cell, axis)) * x +
           double(DeviceTableAt(*lines.offsets, *cell, axis));
}

double AxisCoordinateToDeviceValue(const DeviceModelRecord& record, int32_t axis, uint32_t cells,
                                   double coordinate) {
    // A curved model has identity inverse lines, so going through MapOnAxis would lose the bend;
    // its knots must be inverted instead.
    if (record.linearised == kAxesCurved) {
        if (record.rampKnotCounts[axis] < 2) return coordinate;
        // Response levels equal device levels on a curved axis, so this finds the cell whose
        // device bounds are passed on below.
        const int32_t cell = LocateOnLevels(record.responseLevels, axis, cells, coordinate);
        return CurvedDeviceValue(RampKnotsOf(record, axis),
                                 DeviceTableAt(record.levels, cell, axis),
                                 DeviceTableAt(record.levels, cell + 1, axis), coordinate);
    }
    // MapOnAxis must have somewhere to store the cell; the value is not needed here.
    int32_t cell = 0;
    return MapOnAxis(InverseLines(record), axis, cells, coordinate, AxesLinearised(record),
                     LevelEnds::ExtendEndCell, &cell);
}

void AxisCoordinatesToDeviceValues(const DeviceModelRecord& record, const float* coordinates,
                                   float* device) {
    // Each coordinate is read before its result is written, so both pointers may name the same
    // array.
    for (uint32_t a = 0; a < record.channels; ++a)
        device[a] = float(
            AxisCoordinateToDeviceValue(record, int32_t(a), record.gridCounts[a], coordinates[a]));
}

void SetupGridLevels(DeviceModelRecord* record, kroobject* measured, int32_t mode,
                     const uint32_t* levelCounts, const float* levels, LibraryContext* context,
                     const RampSamples* samples) {
    // The counts are checked first because they control how far the loop below reads and writes.
    CheckLevelCounts(*record, levelCounts, context);
    if (levels == nullptr) RaiseError(kKroErrorBadArgument, context);
    const float* at = levels;
    for (uint32_t a = 0; a < record->channels; ++a) {
        for (uint32_t l = 0; l < levelCounts[a]; ++l, ++at) {
            // The l > 0 test keeps an axis's first level from being compared with the previous
            // axis's last, as when 1.0 is followed by 0.0. A raise here leaves the levels before
            // it already stored.
            if (!std::isfinite(*at) || (l > 0 && !(*at > at[-1])))
                RaiseError(kKroErrorBadArgument, context);
            DeviceTableAt(record->levels, int32_t(l), int32_t(a)) = *at;
        }
    }
    // Clears what an earlier setup may have left, since the plain modes write neither field.
    record->linearised = 0;
    std::fill(std::begin(record->rampKnotCounts), std::end(record->rampKnotCounts), 0u);
    FillResponseLevels(record, measured, mode, levelCounts, context, samples);
}

void SetupGridLevelsIt873(DeviceModelRecord* record, kroobject* measured, int32_t mode,
                          LibraryContext* context, const RampSamples* samples) {
    if (record->channels != 4) RaiseError(kKroErrorBadArgument, context);
    const uint32_t counts[4] = {kIt873Levels, kIt873Levels, kIt873Levels, kIt873Levels};
    float levels[4 * kIt873Levels];
    // Lays the levels out one axis after the other, the order SetupGridLevels walks them in.
    for (int32_t a = 0; a < 4; ++a)
        for (int32_t l = 0; l < kIt873Levels; ++l)
            levels[a * kIt873Levels + l] = It873LevelOf(a, l);
    SetupGridLevels(record, measured, mode, counts, levels, context, samples);
    for (int32_t a = 0; a < 4; ++a)
        for (int32_t l = 0; l < kIt873Levels; ++l) {
            // Rounds halves up: 0.33336 becomes floor(3333.6 + 0.5) / 10000 = 0.3334. This has to
            // follow SetupGridLevels, which derives the cell lines from the response levels.
            float& v = DeviceTableAt(record->responseLevels, l, a);
            v = float(std::floor(double(v) * 10000.0 + 0.5) / 10000.0);
        }
}

} // namespace kro
