// Evaluating a DeviceModel at many points: the record of a point on its way through the passes,
// and the vector forms of the passes' sums (one record of kernels per vector level).
#ifndef KRO311_CUBES_DEVICEMODELS_DEVICE_MODEL_POINTS_H
#define KRO311_CUBES_DEVICEMODELS_DEVICE_MODEL_POINTS_H

#include <cstdint>

#include "kro311/transform/vector/vector_levels.h"

namespace kro {

// One point: its response coordinates, the linear kinds' local coordinates, its cell's record
// (entry e at record[e]) and, for a three-channel linear record, the tetrahedron holding it.
struct PendingPoint {
    double y[4];
    double t[4];
    const float* record;
    const float* block;
};

// The Neugebauer sums of `count` points into three colour values a point, one point after the
// other: each point's colour is the portable form's to the bit.
using NeugebauerPointSums = void (*)(const PendingPoint* points, int32_t count, float* lab);

struct DeviceModelPointKernels {
    NeugebauerPointSums neugebauer3; // null: the portable form
    NeugebauerPointSums neugebauer4;
};
VectorSelection<DeviceModelPointKernels>& DeviceModelPointVectors();

void NeugebauerPointSums3Avx2(const PendingPoint* points, int32_t count, float* lab);
void NeugebauerPointSums4Avx2(const PendingPoint* points, int32_t count, float* lab);

} // namespace kro

#endif
