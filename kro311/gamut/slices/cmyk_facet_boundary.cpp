// The gamut of a four-channel Neugebauer-kind model at one lightness, facet by facet: each
// facet is sliced as a three-channel device through every face of every cell, the pieces of a
// cell closed into a loop, and each loop outlined in a raster of its own.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kro311/core/runtime/errors/error_frame.h"
#include "kro311/core/runtime/errors/refusal.h"
#include "kro311/core/runtime/object_handle.h"
#include "kro311/cubes/cube.h"
#include "kro311/cubes/devicemodels/face_cubes.h"
#include "kro311/gamut/boundary/gamut_boundary.h"
#include "kro311/gamut/boundary/mask_raster.h"
#include "kro311/gamut/slices/gamut_slices.h"
#include "kro311/gamut/slices/slice_work.h"

namespace kro {

namespace {

using MeshRecord = Neugebauer3Record;
constexpr int32_t kMeshAxes = 3;
// The ends of a cell's joined pieces that count as meeting (device units, each value).
constexpr float kLoopClosing = 0.01f;

struct MeshCell {
    float low[kMeshAxes], high[kMeshAxes];
    float corners[8]; // L/10, corner k high on axis a for bit a
};

// Clips one bound of the cell to the domain, the corners of that side interpolated along the
// axis from the values before.
void ClipMeshAxis(MeshCell* cell, int32_t axis, const float* minima, const float* maxima) {
    const int32_t bit = 1 << axis;
    if (cell->low[axis] < minima[axis]) {
        const float t = (minima[axis] - cell->low[axis]) / (cell->high[axis] - cell->low[axis]);
        for (int32_t k = 0; k < 8; ++k)
            if ((k & bit) == 0) cell->corners[k] += (cell->corners[k | bit] - cell->corners[k]) * t;
        cell->low[axis] = minima[axis];
    }
    if (cell->high[axis] > maxima[axis]) {
        const float t = (maxima[axis] - cell->low[axis]) / (cell->high[axis] - cell->low[axis]);
        for (int32_t k = 0; k < 8; ++k)
            if ((k & bit) == 0)
                cell->corners[k | bit] =
                    cell->corners[k] + (cell->corners[k | bit] - cell->corners[k]) * t;
        cell->high[axis] = maxima[axis];
    }
}

// The level pieces of the six faces of one cell into the working boundary; answers their count.
int32_t TraceCellFaces(const CellTable& cells, int32_t r, const MeshCell& cell, float level,
                       kroobject* work) {
    int32_t pieces = 0;
    for (int32_t face = 0; face < 2 * kMeshAxes; ++face) {
        const int32_t p = face / 2, side = face % 2;
        FacePoint point;
        point.channels = kMeshAxes;
        FreeAxesOf(kMeshAxes, 1 << p, point.free);
        const int32_t u = point.free[0], w = point.free[1];
        const float v = side == 1 ? cell.high[p] : cell.low[p];
        point.device[p] = v;
        const int32_t bitP = 1 << p, bitU = 1 << u, bitW = 1 << w;
        float corners[4];
        for (int32_t m = 0; m < 4; ++m)
            corners[m] = cell.corners[side * bitP + (m & 1) * bitU + (m >> 1) * bitW];
        // The trilinear forms restricted to the face: the bilinear forms in u and w.
        float e[kFaceFormCoefficients];
        const int32_t terms[4] = {0, bitU, bitW, bitU + bitW};
        for (int32_t j = 0; j < 3; ++j)
            for (int32_t m = 0; m < 4; ++m) {
                const int32_t base = MeshRecord::kCoefficients + 8 * j + terms[m];
                e[4 * j + m] = cells.At(base, r) + cells.At(base + bitP, r) * v;
            }
        const float bounds[4] = {cell.low[u], cell.high[u], cell.low[w], cell.high[w]};
        float points[kMostCellCrossings][2];
        const int32_t count = FindCellLevelCrossings(bounds, e, corners, level, points);
        if (count > 0) AppendLevelSegments(work, e, &point, level, points, count, &pieces);
    }
    return pieces;
}

bool SameDevice(const float* p, const float* q) {
    return p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
}

// Joins the last `count` contours (one cell's pieces) by exactly equal ends into loops: a loop
// whose ends meet within kLoopClosing is closed, any other loses its points.
void CloseCellLoops(kroobject* work, int32_t cell, int32_t count) {
    LibraryContext* context = work->context;
    GamutBoundaryRecord* record = GamutBoundaryOf(work);
    const int32_t end = record->contourCount, first = end - count;
    auto points = [&](int32_t c) { return ContourWordsOf(record, c, context)[kContourPoints]; };
    for (int32_t i = first; i < end; ++i) {
        if (points(i) == 0) continue;
        for (;;) {
            const float* f = FirstPointOf(record, i, context);
            const float* e = LastPointOf(record, i, context);
            if (SameDevice(e, f)) break;
            bool joined = false;
            for (int32_t j = i + 1; j < end && !joined; ++j) {
                if (points(j) == 0) continue;
                const bool forward = SameDevice(FirstPointOf(record, j, context), e);
                if (!forward && !SameDevice(LastPointOf(record, j, context), e)) continue;
                if (!forward) ReverseContourLinks(record, j, context);
                JoinContourPair(record, i, j, context);
                joined = true;
            }
            if (joined) continue;
            if (std::fabs(e[0] - f[0]) < kLoopClosing && std::fabs(e[1] - f[1]) < kLoopClosing &&
                std::fabs(e[2] - f[2]) < kLoopClosing) {
                CloseContourRing(record, i, context);
            } else {
                for (int32_t k = points(i); k > 0; --k)
                    DeletePointAt(record, i, 0, context);
            }
            break;
        }
        ContourWordsOf(record, i, context)[kContourSlice] = cell;
    }
    PackEmptyContours(record, context);
}

// The level surface through every cell of the facet model's Cube, one loop per cell.
void TraceCellMeshLevelLines(kroobject* facetModel, float level, kroobject* work) {
    const auto reduced = float(double(level) / 10.0);
    const CellTable cells = FaceCellsOf(&DeviceModelOf(facetModel)->cube, kMeshAxes,
                                        MeshRecord::kEntries, work->context);
    for (int32_t r = 0; r < cells.records; ++r) {
        MeshCell cell{};
        bool overlaps = true;
        for (int32_t a = 0; a < kMeshAxes; ++a) {
            cell.low[a] = cells.At(MeshRecord::kPositions + 2 * a, r);
            cell.high[a] = cells.At(MeshRecord::kPositions + 2 * a + 1, r);
            overlaps = overlaps && cell.low[a] < cells.maxima[a] && cell.high[a] > cells.minima[a];
        }
        if (!overlaps) continue;
        for (int32_t k = 0; k < 8; ++k)
            cell.corners[k] = cells.At(MeshRecord::kCorners + k, r);
        for (int32_t a = 0; a < kMeshAxes; ++a)
            ClipMeshAxis(&cell, a, cells.minima, cells.maxima);
        CloseCellLoops(work, r, TraceCellFaces(cells, r, cell, reduced, work));
    }
}

void SliceGamutCellMesh3(kroobject* parent, kroobject* facetModel, float level, kroobject* out) {
    RunSlice(
        parent, kMeshAxes, level, out,
        [&](kroobject* work) { TraceCellMeshLevelLines(facetModel, level, work); },
        [&](kroobject* work) {
            const GamutBoundaryRecord* loops = GamutBoundaryOf(work);
            for (int32_t c = 0; c < loops->contourCount; ++c)
                OutlineContourAlone(
                    work, c, out,
                    ContourWordsOf(GamutBoundaryOf(work), c, work->context)[kContourSlice]);
        });
}

} // namespace

// A three-channel view of facet k: a Neugebauer-kind model over the facet's cells with the
// source's axis tables of the free channels, whose cell Cube is the facet Cube itself, borrowed
// (cubePresent stays 0, so releasing the view leaves the facet alone).
void MakeFacetModel(kroobject* parent, const DeviceModelRecord& source, int32_t k,
                    kroobject* view) {
    kroobject* facet = const_cast<kroobject*>(&source.faces[k]);
    const CubeData* data = CubeDataOf(facet);
    if (data == nullptr || data->stages[kCubeGrid].sides == nullptr)
        RaiseError(kKroErrorBadArgument, parent->context, Refusal::kSliceNoFaceCells);
    uint32_t grid[kMeshAxes];
    for (int32_t a = 0; a < kMeshAxes; ++a)
        grid[a] = uint32_t(data->stages[kCubeGrid].sides[a]);
    CreateObjectKeys(8, parent, kDeviceModelTypeId, view, kDeviceModelKindKey,
                     int32_t(kDeviceModelNeugebauer), kDeviceModelGridKey, kMeshAxes, grid);
    DeviceModelRecord* record = DeviceModelOf(view);
    record->linearised = source.linearised;
    int32_t free[kMeshAxes];
    FreeAxesOf(4, 1 << (k / 2), free);
    for (int32_t a = 0; a < kMeshAxes; ++a) {
        const uint32_t cells = std::min(grid[a], source.gridCounts[free[a]]);
        for (uint32_t l = 0; l <= cells; ++l) {
            DeviceTableAt(record->levels, int32_t(l), a) =
                DeviceTableAt(source.levels, int32_t(l), free[a]);
            DeviceTableAt(record->responseLevels, int32_t(l), a) =
                DeviceTableAt(source.responseLevels, int32_t(l), free[a]);
        }
        for (uint32_t c = 0; c < cells; ++c)
            for (ArrayDescriptor DeviceModelRecord::*lines :
                 {&DeviceModelRecord::inverseOffsets, &DeviceModelRecord::inverseSlopes})
                DeviceTableAt(record->*lines, int32_t(c), a) =
                    DeviceTableAt(source.*lines, int32_t(c), free[a]);
        // A curved axis maps back through its ramp knots.
        if (int64_t{source.rampKnotCounts[free[a]]} > record->rampKnots.channels)
            RaiseError(kKroErrorBadArgument, parent->context);
        record->rampKnotCounts[a] = source.rampKnotCounts[free[a]];
        for (uint32_t k = 0; k < source.rampKnotCounts[free[a]]; ++k)
            for (ArrayDescriptor DeviceModelRecord::*ramp :
                 {&DeviceModelRecord::rampKnots, &DeviceModelRecord::rampAlong,
                  &DeviceModelRecord::rampTangents})
                DeviceTableAt(record->*ramp, int32_t(k), a) =
                    DeviceTableAt(source.*ramp, int32_t(k), free[a]);
    }
    record->cube = *facet;
}

void ReleaseFacetModel(kroobject* view, LibraryContext* context) {
    if (DeviceModelRecord* record = view->typeId != 0 ? DeviceModelOf(view) : nullptr)
        std::memset(static_cast<void*>(&record->cube), 0, sizeof record->cube);
    ReleaseObject(view, context);
}

void BuildCmykGamutBoundary(kroobject* parent, kroobject* model, float level, kroobject* out) {
    LibraryContext* context = parent->context;
    const DeviceModelRecord* source =
        CheckedSliceModel(model, kDeviceModelNeugebauer, 4, kNeedFaces);
    if (out == nullptr) RaiseError(kKroErrorBadArgument, context, Refusal::kSliceNoOutput);
    kroobject view;
    std::memset(static_cast<void*>(&view), 0, sizeof view);
    RunWithCleanup(
        context,
        [&] {
            for (int32_t k = 0; k < kCmykFacets; ++k) {
                MakeFacetModel(parent, *source, k, &view);
                CreateGamutBoundary(parent, &out[k], 0, 2, kGamutIntegerPoints, 1);
                SliceGamutCellMesh3(parent, &view, level, &out[k]);
                ReleaseFacetModel(&view, context);
            }
        },
        [&] { ReleaseFacetModel(&view, context); });
}

} // namespace kro
