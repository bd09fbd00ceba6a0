// The vector family of the window kernels' weighted sums (2-D convolution, both separable
// passes; see vector_levels.h), whose plain reference is window_kernels.cpp. A form makes exactly
// the plain loops' integer sums: the factors times the samples plus the rounding, shifted down
// by the unit of 256 and clamped; it is used only where the plain form's 32-bit sums are exact
// (`narrowSums`) and every factor fits 16 bits.
#ifndef KRO311_FILTERS_ENGINE_WINDOW_VECTORS_H
#define KRO311_FILTERS_ENGINE_WINDOW_VECTORS_H

#include <cstdint>

#include "kro311/transform/vector/vector_levels.h"

namespace kro {

// One term of a sum: factor x source[j] for every output j.
struct WindowTerm {
    const void* source;
    int32_t factor;
};

// The most terms a vector form takes (a 7 x 7 kernel); longer sums stay plain.
constexpr int32_t kWindowVectorTerms = 64;

// Outputs j in [0, count): clamp((rounding + sum of terms) >> 8, 0, maximum). Answers how many
// leading outputs it wrote (a multiple of its lane count); the caller's plain loop does the rest.
using WindowSums = int32_t (*)(const WindowTerm* terms, int32_t termCount, int32_t rounding,
                               int32_t maximum, int32_t count, void* out);
struct WindowVectorKernels {
    WindowSums bytesToBytes; // 8-bit samples into 8-bit samples (2-D convolution)
    WindowSums bytesToWords; // 8-bit samples into 32-bit row results (separable rows)
    WindowSums wordsToBytes; // 32-bit row results into 8-bit samples (separable columns)
};
VectorSelection<WindowVectorKernels>& WindowVectors();

int32_t WindowBytesToBytesAvx2(const WindowTerm* terms, int32_t termCount, int32_t rounding,
                               int32_t maximum, int32_t count, void* out);
int32_t WindowBytesToWordsAvx2(const WindowTerm* terms, int32_t termCount, int32_t rounding,
                               int32_t maximum, int32_t count, void* out);
int32_t WindowWordsToBytesAvx2(const WindowTerm* terms, int32_t termCount, int32_t rounding,
                               int32_t maximum, int32_t count, void* out);

} // namespace kro

#endif
