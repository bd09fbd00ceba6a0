// The vector levels, the one check of which level the processor runs, and the selection every
// hot path with vector forms (a family) goes through. Every family has one arrangement, all in
// the folder of its plain code, its files named by its stem (the family in snake case):
//  - the plain reference keeps its own file: the portable loop every form equals to the bit,
//    run where the record holds a null pointer and to finish each row;
//  - `<stem>_vectors.h`: the record of its kernels `<Family>VectorKernels` (one pointer a kernel,
//    null: no vector form at that level), its selection `<Family>Vectors()`, its forms;
//  - `<stem>_vectors.cpp`: its per-level records `k<Family>PerLevel` and the selection;
//  - `<stem>[_<part>]_<level>.cpp`: its forms, one file a level (`avx2`, `avx512`, `avx512vbmi`),
//    their vector code marked with that level's attribute (KRO_AVX2, KRO_AVX512,
//    KRO_AVX512_VBMI: platform/vector_targets.h, defined nowhere else); a form is named
//    `<Family><Kernel><Level>`, the kernel as its record field (`CubeImageThreeInputsAvx2`).
// The families, each with its folder: FastTable3 (transform/fasttables/), FastTable4
// (transform/fasttables/), Window (filters/engine/), CubeImage (cubes/), DeviceModelPoint
// (cubes/devicemodels/). A new family (resampling, say) follows the same pattern beside its plain
// code and adds itself to this list; tools/check_vector_forms.py reads the list and the levels
// below and refuses files, rows and attributes off the pattern.
// The caller takes the record once per call (Selected()), outside its loops, and calls through
// the pointer per row: no level test and no switch in the loop. The level starts at what the
// processor has; tests and the benchmark may lower it (UseLevel) to compare the forms on the
// same data. This folder also holds the AVX2 lane helpers the fast tables' forms share.
#ifndef KRO311_TRANSFORM_VECTOR_VECTOR_LEVELS_H
#define KRO311_TRANSFORM_VECTOR_VECTOR_LEVELS_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace kro {

// Vector forms in increasing order of what they need of the processor.
enum VectorLevel : int {
    kVectorPortable = 0,   // no vector kernels
    kVectorAvx2 = 1,       // KRO_AVX2_FEATURES
    kVectorAvx512 = 2,     // KRO_AVX512_FEATURES
    kVectorAvx512Vbmi = 3, // KRO_AVX512_VBMI_FEATURES
};
constexpr int kVectorLevelCount = 4;

// The widest level the processor runs, asked of it once.
int AvailableVectorLevel();
// "portable", "AVX2", "AVX-512", "AVX-512 VBMI"; "unknown" outside 0 .. kVectorLevelCount - 1.
const char* VectorLevelName(int level);

// The record of one family in use: the processor's level unless a caller capped it.
template <class Kernels> class VectorSelection {
  public:
    explicit constexpr VectorSelection(const Kernels (&perLevel)[kVectorLevelCount])
        : perLevel_(perLevel) {}

    const Kernels& Selected() {
        const Kernels* selected = selected_.load(std::memory_order_relaxed);
        if (selected == nullptr) {
            selected = &perLevel_[AvailableVectorLevel()];
            selected_.store(selected, std::memory_order_relaxed);
        }
        return *selected;
    }
    int Level() { return static_cast<int>(&Selected() - perLevel_); }
    // Whether `level` runs what the level below it runs (all of the record, or one kernel of it):
    // a test over the levels has nothing new to see there.
    bool SameAsBelow(int level) const {
        return level > 0 &&
               std::memcmp(&perLevel_[level], &perLevel_[level - 1], sizeof(Kernels)) == 0;
    }
    template <class Kernel> bool SameAsBelow(int level, Kernel Kernels::*kernel) const {
        return level > 0 && perLevel_[level].*kernel == perLevel_[level - 1].*kernel;
    }
    // Capped at what the processor runs, whatever is asked.
    void UseLevel(int level) {
        selected_.store(&perLevel_[std::clamp(level, 0, AvailableVectorLevel())],
                        std::memory_order_relaxed);
    }

  private:
    const Kernels* perLevel_;
    std::atomic<const Kernels*> selected_{nullptr}; // null: not decided yet
};

} // namespace kro

#endif
