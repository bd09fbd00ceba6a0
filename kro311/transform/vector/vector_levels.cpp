// The processor's vector level, asked of it through the same feature lists the forms are built
// with.
#include "kro311/transform/vector/vector_levels.h"

#include <algorithm>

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

platform::Clock& VectorTrialClock() {
    static platform::SystemClock clock;
    return clock;
}

namespace {

// A fixed xorshift sequence: the same block on every run and every machine.
uint32_t NextTrialWord(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

} // namespace

void FillVectorTrialPixels(uint8_t* pixels, int channels) {
    uint32_t state = 0x9e3779b9u;
    for (int64_t i = 0; i < kVectorTrialPixels; ++i) {
        for (int c = 0; c < channels; ++c) {
            // Ramps of different periods per channel, and noise of -4..3 levels on them.
            const int64_t ramp = (i * (c + 1) / 4 + 64 * c) % 256;
            const int64_t noisy = ramp + int64_t(NextTrialWord(state) % 8) - 4;
            pixels[i * channels + c] = static_cast<uint8_t>(std::clamp<int64_t>(noisy, 0, 255));
        }
    }
}

void FillVectorTrialNodes(uint32_t* nodes, int64_t count) {
    // A multiplicative hash of the position: bytes spread over the range, with no chain from
    // node to node, so that the fill costs little beside the trial's runs.
    for (int64_t i = 0; i < count; ++i)
        nodes[i] = static_cast<uint32_t>(i) * 2654435761u;
}

const char* VectorLevelName(int level) {
    static constexpr const char* kNames[kVectorLevelCount] = {"portable", "AVX2", "AVX-512",
                                                              "AVX-512 VBMI"};
    return level >= 0 && level < kVectorLevelCount ? kNames[level] : "unknown";
}

} // namespace kro
