// The filter benchmarks' common ground: a 24-megapixel RGB 8-bit image fed to a filter in
// 256-line blocks, as hosts feed it, and best-of-a-few timing.
#ifndef KRO311_BENCH_FILTER_BLOCKS_H
#define KRO311_BENCH_FILTER_BLOCKS_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "kro311/filters/filter_kinds.h"
#include "kro311/kro311.h"

namespace filter_bench {

// Drives a filter over a large interleaved image block by block and times a callable. RunInBlocks
// prepares the filter with the whole image's geometry, asks how high one block's output may be,
// feeds the blocks in order, drains what the filter held back and releases it. A failing prepare
// or apply aborts the program.
constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
constexpr int32_t kBlock = 256;
constexpr double kMegapixels = double(kWidth) * kHeight / 1e6;
constexpr int kRuns = 3;

inline double BestSeconds(const std::function<void()>& run) {
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

// fullHeight stays 4000 while regionHeight is the block's share, so the filter sees part of a
// larger image.
inline ImageBufferDescriptor Describe(uint8_t* data, int32_t lines, float resolution = 0.0f) {
    ImageBufferDescriptor d{};
    d.fullWidth = d.regionWidth = kWidth;
    d.fullHeight = kHeight;
    d.regionHeight = lines;
    d.channelCount = 3;
    d.channelOffset[1] = 1;
    d.channelOffset[2] = 2;
    d.channel[0] = {nullptr, data, 8, 3, kWidth * 3};
    d.xResolution = d.yResolution = resolution;
    return d;
}

// The whole image in 256-line blocks, then flushing calls; answers the lines produced.
inline int64_t RunInBlocks(kroobject* filter, std::vector<uint8_t>& image,
                           std::vector<uint8_t>& out, float resolution = 0.0f) {
    ImageBufferDescriptor whole = Describe(image.data(), kHeight, resolution);
    if (kro::PrepareFilter(filter, &whole) != 0) std::abort();
    ImageBufferDescriptor block = Describe(image.data(), kBlock, resolution), mapped{};
    kro::FilterBufferPair pair{&block, &mapped, 0, 0};
    kro::MapFilterGeometry(filter, &pair, kro::kMapForward);
    // Each target offers this many lines and starts at line kHeight at the latest, so out needs
    // room for kHeight + capacity lines.
    const int32_t capacity = mapped.regionHeight;
    int64_t produced = 0;
    auto apply = [&](int32_t first, int32_t lines) {
        ImageBufferDescriptor in =
            Describe(image.data() + size_t(first) * kWidth * 3, lines, resolution);
        ImageBufferDescriptor target =
            Describe(out.data() + size_t(std::min<int64_t>(produced, kHeight)) * kWidth * 3,
                     capacity, resolution);
        if (kro::ApplyFilter(filter, &in, &target) != 0) std::abort();
        // After the call regionHeight is read as the lines written, which sets where the next
        // target starts.
        produced += target.regionHeight;
        return target.regionHeight;
    };
    // Fifteen full blocks cover 3840 lines and the last one has 160.
    for (int32_t first = 0; first < kHeight; first += kBlock)
        apply(first, std::min(kBlock, kHeight - first));
    // Calls without input drain held lines; stopping when none come prevents an endless loop.
    while (produced < kHeight && apply(0, 0) > 0) {
    }
    kro::ReleaseFilter(filter);
    return produced;
}

} // namespace filter_bench

#endif
