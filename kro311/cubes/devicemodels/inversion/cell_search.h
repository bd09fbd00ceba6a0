// What the inversions of three-channel models share: solution triples, the solutions of one cell
// record, and the shell search that visits the cells around a start cell by growing Chebyshev
// radius until one holds a solution inside its own range.
#ifndef KRO311_CUBES_DEVICEMODELS_INVERSION_CELL_SEARCH_H
#define KRO311_CUBES_DEVICEMODELS_INVERSION_CELL_SEARCH_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "kro311/cubes/devicemodels/cell_records.h"
#include "kro311/cubes/devicemodels/device_model_levels.h"

namespace kro {

// Three axis coordinates (or device values, where a function says so).
using AxisPoint = std::array<float, 3>;

// The most solutions one three-axis record gives: one per real root of the degree-6 polynomial,
// or one per tetrahedron.
constexpr int32_t kCellSolutionsMax = 6;

struct CellSolutions {
    int32_t count = 0;
    AxisPoint points[kCellSolutionsMax];
    float distances[kCellSolutionsMax]; // colour distance of each (trilinear solver only)
};

// Colour values in records are CIELAB / 10; every entry point scales its target once.
constexpr float kRecordColorScale = 10.0f;

inline std::array<float, 3> ScaledTarget(const float* target) {
    return {target[0] / kRecordColorScale, target[1] / kRecordColorScale,
            target[2] / kRecordColorScale};
}

// A three-axis record's device range: the levels of `axes` at the level numbers of entries 0..5
// (truncated). False when a level number lies outside the table's cells.
inline bool RecordDeviceRange(const CellTable& cells, int32_t record, const DeviceModelRecord& axes,
                              float* lower, float* upper) {
    for (int32_t a = 0; a < 3; ++a) {
        const auto lo = int32_t(cells.At(2 * a, record));
        const auto hi = int32_t(cells.At(2 * a + 1, record));
        if (lo < 0 || hi > cells.sides[a] || lo > hi) return false;
        lower[a] = DeviceTableAt(axes.levels, lo, a);
        upper[a] = DeviceTableAt(axes.levels, hi, a);
    }
    return true;
}

// A solution's axis coordinates as device values (mapped back only when `axes` is linearised).
inline AxisPoint ToDeviceValues(const CellTable& cells, const DeviceModelRecord& axes,
                                const AxisPoint& point) {
    AxisPoint device;
    for (int32_t a = 0; a < 3; ++a)
        device[size_t(a)] =
            float(AxisCoordinateToDeviceValue(axes, a, uint32_t(cells.sides[a]), point[size_t(a)]));
    return device;
}

// How far outside its box's device range a collected solution may lie.
constexpr float kDeviceRangeMargin = 0.01f;

inline bool InWidenedRange(const AxisPoint& device, const float* lower, const float* upper) {
    for (int32_t a = 0; a < 3; ++a)
        if (!(lower[a] - kDeviceRangeMargin <= device[size_t(a)] &&
              device[size_t(a)] <= upper[a] + kDeviceRangeMargin))
            return false;
    return true;
}

// Every record's solutions (solve(record, &solutions)) mapped back to device values through
// `axes` and appended when within the record's device range widened by kDeviceRangeMargin.
// Answers the number appended.
template <class Solve>
int32_t CollectInDeviceRange(const CellTable& cells, const DeviceModelRecord& axes, Solve&& solve,
                             std::vector<AxisPoint>* solutions) {
    int32_t count = 0;
    CellSolutions found;
    for (int32_t record = 0; record < cells.records; ++record) {
        found.count = 0;
        solve(record, &found);
        if (found.count == 0) continue;
        float lower[3], upper[3];
        if (!RecordDeviceRange(cells, record, axes, lower, upper)) continue;
        for (int32_t q = 0; q < found.count; ++q) {
            const AxisPoint device = ToDeviceValues(cells, axes, found.points[q]);
            if (!InWidenedRange(device, lower, upper)) continue;
            solutions->push_back(device);
            ++count;
        }
    }
    return count;
}

// The best distance a candidate outside its range must beat at first.
constexpr float kNoCandidate = 100.0f;

// Where the search writes its start cell back: whenever any candidate was written, or only when a
// solution inside its range was found.
enum class StartCellUpdate : uint8_t { AnyCandidate, InRangeOnly };

// Where a record table keeps what the shell search reads itself: the axis ranges of a record at
// rangesAt + 2a (lower) and rangesAt + 2a + 1 (upper), and its colour box (minimum, maximum of
// each colour value) at boxAt + 2m and boxAt + 2m + 1.
struct ShellRecordLayout {
    int32_t rangesAt;
    int32_t boxAt;
};

// Whether a record's colour box holds the scaled target, inclusive on every colour value: the
// test every cell solver starts with, made by the search before it calls one.
inline bool ColorBoxHolds(const CellTable& cells, int32_t boxAt, int32_t record, const float* t) {
    for (int32_t m = 0; m < 3; ++m)
        if (!(cells.At(boxAt + 2 * m, record) <= t[m] &&
              t[m] <= cells.At(boxAt + 2 * m + 1, record)))
            return false;
    return true;
}

// Clamps a solution of cell `at` onto the faces of the grid's box it lies past, when it lies
// outside the cell's range only across those faces and by no more than `rounding`; false (the
// point untouched) otherwise.
inline bool ClampOntoBoxFaces(const CellTable& cells, int32_t rangesAt, const int32_t* at,
                              float rounding, float* point) {
    const uint32_t record =
        cells.index[(int64_t{at[2]} * cells.sides[1] + at[1]) * cells.sides[0] + at[0]];
    float clamped[3];
    for (int32_t a = 0; a < 3; ++a) {
        const float lower = cells.At(rangesAt + 2 * a, int32_t(record));
        const float upper = cells.At(rangesAt + 2 * a + 1, int32_t(record));
        clamped[a] = point[a];
        if (point[a] < lower) {
            if (!(at[a] == 0 && lower - point[a] <= rounding)) return false;
            clamped[a] = lower;
        } else if (point[a] > upper) {
            if (!(at[a] == cells.sides[a] - 1 && point[a] - upper <= rounding)) return false;
            clamped[a] = upper;
        }
    }
    std::copy(clamped, clamped + 3, point);
    return true;
}

// The refinement of the shell search's last candidate when it has none: none.
struct NoRefinement {
    void operator()(int32_t /*record*/, float* /*point*/) const {}
};

// The shell search over the cells of a three-axis record table. `solve(record, &solutions)`
// solves one record for the scaled target `t` and finds nothing in a record whose colour box
// does not hold it. Cells are visited by shells r = 0, 1, ... around the start cell, within a
// shell by the offset on axis 0, then 1, then 2, each from -r up, only on the shell's surface; a
// record already marked in `visited` is skipped, a visited one marked. A solution inside its
// range (inclusive) ends the search; else the solution of least summed distance outside its
// range, strictly below the best so far, is written. Returns 1 when the written solution lies
// inside its range. A start cell outside the grid is taken as the nearest cell inside it.
//
// Most visited records cannot hold the target: their colour boxes are tested here, without a
// call into the solver.
//
// With a box rounding above 0, a search that ends without a solution inside its range, whose
// written solution lies outside its cell only across faces of the grid's box and by no more than
// that rounding, clamps it onto those faces and answers it as inside (the start cell written):
// a colour on a face of the device box solves in float a few units of the last place past it,
// and no cell beyond the face can hold it. Before that test the written solution is handed to
// `refine(record, point)`, which may move it nearer its cell's exact solution; a refined point
// inside its cell is answered as inside.
template <class Solve, class Refine = NoRefinement>
int32_t SearchCellShells(const CellTable& cells, ShellRecordLayout layout, const float* t,
                         Solve&& solve, float* out, uint32_t* start, std::span<uint32_t> visited,
                         StartCellUpdate update, float boxRounding = 0.0f,
                         Refine&& refine = Refine{}) {
    const int32_t n[3] = {cells.sides[0], cells.sides[1], cells.sides[2]};
    if (n[0] < 1 || n[1] < 1 || n[2] < 1) return 0;
    int32_t s[3];
    int32_t radius = 0;
    for (int32_t a = 0; a < 3; ++a) {
        s[a] = int32_t(std::min<uint32_t>(start[a], uint32_t(n[a] - 1)));
        radius = std::max({radius, s[a], n[a] - s[a] - 1});
    }
    float best = kNoCandidate;
    bool written = false;
    int32_t at[3] = {};
    CellSolutions solutions;
    auto visit = [&](int32_t x, int32_t y, int32_t z) -> bool {
        const uint32_t record = cells.index[(int64_t{z} * n[1] + y) * n[0] + x];
        if (int64_t{record} >= cells.records || record >= visited.size() || visited[record] != 0)
            return false;
        visited[record] = 1;
        if (!ColorBoxHolds(cells, layout.boxAt, int32_t(record), t)) return false;
        solutions.count = 0;
        solve(int32_t(record), &solutions);
        for (int32_t q = 0; q < solutions.count; ++q) {
            const AxisPoint& p = solutions.points[q];
            float distance = 0.0f;
            for (int32_t a = 0; a < 3; ++a) {
                const float lower = cells.At(layout.rangesAt + 2 * a, int32_t(record));
                const float upper = cells.At(layout.rangesAt + 2 * a + 1, int32_t(record));
                if (p[size_t(a)] < lower) distance += lower - p[size_t(a)];
                if (p[size_t(a)] > upper) distance += p[size_t(a)] - upper;
            }
            const bool inside = distance == 0.0f;
            if (inside || distance < best) {
                if (!inside) best = distance;
                std::copy(p.begin(), p.end(), out);
                at[0] = x, at[1] = y, at[2] = z;
                written = true;
                if (inside) return true;
            }
        }
        return false;
    };
    for (int32_t r = 0; r <= radius; ++r) {
        // Offsets whose cell lies outside the grid are skipped; clipping keeps the order.
        const int32_t i0 = std::max(-r, -s[0]), i1 = std::min(r, n[0] - 1 - s[0]);
        const int32_t j0 = std::max(-r, -s[1]), j1 = std::min(r, n[1] - 1 - s[1]);
        const int32_t k0 = std::max(-r, -s[2]), k1 = std::min(r, n[2] - 1 - s[2]);
        for (int32_t i = i0; i <= i1; ++i)
            for (int32_t j = j0; j <= j1; ++j) {
                const bool onSurface = i == -r || i == r || j == -r || j == r;
                const int32_t step = onSurface || r == 0 ? 1 : 2 * r;
                for (int32_t k = onSurface ? k0 : -r; k <= k1; k += step) {
                    if (k < k0) continue;
                    if (visit(s[0] + i, s[1] + j, s[2] + k)) {
                        std::copy(at, at + 3, start);
                        return 1;
                    }
                }
            }
    }
    if (written && boxRounding > 0.0f) {
        refine(int32_t(cells.index[(int64_t{at[2]} * n[1] + at[1]) * n[0] + at[0]]), out);
        if (ClampOntoBoxFaces(cells, layout.rangesAt, at, boxRounding, out)) {
            std::copy(at, at + 3, start);
            return 1;
        }
    }
    if (written && update == StartCellUpdate::AnyCandidate)
        for (int32_t a = 0; a < 3; ++a)
            start[a] = uint32_t(at[a]);
    return 0;
}

} // namespace kro

#endif
