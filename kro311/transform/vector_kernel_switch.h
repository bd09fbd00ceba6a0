// Which family of vector kernels runs: decided from the processor on first use, and
// switchable (tests run every form the processor has against the same data).
#ifndef KRO311_TRANSFORM_VECTOR_KERNEL_SWITCH_H
#define KRO311_TRANSFORM_VECTOR_KERNEL_SWITCH_H

#include <algorithm>
#include <atomic>

namespace kro {

// Vector forms in increasing order of what they need of the processor.
enum VectorLevel : int {
    kVectorPortable = 0, // no vector kernels
    kVectorAvx2 = 1,
    // AVX-512 with byte permutes (VBMI) and lane population counts: table look-ups in registers.
    kVectorAvx512 = 2,
};

class VectorKernelSwitch {
  public:
    bool Enabled() { return Level() >= kVectorAvx2; }
    int Level() {
        int level = state_.load(std::memory_order_relaxed);
        if (level < 0) {
            level = Available();
            state_.store(level, std::memory_order_relaxed);
        }
        return level;
    }
    // Vector kernels run only where the processor has them, whatever is asked.
    void Use(bool use) { UseLevel(use ? kVectorAvx512 : kVectorPortable); }
    void UseLevel(int level) {
        state_.store(std::clamp(level, 0, Available()), std::memory_order_relaxed);
    }

    static int Available() {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2") == 0) return kVectorPortable;
        const bool avx512 = __builtin_cpu_supports("avx512f") != 0 &&
                            __builtin_cpu_supports("avx512bw") != 0 &&
                            __builtin_cpu_supports("avx512vbmi") != 0 &&
                            __builtin_cpu_supports("avx512vpopcntdq") != 0;
        return avx512 ? kVectorAvx512 : kVectorAvx2;
    }

  private:
    std::atomic<int> state_{-1}; // -1: not decided yet
};

} // namespace kro

#endif
