// Inversion of three-channel linear-kind models: each box split into six tetrahedra along its
// main diagonal, in each of which colour is affine in the axis coordinates, so the target is
// mapped back by the stored inverse (or, for a box given by its corners, by a 3 x 3 solve) and
// kept when it falls inside that tetrahedron. The drivers search the cells in shells, keep the
// distinct solution of least device-value sum, or list every solution.
#ifndef KRO311_CUBES_DEVICEMODELS_INVERSION_TETRAHEDRA_INVERSION_H
#define KRO311_CUBES_DEVICEMODELS_INVERSION_TETRAHEDRA_INVERSION_H

#include <cstdint>
#include <span>
#include <vector>

#include "kro311/cubes/devicemodels/cell_records.h"
#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/cubes/devicemodels/inversion/cell_search.h"

namespace kro {

// The six tetrahedra of a box: corners 0, p1, p2 and 7 (bit a of a corner = axis a upper), and
// the axes in the order of their normalised coordinates, largest first.
struct BoxTetrahedron {
    int32_t corners[4];
    int32_t order[3];
};
constexpr BoxTetrahedron kBoxTetrahedra[6] = {{{0, 1, 3, 7}, {0, 1, 2}}, {{0, 1, 5, 7}, {0, 2, 1}},
                                              {{0, 2, 3, 7}, {1, 0, 2}}, {{0, 2, 6, 7}, {1, 2, 0}},
                                              {{0, 4, 5, 7}, {2, 0, 1}}, {{0, 4, 6, 7}, {2, 1, 0}}};

// The local coordinates x (one per step of the tetrahedron's path, so x[i] belongs to axis
// order[i]) at which the affine map of tetrahedron `tetrahedron` of a box with the corner colours
// (L, a, b arrays in corner order) gives the target; false for a flat tetrahedron.
bool SolveBoxTetrahedron(const float* scaledTarget, const float* const* corners,
                         const BoxTetrahedron& tetrahedron, float* x);

// The solutions of record `record` of a Linear3Record table for a target already divided by 10,
// one per tetrahedron that holds it (a point on a shared face is listed once per tetrahedron).
void InvertCellSixTetrahedra(const CellTable& cells, int32_t record, const float* scaledTarget,
                             CellSolutions* solutions);

// The same for a box given by its eight corner colours (L, a, b arrays in corner order) and its
// axis bounds; the solutions are in the units of the bounds. No colour-box test.
void InvertCornersSixTetrahedra(const float* scaledTarget, const float* cornerL,
                                const float* cornerA, const float* cornerB, const float* lower,
                                const float* upper, CellSolutions* solutions);

// The shell search over a Linear3Record table for a target in CIELAB: axis coordinates into
// `out` (nothing is mapped back), 1 when inside their box. The start cell is written back only
// when a solution inside its box was found. A solution past a face of the device box by no more
// than rounding (1e-5), where none is inside, is clamped onto the face and counts as inside.
int32_t SearchCubeCellsTetra(const CellTable& cells, const float* target, float* out,
                             uint32_t* start, std::span<uint32_t> visited);

// The distinct solutions of a target in CIELAB over every record of a three-channel linear-kind
// model (two agree when every value differs by less than 0.0001), keeping at most `capacity` of
// them in `list` (axis coordinates), those of least device-value sum, sorted by that sum.
// Answers the number of distinct solutions met. kKroErrorBadArgument for another model.
int32_t CollectDistinctSolutions(kroobject* model, const float* target,
                                 std::vector<AxisPoint>* list, float capacity);

// Every record's solutions for a target in CIELAB, mapped back to device values through the axes
// of `axes` when it is linearised, with no range test.
int32_t ListTetrahedraSolutions(const CellTable& cells, const DeviceModelRecord& axes,
                                const float* target, std::vector<AxisPoint>* solutions);
int32_t ListTetrahedraSolutionsForModel(kroobject* model, const float* target,
                                        std::vector<AxisPoint>* solutions);
// The same for a target already divided by 10, keeping only solutions within their box's device
// range widened by 0.01 on every axis.
int32_t CollectTetrahedraSolutions(const CellTable& cells, const DeviceModelRecord& axes,
                                   const float* scaledTarget, std::vector<AxisPoint>* solutions);

// The Linear3Record table of a three-channel linear-kind model. kKroErrorBadArgument for another
// model, kKroErrorNoDataBlock for one without cell records.
CellTable LinearCellTableOf(kroobject* model);

} // namespace kro

#endif
