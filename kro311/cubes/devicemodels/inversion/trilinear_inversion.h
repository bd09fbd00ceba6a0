// Inversion of three-channel Neugebauer-kind models: the cells' trilinear polynomials solved for
// a target colour through the degree-6 elimination polynomial of each record, the shell search
// around a start cell, and the list of every cell's solutions in device values.
#ifndef KRO311_CUBES_DEVICEMODELS_INVERSION_TRILINEAR_INVERSION_H
#define KRO311_CUBES_DEVICEMODELS_INVERSION_TRILINEAR_INVERSION_H

#include <cstdint>
#include <span>
#include <vector>

#include "kro311/cubes/devicemodels/cell_records.h"
#include "kro311/cubes/devicemodels/device_model.h"
#include "kro311/cubes/devicemodels/inversion/cell_search.h"

namespace kro {

// The solutions (u, v, w) of record `record` for a target already divided by 10, in root order,
// each with its colour distance (scaled units). A target outside the record's colour box gives
// none. The cells are a Neugebauer3Record table. Close roots of the float polynomial leave their
// solutions inexact: a back-substituted solution leaving more than 0.001 CIELAB units, and the
// scan's, are polished by Newton's method (PolishCellSolutionTrilinear).
void InvertCellTrilinear(const CellTable& cells, int32_t record, const float* scaledTarget,
                         CellSolutions* solutions);

// Newton's method on record `record`'s colour equations for a target already divided by 10, from
// `point` (u, v, w), in double; the point is kept when that does not lower its residual.
void PolishCellSolutionTrilinear(const CellTable& cells, int32_t record, const float* scaledTarget,
                                 float* point);

// How far past a face of the device box a polished solution on it may round (axis coordinates):
// a few units of the last place of values near 1.
constexpr float kTrilinearBoxFaceRounding = 1e-5f;

// The shell search of the cell records for a target in CIELAB: the solution's axis coordinates
// into `out`, 1 when it lies inside its cell. A search without a solution inside its cell
// polishes the written one, and answers it as inside when it then lies in its cell or past a face
// of the device box by no more than kTrilinearBoxFaceRounding (clamped onto the face). The start
// cell (in and out) becomes the cell of the written solution; it stays when nothing was written.
// `visited` has a word per record, cleared by the caller before each search.
int32_t SearchCubeCells(const CellTable& cells, const float* target, float* out, uint32_t* start,
                        std::span<uint32_t> visited);

// Every record's solutions for a target in CIELAB, mapped back to device values through the
// axes of `axes` (its linearised flag, levels and inverse lines; the cells per axis are the
// table's), appended to `solutions` when within the cell's device range widened by 0.01.
// Answers the number appended.
int32_t CollectTrilinearSolutions(const CellTable& cells, const DeviceModelRecord& axes,
                                  const float* target, std::vector<AxisPoint>* solutions);
// The same over a three-channel Neugebauer-kind model's own cell Cube. kKroErrorBadArgument for
// another model; kKroErrorNoDataBlock for one without cell records.
int32_t CollectTrilinearSolutionsForModel(kroobject* model, const float* target,
                                          std::vector<AxisPoint>* solutions);

} // namespace kro

#endif
