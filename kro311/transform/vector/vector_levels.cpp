// The per-level records of every family of vector kernels, and the processor's level.
#include "kro311/transform/vector/vector_levels.h"

#include "kro311/transform/fasttables/fast_table3_vectors.h"
#include "kro311/transform/fasttables/fast_table4_vectors.h"

namespace kro {

int AvailableVectorLevel() {
    static const int level = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2") == 0) return int{kVectorPortable};
        const bool avx512 =
            __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
            __builtin_cpu_supports("avx512dq") != 0 && __builtin_cpu_supports("avx512vl") != 0 &&
            __builtin_cpu_supports("popcnt") != 0;
        if (!avx512) return int{kVectorAvx2};
        const bool permutes = __builtin_cpu_supports("avx512vbmi") != 0 &&
                              __builtin_cpu_supports("avx512vpopcntdq") != 0;
        return int{permutes ? kVectorAvx512Vbmi : kVectorAvx512};
    }();
    return level;
}

const char* VectorLevelName(int level) {
    static constexpr const char* kNames[kVectorLevelCount] = {"portable", "AVX2", "AVX-512",
                                                              "AVX-512 VBMI"};
    return level >= 0 && level < kVectorLevelCount ? kNames[level] : "unknown";
}

namespace {

// The three-input AVX-512 byte form looks its axes up by byte permutes: without them the
// processor runs the AVX2 form. The wide path has one form, AVX2, on every level.
constexpr FastTable3VectorKernels kFastTable3PerLevel[kVectorLevelCount] = {
    {nullptr, nullptr},
    {&FastTable3Avx2Row, &FastTable3WideAvx2Row},
    {&FastTable3Avx2Row, &FastTable3WideAvx2Row},
    {&FastTable3Avx512Row, &FastTable3WideAvx2Row},
};

// The four-input AVX-512 byte form gathers its axes and needs no permutes.
constexpr FastTable4VectorKernels kFastTable4PerLevel[kVectorLevelCount] = {
    {nullptr, nullptr},
    {&Simplex4Avx2Row, &Simplex4WideAvx2Row},
    {&Simplex4Avx512Row, &Simplex4WideAvx2Row},
    {&Simplex4Avx512Row, &Simplex4WideAvx2Row},
};

} // namespace

VectorSelection<FastTable3VectorKernels>& FastTable3Vectors() {
    static VectorSelection<FastTable3VectorKernels> selection(kFastTable3PerLevel);
    return selection;
}

VectorSelection<FastTable4VectorKernels>& FastTable4Vectors() {
    static VectorSelection<FastTable4VectorKernels> selection(kFastTable4PerLevel);
    return selection;
}

bool FastTable3VectorKernelsInUse() {
    return FastTable3Vectors().Selected().byteRow != nullptr;
}

void UseFastTable3VectorKernels(bool use) {
    FastTable3Vectors().UseLevel(use ? kVectorLevelCount - 1 : kVectorPortable);
}

int FastTable3VectorLevel() {
    return FastTable3Vectors().Level();
}

void UseFastTable3VectorLevel(int level) {
    FastTable3Vectors().UseLevel(level);
}

bool FastTable4VectorKernelsInUse() {
    return FastTable4Vectors().Selected().row != nullptr;
}

void UseFastTable4VectorKernels(bool use) {
    FastTable4Vectors().UseLevel(use ? kVectorLevelCount - 1 : kVectorPortable);
}

} // namespace kro
