// The one place that says which vector level the processor runs and hands out the kernels of
// that level. Every hot path with vector forms follows the same pattern:
//  - its kernels are a record of function pointers (a family), one record per level, filled in
//    vector_kernels.cpp; a null pointer means the level has no vector form of that kernel and
//    the caller runs its portable loop;
//  - the caller takes the record once per call (Selected()), outside its loops, and calls
//    through the pointer per row: no level test and no switch in the loop;
//  - the level starts at what the processor has; tests and the benchmark may lower it
//    (UseLevel) to compare the forms on the same data.
// A new family (filters, resampling) adds its record type, its per-level records and its
// selection here, and its vector sources beside this file.
#ifndef KRO311_TRANSFORM_VECTOR_VECTOR_LEVELS_H
#define KRO311_TRANSFORM_VECTOR_VECTOR_LEVELS_H

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace kro {

struct FastTable3VectorSteps;
struct FastTable4;

// Vector forms in increasing order of what they need of the processor.
enum VectorLevel : int {
    kVectorPortable = 0, // no vector kernels
    kVectorAvx2 = 1,
    // AVX-512 foundation with byte and word lanes (F, BW, DQ, VL): sixteen lanes a register.
    kVectorAvx512 = 2,
    // Also byte permutes (VBMI) and lane population counts: table look-ups in registers.
    kVectorAvx512Vbmi = 3,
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

// ---- Three-input fast table: byte rows and wide (9- to 16-bit) rows ----

// See FastTable3Avx2Row in fast_table3_vector.h for the arguments.
using FastTable3ByteRow = int64_t (*)(const FastTable3VectorSteps& steps, const uint32_t* byteNodes,
                                      const uint8_t* in, int64_t inPixel,
                                      const int64_t inOffsets[3], uint8_t* out,
                                      int32_t outputChannels, uint32_t abSwitch, int64_t count);
// See FastTable3WideAvx2Row in fast_table3_vector.h.
using FastTable3WideRow = int64_t (*)(const uint16_t* const positions[3], const uint32_t* byteNodes,
                                      uint32_t mask, int32_t outputBits, uint32_t abSwitch,
                                      const uint8_t* in, int64_t inPixel,
                                      const int64_t inOffsets[3], uint8_t* out,
                                      int32_t outputChannels, int64_t count);
struct FastTable3VectorKernels {
    FastTable3ByteRow byteRow;
    FastTable3WideRow wideRow;
};
VectorSelection<FastTable3VectorKernels>& FastTable3Vectors();

// ---- Four-input fast table: four-byte or wide pixels to three or four samples ----

// See Simplex4Avx2Row in fast_table4_vector.h.
using Simplex4Row = int64_t (*)(const FastTable4& table, const uint8_t* in, uint8_t* out,
                                int64_t count, int32_t outputChannels, uint8_t labFlip);
// See Simplex4WideAvx2Row in fast_table4_vector.h.
using Simplex4WideRow = int64_t (*)(const FastTable4& table, const uint8_t* in, int64_t inPixel,
                                    const int64_t inOffsets[4], uint8_t* out,
                                    int32_t outputChannels, int64_t count);
struct FastTable4VectorKernels {
    Simplex4Row row;
    Simplex4WideRow wideRow;
};
VectorSelection<FastTable4VectorKernels>& FastTable4Vectors();

// The switches tests and the benchmark use.
bool FastTable3VectorKernelsInUse();
void UseFastTable3VectorKernels(bool use);
int FastTable3VectorLevel();
void UseFastTable3VectorLevel(int level);
bool FastTable4VectorKernelsInUse();
void UseFastTable4VectorKernels(bool use);

} // namespace kro

#endif
