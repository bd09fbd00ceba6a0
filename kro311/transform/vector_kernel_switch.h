// Whether a family of AVX2 kernels runs: decided from the processor on first use, and
// switchable (tests run the portable kernels against the same data).
#ifndef KRO311_TRANSFORM_VECTOR_KERNEL_SWITCH_H
#define KRO311_TRANSFORM_VECTOR_KERNEL_SWITCH_H

#include <atomic>

namespace kro {

class VectorKernelSwitch {
  public:
    bool Enabled() {
        int use = state_.load(std::memory_order_relaxed);
        if (use < 0) {
            use = Avx2Available() ? 1 : 0;
            state_.store(use, std::memory_order_relaxed);
        }
        return use == 1;
    }
    // Vector kernels run only where the processor has them, whatever is asked.
    void Use(bool use) { state_.store(use && Avx2Available() ? 1 : 0, std::memory_order_relaxed); }

  private:
    static bool Avx2Available() {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }
    std::atomic<int> state_{-1}; // -1: not decided yet
};

} // namespace kro

#endif
