// A DeviceModel's many-point sums per level: AVX2 is the widest form they have.
#include "kro311/cubes/devicemodels/device_model_point_vectors.h"

namespace kro {

namespace {

constexpr DeviceModelPointVectorKernels kDeviceModelPointPerLevel[kVectorLevelCount] = {
    {nullptr, nullptr},
    {&DeviceModelPointNeugebauer3Avx2, &DeviceModelPointNeugebauer4Avx2},
    {&DeviceModelPointNeugebauer3Avx2, &DeviceModelPointNeugebauer4Avx2},
    {&DeviceModelPointNeugebauer3Avx2, &DeviceModelPointNeugebauer4Avx2},
};

} // namespace

VectorSelection<DeviceModelPointVectorKernels>& DeviceModelPointVectors() {
    static VectorSelection<DeviceModelPointVectorKernels> selection(kDeviceModelPointPerLevel);
    return selection;
}

} // namespace kro
