// Typed encode and decode of array descriptors: a 33 x 33 x 33 grid of three channels, the size
// of a three-input link table.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "kro311/core/runtime/library_context.h"
#include "kro311/objects/arrays/array_descriptor.h"

namespace {

// Times CopyArraysScaled in both directions between float arrays and unsigned integer arrays. Each
// benchmark builds its arrays and a library context before the timed loop, so that setup stays out
// of the measurement. The float input comes from FillFloats, which ramps over the ranges that the
// Array constructor stores in the descriptor.
constexpr int32_t kChannels = 3;
constexpr int32_t kSamples = 33 * 33 * 33;

struct Array {
    ArrayDescriptor d{};
    std::vector<uint64_t> storage;
    Array(uint32_t type, uint32_t bits) {
        d.channels = kChannels;
        d.samples = kSamples;
        d.stride = 1;
        d.sampleType = type;
        d.bits = bits;
        // The size is computed from the descriptor fields, so they must be set first. It is
        // rounded up to whole 8-byte words: 107811 bytes would take 13477 words.
        storage.assign(size_t(kro::GetArrayBufferSize(d) + 7) / 8, 0);
        kro::LayoutArrayBuffer(&d, storage.data());
        for (int32_t c = 0; c < kChannels; ++c) {
            d.minima[c] = c == 0 ? 0.0f : -128.0f;
            d.maxima[c] = c == 0 ? 100.0f : 127.0f;
        }
    }
};

void FillFloats(Array& array) {
    for (int32_t c = 0; c < kChannels; ++c) {
        auto* samples = static_cast<float*>(array.d.channelPointers[c]);
        // The ramp restarts every 1000 samples and reaches both ends of the range: in channel 1,
        // sample 0 is -128, sample 999 is 127 and sample 1000 is -128 again.
        for (int32_t i = 0; i < kSamples; ++i)
            samples[i] = array.d.minima[c] +
                         (array.d.maxima[c] - array.d.minima[c]) * float(i % 1000) / 999.0f;
    }
}

void Encode(benchmark::State& state, uint32_t type, uint32_t bits) {
    auto context = std::make_unique<LibraryContext>();
    Array source(kro::kArrayFloat, 0);
    Array destination(type, bits);
    FillFloats(source);
    for (auto _ : state) {
        kro::CopyArraysScaled(source.d, &destination.d, type, bits, context.get());
        benchmark::DoNotOptimize(destination.storage.data());
    }
    // One item is one channel value, 3 x 35937 = 107811 for each iteration.
    state.SetItemsProcessed(state.iterations() * kChannels * kSamples);
}

void Decode(benchmark::State& state, uint32_t type, uint32_t bits) {
    auto context = std::make_unique<LibraryContext>();
    Array floats(kro::kArrayFloat, 0);
    Array source(type, bits);
    Array destination(kro::kArrayFloat, 0);
    FillFloats(floats);
    // Encoding the ramp once, untimed, gives the loop valid integer samples to decode.
    kro::CopyArraysScaled(floats.d, &source.d, type, bits, context.get());
    for (auto _ : state) {
        kro::CopyArraysScaled(source.d, &destination.d, kro::kArrayFloat, 0, context.get());
        benchmark::DoNotOptimize(destination.storage.data());
    }
    state.SetItemsProcessed(state.iterations() * kChannels * kSamples);
}

BENCHMARK_CAPTURE(Encode, float_to_8, kro::kArrayUInt8, 8);
BENCHMARK_CAPTURE(Encode, float_to_16, kro::kArrayUInt16, 16);
BENCHMARK_CAPTURE(Encode, float_to_32, kro::kArrayUInt32, 16);
BENCHMARK_CAPTURE(Decode, u8_to_float, kro::kArrayUInt8, 8);
BENCHMARK_CAPTURE(Decode, u16_to_float, kro::kArrayUInt16, 16);
BENCHMARK_CAPTURE(Decode, u32_to_float, kro::kArrayUInt32, 16);

} // namespace

BENCHMARK_MAIN();
