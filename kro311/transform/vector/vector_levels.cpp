// The processor's vector level, asked of it through the same feature lists the forms are built
// with.
#include "kro311/transform/vector/vector_levels.h"

#include "platform/clock.h"
#include "platform/vector_targets.h"

namespace kro {

int AvailableVectorLevel() {
    static const int level = [] {
        __builtin_cpu_init();
        if (!KRO_PROCESSOR_HAS(KRO_AVX2_FEATURES)) return int{kVectorPortable};
        if (!KRO_PROCESSOR_HAS(KRO_AVX512_FEATURES)) return int{kVectorAvx2};
        if (!KRO_PROCESSOR_HAS(KRO_AVX512_VBMI_FEATURES)) return int{kVectorAvx512};
        return int{kVectorAvx512Vbmi};
    }();
    return level;
}

int64_t VectorRaceClock(int side) {
    if (side < 0) return 0;
    static platform::SystemClock clock;
    return clock.Now().count();
}

const char* VectorLevelName(int level) {
    static constexpr const char* kNames[kVectorLevelCount] = {"portable", "AVX2", "AVX-512",
                                                              "AVX-512 VBMI"};
    return level >= 0 && level < kVectorLevelCount ? kNames[level] : "unknown";
}

} // namespace kro
