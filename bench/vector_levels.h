// The vector levels a benchmark runs: an optional cap from its command line, applied to every
// family of kernels, and the line that says which level each family ran and what choosing it
// cost.
#ifndef KRO311_BENCH_VECTOR_LEVELS_H
#define KRO311_BENCH_VECTOR_LEVELS_H

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kro311/cubes/cube_image_vectors.h"
#include "kro311/cubes/cube_point_vectors.h"
#include "kro311/cubes/devicemodels/device_model_point_vectors.h"
#include "kro311/filters/engine/window_vectors.h"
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
    kro::CubePointVectors().UseLevel(cap);
    kro::DeviceModelPointVectors().UseLevel(cap);
    kro::WindowVectors().UseLevel(cap);
}

// One family's part of the line: its level, and for a family that times its forms, what the
// choice took and each form's best trial.
template <class Kernels>
std::string VectorFamilyText(const char* name, kro::VectorSelection<Kernels>& family) {
    std::string text = std::string(name) + " " + kro::VectorLevelName(family.Level());
    char part[96];
    if (family.Measures()) {
        std::snprintf(part, sizeof part,
                      " (chosen by trials in %.0f us:", double(family.ChoiceNanoseconds()) * 1e-3);
    } else if (family.TrialNanoseconds(kro::kVectorAvx2) >= 0) {
        // One form here: nothing chosen, but its trial says what a choice would cost.
        std::snprintf(part, sizeof part, " (one form, no trials run;");
    } else {
        return text;
    }
    text += part;
    for (int level = kro::kVectorAvx2; level < kro::kVectorLevelCount; ++level) {
        const int64_t nanos = family.TrialNanoseconds(level);
        if (nanos < 0 || (level > kro::kVectorAvx2 && family.SameAsBelow(level))) continue;
        std::snprintf(part, sizeof part, " %s trial %.1f us, %.2f ns/px",
                      kro::VectorLevelName(level), double(nanos) * 1e-3,
                      double(nanos) / double(kro::kVectorTrialPixels));
        text += part;
    }
    return text + ")";
}

// Each family chooses once, on its own trial whatever work comes first: the line may come first.
inline void PrintVectorLevels() {
    std::printf("vector levels: %s, %s, %s, %s, %s, %s (processor: %s)\n",
                VectorFamilyText("three-input tables", kro::FastTable3Vectors()).c_str(),
                VectorFamilyText("four-input tables", kro::FastTable4Vectors()).c_str(),
                VectorFamilyText("cube images", kro::CubeImageVectors()).c_str(),
                VectorFamilyText("cube points", kro::CubePointVectors()).c_str(),
                VectorFamilyText("device-model points", kro::DeviceModelPointVectors()).c_str(),
                VectorFamilyText("windows", kro::WindowVectors()).c_str(),
                kro::VectorLevelName(kro::AvailableVectorLevel()));
    std::fflush(stdout);
}

#endif
