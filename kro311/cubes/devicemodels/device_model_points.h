// Evaluating a DeviceModel at many points: the record of a point on its way through the passes
// (device_model_evaluate.cpp; the vector forms of their sums: device_model_point_vectors.h).
#ifndef KRO311_CUBES_DEVICEMODELS_DEVICE_MODEL_POINTS_H
#define KRO311_CUBES_DEVICEMODELS_DEVICE_MODEL_POINTS_H

namespace kro {

// One point: its response coordinates, the linear kinds' local coordinates, its cell's record
// (entry e at record[e]) and, for a three-channel linear record, the tetrahedron holding it.
struct PendingPoint {
    double y[4];
    double t[4];
    const float* record;
    const float* block;
};

} // namespace kro

#endif
