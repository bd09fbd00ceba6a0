// A Cube's 8-bit image forms per level: AVX2 is the widest it has.
#include "kro311/cubes/cube_image_vectors.h"

namespace kro {

namespace {

constexpr CubeImageVectorKernels kCubeImagePerLevel[kVectorLevelCount] = {
    {nullptr},
    {&CubeImageThreeInputsAvx2},
    {&CubeImageThreeInputsAvx2},
    {&CubeImageThreeInputsAvx2},
};

} // namespace

VectorSelection<CubeImageVectorKernels>& CubeImageVectors() {
    static VectorSelection<CubeImageVectorKernels> selection(kCubeImagePerLevel);
    return selection;
}

} // namespace kro
