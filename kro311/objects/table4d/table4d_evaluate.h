// Table4d evaluation: n-linear interpolation in a grid whose axes carry increasing integer
// index arrays, the table at one point (also its evaluate-one-colour slot), and the walk over
// every node with a caller's function. All read float node data: a packed table is refused.
#ifndef KRO311_OBJECTS_TABLE4D_TABLE4D_EVALUATE_H
#define KRO311_OBJECTS_TABLE4D_TABLE4D_EVALUATE_H

#include <cstdint>

#include "kro311/kro311.h"

namespace kro {

// The grid's axes as interpolation reads them. An axis whose index values step evenly finds
// its cell by scaling instead of bisection (the same cell and fraction).
struct GridAxes {
    int32_t axes = 0;
    int32_t counts[4] = {};
    const int32_t* index[4] = {};
    bool uniform[4] = {};
    double step[4] = {};
    double stepInverse[4] = {};      // 1 / step, for the first guess of the cell only
    double exactStepInverse[4] = {}; // 1 / step where multiplying by it is the division, else 0
};

// Axes 0 .. axes - 1 of the grid (1 to 4).
GridAxes MakeGridAxes(int32_t axes, const int32_t* const* index, const int32_t* counts);

// Per axis the cell whose lower node is at or below the input and the fraction towards the
// next node, clamped to [0, 1]: an input below the first index value takes the first node, at
// or above the last the last node; a one-node axis always takes its node. Each output is the
// sum over the 2^n cell corners of the corner's weight times its node value; corners of weight
// 1e-20 or less are left out, so no node past an axis's last one is read.
void InterpolateGrid(int32_t axes, int32_t outputs, const double* point, double* results,
                     const float* const* data, const int32_t* const* index, const int32_t* counts);
// The same over prepared axes.
void InterpolateGridAxes(const GridAxes& grid, int32_t outputs, const double* point,
                         double* results, const float* const* data);

// Interpolates a locked float Table4d at the point of its first StimulusDimension inputs and
// writes its ResponseDimension outputs through the first pointers; then polls the cancel callback
// (kKroErrorCancelled). kKroErrorBadArgument for another class, an unlocked or packed table.
void EvaluateTable4dPoint(kroobject* table, float x1, float x2, float x3, float x4, float* out1,
                          float* out2, float* out3, float* out4, float* out5);
// The prepared axes of a locked float Table4d (kKroErrorBadArgument as for
// EvaluateTable4dPoint), for a caller that reads the same table many times: preparing them
// scans every index array, which costs about as much as one interpolation.
GridAxes Table4dGridAxes(kroobject* table);
// EvaluateTable4dPoint at a point of doubles over axes Table4dGridAxes gave for this table and
// its unchanged index arrays: ResponseDimension values into `results`, then the cancel poll.
void EvaluateTable4dPointOver(kroobject* table, const GridAxes& axes, const double* point,
                              double* results);
// The evaluate-one-colour slot: inputs beyond the count are 0; writes the smaller of the output
// count and ResponseDimension.
int32_t EvaluateTable4dColor(kroobject* table, intptr_t flags, intptr_t inputCount, intptr_t inputs,
                             intptr_t outputCount, intptr_t outputs);

// Called for every node with its index values (an absent axis gives its single index value),
// the addresses of its outputs 1-5 (a scratch word for an absent output) and the user data.
using Table4dWalkFunction = void (*)(int32_t i1, int32_t i2, int32_t i3, int32_t i4, float* out1,
                                     float* out2, float* out3, float* out4, float* out5,
                                     void* user);
// Visits the nodes, first axis fastest, one progress step per node (kKroErrorCancelled; values
// written so far stay). kKroErrorBadArgument as for EvaluateTable4dPoint.
void WalkTable4dGrid(kroobject* table, Table4dWalkFunction function, void* user);

// Raises kKroErrorBadArgument unless the handle is a locked Table4d with float node data.
void RequireFloatTable4d(kroobject* table);

} // namespace kro

#endif
