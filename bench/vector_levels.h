// The vector levels a benchmark runs: an optional cap from its command line, applied to every
// family of kernels, and the one line that says which level each family ran.
#ifndef KRO311_BENCH_VECTOR_LEVELS_H
#define KRO311_BENCH_VECTOR_LEVELS_H

#include <cstdio>
#include <cstdlib>

#include "kro311/cubes/cube_image.h"
#include "kro311/transform/fasttables/fast_table3_vectors.h"
#include "kro311/transform/fasttables/fast_table4_vectors.h"
#include "kro311/transform/vector/vector_levels.h"

// Caps every family at `level` (0 portable, 1 AVX2, 2 AVX-512, 3 AVX-512 with byte permutes),
// so that a processor with the widest forms measures what one without them runs.
inline void CapVectorLevels(const char* level) {
    const int cap = std::atoi(level);
    kro::UseFastTable3VectorLevel(cap);
    kro::FastTable4Vectors().UseLevel(cap);
    kro::CubeImageVectors().UseLevel(cap);
}

// A family still racing its widest forms against the level below says so: its level is then
// the one that serves until the race is decided.
inline void PrintVectorLevels() {
    const char* racing = " (racing the level below)";
    std::printf("vector levels: three-input tables %s%s, four-input tables %s%s, cubes %s "
                "(processor: %s)\n",
                kro::VectorLevelName(kro::FastTable3VectorLevel()),
                kro::FastTable3Vectors().Racing() ? racing : "",
                kro::VectorLevelName(kro::FastTable4Vectors().Level()),
                kro::FastTable4Vectors().Racing() ? racing : "",
                kro::VectorLevelName(kro::CubeImageVectors().Level()),
                kro::VectorLevelName(kro::AvailableVectorLevel()));
    std::fflush(stdout);
}

#endif
