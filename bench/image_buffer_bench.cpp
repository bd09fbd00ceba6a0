// Plane interleaving and region copies over a 1024 x 1024 RGB image, and the one check every
// image operation runs on its records before it touches a pixel (once per call, whatever the
// image's size).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "kro311/core/image/color_space.h"
#include "kro311/core/image/image_copy.h"
#include "kro311/core/image/image_interleave.h"
#include "kro311/core/image/image_pair.h"
#include "kro311/core/runtime/library_context.h"

namespace {

// Times plane interleaving, deinterleaving, region copies and the record check with Google
// Benchmark. Each benchmark builds its context and images before the timing loop, so only the
// library call and the barrier on its output are measured. The same two images are reused on every
// iteration, and the macros at the end choose the depths and colour spaces.
constexpr int32_t kSide = 1024;
constexpr int32_t kChannels = 3;

// Owns the sample memory together with the descriptor that points into it. The descriptor holds
// raw pointers, so the buffers must not be resized after construction, and a copied Image would
// still point into the original's buffers.
struct Image {
    ImageBufferDescriptor d{};
    std::vector<std::vector<uint8_t>> buffers;

    Image(bool planar, int32_t bits, uint32_t colorSpace) {
        int32_t sampleBytes = bits / 8;
        d.fullWidth = d.regionWidth = kSide;
        d.fullHeight = d.regionHeight = kSide;
        d.planar = planar ? 1 : 0;
        d.channelCount = kChannels;
        d.colorSpace = colorSpace;
        // A planar image has one record per channel, an interleaved one a single record for all
        // three. At 16 bits the pixel stride is 2 bytes planar and 6 interleaved, giving line
        // strides of 2048 and 6144 bytes with no padding.
        int32_t records = planar ? kChannels : 1;
        int32_t pixelStride = planar ? sampleBytes : sampleBytes * kChannels;
        buffers.assign(size_t(records),
                       std::vector<uint8_t>(size_t(kSide) * kSide * size_t(pixelStride)));
        for (int32_t r = 0; r < records; ++r) {
            for (size_t i = 0; i < buffers[size_t(r)].size(); ++i)
                buffers[size_t(r)][i] = uint8_t(i * 7 + size_t(r));
            d.channel[r] = {nullptr, buffers[size_t(r)].data(), bits, pixelStride,
                            kSide * pixelStride};
        }
        // Offsets are in bytes within a pixel: 0, 2, 4 for interleaved 16-bit samples. Planar
        // channels each start at their own buffer, so theirs stay 0.
        for (int32_t c = 0; c < kChannels; ++c)
            d.channelOffset[c] = planar ? 0 : c * sampleBytes;
    }
};

void Interleave(benchmark::State& state, int32_t bits) {
    auto context = std::make_unique<LibraryContext>();
    Image planar(true, bits, kro::color_space::kRGB);
    Image interleaved(false, bits, kro::color_space::kRGB);
    for (auto _ : state) {
        kro::InterleavePlanes(&interleaved.d, &planar.d, context.get());
        benchmark::DoNotOptimize(interleaved.buffers[0].data());
    }
    // Items are pixels, not samples or bytes, so rates at 8 and 16 bits compare directly.
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void Deinterleave(benchmark::State& state, int32_t bits) {
    auto context = std::make_unique<LibraryContext>();
    Image planar(true, bits, kro::color_space::kRGB);
    Image interleaved(false, bits, kro::color_space::kRGB);
    for (auto _ : state) {
        // The interleaved descriptor comes first here too, although it is now the source; the
        // planar buffers are the output.
        kro::DeinterleavePlanes(&interleaved.d, &planar.d, context.get());
        benchmark::DoNotOptimize(planar.buffers[0].data());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void CopyRegion(benchmark::State& state, int32_t sourceBits, int32_t destinationBits,
                uint32_t sourceSpace, uint32_t destinationSpace) {
    auto context = std::make_unique<LibraryContext>();
    // Both sides are interleaved and the region covers the full image, so cases differ only in
    // sample depth and colour space.
    Image source(false, sourceBits, sourceSpace);
    Image destination(false, destinationBits, destinationSpace);
    for (auto _ : state) {
        kro::CopyImageRegion(source.d, &destination.d, context.get());
        benchmark::DoNotOptimize(destination.buffers[0].data());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

// A conversion's pair of records, checked as the entries check them: one interleaved and one
// planar, so that every record of a side is walked.
void PairCheck(benchmark::State& state) {
    auto context = std::make_unique<LibraryContext>();
    Image source(false, 8, kro::color_space::kRGB);
    Image destination(true, 8, kro::color_space::kRGB);
    for (auto _ : state) {
        kro::CheckImagePair(source.d, destination.d, kro::ImagePairRule{}, context.get());
        benchmark::DoNotOptimize(&destination.d);
    }
}

using namespace kro::color_space;
BENCHMARK(PairCheck);
BENCHMARK_CAPTURE(Interleave, 8_bits, 8);
BENCHMARK_CAPTURE(Interleave, 16_bits, 16);
BENCHMARK_CAPTURE(Deinterleave, 8_bits, 8);
BENCHMARK_CAPTURE(Deinterleave, 16_bits, 16);
BENCHMARK_CAPTURE(CopyRegion, same_layout_8, 8, 8, kRGB, kRGB);
BENCHMARK_CAPTURE(CopyRegion, 16_to_8, 16, 8, kRGB, kRGB);
// Depth and strides match on both sides; only the colour space tags differ.
BENCHMARK_CAPTURE(CopyRegion, lab_to_labpercent_8, 8, 8, kLab, kLabPercent);

} // namespace

BENCHMARK_MAIN();
