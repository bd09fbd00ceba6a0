// A float Cube's many-point forms per level: AVX2 is the widest it has.
#include "kro311/cubes/cube_point_vectors.h"

namespace kro {

namespace {

constexpr CubePointVectorKernels kCubePointPerLevel[kVectorLevelCount] = {
    {nullptr, nullptr},
    {&CubePointLinearCurveAvx2, &CubePointSimplexGridAvx2},
    {&CubePointLinearCurveAvx2, &CubePointSimplexGridAvx2},
    {&CubePointLinearCurveAvx2, &CubePointSimplexGridAvx2},
};

} // namespace

VectorSelection<CubePointVectorKernels>& CubePointVectors() {
    static VectorSelection<CubePointVectorKernels> selection(kCubePointPerLevel);
    return selection;
}

} // namespace kro
