// The vector family of a DeviceModel's many-point evaluation (see vector_levels.h): forms of the
// Neugebauer sums, whose plain reference is the per-point loop in device_model_evaluate.cpp.
#ifndef KRO311_CUBES_DEVICEMODELS_DEVICE_MODEL_POINT_VECTORS_H
#define KRO311_CUBES_DEVICEMODELS_DEVICE_MODEL_POINT_VECTORS_H

#include <cstdint>

#include "kro311/cubes/devicemodels/device_model_points.h"
#include "kro311/transform/vector/vector_levels.h"

namespace kro {

// The Neugebauer sums of `count` points into three colour values a point, one point after the
// other: each point's colour is the portable form's to the bit.
using NeugebauerPointSums = void (*)(const PendingPoint* points, int32_t count, float* lab);

struct DeviceModelPointVectorKernels {
    NeugebauerPointSums neugebauer3; // null: the portable form
    NeugebauerPointSums neugebauer4;
};
VectorSelection<DeviceModelPointVectorKernels>& DeviceModelPointVectors();

void DeviceModelPointNeugebauer3Avx2(const PendingPoint* points, int32_t count, float* lab);
void DeviceModelPointNeugebauer4Avx2(const PendingPoint* points, int32_t count, float* lab);

} // namespace kro

#endif
