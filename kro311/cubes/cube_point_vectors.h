// The vector family of a float Cube's many-point evaluation (see vector_levels.h): forms of the
// curve-table and simplex-grid stages over a block's working vectors, whose plain reference is
// the point loop of cube_points.cpp (the arithmetic of cube_stage_steps.h).
#ifndef KRO311_CUBES_CUBE_POINT_VECTORS_H
#define KRO311_CUBES_CUBE_POINT_VECTORS_H

#include <cstdint>

#include "kro311/cubes/cube.h"
#include "kro311/transform/vector/vector_levels.h"

namespace kro {

// One curve table as LinearCurveAt reads it; its element offsets (length x stride) fit 31 bits.
struct CubeCurveLane {
    const float* table;
    int32_t stride;
    int32_t length;
    float minimum;
    double scale;
};

// A simplex grid as LocateSimplexCell and InterpolateSimplex read it, for the forms: at most
// four inputs (their axis order is then a plain insertion sort), node element offsets (the
// grid's reach x nodeStride) that fit 31 bits.
constexpr int32_t kCubeVectorGridInputs = 4;
struct CubeSimplexLanes {
    int32_t inputs;
    int32_t channels;
    float lo[kCubeVectorGridInputs];
    float hi[kCubeVectorGridInputs];
    int32_t last[kCubeVectorGridInputs]; // nodes on the axis - 1, at least 1
    float scale[kCubeVectorGridInputs];
    int32_t strides[kCubeVectorGridInputs]; // node strides of the axes
    int32_t nodeStride;                     // elements between nodes of one channel
    const float* const* nodes;              // one array a channel
};

// Each runs over the first `count` points of the lanes and answers how many leading points it
// did (a multiple of its width); the plain loop does the rest. Every result is the plain
// loop's to the bit.
using CubeCurveLaneForm = int32_t (*)(const CubeCurveLane& curve, float* lane, int32_t count);
// lanes[k]: word k of every point's working vector; the results go into lanes 0 .. channels - 1
// once the inputs of the same points are read.
using CubeSimplexLaneForm = int32_t (*)(const CubeSimplexLanes& grid, float* const* lanes,
                                        int32_t count);

struct CubePointVectorKernels {
    CubeCurveLaneForm linearCurve; // null: the plain loop
    CubeSimplexLaneForm simplexGrid;
};
VectorSelection<CubePointVectorKernels>& CubePointVectors();

int32_t CubePointLinearCurveAvx2(const CubeCurveLane& curve, float* lane, int32_t count);
int32_t CubePointSimplexGridAvx2(const CubeSimplexLanes& grid, float* const* lanes, int32_t count);

} // namespace kro

#endif
